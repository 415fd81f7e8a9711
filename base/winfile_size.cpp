// File sizes and the high-word check of files without 8-byte offsets.
#include <cinttypes>
#include <cstdio>

#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "platform/seam.h"

namespace {

void log_size_failure(const FCB* fcb, uint32_t err, int location, OsHandle handle)
{
    char line[160];
    std::snprintf(line, sizeof line, "kvfsize failed: system code = %d  lc = %d  fd = %" PRId64,
                  static_cast<int>(err), location, static_cast<int64_t>(handle));
    kvLogStatus(line, kLogOneAttempt);
    kvLogStatus(fcb->name, kLogOneAttempt);
}

} // namespace

uint32_t kvfsize(uint32_t* high, FCB* fcb, OsHandle handle)
{
    EngineInstanceState& inst = kvCur();
    if (fcb->status == kFcbVirtClosed) {
        if (kvreopen(fcb) != 0) {
            log_size_failure(fcb, 0, 9455, handle);
            kvInternalError(9455);
        }
        handle = fcb->oshandle;
    }
    uint64_t size = 0;
    uint32_t err = plat().file.size(handle, &size);
    uint32_t low = static_cast<uint32_t>(size);
    if (err != 0 || (high == nullptr && low == 0xFFFFFFFFu)) {
        if (err != 0)
            inst.sysiocod = static_cast<uint16_t>(err);
        if (high != nullptr)
            *high = 0xFFFFFFFFu;
        log_size_failure(fcb, err, 3, fcb->oshandle);
        return 0xFFFFFFFFu;
    }
    if (high != nullptr)
        *high = static_cast<uint32_t>(size >> 32);
    return low;
}

// The size over all segment files; the handle argument is not needed (the
// main part is always the FCB's own handle).
uint32_t kvSegmentedFileSize(uint32_t* high, FCB* fcb, OsHandle handle)
{
    (void)handle;
    uint32_t size_high = 0;
    uint32_t size_low = kvfsize(&size_high, fcb, fcb->oshandle);
    auto fail = [&] {
        if (high != nullptr)
            *high = 0xFFFFFFFFu;
        return 0xFFFFFFFFu;
    };
    if (size_low == 0xFFFFFFFFu && size_high == 0xFFFFFFFFu)
        return fail();
    uint64_t total = (static_cast<uint64_t>(size_high) << 32) | size_low;
    uint32_t segments = xget32(fcb, xhdroff::kSegsInUse);
    if (segments >= 2 && fcb->seg_handles != nullptr) {
        const uint64_t header = xget32(fcb, xhdroff::kSegHdrSize);
        for (uint32_t i = 1; i < segments; ++i) {
            uint64_t seg_size = 0;
            uint32_t err = plat().file.size(fcb->seg_handles[i], &seg_size);
            if (err != 0) {
                kvCur().sysiocod = static_cast<uint16_t>(err);
                log_size_failure(fcb, err, 3, fcb->seg_handles[i]);
                return fail();
            }
            if (seg_size < header)
                return fail();
            total += seg_size - header;
        }
    }
    if (high != nullptr)
        *high = static_cast<uint32_t>(total >> 32);
    return static_cast<uint32_t>(total);
}

int16_t kvCheckNumrec2Phyrec2(FCB* fcb)
{
    const uint32_t xmode = xget32(fcb, xhdroff::kXMode);
    bool plain = !(xmode & 0x40) && !(xmode & 0x200000) &&
                 xget32(fcb, xhdroff::kSegAnchorHigh) == 0 &&
                 xget32(fcb, xhdroff::kSegAnchorLow) == 0;
    if (plain) {
        uint32_t size_high = 0;
        uint32_t size_low = kvfsize(&size_high, fcb, fcb->oshandle);
        plain = size_high == 0 && size_low != 0xFFFFFFFFu &&
                hget32(fcb, hdroff::kPhyrec) == size_low - 1;
    }
    const bool warn = !(fcb->rtflags2 & kRt2HighWordWarned);
    fcb->rtflags2 |= kRt2HighWordWarned;
    if (plain) {
        // numrec2 and phyrec2; the next header write corrects them on disk.
        xset32(fcb, xhdroff::kHighWords + hdroff::kNumrec, 0);
        xset32(fcb, xhdroff::kHighWords + hdroff::kPhyrec, 0);
        if (warn) {
            kvLogStatus("Resetting unexpected numrec2/phyrec2 values. Corrected on disk only if "
                        "file update occurs: nonHUGE file...",
                        0);
            kvLogStatus(fcb->name, 0);
        }
        return 0;
    }
    if (warn) {
        kvLogStatus("Unexpected values for numrec2 / phyrec2 for nonHUGE file...", 689);
        kvLogStatus(fcb->name, 0);
    }
    return 689;
}
