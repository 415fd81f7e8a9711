#include "expr/regex_search.h"

#include <cstring>

#include "expr/host.h"

namespace {

constexpr int32_t kFirstEntries = 16;

bool grow_entries(RegexSearch* s)
{
    const int32_t capacity = s->capacity == 0 ? kFirstEntries : s->capacity * 2;
    auto* entries = static_cast<RegexNodeMemo*>(
        exprHost().alloc_zero(capacity, static_cast<int32_t>(sizeof(RegexNodeMemo))));
    if (entries == nullptr)
        return false;
    if (s->used > 0)
        std::memcpy(static_cast<void*>(entries), s->entries,
                    static_cast<size_t>(s->used) * sizeof(RegexNodeMemo));
    exprHost().free_block(s->entries);
    s->entries = entries;
    s->capacity = capacity;
    return true;
}

} // namespace

RegexNodeMemo* regexMemoFind(RegexSearch* s, const uint8_t* node, bool create)
{
    const ptrdiff_t offset = node - s->nodes;
    if (offset < 0 || offset >= s->nodeBytes)
        return nullptr;
    if (s->entryOf == nullptr) {
        if (!create)
            return nullptr;
        s->entryOf = static_cast<int32_t*>(exprHost().alloc_zero(s->nodeBytes, sizeof(int32_t)));
        if (s->entryOf == nullptr)
            return nullptr;
    }
    int32_t& e = s->entryOf[offset];
    if (e != 0)
        return &s->entries[e - 1];
    if (!create || (s->used == s->capacity && !grow_entries(s)))
        return nullptr;
    e = ++s->used;
    return &s->entries[e - 1];
}

void regexMemoRecord(RegexSearch* s, const uint8_t* node, const char* bol, const char* pos)
{
    RegexNodeMemo* m = regexMemoFind(s, node, true);
    if (m == nullptr || m->noRow)
        return;
    if (m->failed == nullptr) {
        const size_t words = (static_cast<size_t>(s->end - bol) + 1 + 63) / 64;
        const size_t bytes = words * sizeof(uint64_t);
        if (words <= INT32_MAX / sizeof(uint64_t) && s->memoBytes + bytes <= kRegexMemoBudget)
            m->failed = static_cast<uint64_t*>(
                exprHost().alloc_zero(static_cast<int32_t>(words), sizeof(uint64_t)));
        if (m->failed == nullptr) {
            m->noRow = true;
            return;
        }
        s->memoBytes += bytes;
    }
    const size_t i = static_cast<size_t>(pos - bol);
    m->failed[i / 64] |= uint64_t{1} << (i % 64);
}

void regexMemoClear(RegexSearch* s)
{
    for (int32_t i = 0; i < s->used; ++i)
        exprHost().free_block(s->entries[i].failed);
    exprHost().free_block(s->entries);
    exprHost().free_block(s->entryOf);
    s->entries = nullptr;
    s->entryOf = nullptr;
    s->used = 0;
    s->capacity = 0;
    s->memoBytes = 0;
}
