// The held-file table: auxiliary files held open, with their first 128
// bytes locked, by name for the life of the engine.
//
// Invariants: an entry in use (state 1) owns its handle and lock; a free
// entry (state 2) owns nothing and is taken again before the table grows;
// the table grows by five entries and never shrinks. An entry held with
// flag 32 (stop mark 1) is never shared.
#include <cstring>
#include <memory>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/filehelpers.h"
#include "files/header.h"

namespace {

constexpr uint32_t kHeldOpenMode = kOpenUncounted;   // a handle never virtually closed
constexpr uint32_t kLockedBytes = 128;

HeldFile* find_held(EngineInstanceState& inst, const char* name)
{
    for (uint32_t i = 0; inst.held_files != nullptr && i < inst.held_file_count; ++i) {
        HeldFile& h = inst.held_files[i];
        if (h.state == kHeldInUse && kvfilenamecmp(h.name, name) == 0) return &h;
    }
    return nullptr;
}

HeldFile* free_slot(EngineInstanceState& inst)
{
    for (uint32_t i = 0; inst.held_files != nullptr && i < inst.held_file_count; ++i) {
        if (inst.held_files[i].state == kHeldFree) return &inst.held_files[i];
    }
    void* array = inst.held_files;
    const int32_t at = kvappendslot(&inst.held_file_capacity, &inst.held_file_count, &array,
                                    sizeof(HeldFile), kHeldGrowth);
    inst.held_files = static_cast<HeldFile*>(array);
    if (at < 0) return nullptr;
    inst.held_files[at].state = kHeldFree;
    return &inst.held_files[at];
}

// A stand-alone scratch FCB for the file layer's open, create and close.
struct ScratchFcb {
    FCB fcb{};
    explicit ScratchFcb(const char* name)
    {
        fcb.status = kFcbStandAlone;
        fcb.oshandle = kFcbNoHandle;
        fcb.mirrorhandle = kInvalidOsHandle;
        hset16(&fcb, hdroff::kFileMode, static_cast<uint16_t>(kHeldOpenMode));
        std::memcpy(fcb.name, name, strnlen(name, sizeof fcb.name - 1));
    }
};

int16_t acquire(EngineInstanceState& inst, const char* name, uint32_t flags)
{
    if (HeldFile* held = find_held(inst, name)) {
        if ((flags & kHeldShared) && held->stop_mark == -1) {
            held->share_count = held->share_count == 0 ? 2 : held->share_count + 1;
            return 0;
        }
        return kvfileerror(2);
    }
    if (std::strlen(name) >= static_cast<size_t>(kFcbNameBytes)) return kvfileerror(12);
    HeldFile* slot = free_slot(inst);
    if (slot == nullptr) return kvfileerror(10);
    auto scratch = std::make_unique<ScratchFcb>(name);
    FCB* f = &scratch->fcb;
    OsHandle h = kvOsOpenFile(f, f->name, kHeldOpenMode);
    if (h == kInvalidOsHandle) {
        if (!(flags & kHeldCreate)) return kvfileerror(12);
        h = kvOsCreateFile(f, f->name, kHeldOpenMode);
        if (h == kInvalidOsHandle) return kvfileerror(17);
    }
    if (kvLockRange(h, 0, 0, 0, kLockedBytes, kLockTry) != 0) {
        kvOsCloseFile(f, h);
        return kvfileerror(156);
    }
    slot->state = kHeldInUse;
    slot->handle = h;
    std::memcpy(slot->name, f->name, sizeof slot->name);
    slot->share_count = (flags & kHeldShared) ? 1 : 0;
    slot->stop_mark = (flags & kHeldStopRelease) ? 1 : -1;
    return 0;
}

int16_t release(EngineInstanceState& inst, const char* name, uint32_t flags)
{
    HeldFile* held = find_held(inst, name);
    if (held == nullptr) return kvfileerror(101);
    if ((flags & kHeldShared) && held->share_count >= 2) {
        --held->share_count;
        return 0;
    }
    auto scratch = std::make_unique<ScratchFcb>(held->name);
    kvLockRange(held->handle, 0, 0, 0, kLockedBytes, kLockUnlock);
    kvOsCloseFile(&scratch->fcb, held->handle);
    held->state = kHeldFree;
    held->handle = kInvalidOsHandle;
    held->share_count = 0;
    if (flags & kHeldDelete) kvDeleteFile(scratch->fcb.name);
    std::memset(held->name, 0, sizeof held->name);
    return 0;
}

}  // namespace

int16_t kvHeldFile(const char* name, uint32_t flags)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t way = flags & (kHeldAcquire | kHeldRelease);
    if (way != kHeldAcquire && way != kHeldRelease) return kvfileerror(446);
    if (name == nullptr || name[0] == '\0') return kvfileerror(130);
    const int16_t rc = way == kHeldAcquire ? acquire(inst, name, flags) : release(inst, name, flags);
    if (rc == 0) inst.uerr_cod = 0;
    return rc;
}
