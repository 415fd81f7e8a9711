// Opening the mirror next to its primary, and the handle a virtually closed
// file is reopened with.
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/mirrors.h"

namespace {

constexpr uint32_t kMirrorDirectory = 0x800;   // the OS layer's mirror directory prefix
constexpr int16_t kMirrorMissing = -12;
constexpr int16_t kMirrorUnopened = -920;

}  // namespace

int16_t kvopenmirror(FCB* fcb, uint32_t mode, int caller_kind)
{
    EngineInstanceState& inst = kvCur();
    const OsHandle h = fcb->mirrorname != nullptr
                           ? kvOsOpenFile(fcb, fcb->mirrorname, mode | kMirrorDirectory)
                           : kInvalidOsHandle;
    if (h == kInvalidOsHandle) {
        const auto os = static_cast<int16_t>(inst.sysiocod);
        const bool missing = fcb->mirrorname == nullptr || os == 2 || os == 3 || os <= 0 ||
                             inst.recovery_active != 0;
        inst.sysiocod = static_cast<uint16_t>(missing ? kMirrorMissing : kMirrorUnopened);
        fcb->mirrorhandle = kInvalidOsHandle;
        if (caller_kind == kMirrorOpenAtOpen) {
            fcb->mirrorstate = 0;
            kvLogFileError(fcb->name, fcb->mirrorname, 543);
            const uint16_t os_word = inst.sysiocod;
            kvclosehandles(fcb, kCloseModeAll, kCloseAfterFailedOpen);
            inst.sysiocod = os_word;
        }
        return kvfileerror(543);
    }
    fcb->mirrorhandle = h;
    inst.sysiocod = 0;
    return 0;
}

OsHandle kvreopenhandle(FCB* fcb, uint32_t mode)
{
    if (fcb->mirrorstate == 2) {
        // the file runs on its former mirror: that file is opened, while
        // mirrorhandle keeps naming the failed primary's (closed) handle
        const OsHandle kept = fcb->mirrorhandle;
        const int16_t rc = kvopenmirror(fcb, mode & ~kMirrorDirectory, kMirrorOpenReopen);
        const OsHandle h = rc == 0 ? fcb->mirrorhandle : kInvalidOsHandle;
        fcb->mirrorhandle = kept;
        return h;
    }
    return kvOsOpenFile(fcb, fcb->name, mode & ~kMirrorDirectory);
}
