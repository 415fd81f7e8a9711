// Adjusting a data file's ISAM contexts when indexes are added to it or
// dropped from it: each affected context is replaced by a copy with the
// entries it must now hold, in the old one's place in its bucket chain and
// as the file's active context when the old one was.
//
// Invariant kept here: a range copy moves with its entry into the new
// context (never copied twice), so each copy keeps a single owner.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNoMemory = 83;

uint16_t entry_u16(const uint8_t* e, uint32_t at)
{
    uint16_t v = 0;
    std::memcpy(&v, e + at, 2);
    return v;
}
uint32_t entry_bytes(const uint8_t* e) { return ctx_entry_size(entry_u16(e, 10)); }

// Puts the copy where the old context is (chain and active context) and
// frees the old one's block; its range copies moved with the entries.
void replace(IsamContext* old, IsamContext* copy, FCB* data)
{
    EngineInstanceState& inst = kvCur();
    auto** cell = reinterpret_cast<IsamContext**>(inst.isam_context_hash) + old->id % inst.isam_context_hash_size;
    while (*cell != nullptr && *cell != old) cell = &(*cell)->next;
    if (*cell == old) *cell = copy;
    if (data != nullptr && data->isam_context == old) data->isam_context = copy;
    kvFree(old);
}

// Calls fn for every context of data file datno until fn returns false.
template <typename Fn>
void for_each_context(int16_t datno, Fn fn)
{
    EngineInstanceState& inst = kvCur();
    if (inst.isam_context_hash == nullptr) return;
    auto** buckets = reinterpret_cast<IsamContext**>(inst.isam_context_hash);
    for (uint32_t b = 0; b < inst.isam_context_hash_size; ++b) {
        IsamContext* c = buckets[b];
        while (c != nullptr) {
            IsamContext* next = c->next;   // fn may replace c
            if (c->datno == static_cast<uint16_t>(datno) && !fn(c)) return;
            c = next;
        }
    }
}

}  // namespace

int16_t kvctxaddindexes(FCB* data, int16_t datno, int32_t count, int16_t first)
{
    if (count <= 0) return 0;
    uint16_t error = 0;
    for_each_context(datno, [&](IsamContext* c) {
        if (c->all_indexes == 0) return true;
        uint32_t old_bytes = 0;
        for (uint16_t i = 0; i < c->entry_count; ++i) old_bytes += entry_bytes(c->entries + old_bytes);
        uint32_t added = 0;
        for (int32_t n = 0; n < count; ++n) {
            const auto keyno = static_cast<int16_t>(first + n);
            const FCB* idx = kvgetfcb(keyno);
            if (idx == nullptr) {
                error = kvisamerr(kNoMemory, keyno);
                return false;
            }
            added += ctx_entry_size(currec::key_length(idx));
        }
        auto* copy = static_cast<IsamContext*>(kvAlloc(static_cast<int32_t>(kCtxHeadBytes + old_bytes + added)));
        if (copy == nullptr) {
            error = kvisamerr(kNoMemory, first);
            return false;
        }
        std::memcpy(copy, c, kCtxHeadBytes);
        auto* entries = reinterpret_cast<uint8_t*>(copy) + kCtxHeadBytes;
        if (old_bytes != 0) std::memcpy(entries, c->entries, old_bytes);
        uint8_t* e = entries + old_bytes;
        for (int32_t n = 0; n < count; ++n) {
            // the FCB was found above, so the save cannot fail
            e = kvctxsavekey(e, static_cast<int16_t>(first + n), 0);
        }
        copy->entries = entries;
        copy->entry_count = static_cast<uint16_t>(c->entry_count + count);
        replace(c, copy, data);
        return true;
    });
    return static_cast<int16_t>(error);
}

int16_t kvctxdropindexes(FCB* data, int16_t datno, int16_t first, int32_t count)
{
    if (count <= 0) return 0;
    const auto dropped = [&](uint16_t keyno) {
        return keyno >= static_cast<uint16_t>(first) && keyno < static_cast<uint16_t>(first + count);
    };
    uint16_t error = 0;
    for_each_context(datno, [&](IsamContext* c) {
        uint32_t kept = 0;
        uint16_t kept_count = 0;
        const uint8_t* e = c->entries;
        for (uint16_t i = 0; i < c->entry_count; ++i, e += entry_bytes(e)) {
            if (dropped(entry_u16(e, 8))) continue;
            kept += entry_bytes(e);
            ++kept_count;
        }
        if (kept_count == c->entry_count) return true;
        auto* copy = static_cast<IsamContext*>(kvAlloc(static_cast<int32_t>(kCtxHeadBytes + kept)));
        if (copy == nullptr) {
            error = kvisamerr(kNoMemory, datno);
            return false;
        }
        std::memcpy(copy, c, kCtxHeadBytes);
        auto* out = reinterpret_cast<uint8_t*>(copy) + kCtxHeadBytes;
        copy->entries = kept_count != 0 ? out : nullptr;
        e = c->entries;
        for (uint16_t i = 0; i < c->entry_count; ++i, e += entry_bytes(e)) {
            if (!dropped(entry_u16(e, 8))) {
                std::memcpy(out, e, entry_bytes(e));
                out += entry_bytes(e);
                continue;
            }
            void* range = nullptr;
            std::memcpy(&range, e, sizeof range);
            kvFree(range);
        }
        copy->entry_count = kept_count;
        replace(c, copy, data);
        return true;
    });
    return static_cast<int16_t>(error);
}
