// Resynchronisation after damage in a variable-length data file: whether a
// unit header found at some byte can start a unit.
//
// A candidate must carry the mark of an active record or a resource, be
// sound (a positive space length above its record length) and end inside
// the file. It is taken when it ends at the logical end + 1 or at the end of
// the file, or when another unit header follows it. Failing that, the
// candidate at depth 0 stands only when no byte inside it starts such a
// confirmed unit itself (which would show the candidate to be bytes of a
// record). The unit and the header after it are read once for all the
// bytes tried inside it; a byte whose own end lies beyond is read alone.
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/varrec.h"
#include "maint/rebuild.h"

namespace {

constexpr uint64_t kMaxWindow = 1u << 20;

struct UnitWords {
    uint16_t mark;
    uint32_t space;
    uint32_t record;
};

UnitWords words(const uint8_t* h)
{
    return UnitWords{rd16(h), rd32(h + 2), rd32(h + 6)};
}

bool starts_unit(uint16_t mark)
{
    return mark == VR_ACTIVE_MARK || mark == VR_NODE_MARK || mark == VR_RESOURCE_MARK || mark == VR_FREE_MARK;
}

// Bytes of the file from `from`: a window read once.
struct Window {
    uint64_t from = 0;
    std::vector<uint8_t> bytes;
    bool covers(uint64_t pos, uint32_t n) const { return pos >= from && pos + n <= from + bytes.size(); }
    const uint8_t* at(uint64_t pos) const { return bytes.data() + (pos - from); }
};

// Reads up to n bytes at pos: false when the read fails.
bool read_window(FCB* fcb, uint64_t pos, uint64_t n, Window* w)
{
    w->from = pos;
    w->bytes.assign(static_cast<size_t>(n), 0);
    if (n == 0) return true;
    uint32_t done = 0;
    const int16_t rc = kviocount(0, fcb, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos),
                                 w->bytes.data(), static_cast<int32_t>(n), &done);
    w->bytes.resize(done);
    return rc == 0 || rc == 36 || done > 0;
}

// The mark of the unit header at pos: from the window when it holds it,
// else read. -1 when it cannot be read.
int32_t mark_at(FCB* fcb, const Window& w, uint64_t pos)
{
    if (w.covers(pos, 2)) return rd16(w.at(pos));
    Window one;
    if (!read_window(fcb, pos, 2, &one) || one.bytes.size() < 2) return -1;
    return rd16(one.bytes.data());
}

// The test without the look inside the unit: 1 confirmed, 0 not a
// candidate, 2 a candidate not confirmed.
int32_t direct(FCB* fcb, const uint8_t* header, uint64_t pos, uint64_t end, const Window& w)
{
    const UnitWords u = words(header);
    if (u.mark != VR_ACTIVE_MARK && u.mark != VR_RESOURCE_MARK) return 0;
    if (u.space == 0 || u.record >= u.space) return 0;
    const uint64_t unit_end = pos + u.space;
    if (unit_end > end) return 0;
    const uint64_t logical = hget64(fcb, hdroff::kNumrec);
    if (unit_end == logical + 1 || unit_end == end) return 1;
    const int32_t next = mark_at(fcb, w, unit_end);
    if (next < 0) return 2;
    return starts_unit(static_cast<uint16_t>(next)) ? 1 : 2;
}

}  // namespace

int32_t rblvhdrvalid(FCB* fcb, const uint8_t* header, uint64_t pos, uint64_t end, int32_t depth)
{
    const uint32_t hsize = kvvarhdrsize(fcb);
    Window w;
    const UnitWords u = words(header);
    // the unit and the header after it, once
    uint64_t want = u.space + static_cast<uint64_t>(hsize);
    if (pos >= end) return 0;
    if (want > end - pos) want = end - pos;
    // a unit that claims more than the window: its far bytes are read alone
    if (want > kMaxWindow) want = kMaxWindow;
    if (depth > 0 || u.space == 0 || u.record >= u.space || pos + u.space > end) {
        const int32_t r = direct(fcb, header, pos, end, w);
        return depth > 0 ? r : (r == 1 ? 1 : 0);
    }
    if (!read_window(fcb, pos, want, &w)) return 1;
    const int32_t first = direct(fcb, header, pos, end, w);
    if (first != 2) return first;
    // not confirmed: the candidate stands unless a byte inside it starts a
    // confirmed unit
    for (uint64_t q = pos + 1; q < pos + u.space; ++q) {
        if (!w.covers(q, hsize)) {
            // the window slides on past a unit longer than it
            if (!read_window(fcb, q, std::min<uint64_t>(kMaxWindow, end - q), &w) || !w.covers(q, hsize)) return 1;
        }
        const uint8_t* h = w.at(q);
        const uint16_t mark = rd16(h);
        if (mark != VR_ACTIVE_MARK && mark != VR_RESOURCE_MARK) continue;
        if (direct(fcb, h, q, end, w) == 1) return 0;
    }
    return 1;
}
