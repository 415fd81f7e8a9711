// Closing or deleting an ISAM file set as a whole: the data file, then every
// index file of its ISAM index list, with the ISAM state of all of them
// released.
//
// Invariants:
// - A delete first checks that every file of the set is open for exclusive
//   use; when one is not, nothing is closed.
// - A failure on the data file leaves the whole set open; a failure on an
//   index file does not stop the walk.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/partition.h"

namespace {

using ifilset::open_status;
using ifilset::table_fcb;

constexpr uint16_t kNotExclusiveErr = 56;
constexpr uint16_t kDeferredDelete = static_cast<uint16_t>(-644);
constexpr uint16_t kRoleHost = 1;
constexpr uint8_t kSharedOrReadOnly = 0x9;

void reset_map(EngineInstanceState& inst, int32_t filno)
{
    if (inst.key_maps == nullptr || filno < 0 || filno >= inst.key_map_slots) return;
    IsamKeyMap& m = inst.key_maps[filno];
    kvFreeAndNull(&m.index_name);
    m.kv_dtmap = 0;
    m.kv_rvmap = -1;
    if (FCB* f = table_fcb(filno)) f->idxmap[0] = nullptr;
}

// Closes (mode 1) or deletes one file of the set with the set-close flag up.
int16_t close_one(int16_t filno, int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.runflags |= kSetClose;
    const int16_t rc = mode == 1 ? CLOSEFILE(filno, 0) : kvDeleteOpenFile(filno);
    inst.runflags &= ~kSetClose;
    return rc;
}

// The slots of the data file's index list up to its end mark.
int32_t list_length(const uint16_t* list)
{
    int32_t n = 0;
    while (n < kIndexListSlots && list[n] != kIndexListEnd) ++n;
    return n;
}

}  // namespace

int16_t kvisamclose(IFIL* ifil, int16_t datno, int32_t mode)
{
    (void)ifil;
    EngineInstanceState& inst = kvCur();
    // 1.
    inst.isamerr_cod = 0;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (inst.key_maps == nullptr || datno >= inst.key_map_slots) {
        inst.uerr_cod = 464;
        return static_cast<int16_t>(kvisamerr(464, datno));
    }
    uint16_t* list = inst.index_lists[datno];
    const uint16_t* phys = inst.phys_lists[datno];
    const int32_t slots = list_length(list);

    // 2. a delete needs every file for itself
    if (mode != 1) {
        if (hdr_filemode(data) & kSharedOrReadOnly) {
            inst.uerr_cod = kNotExclusiveErr;
            return static_cast<int16_t>(kvisamerr(kNotExclusiveErr, datno));
        }
        for (int32_t s = 0; s < slots; ++s) {
            if (list[s] == kIndexListMember) continue;
            const FCB* x = table_fcb(list[s]);
            if (!open_status(x) || hget16(x, hdroff::kMemberNo) != 0) continue;
            if (hdr_filemode(x) & kSharedOrReadOnly) {
                inst.uerr_cod = kNotExclusiveErr;
                return static_cast<int16_t>(kvisamerr(kNotExclusiveErr, list[s]));
            }
        }
    }

    // 4. a partitioned host's members go before it
    if (mode != 1 && hdr_filetype(data) != 1 && (hdr_xmode(data) & 0x400000u) &&
        (hdr_filemode(data) & kSharedOrReadOnly) == 0) {
        const int16_t rc = kvpartdelmbrs(data, datno);
        if (rc != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), datno));
    }

    // 5. the data file
    const bool host = hdr_superrole(data) == kRoleHost;
    const int16_t drc = close_one(datno, mode);
    if (drc != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(drc), datno));
    const bool deferred = mode != 1 && inst.sysiocod == kDeferredDelete;

    // 6. the data file's ISAM state
    if (!deferred) {
        IsamKeyMap& m = inst.key_maps[datno];
        m.kv_dtmap = 0;
        m.kv_rvmap = -1;
        kvFreeAndNull(&m.first_field);
        kvFreeAndNull(&m.last_field);
        kvclearisampos(data);
        if (host) reset_map(inst, datno + 1);
    }

    // 7. the index files
    int16_t failure = 0;
    uint16_t kept_sysio = 0;
    int32_t skip = 0;
    for (int32_t s = 0; s < slots; ++s) {
        const uint16_t v = list[s];
        if (skip > 0) {
            --skip;
            if (v != kIndexListMember && !deferred) reset_map(inst, v);
            continue;
        }
        if (v == kIndexListMember) {
            // an index borrowed from another data file, which closes it
            const FCB* b = table_fcb(phys[s]);
            if (open_status(b)) {
                kvLogStatus("Unexpected status for kvDOR index...", s);
                kvLogStatus(b->name, 0);
            }
            if (b != nullptr) skip = hget16(b, hdroff::kMembers);
            continue;
        }
        const FCB* x = table_fcb(v);
        if (open_status(x) && hget16(x, hdroff::kMemberNo) == 0) {
            skip = hget16(x, hdroff::kMembers);
            const int16_t rc = close_one(static_cast<int16_t>(v), mode);
            if (rc != 0 && failure == 0) failure = rc;
            if (kept_sysio == 0 && inst.sysiocod != 0) kept_sysio = inst.sysiocod;
        }
        if (!deferred) reset_map(inst, v);
    }
    if (!deferred) kvidxlistclear(datno, 0);

    // 8.
    if (failure != 0) inst.uerr_cod = static_cast<uint16_t>(failure);
    if (inst.uerr_cod == 0 && inst.sysiocod == 0) inst.sysiocod = kept_sysio;
    return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
}

int16_t kvCloseIfil(IFIL* ifil)
{
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(540, 0));
    const int16_t rc = kvisamclose(ifil, ifil->tfilno, 1);
    if (rc == 0) ifil->tfilno = -1;
    return rc;
}

int16_t kvDeleteIfil(IFIL* ifil)
{
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(540, 0));
    const int16_t rc = kvisamclose(ifil, ifil->tfilno, 0);
    if (rc == 0) ifil->tfilno = -1;
    return rc;
}

int16_t kvCloseIsamFile(int16_t datno)
{
    return kvisamclose(nullptr, datno, 1);
}

int16_t kvDeleteIsamFile(int16_t datno)
{
    return kvisamclose(nullptr, datno, 0);
}
