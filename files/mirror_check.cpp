// Comparing a mirror's header with its primary's at open. A pair whose
// headers differ in any byte never opens: the status log says which copy
// appears to be the more current one, and the operator decides.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"

namespace {

constexpr int32_t kVerdictCode = -748;          // logged as 549
constexpr uint32_t kCounterWrapDistance = 0x40000000u;

// The mirror's header parts, read past the page encryption.
bool read_mirror(FCB* fcb, uint64_t at, uint8_t* out, uint32_t length)
{
    uint32_t done = 0;
    const int16_t rc = kvFileIO(kIoNoCrypt, fcb, -1, static_cast<uint32_t>(at >> 32),
                                static_cast<uint32_t>(at), out, length, &done);
    return rc == 0 && done == length;
}

// The logical end of a header image: 64 bits with 8-byte offsets, else the
// low word alone.
uint64_t logical_end(const uint8_t* hdr, const uint8_t* xhdr, bool huge)
{
    const uint64_t low = rd32(hdr + hdroff::kNumrec);
    return huge ? (static_cast<uint64_t>(rd32(xhdr + hdroff::kNumrec)) << 32) | low : low;
}

// The pair's two names as one text, primary '|' mirror.
void log_pair(const FCB* fcb)
{
    char pair[2 * kFcbNameBytes + 2];
    std::snprintf(pair, sizeof pair, "%s|%s", fcb->name, fcb->mirrorname ? fcb->mirrorname : "");
    kvLogStatus(pair, kLogOneAttempt);
}

int16_t judge(FCB* fcb, const uint8_t* mhdr, const uint8_t* mxhdr, bool huge)
{
    if (kvCheckFileFormat(mhdr, hdr_is_extended(fcb) ? mxhdr : nullptr) != 0 ||
        rd16(mhdr + hdroff::kFileType) >= 3) {
        return static_cast<int16_t>(kvLogStatus(
            "Mirror clobbered: cannot determine whether primary or mirror is more up-to-date", kVerdictCode));
    }
    if (rd32(mhdr + hdroff::kCreateTime) != hget32(fcb, hdroff::kCreateTime)) return 549;

    // The higher update counter is the more current copy, unless the two
    // are so far apart that the higher one must be the copy whose counter
    // has not wrapped yet. Equal counters order nothing.
    const uint32_t primary = hget32(fcb, hdroff::kUpdCounter);
    const uint32_t mirror = rd32(mhdr + hdroff::kUpdCounter);
    const uint32_t distance = primary > mirror ? primary - mirror : mirror - primary;
    bool mirror_current = mirror > primary;
    if (distance > kCounterWrapDistance) mirror_current = !mirror_current;
    const uint64_t primary_end = logical_end(fcb->hdr, fcb->xhdr, huge);
    const uint64_t mirror_end = logical_end(mhdr, mxhdr, huge);
    const bool shrank = mirror_current ? mirror_end < primary_end : primary_end < mirror_end;
    if (distance == 0 || shrank) {
        kvLogStatus("Cannot determine whether primary or mirror is more up-to-date : MHDR_ERR", kLogOneAttempt);
        return 549;
    }
    const int16_t verdict = static_cast<int16_t>(
        kvLogStatus(mirror_current ? "The mirror in the following pair appears to be the most current"
                                   : "The primary in the following pair appears to be the most current",
                    kVerdictCode));
    log_pair(fcb);
    return verdict;
}

}  // namespace

int16_t kvmirrorcheck(FCB* fcb, uint32_t pos_high, uint32_t pos_low)
{
    if (fcb->status == kFcbVirtClosed) return 0;
    const bool extended = hdr_is_extended(fcb);
    const uint32_t xbytes = extended ? hdr_xhdr_bytes(fcb) : 0;
    const bool huge = hdr_is_huge(fcb);
    uint8_t mhdr[kHdrBytes];
    uint8_t mxhdr[kXhdrBytes] = {};
    const uint64_t at = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    int16_t rc = 0;
    if (!read_mirror(fcb, at, mhdr, kHdrBytes) || (xbytes != 0 && !read_mirror(fcb, at + kHdrBytes, mxhdr, xbytes))) {
        rc = 548;
    } else if (std::memcmp(mhdr, fcb->hdr, kHdrBytes) == 0 && std::memcmp(mxhdr, fcb->xhdr, xbytes) == 0) {
        return 0;
    } else {
        rc = judge(fcb, mhdr, mxhdr, huge);
    }
    kvLogFileError(fcb->name, fcb->mirrorname, rc);
    return kvfileerror(rc);
}
