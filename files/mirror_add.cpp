// Attaching a mirror to a file that is open without one (after its mirror
// was made afresh from the primary).
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/mirrors.h"

int16_t kvaddmirror(int16_t filno, const char* mirror)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (mirror == nullptr || mirror[0] == '\0') return kvfileerror(130);
    // a pair already in use keeps its mirror: attaching another one would
    // orphan a live handle, or (running on the mirror) put the new copy
    // beside a primary name that is no longer the file in use
    if (f->mirrorstate == 1 || f->mirrorstate == 2 || f->mirrorstate == 3) return kvfileerror(48);
    if (hdr_xmodebits(f) & kXbSegmented) return kvfileerror(552);
    // a virtually closed file gets its own handle back first: its reopen
    // would otherwise open the new mirror a second time
    if (f->status == kFcbVirtClosed && kvreopen(f) != 0) return kvfileerror(38);
    // the mirror name lives after the primary name's terminator
    const size_t at = std::strlen(f->name) + 1;
    const size_t len = std::strlen(mirror);
    if (at + len >= sizeof f->name) return kvfileerror(153);
    std::memset(f->name + at, 0, sizeof f->name - at);
    std::memcpy(f->name + at, mirror, len);
    f->mirrorname = f->name + at;
    // counted against the handle limit as the file's own handle is
    const int16_t rc = kvopenmirror(f, hdr_filemode(f) & 0x2u, kMirrorOpenPlain);
    if (rc != 0) {
        std::memset(f->name + at, 0, sizeof f->name - at);
        f->mirrorname = nullptr;
        f->mirrorstate = 0;
        return rc;
    }
    f->mirrorstate = 1;
    hset16(f, hdroff::kXModeBits, hdr_xmodebits(f) | kXbMirror);
    if ((hdr_filemode(f) & 0x8) == 0) f->hdr[hdroff::kUpdFlag] = 0xFF;
    inst.uerr_cod = 0;
    return 0;
}
