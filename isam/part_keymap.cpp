// Partition key maps: where the partition key lies inside a key of an index
// that holds it elsewhere than at its start (key type bit 0x40), so that a
// search through that index can find the member.
//
// A map is owned by the index's FCB (pt_keymap); the host's data FCB holds
// kPtKeyMapsBuilt in pt_keymaps once the maps of its indexes exist.
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr uint16_t kNoMemory = 10;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kNoPartitionKey = 895;
constexpr uint16_t kSegmentMissing = 896;
constexpr uint16_t kNoMap = 897;
constexpr int16_t kHoldsKey = 0x40;

struct Span {
    int32_t key_offset;      // in the partition key
    int32_t length;
    int32_t index_offset;    // in this index's key
};
struct KeyMap {
    int32_t count;
    int32_t used;            // the highest index segment position used + 1
    Span spans[kMaxKeySegs];
};

int16_t fail(uint16_t code, int16_t filno)
{
    return static_cast<int16_t>(kvisamerr(code, filno));
}

}  // namespace

int16_t kvpartkeymaps(FCB* host, IFIL* ifil, int16_t datno, int32_t first)
{
    EngineInstanceState& inst = kvCur();
    if (first == 0) {
        if (host->pt_keymaps == kPtKeyMapsBuilt) return fail(0, datno);
        if (host->pt_keymaps != 0) kvInternalError(8651);
    } else if (host->pt_keymaps != kPtKeyMapsBuilt) {
        kvInternalError(8650);
    }
    const int32_t keyno = kvpartkeynum(host);
    const IIDX* pidx = keyno >= 0 && keyno < ifil->dnumidx ? &ifil->iidxarr[keyno] : nullptr;
    const int32_t n = kvpartkeysegs(pidx);
    if (n == 0) return fail(kNoPartitionKey, datno);
    for (int32_t i = first; i < ifil->dnumidx; ++i) {
        const IIDX& idx = ifil->iidxarr[i];
        if ((idx.ikeytyp & kHoldsKey) == 0) continue;
        const uint16_t filno = inst.index_lists != nullptr && inst.index_lists[datno] != nullptr && i < kIndexListSlots
                                   ? inst.index_lists[datno][i]
                                   : kIndexListEnd;
        if (filno == kIndexListEnd || filno == kIndexListMember) return fail(kBadKeyMap, datno);
        FCB* index = kvgetfcb(static_cast<int16_t>(filno));
        if (index == nullptr) return fail(inst.uerr_cod, static_cast<int16_t>(filno));
        KeyMap map{};
        int32_t key_offset = 0;
        for (int32_t k = 0; k < n; ++k) {
            const ISEG& seg = pidx->isegarr[k];
            const int32_t j = kvpartsegpos(&idx, seg);
            if (j < 0) return fail(kSegmentMissing, static_cast<int16_t>(filno));
            int32_t index_offset = 0;
            for (int32_t b = 0; b < j; ++b) index_offset += idx.isegarr[b].slength;
            map.spans[k] = Span{key_offset, seg.slength, index_offset};
            if (j + 1 > map.used) map.used = j + 1;
            key_offset += seg.slength;
        }
        map.count = n;
        auto* held = static_cast<KeyMap*>(kvAlloc(sizeof(KeyMap)));
        if (held == nullptr) return fail(kNoMemory, static_cast<int16_t>(filno));
        *held = map;
        kvFree(index->pt_keymap);
        index->pt_keymap = held;
    }
    host->pt_keymaps = kPtKeyMapsBuilt;
    return fail(0, datno);
}

int16_t kvpartkeyget(FCB* index_fcb, const void* key, void* partition_key)
{
    const auto* map = index_fcb != nullptr ? static_cast<const KeyMap*>(index_fcb->pt_keymap) : nullptr;
    if (map == nullptr) return fail(kNoMap, index_fcb != nullptr ? index_fcb->filno : int16_t{-1});
    const auto* from = static_cast<const uint8_t*>(key);
    auto* to = static_cast<uint8_t*>(partition_key);
    for (int32_t k = 0; k < map->count; ++k)
        std::memcpy(to + map->spans[k].key_offset, from + map->spans[k].index_offset,
                    static_cast<size_t>(map->spans[k].length));
    return 0;
}

int32_t kvpartkeymapsegs(const FCB* index_fcb)
{
    const auto* map = index_fcb != nullptr ? static_cast<const KeyMap*>(index_fcb->pt_keymap) : nullptr;
    return map != nullptr ? map->used : -1;
}
