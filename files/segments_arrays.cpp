// Segmented files: the per-file segment arrays, segment names and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/segments.h"

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

// The head slot 0 of an automatic file names: a SegmentDefinition of type
// 0, number 0, "QZ!SEGA", total length 40. Never stored, never freed.
alignas(4) uint8_t g_auto_head[segdef::kHead] = {
    0, 0, 0, 0, 0, 0, 0, 0, 'Q', 'Z', '!', 'S', 'E', 'G', 'A', 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};

bool automatic(const FCB* f)
{
    return (hdr_xmode(f) & 0x200000u) != 0;
}

uint64_t seg0_end(const FCB* f)
{
    return (static_cast<uint64_t>(xget32(f, xhdroff::kSegSizeHigh)) << 32) | xget32(f, xhdroff::kSegSizeLow);
}

void set_end(FCB* f, uint32_t i, uint64_t end)
{
    f->seg_end_high[i] = static_cast<uint32_t>(end >> 32);
    f->seg_end_low[i] = static_cast<uint32_t>(end);
}


struct Arrays {
    char** names = nullptr;
    OsHandle* handles = nullptr;
    uint32_t* high = nullptr;
    uint32_t* low = nullptr;
    int32_t* stamps = nullptr;

    bool make(uint32_t n)
    {
        names = static_cast<char**>(kvAlloc(static_cast<int32_t>(n * sizeof(char*))));
        handles = static_cast<OsHandle*>(kvAlloc(static_cast<int32_t>(n * sizeof(OsHandle))));
        high = static_cast<uint32_t*>(kvAlloc(static_cast<int32_t>(n * sizeof(uint32_t))));
        low = static_cast<uint32_t*>(kvAlloc(static_cast<int32_t>(n * sizeof(uint32_t))));
        stamps = static_cast<int32_t*>(kvAlloc(static_cast<int32_t>(n * sizeof(int32_t))));
        if (names && handles && high && low && stamps) {
            for (uint32_t i = 0; i < n; ++i) handles[i] = kInvalidOsHandle;
            return true;
        }
        release();
        return false;
    }
    void release()
    {
        kvFree(names);
        kvFree(handles);
        kvFree(high);
        kvFree(low);
        kvFree(stamps);
        *this = Arrays{};
    }
    void install(FCB* f) const
    {
        f->seg_names = names;
        f->seg_handles = handles;
        f->seg_end_high = high;
        f->seg_end_low = low;
        f->seg_extra = stamps;
    }
};

Arrays taken_from(FCB* f)
{
    Arrays a;
    a.names = f->seg_names;
    a.handles = f->seg_handles;
    a.high = f->seg_end_high;
    a.low = f->seg_end_low;
    a.stamps = static_cast<int32_t*>(f->seg_extra);
    return a;
}

// Automatic names and ends of slots from..n-1: 0 or 418.
int16_t automatic_slots(FCB* f, uint32_t from, uint32_t n)
{
    const uint64_t size = seg0_end(f);
    const uint64_t S = xget32(f, xhdroff::kSegHdrSize);
    for (uint32_t i = from; i < n; ++i) {
        char* name = static_cast<char*>(kvAlloc(kMaxSegName));
        if (name == nullptr) return 82;
        f->seg_names[i] = name;
        if (kvsegname(f->name, i, name) != 0) return 418;
        set_end(f, i, size == 0 ? 0 : kvsegendat(f, i - 1) + size - S);
    }
    return 0;
}

}  // namespace

uint32_t kvsegslots(const FCB* fcb)
{
    if (fcb->seg_extra == nullptr) return 0;
    return static_cast<uint32_t>(static_cast<const int32_t*>(fcb->seg_extra)[0]);
}

uint32_t kvseghdrbytes(uint32_t page)
{
    if (page == 0) page = 2048;
    return (page + 1023) / page * page;
}

namespace {

// A name formatted from the name and a number into out (255 bytes): the
// formatted name, not the name alone, must stay below 255 characters,
// whatever the number of digits. 0 or 418.
int16_t bounded_name(const char* format, const char* name, uint32_t number, char* out)
{
    char text[kMaxSegName + 16];
    const int n = std::snprintf(text, sizeof text, format, name, number);
    if (n < 0 || n >= kMaxSegName) {
        out[0] = '\0';
        return kvfileerror(418);
    }
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    return 0;
}

}  // namespace

int16_t kvsegname(const char* name, uint32_t number, char* out)
{
    return bounded_name("%s.%03u", name, number, out);
}

int16_t kvsegasidename(const char* name, uint32_t stamp, char* out)
{
    return bounded_name("%s.%08x", name, stamp, out);
}

int16_t kvallocsegs(FCB* fcb, int32_t count)
{
    if (count < 0) count = static_cast<int32_t>(xget32(fcb, xhdroff::kMaxSegs));
    if (count == 0) kvInternalError(8960);
    const auto n = static_cast<uint32_t>(count);
    Arrays a;
    if (!a.make(n)) return kvfileerror(82);
    a.install(fcb);
    a.stamps[0] = count;
    a.handles[0] = fcb->oshandle;
    set_end(fcb, 0, seg0_end(fcb));
    if (automatic(fcb)) {
        fcb->seg_names[0] = reinterpret_cast<char*>(g_auto_head);
        const int16_t rc = automatic_slots(fcb, 1, n);
        if (rc != 0) return kvfreesegs(fcb, kvfileerror(rc));
    }
    return 0;
}

int16_t kvfreesegs(FCB* fcb, int16_t code)
{
    if (fcb->seg_names != nullptr) {
        const uint32_t n = kvsegslots(fcb);
        if (fcb->seg_names[0] == reinterpret_cast<char*>(g_auto_head)) {
            for (uint32_t i = 1; i < n; ++i) kvFree(fcb->seg_names[i]);
        } else {
            kvFree(fcb->seg_names[0]);   // the definition image
        }
    }
    Arrays a = taken_from(fcb);
    a.release();
    Arrays{}.install(fcb);
    return code;
}

int16_t kvresizesegs(FCB* fcb, uint32_t new_max)
{
    if (new_max == 0) kvInternalError(8893);
    const uint32_t old = kvsegslots(fcb);
    Arrays a;
    if (!a.make(new_max)) {
        kvLogStatus("Could not reallocate segment arrays", 10);
        return 10;
    }
    Arrays previous = taken_from(fcb);
    const bool is_auto = previous.names != nullptr && previous.names[0] == reinterpret_cast<char*>(g_auto_head);
    const uint32_t carried = old < new_max ? old : new_max;
    for (uint32_t i = 0; i < carried; ++i) {
        a.handles[i] = previous.handles[i];
        a.stamps[i] = previous.stamps[i];
        a.high[i] = previous.high[i];
        a.low[i] = previous.low[i];
        a.names[i] = previous.names[i];
    }
    // names of slots that fall away go with the old arrays
    if (is_auto) {
        for (uint32_t i = carried; i < old; ++i) kvFree(previous.names[i]);
    }
    previous.release();
    a.install(fcb);
    a.stamps[0] = static_cast<int32_t>(new_max);
    if (is_auto) {
        // the ends follow the header's size; names for the new slots
        set_end(fcb, 0, seg0_end(fcb));
        const uint64_t size = seg0_end(fcb);
        const uint64_t S = xget32(fcb, xhdroff::kSegHdrSize);
        for (uint32_t i = 1; i < carried; ++i) set_end(fcb, i, size == 0 ? 0 : kvsegendat(fcb, i - 1) + size - S);
        if (automatic_slots(fcb, carried < 1 ? 1 : carried, new_max) != 0) return 10;
    }
    return 0;
}

uint64_t kvsegsizemb(const char* size_text)
{
    return std::strtoull(size_text, nullptr, 10) * kMegabyte;
}

const char* kvsegend(FCB* fcb, const char* size_text, uint32_t segment)
{
    const uint64_t size = kvsegsizemb(size_text);
    const uint64_t S = xget32(fcb, xhdroff::kSegHdrSize);
    if (segment == 0) {
        set_end(fcb, 0, size);
    } else {
        const uint64_t before = kvsegendat(fcb, segment - 1);
        set_end(fcb, segment, size == 0 || before == 0 ? 0 : before + size - S);
    }
    return size_text + std::strlen(size_text) + 1;
}

uint64_t kvsegmaxsize(FCB* fcb)
{
    const uint32_t n = kvsegslots(fcb);
    if (n == 0) return 0;
    const uint64_t end = kvsegendat(fcb, n - 1);
    if (end == 0) return 0;
    uint64_t node = kvCur().node_size != 0 ? kvCur().node_size : static_cast<uint32_t>(kvCur().page_size);
    if (node == 0) node = 1;
    const uint64_t max = end / node * node;
    fcb->maxsize_high = static_cast<uint32_t>(max >> 32);
    fcb->maxsize_low = static_cast<uint32_t>(max);
    return max;
}

int16_t kvsegcreate(FCB* fcb)
{
    // the create block gave the size in megabytes
    const uint64_t size = seg0_end(fcb) * kMegabyte;
    xset32(fcb, xhdroff::kSegSizeHigh, static_cast<uint32_t>(size >> 32));
    xset32(fcb, xhdroff::kSegSizeLow, static_cast<uint32_t>(size));
    hset16(fcb, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(fcb) | kXbSegmented));
    if (xget32(fcb, xhdroff::kSegHdrSize) == 0)
        xset32(fcb, xhdroff::kSegHdrSize, kvseghdrbytes(static_cast<uint32_t>(kvCur().page_size)));
    if (xget32(fcb, xhdroff::kMaxSegs) == 0) xset32(fcb, xhdroff::kMaxSegs, 1);
    xset32(fcb, xhdroff::kSegsInUse, 1);
    fcb->seg_inuse = 1;
    return kvallocsegs(fcb, -1);
}
