// Byte-range locks of the file layer.
#include "base/errors.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "platform/seam.h"

uint32_t kvLockRange(OsHandle handle, uint32_t ignored, uint32_t high, uint32_t low,
                     uint32_t length, uint32_t mode)
{
    (void)ignored;
    EngineInstanceState& inst = kvCur();
    const uint64_t offset = (static_cast<uint64_t>(high) << 32) | low;
    if (mode & kLockWait) {
        uint32_t err = plat().file.lock(handle, offset, length);
        // Only a range held by someone else is worth waiting for; any other
        // failure would come back the same on every retry.
        for (uint32_t retry = 0; err == kWinErrLockViolation && retry < kLockRetries; ++retry) {
            plat().base.sleep_ms(1);
            err = plat().file.lock(handle, offset, length);
        }
        if (err != 0)
            inst.sysiocod = static_cast<uint16_t>(err);
        return err;
    }
    if (mode == kLockUnlock) {
        uint32_t err = plat().file.unlock(handle, offset, length);
        if (err != 0)
            inst.sysiocod = static_cast<uint16_t>(err);
        return err;
    }
    if (mode & kLockTry) {
        uint32_t err = plat().file.lock(handle, offset, length);
        if (err != 0)
            inst.sysiocod = static_cast<uint16_t>(err);
        return err;
    }
    if (mode & kLockUnsupported) {
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return NOT_SUPPORTED_ERR;
    }
    kvInternalError(1105);
}
