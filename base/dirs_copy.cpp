// Copying a file, with the destination's missing directories created on
// request.
#include <cstdio>

#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "platform/seam.h"

namespace {

constexpr uint16_t kCopyFailed = 796;

int16_t copy(const char* source, const char* destination, uint32_t flags,
             KvCopyProgress progress, void* context)
{
    const bool fail_if_exists = (flags & kCopyFailIfExists) != 0;
    const uint32_t first = plat().dirs.copy_file(source, destination, fail_if_exists, progress,
                                                 context);
    uint32_t err = first;
    if (err == kWinErrPathNotFound && (flags & kCopyMakeDirs)) {
        uint32_t dir_error = 0;
        if (kvMakeDirs(destination, 1, &dir_error) != 0) {
            char line[320];
            std::snprintf(line, sizeof line,
                          "kvFScopy: Failed to create destination directory for file %.256s",
                          destination);
            kvLogStatus(line, static_cast<int32_t>(dir_error));
        } else {
            err = plat().dirs.copy_file(source, destination, fail_if_exists, progress, context);
        }
    }
    if (err == 0)
        return 0;
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = static_cast<uint16_t>(first);
    inst.uerr_cod = kCopyFailed;
    return kCopyFailed;
}

} // namespace

int16_t kvFScopy(const char* source, const char* destination, uint32_t flags)
{
    return copy(source, destination, flags, nullptr, nullptr);
}

int16_t kvFScopyEx(const char* source, const char* destination, uint32_t flags,
                   KvCopyProgress progress, void* context)
{
    const int16_t rc = copy(source, destination, flags, progress, context);
    return rc == 0 && (flags & kCopyAnswer454) ? 454 : rc;
}
