// Engine stop of the file layer: held files released, every open file
// closed (plain files and superfile members before their hosts), the
// layer's tables and the engine's pools released, the default instance
// unregistered and the status log closed.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/status_log.h"
#include "base/teardown.h"
#include "crypto/encoder.h"
#include "files/close.h"
#include "files/fcb_services.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

// Closes one file at stop; an error is logged with the file's name and the
// first one kept.
void close_at_stop(int16_t filno, int16_t* first_error)
{
    FCB* f = kvCur().fcb_table[filno];
    char name[kFcbNameBytes];
    std::memcpy(name, f->name, sizeof name);
    name[kFcbNameBytes - 1] = '\0';
    const int16_t rc = kvclosefcb(filno, 0, kCloseKeepSegments);
    if (rc == 0) return;
    kvLogStatus(name, rc);
    if (*first_error == 0) *first_error = rc;
}

}  // namespace

int16_t kvstopfiles()
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return 410;
    EngineInstanceState& inst = *current;
    if (inst.engine_started == 0) return kvfileerror(410);

    for (uint32_t i = 0; inst.held_files != nullptr && i < inst.held_file_count; ++i) {
        HeldFile& h = inst.held_files[i];
        if (h.state == 1 && h.stop_mark == 1) kvHeldFile(h.name, kHeldRelease);
    }
    kvbatchFreeAll();
    kvksetFreeAll();

    int16_t first_error = 0;
    bool hosts = false;
    for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        const FCB* f = inst.fcb_table[n];
        if (f == nullptr || (f->status != kFcbOpen && f->status != kFcbVirtClosed)) continue;
        if (hget16(f, hdroff::kMemberNo) != 0) continue;
        if (hdr_superrole(f) == 1) {
            hosts = true;
            continue;
        }
        close_at_stop(static_cast<int16_t>(n), &first_error);
    }
    for (int32_t n = 0; hosts && n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        const FCB* f = inst.fcb_table[n];
        if (f == nullptr || f->status != kFcbOpen || hdr_superrole(f) != 1 || f->oshandle < 0) continue;
        close_at_stop(static_cast<int16_t>(n), &first_error);
    }

    kvkeymapfree(0);
    if (inst.encode_work_buffer != nullptr) kvFreeEncryptWorkBuffer(&inst.encode_work_buffer);
    kvevalbuffree(&inst.exprStack);
    // the rebuild work buffer: its block may come from the pools stopped below
    kvFreeAndNull(&inst.rebuild_buffer);
    inst.rebuild_buffer_size = 0;
    kvFreeInstanceLists();
    if (inst.isam_context_hash != nullptr) kvHeapFreeAndNull(&inst.isam_context_hash);
    KsegFreeTable(&inst.keyseg_count, &inst.keyseg_capacity, &inst.keyseg_table);
    kvHeapFreeAndNull(&inst.held_files);
    inst.held_file_count = 0;
    inst.held_file_capacity = 0;

    kvStopEngineParts();
    inst.isam_flags &= ~kIsamFlagKeyMaps;

    if (std::strcmp(inst.name, kDefaultInstanceName) == 0) {
        kvUnregisterInstance(kDefaultInstanceName);
        kvCloseStatusLog();
        return first_error;
    }
    kvCloseStatusLog();
    inst.uerr_cod = static_cast<uint16_t>(first_error);
    return first_error;
}
