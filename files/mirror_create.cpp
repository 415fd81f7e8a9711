// Creating the mirror of a file being created, next to its primary. A pair
// that cannot get its mirror is not left half made: the new primary goes.
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/create.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/mirrors.h"

int16_t kvcreatemirror(FCB* fcb, int32_t create_flag, uint32_t mode)
{
    (void)create_flag;
    EngineInstanceState& inst = kvCur();
    OsHandle h = kFcbMemoryFile;
    if (!fcb_is_memfile(fcb)) {
        // a permanent handle under the mirror directory prefix
        const uint32_t mirror_mode = (mode & ~0x902u) | 0x802u;
        const int32_t kind = hdr_filetype(fcb) == 1 ? kCreateIndex : kCreateData;
        inst.uerr_cod = 0;
        h = fcb->mirrorname != nullptr ? kvCreateWithDirs(fcb, fcb->mirrorname, kind, mirror_mode)
                                       : kInvalidOsHandle;
        if (h == kInvalidOsHandle && inst.uerr_cod == 0) inst.uerr_cod = kind == kCreateIndex ? 16 : 17;
    }
    inst.sysiocod = static_cast<uint16_t>(-static_cast<int32_t>(inst.uerr_cod));
    if (h == kInvalidOsHandle) {
        fcb->mirrorstate = 0;
        fcb->mirrorhandle = kInvalidOsHandle;
        if (fcb->oshandle >= 0) kvOsCloseFile(fcb, fcb->oshandle);
        fcb->oshandle = kFcbNoHandle;
        kvRemoveFile(fcb->name);
        kvLogFileError(fcb->name, fcb->mirrorname, 542);
        return kvfileerror(542);
    }
    fcb->mirrorhandle = h;
    fcb->mirrorstate = 1;
    hset16(fcb, hdroff::kXModeBits, hdr_xmodebits(fcb) | kXbMirror);
    return 0;
}
