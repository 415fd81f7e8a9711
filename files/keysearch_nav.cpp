// The public key operations, the steps from the current key (NXTKEY,
// PRVKEY) and the stepping from the current ISAM record's key.
//
// A step continues from the remembered leaf and slot without a descent as
// long as that leaf still holds the current key image at that slot; else
// (the leaf was changed, deleted or cannot be read as this member's) it
// searches from the image: the key after it, or the key before it.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keypin.h"
#include "files/keysearch.h"
#include "files/nodepool.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kPartitionedHost = 0x400000;
constexpr uint32_t kStepFirstFetch = 0xC0;   // quiet: a node of another member falls back
constexpr uint32_t kStepRightFetch = 0x80;
constexpr uint32_t kStepLeftFetch = 0x40;

bool is_zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

uint32_t nothing()
{
    kvCur().high_word = 0;
    return 0;
}

bool partitioned(const FCB* f)
{
    return (hdr_xmode(f) & kPartitionedHost) != 0;
}

uint32_t value_search(int16_t keyno, const void* target, void* key_out, uint8_t mode, int32_t op,
                      uint32_t option)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f)) return kvpartkeysrch(op, f, keyno, target, key_out, option);
    return kvfcbfindkey(f, static_cast<const uint8_t*>(target), static_cast<uint8_t*>(key_out), mode);
}

// The remembered leaf when it still holds the current key at the current
// slot, else null (fall back to a search from the image; *broken when the
// fetch failed for another reason than the member check).
NodeBuffer* current_leaf(FCB* f, uint32_t mode, bool* broken)
{
    EngineInstanceState& inst = kvCur();
    *broken = false;
    NodeBuffer* b = kvpinnedleaf(f);
    if (b == nullptr) b = kvgetnod(mode, f->curleaf_high, f->curleaf_low, f);
    if (b == nullptr) {
        if (inst.uerr_cod == 69) {
            inst.uerr_cod = 0;
        } else {
            *broken = true;
        }
        return nullptr;
    }
    if (kvnodedeleted(b) || f->curslot <= 0 || b->hdr.nodsiz < f->curslot) return nullptr;
    const uint8_t* key = kvkeyptr(b, f->curslot);
    if (key == nullptr) {
        *broken = true;
        return nullptr;
    }
    if (kvkeyimgcmp(key, f->curkey, f) != 0) return nullptr;
    return b;
}

// A sibling step that lands on the node it left, or on a leaf whose keys do
// not continue the walk past the current key (the key order is the bytes'
// order, and no two keys of an index are equal: a duplicates index's keys
// end with their record position), follows a broken link: 527, and the
// position stays on the current key, so that a step taken again meets the
// same link rather than serving keys out of order.
uint32_t broken_link(FCB* f, const char* message, uint32_t high, uint32_t low, int32_t slot)
{
    f->curleaf_high = high;
    f->curleaf_low = low;
    f->curslot = slot;
    kvidxerror(f, message, 0, 527);
    return nothing();
}

constexpr const char* kNextOutOfOrder = "Leaf chain out of key order in NXTKEY...";
constexpr const char* kPrevOutOfOrder = "Leaf chain out of key order in PRVKEY...";
constexpr const char* kPrevZeroLink = "Zero left link on a leaf other than the first in PRVKEY...";

uint32_t step_next(FCB* f, uint8_t* key_out)
{
    if (is_zero(f->curleaf_high, f->curleaf_low)) return nothing();
    bool broken = false;
    NodeBuffer* b = current_leaf(f, kStepFirstFetch, &broken);
    if (broken) return nothing();
    if (b != nullptr) {
        const uint32_t start_high = b->pos_high;
        const uint32_t start_low = b->pos_low;
        const int32_t start_count = b->hdr.nodsiz;
        const int32_t start_slot = f->curslot;
        int32_t slot = f->curslot;
        SiblingWalk walk;
        for (;;) {
            if (slot + 1 <= b->hdr.nodsiz) {
                if (slot == 0) {
                    // the first key of a leaf reached by a right link
                    const uint8_t* first = kvkeyptr(b, 1);
                    if (first == nullptr) return nothing();
                    if (kvkeyimgcmp(first, f->curkey, f) <= 0) {
                        return broken_link(f, kNextOutOfOrder, start_high, start_low, start_slot);
                    }
                }
                return kvtakecurkey(f, b, slot + 1, key_out);
            }
            const uint32_t high = b->hdr.sucesr_high;
            const uint32_t low = b->hdr.sucesr_low;
            if (is_zero(high, low)) {
                // the end: the position stays on the last key
                f->curleaf_high = start_high;
                f->curleaf_low = start_low;
                f->curslot = start_count;
                return nothing();
            }
            if (high == b->pos_high && low == b->pos_low) {
                return broken_link(f, kNextOutOfOrder, start_high, start_low, start_slot);
            }
            if (walk.cycles(high, low)) {
                kvidxerror(f, "Index node loop found in NXTKEY...", 0, 527);
                return nothing();
            }
            f->curleaf_high = high;
            f->curleaf_low = low;
            f->curslot = 0;
            b = kvgetnod(kStepRightFetch, high, low, f);
            if (b == nullptr) return nothing();
            if (kvnodedeleted(b)) break;
            slot = 0;
        }
    }
    return kvfcbfindkey(f, f->curkey, key_out, 'H');
}

uint32_t step_prev(FCB* f, uint8_t* key_out)
{
    EngineInstanceState& inst = kvCur();
    if (is_zero(f->curleaf_high, f->curleaf_low)) return nothing();
    bool broken = false;
    NodeBuffer* b = current_leaf(f, kStepLeftFetch, &broken);
    if (broken) return nothing();
    if (b != nullptr) {
        const uint32_t start_high = b->pos_high;
        const uint32_t start_low = b->pos_low;
        const int32_t start_slot = f->curslot;
        int32_t slot = f->curslot;
        bool crossed = false;
        SiblingWalk walk;
        for (;;) {
            if (slot - 1 >= 1) {
                if (crossed) {
                    // the last key of a leaf reached by a left link
                    const uint8_t* last = kvkeyptr(b, slot - 1);
                    if (last == nullptr) return nothing();
                    if (kvkeyimgcmp(last, f->curkey, f) >= 0) {
                        return broken_link(f, kPrevOutOfOrder, start_high, start_low, start_slot);
                    }
                }
                return kvtakecurkey(f, b, slot - 1, key_out);
            }
            const uint32_t high = b->hdr.predsr_high;
            const uint32_t low = b->hdr.predsr_low;
            if (is_zero(high, low)) {
                if (kvleftlinkbroken(f, b)) {
                    return broken_link(f, kPrevZeroLink, start_high, start_low, start_slot);
                }
                // the start: the position stays on the first key
                f->curleaf_high = start_high;
                f->curleaf_low = start_low;
                f->curslot = 1;
                return nothing();
            }
            if (high == b->pos_high && low == b->pos_low) {
                return broken_link(f, kPrevOutOfOrder, start_high, start_low, start_slot);
            }
            if (walk.cycles(high, low)) {
                kvidxerror(f, "Index node loop found in PRVKEY...", 0, 527);
                return nothing();
            }
            const uint32_t from_high = b->pos_high;
            const uint32_t from_low = b->pos_low;
            b = kvgetnod(kStepLeftFetch, high, low, f);
            if (b == nullptr) return nothing();
            if (kvnodedeleted(b)) {
                f->curleaf_high = high;
                f->curleaf_low = low;
                f->curslot = 0;
                break;
            }
            if (b->hdr.sucesr_high != from_high || b->hdr.sucesr_low != from_low) {
                inst.uerr_cod = 34;
                return nothing();
            }
            slot = b->hdr.nodsiz + 1;
            crossed = true;
        }
    }
    return kvfcbfindkey(f, f->curkey, key_out, 'N');
}

// Stepping needs a valid current key image: 0, or the refusal of the state.
int16_t check_key_state(int16_t keyno, FCB* f)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t state = f->curkey_state;
    if (state == kKeyStateReread) {
        int16_t datno = -1;
        if (inst.key_maps != nullptr && keyno >= 0 && keyno < inst.file_table_size) {
            datno = inst.key_maps[keyno].kv_rvmap;
        }
        const int16_t rc = kvrereadcur(datno, keyno);
        if (rc != 0) return rc;
    } else if (state != kKeyStateValid) {
        const uint16_t code = (state & 0xFF) == 2 ? 893 : (state & 0xFF) == 3 ? 892 : 894;
        inst.uerr_cod = code;
        return static_cast<int16_t>(code);
    }
    std::memcpy(f->curkey, f->workkey1, hget16(f, hdroff::kKeyLen));
    return 0;
}

}  // namespace

// The index FCB of a key operation, or null (the call ends with 0/0). A
// file without key images is not an index: 48.
FCB* kvindexfcb(int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return nullptr;
    inst.uerr_cod = 0;
    if (f->curkey == nullptr) {
        inst.uerr_cod = 48;
        return nullptr;
    }
    return f;
}

uint32_t EQLKEY(int16_t keyno, const void* target)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f)) return kvpartkeysrch(kKeyOpEql, f, keyno, target, nullptr, 0);
    return kvfcbeqlkey(f, static_cast<const uint8_t*>(target));
}

uint32_t GRTEQKEY(int16_t keyno, const void* target, void* key_out)
{
    return value_search(keyno, target, key_out, 'G', kKeyOpGrtEq, 0);
}

uint32_t GRTKEY(int16_t keyno, const void* target, void* key_out)
{
    return value_search(keyno, target, key_out, 'H', kKeyOpGrt, 0);
}

uint32_t LESEQKEY(int16_t keyno, const void* target, void* key_out)
{
    return value_search(keyno, target, key_out, 'M', kKeyOpLesEq, 1);
}

uint32_t LESKEY(int16_t keyno, const void* target, void* key_out)
{
    return value_search(keyno, target, key_out, 'N', kKeyOpLes, 1);
}

uint32_t FRSKEY(int16_t keyno, void* key_out)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f) && (f->rtflags2 & kRt2PartitionHost) == 0) {
        return kvpartkeysrch(kKeyOpFrs, f, keyno, nullptr, key_out, 0x10);
    }
    return kvfrskey(f, static_cast<uint8_t*>(key_out));
}

uint32_t LSTKEY(int16_t keyno, void* key_out)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f)) return kvpartkeysrch(kKeyOpLst, f, keyno, nullptr, key_out, 0x11);
    return ilstkey(f, static_cast<uint8_t*>(key_out));
}

uint32_t NXTKEY(int16_t keyno, void* key_out)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f) && (f->rtflags2 & kRt2PartitionHost) == 0) {
        kvCur().uerr_cod = 454;
        return 0;
    }
    return step_next(f, static_cast<uint8_t*>(key_out));
}

uint32_t PRVKEY(int16_t keyno, void* key_out)
{
    FCB* f = kvindexfcb(keyno);
    if (f == nullptr) return 0;
    if (partitioned(f)) {
        kvCur().uerr_cod = 454;
        return 0;
    }
    return step_prev(f, static_cast<uint8_t*>(key_out));
}

uint32_t kvstepkey(int16_t keyno, void* key_out, int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    if (mode & 0x20) {
        mode &= ~0x20;
    } else {
        FCB* f = kvgetfcb(keyno);
        if (f == nullptr) return 0;
        if (f->curkey == nullptr) {
            inst.uerr_cod = 48;
            return 0;
        }
        if (check_key_state(keyno, f) != 0) return nothing();
    }
    return mode == 1 ? NXTKEY(keyno, key_out) : PRVKEY(keyno, key_out);
}

void* kvcurkeyimage(int16_t keyno, void* buffer)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return nullptr;
    if (hdr_filetype(f) != 1 || f->curkey == nullptr) {
        inst.uerr_cod = 48;
        return nullptr;
    }
    if (check_key_state(keyno, f) != 0) return nullptr;
    const uint32_t k = hget16(f, hdroff::kKeyLen);
    if (is_zero(f->curleaf_high, f->curleaf_low)) {
        std::memset(buffer, 0, k);
    } else {
        std::memcpy(buffer, f->curkey, k);
    }
    return buffer;
}
