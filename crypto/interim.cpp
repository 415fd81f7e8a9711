// Least bodies of routines whose own modules come later.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/instance.h"
#include "crypto/cmprecov.h"
#include "crypto/encoder.h"
#include "platform/seam.h"

// Stands in for the replay of an interrupted master-key change: with no
// recovery log there is nothing to do; a log that is present (or whose
// presence cannot be ruled out) cannot be replayed by this build, so
// start-up is refused rather than the log ignored.
int kvcmprecovRecover(char* message, int32_t size)
{
    EngineInstanceState& inst = kvCur();
    std::string path = inst.local_directory ? inst.local_directory : "";
    path += kCmpRecovLogName;
    OsHandle handle = kInvalidOsHandle;
    uint32_t rc = plat().file.open(path.c_str(), kFileAccessRead, kFileShareRead | kFileShareWrite,
                                   kFileOpenExisting, 0, &handle);
    if (rc == kWinErrFileNotFound || rc == kWinErrPathNotFound) return 0;
    if (rc == 0) plat().file.close(handle);
    if (message != nullptr && size > 0) {
        std::snprintf(message, static_cast<size_t>(size),
                      "An interrupted master key change was found in %s; this build cannot "
                      "replay it",
                      kCmpRecovLogName);
    }
    inst.uerr_cod = NOT_SUPPORTED_ERR;
    return NOT_SUPPORTED_ERR;
}

// Stands in for the file information services' encryption work buffer:
// a heap block of at least size bytes, replaced by a larger zeroed one when
// more is asked for. The buffer belongs to the current instance: with none
// current there is none (null), and the caller works in place.
uint8_t* kvEncryptWorkBuffer(uint32_t size)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return nullptr;
    EngineInstanceState& inst = *current;
    if (inst.encode_work_buffer != nullptr && inst.encode_work_size >= size)
        return inst.encode_work_buffer;
    plat().base.mem_free(inst.encode_work_buffer);
    inst.encode_work_buffer = nullptr;
    inst.encode_work_size = 0;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, size ? size : 1));
    if (block == nullptr) return nullptr;
    inst.encode_work_buffer = block;
    inst.encode_work_size = size;
    return block;
}

// Stands in for the file information services' release of the work buffer.
void kvFreeEncryptWorkBuffer(uint8_t** cell)
{
    if (cell == nullptr) return;
    EngineInstanceState& inst = kvCur();
    if (*cell == inst.encode_work_buffer) inst.encode_work_size = 0;
    plat().base.mem_free(*cell);
    *cell = nullptr;
}
