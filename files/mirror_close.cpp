// Closing the handles of a file and its mirror.
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/mirrors.h"

int16_t kvclosehandles(FCB* fcb, uint32_t close_mode, int kind)
{
    (void)close_mode;   // the OS layer closes a handle one way only
    EngineInstanceState& inst = kvCur();
    bool mirror_failed = false;
    uint16_t mirror_os = 0;
    if (fcb->mirrorstate == 1 || fcb->mirrorstate == 3) {
        const int rc = fcb->mirrorhandle != kInvalidOsHandle ? kvOsCloseFile(fcb, fcb->mirrorhandle) : 0;
        fcb->mirrorhandle = kInvalidOsHandle;
        if (rc != 0) {
            mirror_failed = true;
            mirror_os = inst.sysiocod;
            if (kind == kCloseQuietMark) fcb->rtflags |= kRtMirrorCloseFailed;
            if (kind != kCloseQuiet && kind != kCloseQuietMark) {
                kvLogFileError(fcb->name, fcb->mirrorname, 544);
            }
        } else if (kind == kCloseAfterFailedOpen) {
            fcb->mirrorstate = 0;
        }
        if (fcb->mirrorstate == 3) {
            // the failed mirror alone goes; the primary stays open
            fcb->mirrorstate = 4;
            return 0;
        }
    }
    // The encryption key stays: a virtual close, a fail-over and a rename
    // reopen the handles of a file that is still open with its key.
    if (!fcb_is_memfile(fcb) && fcb->oshandle != kFcbNoHandle) {
        const int rc = kvOsCloseFile(fcb, fcb->oshandle);
        fcb->oshandle = kFcbNoHandle;
        if (rc != 0 && kind != kCloseAfterFailedOpen) return 24;
    }
    fcb->oshandle = kFcbNoHandle;
    if (mirror_failed) {
        if (kind != kCloseAfterFailedOpen) inst.sysiocod = mirror_os;
        return 544;
    }
    return 0;
}
