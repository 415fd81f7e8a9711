// Removing the entry at a node's cursor. With leading compression the entry
// that follows is written again against its new predecessor, with as many
// leading bytes as it shares with it (within the bytes the predecessor
// stores: no leading count reaches into a predecessor's trailing pad), the
// rest of its key stored in full; its expanded key is unchanged. Removing an
// entry that an insertion has just placed so gives the node back its bytes
// as they were. (Entries an older writer left with fewer leading bytes than
// they share may keep fewer: any count up to the shared bytes decodes.)
//
// Where a file written before leading counts were kept out of a
// predecessor's pad has the following entry lead into the removed key's
// trailing pad, the bytes it must now store are pad bytes that no entry
// stored, and it may grow by more than the removed entry frees: a node that
// would end up beyond its capacity is refused (527) unchanged.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/nodepool.h"

using namespace keyins;

namespace {

constexpr uint32_t kMaxShared = 255;   // the key order reports at most 256 as a differing place

}  // namespace

int32_t kvremkey(NodeBuffer* b, int statistics)
{
    EngineInstanceState& inst = kvCur();
    const int32_t count = b->hdr.nodsiz;
    const auto slot = static_cast<int32_t>(b->cur_slot);
    if (slot < 1 || slot > count) {
        kvidxerror(b->fcb, "Entry to remove beyond the node", 0, 527);
        return -1;
    }
    const bool stats = statistics && b->hdr.leaf && b->fcb->statkind != 0 && !inst.recovery_active;
    const bool lead = (b->cmpflags & 0x4) != 0;
    const uint32_t k = static_cast<uint32_t>(b->keylen);
    const uint32_t P = part_len(b);
    const uint32_t c = unit_of(b);
    const uint32_t head = head_len(b);
    const uint32_t plen = ptr_len(b);
    uint8_t* area = b->keyarea;

    if (kvkeyptr(b, slot) == nullptr) return -1;
    const uint32_t off = b->cur_off;
    const auto len = static_cast<uint32_t>(b->cur_len);
    const uint32_t removed_lead = lead ? area[off + plen] * c : 0;
    const uint32_t removed_trail = b->cur_trail;

    // the next entry as it is, and as it will be
    uint32_t next_len = 0;
    uint32_t new_len = 0;
    uint8_t entry[1024 + 16];
    if (slot < count && b->cmpflags != 0) {
        const uint8_t* nk = kvkeyptr(b, slot + 1);
        if (nk == nullptr) return -1;
        next_len = static_cast<uint32_t>(b->cur_len);
        new_len = next_len;
        if (lead) {
            uint32_t trail = b->cur_trail;
            const uint32_t L2 = area[off + len + plen] * c;
            // What the next entry shares with its new predecessor is what
            // both share with the removed key: the smaller of the two leading
            // counts, already within every bound. Only a removed entry that
            // leads up to its own pad, which is longer than the next entry's,
            // may hide bytes the predecessor and the next entry share beyond
            // it: then the predecessor is read and compared.
            uint32_t L = std::min(removed_lead, L2);
            if (slot == 1) {
                L = 0;
            } else if (removed_lead + c > P - removed_trail && removed_trail > trail) {
                const uint8_t* pk = kvkeyptr(b, slot - 1);
                if (pk == nullptr) return -1;
                uint8_t pred[1024];
                std::memcpy(pred, pk, k);
                const uint32_t pred_trail = b->cur_trail;
                nk = kvkeyptr(b, slot + 1);
                if (nk == nullptr) return -1;
                trail = b->cur_trail;
                const uint32_t most = std::min(kMaxShared, k);
                uint32_t shared = 0;
                while (shared < most && pred[shared] == nk[shared]) ++shared;
                L = std::min(shared, P - trail);
                if (b->cmpflags & 0x8) L = std::min(L, P - pred_trail);
                L = L / c * c;
            }
            if (L != L2) {
                std::memcpy(entry, area + off + len, head);
                entry[plen] = static_cast<uint8_t>(L / c);
                std::memcpy(entry + head, nk + L, P - trail - L);
                std::memcpy(entry + head + (P - trail - L), nk + P, k - P);
                new_len = head + (P - trail - L) + (k - P);
            }
        }
    } else if (slot < count) {
        next_len = new_len = len;
    }
    const int64_t freed = static_cast<int64_t>(len) + next_len - new_len;
    if (freed < 0 && b->bytesused - freed > b->capacity) {
        kvidxerror(b->fcb, "Entry removal leaves the node beyond its capacity", 0, 527);
        return -1;
    }

    if (stats) {
        if (kvkeyptr(b, slot) == nullptr) return -1;
        kvstatremove(b);
    }
    if (slot == count) {
        b->hdr.nodsiz = static_cast<uint16_t>(count - 1);
        b->bytesused -= len;
        b->cur_slot = 0;
        b->cur_off = 0;
        b->cur_len = 0;
        return 1;
    }
    if (new_len != next_len) {
        const uint32_t rest = off + len + next_len;
        std::memmove(area + off + new_len, area + rest, b->bytesused - rest);
        std::memcpy(area + off, entry, new_len);
    } else {
        std::memmove(area + off, area + off + len, b->bytesused - (off + len));
    }
    b->bytesused = static_cast<uint32_t>(static_cast<int64_t>(b->bytesused) - freed);
    b->hdr.nodsiz = static_cast<uint16_t>(count - 1);
    // the cursor names the next entry at its new place; the expansion area
    // holds its key unless the statistics moved the cursor
    b->cur_slot = stats ? 0 : static_cast<uint32_t>(slot);
    b->cur_off = off;
    b->cur_len = static_cast<int32_t>(new_len);
    b->prev_trail = -1;
    return 0;
}
