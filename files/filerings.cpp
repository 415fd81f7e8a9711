#include "files/filerings.h"

#include <algorithm>
#include <cstdint>

#include "base/alloc.h"

namespace {

int32_t clamp_first(int32_t first)
{
    return std::max(first, 0);
}

int32_t clamp_last(int32_t last)
{
    return std::min(last, kFileRingNumbers - 1);
}

}  // namespace

KvFileRings* kvfileringsmake(uint32_t items)
{
    auto* r = static_cast<KvFileRings*>(kvHeapCalloc(1, sizeof(KvFileRings)));
    if (r == nullptr) return nullptr;
    r->items = items;
    // the per-number tables are zero pages until a number is used
    r->head = static_cast<uint32_t*>(kvHeapCalloc(kFileRingNumbers, sizeof(uint32_t)));
    r->count = static_cast<uint32_t*>(kvHeapCalloc(kFileRingNumbers, sizeof(uint32_t)));
    r->next = static_cast<uint32_t*>(kvHeapCalloc(items ? items : 1, sizeof(uint32_t)));
    r->prev = static_cast<uint32_t*>(kvHeapCalloc(items ? items : 1, sizeof(uint32_t)));
    r->filno = static_cast<int32_t*>(kvHeapCalloc(items ? items : 1, sizeof(int32_t)));
    r->item = static_cast<void**>(kvHeapCalloc(items ? items : 1, sizeof(void*)));
    r->taken = static_cast<uint32_t*>(kvHeapCalloc(items ? items : 1, sizeof(uint32_t)));
    if (r->head == nullptr || r->count == nullptr || r->next == nullptr || r->prev == nullptr ||
        r->filno == nullptr || r->item == nullptr || r->taken == nullptr) {
        kvfileringsfree(&r);
        return nullptr;
    }
    std::fill(r->filno, r->filno + items, -1);
    return r;
}

void kvfileringsfree(KvFileRings** rings)
{
    if (rings == nullptr || *rings == nullptr) return;
    KvFileRings* r = *rings;
    *rings = nullptr;
    kvHeapFree(r->head);
    kvHeapFree(r->count);
    kvHeapFree(r->next);
    kvHeapFree(r->prev);
    kvHeapFree(r->filno);
    kvHeapFree(r->item);
    kvHeapFree(r->taken);
    kvHeapFree(r);
}

void kvfileringdrop(KvFileRings* r, uint32_t ordinal)
{
    if (r == nullptr || ordinal >= r->items) return;
    const int32_t f = r->filno[ordinal];
    if (f < 0) return;
    const uint32_t nx = r->next[ordinal];
    const uint32_t pv = r->prev[ordinal];
    if (pv != 0) r->next[pv - 1] = nx;
    else r->head[f] = nx;
    if (nx != 0) r->prev[nx - 1] = pv;
    r->next[ordinal] = 0;
    r->prev[ordinal] = 0;
    r->filno[ordinal] = -1;
    --r->count[f];
}

void kvfileringput(KvFileRings* r, uint32_t ordinal, int32_t filno)
{
    if (r == nullptr || ordinal >= r->items) return;
    if (r->filno[ordinal] == filno) return;
    kvfileringdrop(r, ordinal);
    if (filno < 0 || filno >= kFileRingNumbers) return;
    const uint32_t first = r->head[filno];
    r->next[ordinal] = first;
    r->prev[ordinal] = 0;
    if (first != 0) r->prev[first - 1] = ordinal + 1;
    r->head[filno] = ordinal + 1;
    r->filno[ordinal] = filno;
    ++r->count[filno];
}

uint32_t kvfileringcount(const KvFileRings* r, int32_t first, int32_t last)
{
    if (r == nullptr) return 0;
    uint32_t n = 0;
    for (int32_t f = clamp_first(first); f <= clamp_last(last); ++f) n += r->count[f];
    return n;
}

const uint32_t* kvfileringbegin(KvFileRings* r, int32_t first, int32_t last, uint32_t* n)
{
    *n = 0;
    if (r == nullptr || r->walking) return nullptr;
    uint32_t k = 0;
    for (int32_t f = clamp_first(first); f <= clamp_last(last); ++f) {
        for (uint32_t o = r->head[f]; o != 0 && k < r->items; o = r->next[o - 1]) r->taken[k++] = o - 1;
    }
    std::sort(r->taken, r->taken + k);
    r->walking = 1;
    *n = k;
    return r->taken;
}

void kvfileringend(KvFileRings* r)
{
    if (r != nullptr) r->walking = 0;
}
