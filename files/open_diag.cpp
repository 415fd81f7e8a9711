// The zeroed-file diagnosis of a failed open: a file that, beyond what a
// valid header area explains, holds only zero bytes was never written (or
// was wiped), and the open reports that in sysiocod as -539.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/winfile.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "platform/seam.h"

namespace {

constexpr int16_t kZeroedFile = -539;
constexpr uint64_t kLargestDiagnosed = 0x30000;

bool zero_from(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    to = std::min(to, b.size());
    if (from >= to) return true;
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t c) { return c == 0; });
}

bool read_all(OsHandle handle, std::vector<uint8_t>& out)
{
    size_t at = 0;
    while (at < out.size()) {
        uint32_t done = 0;
        if (plat().file.read_at(handle, out.data() + at, static_cast<uint32_t>(out.size() - at), at, &done) != 0)
            return false;
        if (done == 0) break;
        at += done;
    }
    out.resize(at);
    return true;
}

bool has_mark(const std::vector<uint8_t>& b, size_t header_at)
{
    const size_t mark = header_at + kHdrBytes + xhdroff::kMark;
    return mark + 4 <= b.size() && std::memcmp(b.data() + mark, kXhdrMark, 4) == 0;
}

// The untouched anchor resource of an empty chain at its position: mark,
// body of 9 zero bytes, both chain links pointing at itself.
bool untouched_anchor(const std::vector<uint8_t>& b, uint64_t at, bool huge, size_t* end)
{
    const size_t head = huge ? 30 : 22;
    if (at + head + 9 > b.size()) return false;
    const uint8_t* r = b.data() + at;
    if (rd16(r) != 0xFEFE || rd32(r + 6) != 9) return false;
    if (huge) {
        const uint64_t next = (static_cast<uint64_t>(rd32(r + 18)) << 32) | rd32(r + 14);
        const uint64_t prev = (static_cast<uint64_t>(rd32(r + 26)) << 32) | rd32(r + 22);
        if (next != at || prev != at) return false;
    } else if (rd32(r + 14) != at || rd32(r + 18) != at) {
        return false;
    }
    if (!zero_from(b, at + head, at + head + 9)) return false;
    *end = at + head + 9;
    return true;
}

}  // namespace

int16_t kvopendiag(FCB* fcb, OsHandle handle, int16_t open_error)
{
    uint32_t high = 0;
    const uint32_t low = kvfsize(&high, fcb, handle);
    if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu) return 0;
    const uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    if (size < kHdrBytes) return kZeroedFile;
    if (size > kLargestDiagnosed) return 0;
    std::vector<uint8_t> b(size);
    if (!read_all(handle, b) || b.size() < kHdrBytes) return 0;

    if (zero_from(b, 0, kHdrBytes)) return zero_from(b, kHdrBytes, b.size()) ? kZeroedFile : 0;
    if (open_error == 13) return 0;
    const uint8_t* h = b.data();
    const uint32_t members = rd16(h + hdroff::kMembers);
    if (members > 127 || (members != 0 && rd16(h + hdroff::kFileType) != 1)) return 0;

    size_t unit = kHdrBytes;
    const bool extended = (rd16(h + hdroff::kXModeBits) & kXbExtMask) != 0;
    if (extended) {
        if (b.size() < 2 * kHdrBytes || !has_mark(b, 0)) return 0;
        if (kvCheckFileFormat(h, h + kHdrBytes) != 0) return 0;
        unit += (rd32(h + hdroff::kFeatures) & kFeatLongXhdr) ? 384 : 128;
    }
    const size_t area = (members + 1) * unit;
    uint64_t anchor = rd32(h + hdroff::kResAnchor);
    if (extended) anchor |= static_cast<uint64_t>(rd32(h + kHdrBytes + hdroff::kResAnchor)) << 32;
    if (anchor != 0 && anchor < area) return 0;

    size_t examined = unit;
    if (area <= b.size()) {
        for (uint32_t k = 1; k <= members; ++k) {
            const size_t at = k * unit;
            if (zero_from(b, at, at + kHdrBytes)) break;
            if (rd16(b.data() + at + hdroff::kMemberNo) != k) return 0;
            if (extended && !has_mark(b, at)) return 0;
            examined = at + unit;
        }
    }
    if (anchor != 0) {
        if (!zero_from(b, examined, anchor)) return 0;
        size_t end = 0;
        if (!untouched_anchor(b, anchor, (rd16(h + hdroff::kXModeBits) & kXbHuge) != 0, &end)) return 0;
        examined = end;
    }
    return zero_from(b, examined, b.size()) ? kZeroedFile : 0;
}
