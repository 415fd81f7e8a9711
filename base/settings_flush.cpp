// Flushing a file's buffers: its changed cache pages and nodes are written
// and the file is synchronised; a whole ISAM set (a data file with its
// indexes) on request.
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "base/settings.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kFlushIsamSet = 0x1;
constexpr uint32_t kIsamStarted = 0x8;
constexpr uint32_t kIoForceToDisk = 0x2000;
constexpr uint16_t kModeReadOnly = 0x8;
constexpr uint16_t kPermNoSync = 0x20;
constexpr uint16_t kRoleMemberOrDirectory = 0x2;
constexpr uint16_t kIndexListMember = 0xFFBE;

// The first error met; later steps still run.
struct FirstError {
    int16_t code = 0;
    void record(int16_t rc)
    {
        if (rc != 0 && code == 0) code = rc;
    }
};

// The index list of an ISAM data file, or null when the ISAM layer does
// not know the file as one.
const uint16_t* isam_index_list(int16_t filno)
{
    const EngineInstanceState& inst = kvCur();
    if ((inst.isam_flags & kIsamStarted) == 0 || filno < 0 || filno >= inst.file_table_size) return nullptr;
    if (inst.key_maps == nullptr || inst.index_lists == nullptr) return nullptr;
    if (inst.key_maps[filno].kv_dtmap == 0) return nullptr;
    return inst.index_lists[filno];
}

int32_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return -static_cast<int32_t>(code);
}

// The data file first, then every index of its list (0xFFFF ends it,
// 0xFFBE marks a further member, skipped); an index that gives 23 is
// passed over, another failure returns at once. The data file's own
// failure is returned after its indexes are flushed.
int32_t flush_isam_set(int16_t filno, int32_t mode, const uint16_t* list)
{
    EngineInstanceState& inst = kvCur();
    const int32_t data_rc = kvFlushFile(filno, mode, 0, nullptr);
    const uint16_t data_code = inst.uerr_cod;
    for (int i = 0; list != nullptr && i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
        if (list[i] == kIndexListMember) continue;
        const int32_t rc = kvFlushFile(static_cast<int16_t>(list[i]), mode, 0, nullptr);
        if (rc == -23) {
            inst.uerr_cod = 0;
        } else if (rc != 0) {
            return rc;
        }
    }
    if (data_rc != 0) return fail(static_cast<int16_t>(data_code));
    return 0;
}

bool in_numbers(int32_t n, const FCB* fcb)
{
    return n >= fcb->filno && n <= fcb->filno + static_cast<int32_t>(hget16(fcb, hdroff::kMembers));
}

}  // namespace

int16_t kvSyncFileForced(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t was = inst.io_mode & kIoForceToDisk;
    inst.io_mode |= kIoForceToDisk;
    const int16_t rc = kvsyncfile(fcb);
    inst.io_mode = (inst.io_mode & ~kIoForceToDisk) | was;
    return rc;
}

int32_t kvFlushFile(int16_t filno, int32_t mode, uint32_t flags, uint32_t* out)
{
    if (out != nullptr) *out = 0;
    EngineInstanceState& inst = kvCur();
    if (flags & kFlushIsamSet) {
        if (const uint16_t* list = isam_index_list(filno)) return flush_isam_set(filno, mode, list);
    }
    const bool all = filno == -1;
    FCB* fcb = nullptr;
    if (!all) {
        fcb = kvgetfcb(filno);
        if (fcb == nullptr) return -static_cast<int32_t>(inst.uerr_cod);
        if (hdr_superrole(fcb) & kRoleMemberOrDirectory) return fail(48);
        if (hdr_filetype(fcb) == 1 && hget16(fcb, hdroff::kMemberNo) > 0) return fail(23);
    }
    FirstError first;
    if (all || hdr_filetype(fcb) != 1) {
        for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) {
            const bool holds = !(p->pos_low == 0xFFFFFFFFu && p->pos_high == 0xFFFFFFFFu);
            if (!p->dirty || !holds || (!all && p->filno != fcb->filno)) continue;
            first.record(kvwrtbuf(p, 0));
        }
    }
    if (all || hdr_filetype(fcb) != 0) {
        for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) {
            if (b->dirty != kNodeDirty || b->filno < 0 || b->fcb == nullptr) continue;
            if (!all && !in_numbers(b->filno, fcb) && b->fcb->host != fcb) continue;
            first.record(wrtnod(b));
        }
    }
    if (!all) {
        if ((hdr_filemode(fcb) & kModeReadOnly) == 0) first.record(kvSyncFileForced(fcb));
    } else if (mode == 2) {
        for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
            FCB* f = inst.fcb_table[n];
            if (f == nullptr || f->status != kFcbOpen || (f->first != nullptr && f->first != f)) continue;
            if (hdr_updflag(f) == 0) continue;
            if (hget16(f, hdroff::kPermMode) & kPermNoSync) continue;
            if (hdr_filemode(f) & kModeReadOnly) continue;
            first.record(kvSyncFileForced(f));
        }
    }
    if (first.code != 0) return fail(first.code);
    return 0;
}

int32_t kvFlushFileErr(int16_t filno)
{
    return -kvFlushFile(filno, 0, 0, nullptr);
}

int32_t kvFlushFileFlags(int16_t filno, uint32_t flags, uint32_t value)
{
    (void)value;
    uint32_t out = 0;
    return kvFlushFile(filno, 0, flags, &out);
}
