// Least bodies of routines whose own modules come later.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/instance.h"
#include "crypto/cmprecov.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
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

// Stands in for the default file key of new files: not yet supported.
int16_t kvSetDefaultFileKey()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr)
        return 47;
    inst->uerr_cod = NOT_SUPPORTED_ERR;
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}
