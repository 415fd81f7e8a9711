// The in-memory sort of a run: the pointer array is put in byte order of
// the records it points at; the records themselves never move.
//
// Each record is paired with its first 8 bytes read as a big-endian number
// (zero-padded for shorter records), so most comparisons are one integer
// compare; equal prefixes fall back to memcmp of the rest. Equal records
// are interchangeable, so any order among them is the sorted order. The
// pairs are sorted by introsort (O(n log n) at worst); when the pair array
// cannot be had, the pointers are heapsorted directly.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"

namespace {

uint64_t prefix_of(const uint8_t* record, uint16_t size)
{
    uint64_t v = 0;
    const uint16_t n = size < 8 ? size : 8;
    for (uint16_t i = 0; i < n; ++i) v = (v << 8) | record[i];
    return v << (8 * (8 - n));
}

uint64_t prefix8(const uint8_t* record)
{
    uint64_t v;
    std::memcpy(&v, record, 8);
    return __builtin_bswap64(v);
}

bool less(const uint8_t* a, const uint8_t* b, uint16_t size)
{
    return std::memcmp(a, b, size) < 0;
}

void sift_down(uint8_t** p, uint64_t root, uint64_t count, uint16_t size)
{
    for (;;) {
        uint64_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && less(p[child], p[child + 1], size)) ++child;
        if (!less(p[root], p[child], size)) return;
        std::swap(p[root], p[child]);
        root = child;
    }
}

}  // namespace

void kvsortheapsort(uint8_t** pointers, uint64_t count, uint16_t size)
{
    if (count < 2) return;
    for (uint64_t i = count / 2; i-- > 0;) sift_down(pointers, i, count, size);
    for (uint64_t end = count - 1; end > 0; --end) {
        std::swap(pointers[0], pointers[end]);
        sift_down(pointers, 0, end, size);
    }
}

void kvsortmemsort(SortContext* ctx)
{
    const uint64_t n = ctx->held;
    if (n < 2) return;
    const uint16_t size = ctx->record_size;
    if (ctx->pairs == nullptr) ctx->pairs = static_cast<SortPair*>(kvHeapAlloc(ctx->capacity * sizeof(SortPair)));
    SortPair* pairs = ctx->pairs;
    if (pairs == nullptr) {
        kvsortheapsort(ctx->pointers, n, size);
        return;
    }
    uint8_t** pointers = ctx->pointers;
    if (size >= 8) {
        for (uint64_t i = 0; i < n; ++i) pairs[i] = {prefix8(pointers[i]), pointers[i]};
    } else {
        for (uint64_t i = 0; i < n; ++i) pairs[i] = {prefix_of(pointers[i], size), pointers[i]};
    }
    if (size <= 8) {
        std::sort(pairs, pairs + n, [](const SortPair& a, const SortPair& b) { return a.prefix < b.prefix; });
    } else {
        const size_t rest = size - 8u;
        std::sort(pairs, pairs + n, [rest](const SortPair& a, const SortPair& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return std::memcmp(a.record + 8, b.record + 8, rest) < 0;
        });
    }
    for (uint64_t i = 0; i < n; ++i) pointers[i] = pairs[i].record;
}
