// The file table: lookup and allocation of FCBs by file number, table
// growth, the least-recently-used list of files holding a handle, and the
// virtual close that frees a handle when the system runs out of them.
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/mirrors.h"
#include "isam/isam.h"

namespace {

constexpr int kFcbPool = 21;

FCB* fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return nullptr;
}

bool lru_linked(const FCB* f)
{
    return f->lrunext != nullptr;
}

void lru_unlink(FCB* f)
{
    if (!lru_linked(f)) return;
    f->lruprev->lrunext = f->lrunext;
    f->lrunext->lruprev = f->lruprev;
    f->lrunext = nullptr;
    f->lruprev = nullptr;
}

void lru_link_back(FCB* anchor, FCB* f)
{
    f->lrunext = anchor;
    f->lruprev = anchor->lruprev;
    anchor->lruprev->lrunext = f;
    anchor->lruprev = f;
}

}  // namespace

FCB* kvallocfcb(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return fail(22);
    FCB*& slot = inst.fcb_table[filno];
    if (slot == nullptr) {
        FCB* f = static_cast<FCB*>(kvPoolGet(kFcbPool));
        if (f == nullptr) return fail(603);
        f->status = kFcbFree;
        f->filno = filno;
        f->oshandle = kFcbNoHandle;
        f->mirrorhandle = kInvalidOsHandle;
        slot = f;
        if (inst.file_table_high_water < filno + 1) inst.file_table_high_water = filno + 1;
    }
    return slot;
}

FCB* kvgetfcb(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) {
        return fail(inst.file_table_size == 0 ? 47 : 22);
    }
    FCB* f = inst.fcb_table[filno];
    if (f == nullptr) return fail(26);
    switch (f->status) {
    case kFcbFree:
        return fail(26);
    case kFcbMemberNew:
        return fail(46);
    case kFcbDeleted:
        return fail(643);
    case kFcbOpen:
    case kFcbVirtClosed:
    case kFcbOpenAlt:
        return f;
    default:
        kvInternalError(222);
    }
}

FCB* kvgetfcbu(uint16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (filno > 0x7FFF) {
        inst.uerr_cod = inst.file_table_size == 0 ? 47 : 22;
        return nullptr;
    }
    return kvgetfcb(static_cast<int16_t>(filno));
}

int kvgrowfcbs(int32_t needed)
{
    EngineInstanceState& inst = kvCur();
    if (needed >= kFcbTableMax || needed < 0) return 0;
    int32_t size = needed + kFcbTableStep;
    if (size > kFcbTableMax) size = kFcbTableMax;
    if (size <= inst.file_table_size) return 1;
    const int32_t bytes = (size + 1) * static_cast<int32_t>(sizeof(FCB*));
    FCB** grown = static_cast<FCB**>(kvAlloc(bytes));
    if (grown == nullptr) return 0;
    // ISAM key maps grow first; when they cannot, the old table stays
    if ((inst.isam_flags & 0x8) && kvkeymapgrow(size) == 0) {
        kvFree(grown);
        return 0;
    }
    if (inst.fcb_table != nullptr) {
        std::memcpy(grown, inst.fcb_table,
                    static_cast<size_t>(inst.file_table_size) * sizeof(FCB*));
        kvFree(inst.fcb_table);
    }
    inst.fcb_table = grown;
    inst.file_table_size = static_cast<int16_t>(size);
    return 1;
}

void kvlrutouch(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    FCB* anchor = inst.file_lru_anchor;
    FCB* f = fcb_physical(fcb);
    if (anchor == nullptr || f == anchor) return;
    if ((hdr_filemode(f) & 0x2) || fcb_is_memfile(f)) return;
    if (anchor->lruprev == f) return;
    lru_unlink(f);
    lru_link_back(anchor, f);
}

void kvlruremove(FCB* fcb)
{
    FCB* f = fcb_physical(fcb);
    lru_unlink(f);
}

int vtclose(int attempt)
{
    EngineInstanceState& inst = kvCur();
    if (!inst.engine_started) return 0;
    FCB* anchor = inst.file_lru_anchor;
    int visited = 0;
    int chn = 0;
    int nfd = 0;
    int loc = attempt + 2;
    if (anchor != nullptr && anchor->lrunext != nullptr) {
        // Each entry is visited at most once: count them first.
        int entries = 0;
        for (FCB* e = anchor->lrunext; e != anchor; e = e->lrunext) ++entries;
        while (visited < entries) {
            FCB* e = anchor->lrunext;
            if (e == anchor) break;
            ++visited;
            if (e->oshandle == kFcbNoHandle) {
                lru_unlink(e);
                ++nfd;
            } else if (e->status == kFcbOpen) {
                if (kvclosehandles(e, kCloseModeAll, kCloseNormal) == 0) {
                    lru_unlink(e);
                    e->status = kFcbVirtClosed;
                    return 1;
                }
                // a close that failed but took the handle all the same: the
                // file is virtually closed, to be reopened on its next use,
                // never left open without a handle
                if (e->oshandle == kFcbNoHandle) {
                    lru_unlink(e);
                    e->status = kFcbVirtClosed;
                }
                loc = attempt + 3;
                break;
            } else {
                lru_unlink(e);
                lru_link_back(anchor, e);
                ++chn;
            }
        }
    }
    if (attempt == 0) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "vtclose failure:  LOC %d:  TOT %d:  CHN %d  NOV %d  LOK %d  NFD %d  IOS %d",
                      loc, visited + 1, chn, 0, 0, nfd, 0);
        kvLogStatus(line, kLogOneAttempt);
    }
    return 0;
}

int16_t kvfcbname(FCB* fcb, const char* name)
{
    if (name == nullptr) name = "";
    const size_t len = std::strlen(name);
    if (len >= static_cast<size_t>(kFcbNameBytes)) {
        kvCur().uerr_cod = 153;
        return 153;
    }
    std::memset(fcb->name, 0, sizeof fcb->name);
    std::memcpy(fcb->name, name, len);
    fcb->mirrorname = nullptr;
    return 0;
}
