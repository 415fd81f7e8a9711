// The start of the ISAM level on an engine instance and its shutdown,
// which closes every file the ISAM level knows before the file layer stops.
#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"

namespace {

using ifilset::open_status;
using ifilset::table_fcb;

constexpr uint16_t kRoleHost = 1;
constexpr uint16_t kRoleDirectory = 6;

void free_map(IsamKeyMap& m)
{
    kvFreeAndNull(&m.index_name);
    kvFreeAndNull(&m.first_field);
    kvFreeAndNull(&m.last_field);
    m.kv_dtmap = 0;
    m.kv_rvmap = -1;
}

// One close pass over the files known at the ISAM level: hosts and
// directory indexes only in the second pass (second), everything else in
// the first. Records the first failure in *first_error. True when the
// first pass met a host or a directory index.
bool close_pass(EngineInstanceState& inst, bool second, int16_t* first_error)
{
    bool deferred = false;
    const int32_t slots = inst.key_map_slots < inst.file_table_size ? inst.key_map_slots : inst.file_table_size;
    for (int32_t n = 0; n < slots; ++n) {
        FCB* f = inst.fcb_table[n];
        if (inst.key_maps[n].kv_dtmap == 0 || !open_status(f) || hget16(f, hdroff::kMemberNo) != 0) continue;
        const uint16_t role = hdr_superrole(f);
        const bool last = role == kRoleHost || role == kRoleDirectory;
        if (last != second) {
            deferred = deferred || last;
            continue;
        }
        const uint32_t members = hdr_filetype(f) == 1 ? hget16(f, hdroff::kMembers) : 0;
        inst.runflags |= kSetClose;
        const int16_t rc = CLOSEFILE(static_cast<int16_t>(n), 0);
        inst.runflags &= ~kSetClose;
        if (rc != 0) {
            if (*first_error == 0) {
                *first_error = rc;
                kvisamerr(static_cast<uint16_t>(rc), static_cast<int16_t>(n));
            }
            continue;
        }
        const int32_t through = role == kRoleHost ? n + 1 : n + static_cast<int32_t>(members);
        for (int32_t m = n; m <= through && m < slots; ++m) {
            free_map(inst.key_maps[m]);
            if (inst.fcb_table[m] != nullptr) {
                kvclearisampos(inst.fcb_table[m]);
                inst.fcb_table[m]->idxmap[0] = nullptr;
            }
        }
    }
    return deferred;
}

}  // namespace

int16_t kvIsamStart(uint16_t index_buffers, uint16_t files, uint16_t sector_factor, uint16_t data_buffers,
                    uint16_t user_profile)
{
    if (kvGetCurrentInstance() == nullptr) {
        const int16_t rc = kvRegisterInstance(kDefaultInstanceName);
        if (rc != 0) return rc;
    }
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    const uint16_t rc = kvkeymapalloc(index_buffers, static_cast<int16_t>(files), sector_factor, data_buffers,
                                      user_profile);
    if (rc != 0) {
        // the allocation leaves its code in uerr_cod, also when the engine
        // start underneath failed
        const uint16_t code = kvGetCurrentInstance() != nullptr && kvCur().uerr_cod != 0 ? kvCur().uerr_cod : rc;
        if (kvGetCurrentInstance() != nullptr) kvisamerr(code, 0);
        return static_cast<int16_t>(code);
    }
    return 0;
}

int16_t kvIsamStartShort(uint16_t index_buffers, uint16_t files, uint16_t sector_factor)
{
    return kvIsamStart(index_buffers, files, sector_factor, index_buffers, 33);
}

int16_t kvIsamShutdown()
{
    // 1.
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return 0;
    EngineInstanceState& inst = *current;
    if (inst.engine_started == 0) {
        inst.uerr_cod = 0;
        return 0;
    }
    // 2.
    if (inst.key_maps == nullptr) return kvstopfiles();

    // 3.
    kvbatchFreeAll();
    kvksetFreeAll();

    // 4.-5. the name copies go with the key maps; close what the ISAM level knows
    inst.isamerr_cod = 0;
    int16_t first_error = 0;
    if (close_pass(inst, false, &first_error)) close_pass(inst, true, &first_error);

    // 6.
    kvkeymapfree(inst.key_map_slots);
    const int16_t stopped = kvstopfiles();
    return first_error != 0 ? first_error : stopped;
}
