// Segmented files: the map from a file position to the segment file that
// holds it, in logical, segment and physical addressing.
#include "base/instance.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/segments.h"

namespace {


OsHandle handle_of(const FCB* f, uint32_t i)
{
    // segment 0 is the file's own handle, whatever reopened it
    return i == 0 ? f->oshandle : f->seg_handles[i];
}

bool read_only(const FCB* f)
{
    return (hdr_filemode(f) & kOpenReadOnly) != 0 || (f->rtflags2 & kRt2ReadOnlyInstance) != 0;
}

}  // namespace

OsHandle kvsegmap(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t* out_high,
                  uint32_t* out_low, uint32_t* length, uint32_t addressing, int32_t* out_segment)
{
    if (fcb == nullptr) return kInvalidOsHandle;
    const bool write = (addressing & kSegAddrWrite) != 0;
    if (addressing & kSegAddrSegment) {
        const uint32_t segment = offset_high;
        if (segment != 0 && (fcb->seg_handles == nullptr || segment >= kvsegslots(fcb))) return kInvalidOsHandle;
        if (out_high) *out_high = 0;
        if (out_low) *out_low = offset_low;
        if (out_segment) *out_segment = static_cast<int32_t>(segment);
        return handle_of(fcb, segment);
    }
    const uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    auto give = [&](uint32_t segment, uint64_t inside) {
        if (out_high) *out_high = static_cast<uint32_t>(inside >> 32);
        if (out_low) *out_low = static_cast<uint32_t>(inside);
        if (out_segment) *out_segment = static_cast<int32_t>(segment);
        return handle_of(fcb, segment);
    };
    if (fcb->seg_handles == nullptr) return give(0, offset);

    const bool physical = (addressing & kSegAddrPhysical) != 0;
    const uint64_t S = xget32(fcb, xhdroff::kSegHdrSize);
    // The start of segment i (in the addressing asked for) and its end.
    auto start_of = [&](uint32_t i) -> uint64_t {
        if (i == 0) return 0;
        return kvsegendat(fcb, i - 1) + (physical ? (i - 1) * S : 0);
    };
    auto limit_of = [&](uint32_t i) -> uint64_t {
        const uint64_t end = kvsegendat(fcb, i);
        if (end == 0) return 0;
        return end + (physical ? i * S : 0);
    };
    auto inside_of = [&](uint32_t i) -> uint64_t {
        if (i == 0) return offset;
        return offset - start_of(i) + (physical ? 0 : S);
    };

    for (;;) {
        const uint32_t in_use = fcb->seg_inuse;
        for (uint32_t i = 0; i < in_use && i < kvsegslots(fcb); ++i) {
            const uint64_t limit = limit_of(i);
            if (limit != 0 && limit <= offset) continue;
            if (limit != 0 && length != nullptr && offset + *length > limit)
                *length = static_cast<uint32_t>(limit - offset);
            return give(i, inside_of(i));
        }
        // No segment in use holds the position.
        if (!write) {
            // a read past the last segment comes back short, as past the end
            // of any file, and creates nothing
            const uint32_t last = in_use == 0 ? 0 : in_use - 1;
            return give(last, inside_of(last));
        }
        if (read_only(fcb) || in_use >= kvsegslots(fcb)) return kInvalidOsHandle;
        if (NXTSEG(fcb, kSegCallerGrowth, in_use) != 0) return kInvalidOsHandle;
    }
}
