// Switching a mirrored file to its surviving copy.
#include "base/instance.h"
#include "base/status_log.h"
#include "files/mirrors.h"

int16_t kvmirswap(FCB* fcb, int32_t code)
{
    EngineInstanceState& inst = kvCur();
    fcb->mirrorstate = 2;
    if (code >= 0) {
        kvclosehandles(fcb, kCloseModeAll, kCloseAfterFailedOpen);
        fcb->oshandle = kFcbNoHandle;
    } else {
        code = -code;
    }
    const OsHandle h = fcb->oshandle;
    fcb->oshandle = fcb->mirrorhandle;
    fcb->mirrorhandle = h;
    if (code != 0) {
        kvLogFileError(fcb->name, fcb->mirrorname, code);
        inst.opflags |= 0x4000;
    }
    return 0;
}
