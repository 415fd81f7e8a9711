// Opening (or creating) a file into an FCB that its caller owns, outside
// the file table: status 's', no index members, a handle that is never
// virtually closed. The FCB's name may hold a mirror part; it is split off
// for the call and put back at every return.
#include <cstring>
#include <ctime>

#include "base/helpers_time.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"
#include "files/open.h"

namespace {

// Puts the '|' of a split mirror part back into the name on every return.
struct MirrorPartGuard {
    FCB* fcb;
    char* mirror = nullptr;
    ~MirrorPartGuard()
    {
        if (mirror != nullptr) mirror[-1] = '|';
        fcb->mirrorname = nullptr;
    }
};

bool creates(uint16_t mode)
{
    const uint16_t m = mode & ~0x800u;
    return m == 0x401 || m == 33;
}

int16_t create_alone(FCB* fcb, uint32_t os_mode, const char* mirror)
{
    hset16(fcb, hdroff::kFileType, 0);
    hset16(fcb, hdroff::kMembers, 0);
    hset16(fcb, hdroff::kFormat, kvhdrformat(fcb));
    const OsHandle h = kvCreateFcbFile(fcb, os_mode);
    if (h == kInvalidOsHandle) return kvfileerror(96);
    fcb->oshandle = h;
    fcb->rtflags |= kRtCreatedAlone;
    if (fcb->rtflags & kRtMirroredCreate) {
        hset16(fcb, hdroff::kXModeBits, hdr_xmodebits(fcb) | kXbMirror);
        hset32(fcb, hdroff::kCreateTime, static_cast<uint32_t>(kvCurrentTime()));
    }
    if (mirror != nullptr) {
        fcb->mirrorname = const_cast<char*>(mirror);
        const int16_t rc = kvcreatemirror(fcb, 1, os_mode);
        if (rc != 0) return kvfileerror(rc);
    }
    const uint64_t end = hget64(fcb, hdroff::kNumrec);
    if (end != 0 && !fcb_is_memfile(fcb)) {
        const int16_t rc = kvfillrange(fcb, 0, 0, static_cast<uint32_t>(end));
        if (rc != 0) return kvfileerror(rc);
    }
    if ((fcb->rtflags & kRtNoHeaderWrite) == 0) return kvwritehdr(fcb);
    return 0;
}

}  // namespace

int16_t kvopenalone(uint16_t mode, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    MirrorPartGuard guard{fcb};
    kvmirrorsplit(fcb->name, &guard.mirror);
    fcb->mirrorstate = 0;
    fcb->mirrorname = nullptr;

    uint32_t os_mode = hdr_filemode(fcb) & ~0x800u;
    if (fcb->rtflags & kRtMirrorDirPrefix) {
        os_mode |= hdr_filemode(fcb) & 0x800u;
        fcb->rtflags &= ~0x800u;
    }
    os_mode |= 0x2;
    hset16(fcb, hdroff::kFileMode, hdr_filemode(fcb) | 0x2);
    hset16(fcb, hdroff::kMembers, 0);
    hset16(fcb, hdroff::kMemberNo, 0);
    fcb->filno = 0;
    fcb->status = kFcbStandAlone;
    fcb->first = fcb;
    fcb->nextmbr = nullptr;

    OsHandle h = kvOsOpenFile(fcb, fcb->name, os_mode);
    if (h == kInvalidOsHandle) {
        if (static_cast<int16_t>(inst.sysiocod) == kNoHandleFreed) return kvfileerror(766);
        if (creates(mode)) return create_alone(fcb, os_mode, guard.mirror);
        const size_t len = std::strlen(fcb->name);
        if ((mode & 0x40) == 0 || len < 4) return kvfileerror(96);
        const char last = fcb->name[len - 1];
        fcb->name[len - 1] = 'A';
        h = kvOsOpenFile(fcb, fcb->name, os_mode);
        if (h == kInvalidOsHandle) {
            fcb->name[len - 1] = last;
            return kvfileerror(96);
        }
    }
    fcb->oshandle = h;
    const uint16_t kind = mode & ~0xC40u;
    if (kind == 33) {
        kvOsCloseFile(fcb, h);
        fcb->oshandle = kFcbNoHandle;
        return kvfileerror(498);
    }
    int16_t rc = kvreadhdr(fcb, 0);
    if (rc != 0) {
        kvOsCloseFile(fcb, fcb->oshandle);
        fcb->oshandle = kFcbNoHandle;
        return kvfileerror(rc);
    }
    kvnodesize(fcb);
    if (kind != 8 && guard.mirror != nullptr) {
        fcb->mirrorname = guard.mirror;
        fcb->mirrorstate = 1;
        rc = kvopenmirror(fcb, os_mode, 0);
        if (rc == 0) rc = kvmirrorcheck(fcb, xget32(fcb, hdroff::kHdrPos), hget32(fcb, hdroff::kHdrPos));
        if (rc != 0) {
            // a mirror that did not open leaves the primary's handle: it
            // goes too, as after any failed open
            if (rc == 543) fcb->mirrorstate = 0;
            kvclosehandles(fcb, kCloseModeAll, kCloseAfterFailedOpen);
            fcb->mirrorstate = 0;
            return kvfileerror(rc);
        }
    }
    hset16(fcb, hdroff::kFileMode, hdr_filemode(fcb) | 0x2);
    inst.uerr_cod = 0;
    return 0;
}
