// The distinct-key counters as insertion and removal keep them: in constant
// time from the node in hand. A key whose neighbour lies in another node is
// counted as new by a draw weighted by the distinct ratio so far, instead of
// a second node read.
//
// Removal never lowers a counter at 1 or below, and where its walk over the
// prefix levels stops it caps that level so the counts stay ordered.
#include <algorithm>

#include "base/instance.h"
#include "files/header.h"
#include "files/filehelpers.h"
#include "files/keystats.h"
#include "files/nodepool.h"

namespace keystat {

namespace {

constexpr int kTotalHigh = xhdroff::kDistinctTotal + 4;
constexpr int kSegments = 168;
constexpr int kLengths = 184;
constexpr int kCountsLow = 200;
constexpr int kCountsHigh = 216;

}  // namespace

uint64_t total(const FCB* f)
{
    return (static_cast<uint64_t>(xget32(f, kTotalHigh)) << 32) | xget32(f, xhdroff::kDistinctTotal);
}

void set_total(FCB* f, uint64_t v)
{
    xset32(f, xhdroff::kDistinctTotal, static_cast<uint32_t>(v));
    xset32(f, kTotalHigh, static_cast<uint32_t>(v >> 32));
}

int32_t levels(const FCB* f)
{
    const auto ns = static_cast<int32_t>(xget32(f, xhdroff::kStat164));
    return std::clamp(ns, 0, kMaxPrefixStats);
}

uint32_t segment(const FCB* f, int32_t i)
{
    return xget32(f, kSegments + 4 * i);
}

uint32_t prefix_length(const FCB* f, int32_t i)
{
    return xget32(f, kLengths + 4 * i);
}

uint64_t prefix_count(const FCB* f, int32_t i)
{
    return (static_cast<uint64_t>(xget32(f, kCountsHigh + 4 * i)) << 32) | xget32(f, kCountsLow + 4 * i);
}

void set_prefix_count(FCB* f, int32_t i, uint64_t v)
{
    xset32(f, kCountsLow + 4 * i, static_cast<uint32_t>(v));
    xset32(f, kCountsHigh + 4 * i, static_cast<uint32_t>(v >> 32));
}

void set_prefix(FCB* f, int32_t i, uint32_t seg, uint32_t length, uint64_t count)
{
    xset32(f, kSegments + 4 * i, seg);
    xset32(f, kLengths + 4 * i, length);
    set_prefix_count(f, i, count);
}

uint32_t key_part(const FCB* f)
{
    const uint32_t k = hget16(f, hdroff::kKeyLen);
    const uint32_t p = hdr_is_huge(f) ? 8 : 4;
    return f->dupflag == 1 && k >= p ? k - p : k;
}

void report(const FCB* f, int32_t n, KeyPrefixStat* entries, int32_t* count_out)
{
    const int32_t ns = levels(f);
    if (ns <= 0) return;
    if (count_out != nullptr) *count_out = ns;
    if (entries == nullptr) return;
    for (int32_t i = 0; i < std::min(n, ns); ++i) {
        const uint64_t c = prefix_count(f, i);
        entries[i] = {segment(f, i), prefix_length(f, i), static_cast<uint32_t>(c >> 32), static_cast<uint32_t>(c)};
    }
}

}  // namespace keystat

namespace {

// The next draw of the file's pseudo-random state (0 .. 99).
int32_t draw(FCB* f)
{
    const uint32_t v = f->seed % 100;
    f->seed = f->seed * 11737u + 3731u;
    return static_cast<int32_t>(v);
}

// v when v < distinct x 100 / entries (75 for an empty index), else 0.
int32_t weighted(const FCB* f, int32_t v, uint64_t distinct)
{
    const uint64_t entries = hget64(f, hdroff::kEntries);
    if (entries < 1) return v < 75 ? v : 0;
    return static_cast<uint64_t>(v) < distinct * 100 / entries ? v : 0;
}

// Lowers a counter by one unless it is at 1 or below.
uint64_t lowered(uint64_t v)
{
    return v > 1 ? v - 1 : v;
}

// Caps the level where a removal walk stopped so the counts stay ordered.
void cap_level(FCB* f, int32_t i, int32_t ns)
{
    const uint64_t above = i == ns - 1 ? keystat::total(f) : keystat::prefix_count(f, i + 1);
    if (keystat::prefix_count(f, i) > above) keystat::set_prefix_count(f, i, above);
}

}  // namespace

int32_t kvdistinctsample(FCB* fcb)
{
    const int32_t v = draw(fcb);
    if (fcb->dupflag == 0) return v == 0 ? 1 : v;
    return weighted(fcb, v, keystat::total(fcb));
}

int32_t kvsegdistinctsample(FCB* fcb, int32_t level, int32_t sample)
{
    const int32_t v = sample == -1 ? draw(fcb) : sample;
    return weighted(fcb, v, keystat::prefix_count(fcb, level));
}

// The search that placed the cursor left kv_tkp (against the key before it,
// 0 for none in this node) and kv_tky (against the key at the slot, 0 for
// none): first differing byte positions, signed.
void kvstatinsert(NodeBuffer* b, const uint8_t* key, int32_t mode)
{
    (void)key;
    EngineInstanceState& inst = kvCur();
    FCB* f = b->fcb;
    if (f->statkind == 0 || mode < 1 || mode > 3) return;
    if (inst.recovery_active && mode != 3) return;
    inst.stat_last_level = 0;
    const auto P = static_cast<int32_t>(keystat::key_part(f));
    const int32_t tkp = inst.kv_tkp;
    const int32_t tky = inst.kv_tky;
    if (tkp > P || tky < -P) return;   // the key part equals a neighbour's
    int32_t sample = 0;
    if (tkp == 0) {
        const uint64_t here = (static_cast<uint64_t>(b->pos_high) << 32) | b->pos_low;
        const bool first_leaf = here == hget64(f, hdroff::kFirstLeaf);
        if (!first_leaf && mode != 2) {
            sample = kvdistinctsample(f);
            if (sample == 0) return;
        }
    }
    keystat::set_total(f, keystat::total(f) + 1);
    const int32_t ns = keystat::levels(f);
    for (int32_t i = ns - 1; i >= 0; --i) {
        const auto len = static_cast<int32_t>(keystat::prefix_length(f, i));
        if (tkp > len || tky < -len) break;
        if (sample != 0 && kvsegdistinctsample(f, i, sample) == 0) break;
        keystat::set_prefix_count(f, i, keystat::prefix_count(f, i) + 1);
        inst.stat_last_level = i + 1;
    }
}

// d and e: where the entry at the cursor differs from the entry before and
// after it (kvkeydiffprev / kvkeydiffnext). A difference past the key part
// is only one of record positions: the key part is the neighbour's. Only the
// node's first entry can give the drawn "differs somewhere" (key part + 2).
void kvstatremove(NodeBuffer* b)
{
    FCB* f = b->fcb;
    if (f->statkind == 0) return;
    const auto P = static_cast<int32_t>(keystat::key_part(f));
    const bool first = b->cur_slot == 1;
    const bool last = static_cast<int32_t>(b->cur_slot) == b->hdr.nodsiz;
    int32_t d = kvkeydiffprev(b);
    const bool drawn = first && d == P + 2;
    if (d > P && !drawn) d = 0;
    const int32_t ns = keystat::levels(f);
    int32_t stopped = -1;
    if (last) {
        if (d == 0) return;
        keystat::set_total(f, lowered(keystat::total(f)));
        for (int32_t i = ns - 1; i >= 0; --i) {
            if (d > static_cast<int32_t>(keystat::prefix_length(f, i))) {
                stopped = i;
                break;
            }
            keystat::set_prefix_count(f, i, lowered(keystat::prefix_count(f, i)));
        }
    } else {
        int32_t e = kvkeydiffnext(b);
        if (e > P) e = 0;
        if (d == 0 || e == 0) return;
        keystat::set_total(f, lowered(keystat::total(f)));
        for (int32_t i = ns - 1; i >= 0; --i) {
            const auto len = static_cast<int32_t>(keystat::prefix_length(f, i));
            if (len < e || (len < d && !(drawn && kvsegdistinctsample(f, i, -1) != 0))) {
                stopped = i;
                break;
            }
            keystat::set_prefix_count(f, i, lowered(keystat::prefix_count(f, i)));
        }
    }
    if (stopped >= 0) cap_level(f, stopped, ns);
}
