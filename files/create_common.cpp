// What every create shares: the OS file with missing directories, the
// prepared create blocks, the block a header describes, and undoing a
// failed member create.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/memfile.h"
#include "platform/seam.h"

namespace {

// x-mode bits that need an extended header.
constexpr uint32_t kXmExtendedOptions = 0x315E004Au;

bool uses_extended_options(const XCREblk& x)
{
    return (x.x8mode & kXmExtendedOptions) != 0 || x.segmax > 1 || x.segsize != 0 || x.fstsize != 0 ||
           x.extsize != 0 || x.further != 0 || x.lmtsize_high != 0 || x.lmtsize_low != 0;
}

}  // namespace

OsHandle kvCreateWithDirs(FCB* fcb, const char* name, int32_t kind, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    OsHandle h = kvOsCreateFile(fcb, name, mode);
    if (h != kInvalidOsHandle) return h;
    if (static_cast<int16_t>(inst.sysiocod) == kNoHandleFreed) {
        inst.sysiocod = 0;
        inst.uerr_cod = 766;
        return kInvalidOsHandle;
    }
    const bool make_dirs = (fcb != nullptr && (fcb->rtflags3 & kRt3CreateDirs)) || inst.create_dirs_setting != 0;
    if (inst.sysiocod == kWinErrPathNotFound && make_dirs) {
        // an empty path, or one that names a directory, has no file to make
        const size_t n = std::strlen(name);
        const bool names_file = n > 0 && name[n - 1] != '/' && name[n - 1] != '\\';
        uint32_t os_error = 0;
        if (names_file && kvMakeDirs(name, 1, &os_error) == 0) {
            h = kvOsCreateFile(fcb, name, mode);
            if (h != kInvalidOsHandle) return h;
        }
    }
    const bool exists = inst.uerr_cod == 19;
    inst.uerr_cod = static_cast<uint16_t>(kind == kCreateIndex ? (exists ? 18 : 16) : (exists ? 19 : 17));
    return kInvalidOsHandle;
}

int16_t kvcreateosfile(FCB* fcb, int32_t kind, uint32_t mode)
{
    if (fcb_is_memfile(fcb)) {
        fcb->oshandle = kFcbMemoryFile;
        return 0;
    }
    const OsHandle h = kvCreateWithDirs(fcb, fcb->name, kind, mode);
    if (h == kInvalidOsHandle) return static_cast<int16_t>(kvCur().uerr_cod);
    fcb->oshandle = h;
    return 0;
}

XCREblk* kvxcreprep(int32_t files, XCREblk* caller, int16_t* error)
{
    EngineInstanceState& inst = kvCur();
    const int32_t count = std::max(files, 1);
    auto fail = [&](int16_t code) -> XCREblk* {
        inst.uerr_cod = static_cast<uint16_t>(code);
        if (error != nullptr) *error = code;
        return nullptr;
    };
    auto* blocks = static_cast<XCREblk*>(kvAlloc(count * static_cast<int32_t>(sizeof(XCREblk))));
    if (blocks == nullptr) {
        kvLogStatus("XCREblk memory allocation error", -199 - count);
        return fail(10);
    }
    if (!kvXcreIsMarker(caller)) std::memcpy(blocks, caller, count * sizeof(XCREblk));
    for (int32_t i = 0; i < count; ++i) {
        XCREblk& x = blocks[i];
        if (caller == kvXcreDefaults()) {
            x.x8mode |= inst.create_std_headers != 0 ? 0x10000u : 0x2u;
            x.callopts |= kXcOptDefaults;
        } else if ((x.x8mode & 0x10000u) == 0) {
            x.x8mode |= 0x2u;
        } else if (uses_extended_options(x)) {
            kvFree(blocks);
            return fail(669);
        }
    }
    if (error != nullptr) *error = 0;
    return blocks;
}

void kvxcrefree(XCREblk* array, XCREblk* caller)
{
    if (array != caller && !kvXcreIsMarker(array)) kvFree(array);
}

void kvfcbtoxcre(XCREblk* x, FCB* f)
{
    std::memset(x, 0, sizeof *x);
    const uint64_t seg = (static_cast<uint64_t>(xget32(f, xhdroff::kSegSizeHigh)) << 32) |
                         xget32(f, xhdroff::kSegSizeLow);
    const uint64_t megabytes = seg / (1024 * 1024);
    if (megabytes > 0xFFFFFFFFu) kvInternalError(8930);
    x->segsize = static_cast<uint32_t>(megabytes);
    x->fstsize = xget32(f, xhdroff::kFirstExt);
    x->extsize = xget32(f, xhdroff::kExtSize);
    x->segmax = xget32(f, xhdroff::kMaxSegs);
    x->further = xget32(f, xhdroff::kFurtherSize);
    x->lmtsize_high = xget32(f, xhdroff::kSizeLimitHigh);
    x->lmtsize_low = xget32(f, xhdroff::kSizeLimitLow);
    const uint32_t xmode = hdr_xmode(f);
    x->x8mode = (hdr_xmodebits(f) & 0xFDAu) | xmode;
    if ((xmode & kXmA1Format) == 0) x->x8mode |= 0x40000000u;
    x->x8mode |= uses_extended_options(*x) ? 0x2u : 0x10000u;
    const uint32_t bits = xget32(f, xhdroff::kPartBits);
    if (xmode & 0x1000000u) {
        x->partbits = bits;
    } else if ((xmode & 0x400000u) && hdr_filetype(f) != 1) {
        x->partbits = 32 - bits;
    }
    x->partparam = xget32(f, xhdroff::kPartParam);
    x->callopts = xget32(f, xhdroff::kFileFeatures) &
                  (kXcOptCompressed | kXcOptVarOption | kXcOptNoShared | kXcOptLayouts);
}

int16_t GETXCREBLK(int16_t filno, XCREblk* xcre)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    if (hget16(f, hdroff::kMemberNo) > 0) return kvfileerror(23);
    if (xcre == nullptr) return kvfileerror(540);
    kvfcbtoxcre(xcre, f);
    kvCur().uerr_cod = 0;
    return 0;
}

void kvundocreate(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t err = inst.uerr_cod;
    if (err != 0 && err != 18 && err != 19) {
        kvDeleteOpenFile(fcb);
        inst.uerr_cod = err;
    }
}
