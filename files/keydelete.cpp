// Deleting a key from an index: the public entries, the descent that
// records the path (nodes, slots followed and, for compressed indexes, how
// full each node was), the removal from the leaf, and the cutting out of a
// leaf that became empty. Nodes never merge: a leaf stays while it holds an
// entry, and the first and last leaf stay even when empty.
//
// Invariant: whether the leaf is cut out, and whether the levels above can
// be repaired as the recorded path says, is settled before the first change;
// a delete that fails before the entry's removal leaves the index as it was,
// and a repair the path does not allow keeps the emptied leaf instead.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

using namespace keyins;

namespace {

constexpr int32_t kMaxLevels = 14;
constexpr int32_t kNoLeafAttempts = 11;
constexpr int32_t kDeletedRestarts = 100;

int16_t set_error(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

// The stored key of a delete: a duplicates index ends it with the position.
void build_key(FCB* fcb, const void* key_part, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t p = hdr_is_huge(fcb) ? 8 : 4;
    if (fcb->dupflag == 1) {
        kvputkeypos(inst.add_key, fcb, high, low);
        std::memmove(inst.add_key, key_part, k - p);
    } else {
        std::memmove(inst.add_key, key_part, k);
    }
}

bool has_left(const NodeBuffer* b)
{
    return !zero(b->hdr.predsr_high, b->hdr.predsr_low);
}
bool has_right(const NodeBuffer* b)
{
    return !zero(b->hdr.sucesr_high, b->hdr.sucesr_low);
}

enum class Descent { Leaf, Restart, Lost, Failed };

// Whether the repair of the levels above can be made as the recorded path
// says, checked before anything changes: the leaf and each parent on the way
// up that leaves (its only entry goes) or whose last key changes must be the
// child of the slot followed one level up, and that entry's key must be its
// high key; a parent that leaves must have its left neighbour found through
// the tree; a root left with one child collapses onto that child's right
// neighbour. A node reached through a left neighbour's right link (its
// parent entry still to come after an unfinished split), or one whose entry
// also covers right neighbours reached only that way, fails: removing that
// entry would leave keys that no descent finds. 1 yes, 0 no (the leaf
// stays, empty), -1 a fetch failed.
int32_t repair_fits_path(FCB* fcb, uint32_t nh, uint32_t nl, uint64_t succ, const uint8_t* leaf_high, uint32_t k)
{
    EngineInstanceState& inst = kvCur();
    uint8_t high[1024];
    std::memcpy(high, leaf_high, k);
    bool leaves = true;   // the node below leaves (else only its last key changes)
    for (int32_t lv = inst.npath_levels; lv >= 1; --lv) {
        NodeBuffer* P = kvgetnod(kNodeFetch, inst.npath_high[lv], inst.npath_low[lv], fcb);
        if (P == nullptr) return -1;
        const auto j = static_cast<int32_t>(inst.npath_slot[lv]);
        const int32_t n = P->hdr.nodsiz;
        if (j < 1 || j > n) return 0;
        uint32_t cl = 0;
        uint32_t ch = 0;
        if (kvchildnode(&cl, &ch, P, j) != 0) return -1;
        if (ch != nh || cl != nl) return 0;
        const uint8_t* sep = kvkeyptr(P, j);
        if (sep == nullptr) return -1;
        if (std::memcmp(sep, high, k) != 0) return 0;
        // a root left with one child: that child becomes the root
        if (leaves && lv == 1 && n < 3) return j == 1 && succ != 0 ? 1 : 0;
        if (j < n) return 1;   // this node keeps its entries and its high key
        const uint8_t* last = kvkeyptr(P, n);
        if (last == nullptr) return -1;
        std::memcpy(high, last, k);
        nh = P->pos_high;
        nl = P->pos_low;
        if (leaves && n == 1) {
            // this node leaves too: its left neighbour is linked past it
            succ = (static_cast<uint64_t>(P->hdr.sucesr_high) << 32) | P->hdr.sucesr_low;
            NodeBuffer* left = nullptr;
            const int32_t found = kvdelleftof(fcb, lv, &left);
            if (found <= 0) return found;
        } else {
            leaves = false;   // its last entry goes or changes: a new separator above
        }
    }
    return 1;
}

}  // namespace

int16_t kvdelkey(FCB* fcb, const uint8_t* key_in, uint32_t low, uint32_t flags)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t type = hdr_filetype(fcb);
    const uint32_t high = hdr_is_huge(fcb) ? inst.high_word : 0;
    inst.high_word = 0;
    if (type == 0 || ((flags & kDelIndexOnly) && type != 1)) return set_error(48);
    const bool empty_mode = (flags & ~(kDelNoMark | kDelIndexOnly | kDelNoCheck)) == kDelEmptyLeaf;
    const bool mark = !(flags & kDelNoMark);
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    uint8_t key[1024];
    std::memcpy(key, key_in, k);
    int32_t attempts = 0;
    int32_t deleted = 0;
    int16_t result = 0;

    for (;;) {
        inst.npath_levels = 0;
        inst.uerr_cod = 0;
        if (!(flags & (kDelNoMark | kDelNoCheck))) {
            const int16_t err = kvchkwrite(fcb->filno, fcb);
            if (err != 0) return set_error(static_cast<uint16_t>(err));
        }
        uint32_t nl = kvrootnode(fcb);
        uint32_t nh = inst.high_word;
        inst.high_word = 0;
        if (zero(nh, nl)) {
            result = set_error(4);
            break;
        }

        // the descent
        NodeBuffer* b = nullptr;
        Descent d = Descent::Leaf;
        SiblingWalk walk;
        for (;;) {
            if (zero(nh, nl)) {
                d = Descent::Lost;
                break;
            }
            b = kvgetnod(kNodeFetch, nh, nl, fcb);
            if (b == nullptr) {
                d = Descent::Failed;
                break;
            }
            if (b->hdr.leaf) break;
            const int32_t s = kvnodesearch(b, key, 'L', 0);
            if (s == kNodeMoveRight) {
                nh = b->hdr.sucesr_high;
                nl = b->hdr.sucesr_low;
                if (walk.cycles(nh, nl)) return kvidxerror(fcb, "Index node loop found in delkey...", 0, 527);
                continue;
            }
            if (s == kNodeDeleted) {
                d = Descent::Restart;
                break;
            }
            if (s < 0) return kvidxerror(fcb, "Corrupt index encountered during delkey...", 0, 527);
            const int32_t lv = ++inst.npath_levels;
            if (lv > kMaxLevels) return kvidxerror(fcb, "Too many levels in b-tree structure...", lv, 527);
            inst.npath_high[lv] = b->pos_high;
            inst.npath_low[lv] = b->pos_low;
            inst.npath_slot[lv] = static_cast<uint32_t>(s);
            inst.npath_count[lv] = b->hdr.nodsiz;
            inst.npath_full[lv] = b->capacity < k + b->bytesused ? 1 : 0;
            if (kvchildnode(&nl, &nh, b, s) != 0) return static_cast<int16_t>(inst.uerr_cod);
            walk = SiblingWalk{};
        }
        if (d == Descent::Failed) return static_cast<int16_t>(inst.uerr_cod);
        if (d == Descent::Lost) {
            if (inst.uerr_cod == 527) return 527;
            if (++attempts >= kNoLeafAttempts) {
                return kvidxerror(fcb, "No leaf node found during delkey...", kNoLeafAttempts, 527);
            }
            continue;
        }
        if (d == Descent::Leaf && !empty_mode) {
            b = MOVRGT(key, fcb, b, 0);
            if (b == nullptr) {
                if (inst.uerr_cod != static_cast<uint16_t>(-3)) return static_cast<int16_t>(inst.uerr_cod);
                d = Descent::Restart;
            }
        }
        if (d == Descent::Restart) {
            if (++deleted > kDeletedRestarts) {
                if (type == 2) {
                    kvidxinvalidate(fcb, "Invalidating space management index due to unexpected deleted node "
                                         "during kvdelkey in file...");
                    return set_error(527);
                }
                return kvidxerror(fcb, "Unexpected deleted node during kvdelkey in file...", 0, 527);
            }
            continue;
        }

        // the leaf
        const int32_t slot = inst.key_found_slot;
        if (!empty_mode) {
            if (inst.kv_tky != 0 || slot < 1 || slot > b->hdr.nodsiz) {
                result = set_error(4);
                break;
            }
            uint32_t sl = 0;
            uint32_t sh = 0;
            if (kvkeyrecpos(&sl, &sh, b, slot) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
            if (sl != low || sh != high) {
                if (!inst.recovery_active && !inst.partition_override) {
                    kvLogStatus(fcb_physical(fcb)->name, hget16(fcb, hdroff::kMemberNo));
                    char line[96];
                    std::snprintf(line, sizeof line, "KMAT_ERR:   indx: %x %xx  call: %x %xx", sh, sl, high, low);
                    kvLogStatus(line, kLogOneAttempt);
                }
                result = set_error(3);
                break;
            }
        }

        // keep the leaf once the entry is out? Decided before anything
        // changes, so that a delete that fails here leaves the index whole.
        const int32_t left_after = b->hdr.nodsiz - (empty_mode ? 0 : 1);
        bool keep = left_after > 0 || no_deleted_list(fcb) || !has_right(b) || !has_left(b);
        if (!keep && b->cmpflags != 0) {
            // a parent whose last entry changes receives a new separator, which
            // may be longer than the one it replaces: not in a nearly full node
            for (int32_t lv = inst.npath_levels; lv >= 1; --lv) {
                if (inst.npath_full[lv]) {
                    keep = true;
                    break;
                }
                if (inst.npath_slot[lv] != inst.npath_count[lv]) break;
            }
        }
        if (!keep) {
            if (inst.npath_levels == 0) return kvidxerror(fcb, "Unexpected btlev(0) in kvdelkey()  [242]", 0, 527);
            const uint32_t bh = b->pos_high;
            const uint32_t bl = b->pos_low;
            uint8_t leaf_high[1024];
            std::memcpy(leaf_high, b->keyarea + b->capacity, k);
            // the parents fetched may evict the leaf, unchanged yet: read again
            const uint64_t succ = (static_cast<uint64_t>(b->hdr.sucesr_high) << 32) | b->hdr.sucesr_low;
            const int32_t fits = repair_fits_path(fcb, bh, bl, succ, leaf_high, k);
            if (fits < 0) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
            keep = fits == 0;
            b = kvgetnod(kNodeNoMarks, bh, bl, fcb);
            if (b == nullptr) return static_cast<int16_t>(inst.uerr_cod);
            if (!empty_mode && kvkeyptr(b, slot) == nullptr) {
                return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
            }
        }
        if (mark) {
            const int16_t err = kvmarkupd(fcb);
            if (err != 0) return set_error(static_cast<uint16_t>(err));
        }
        if (!empty_mode && kvremkey(b, 1) < 0) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
        if (keep) {
            if (putnod(b, static_cast<int16_t>(b->hdr.nodsiz), 0, 0) != 0) {
                return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
            }
            if (!empty_mode && inst.uerr_cod == 0) kvaddentries(fcb, -1);
            result = static_cast<int16_t>(inst.uerr_cod);
            break;
        }

        // cut the empty leaf out of the chain and out of the tree
        const uint32_t bh = b->pos_high;
        const uint32_t bl = b->pos_low;
        const uint32_t lh = b->hdr.predsr_high;
        const uint32_t ll = b->hdr.predsr_low;
        const uint32_t rh = b->hdr.sucesr_high;
        const uint32_t rl = b->hdr.sucesr_low;
        const bool through = (hdr_filemode(fcb) & 0x40) != 0;
        b->dirty = kNodeDirty;
        NodeBuffer* left = kvgetnod(kNodeNoMarks, lh, ll, fcb);
        if (left == nullptr) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
        left->hdr.sucesr_high = rh;
        left->hdr.sucesr_low = rl;
        left->dirty = kNodeDirty;
        if (through && wrtnod(left) != 0) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
        NodeBuffer* right = kvgetnod(kNodeNoMarks, rh, rl, fcb);
        if (right == nullptr) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
        right->hdr.predsr_high = lh;
        right->hdr.predsr_low = ll;
        right->dirty = kNodeDirty;
        if (through && wrtnod(right) != 0) return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod));
        NodeBuffer* gone = kvgetnod(kNodeNoMarks, bh, bl, fcb);
        if (gone == nullptr || rtnode81(gone, bh, bl, fcb) != 0) {
            return kvidxerror(fcb, nullptr, 0, static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527));
        }
        result = kvdelupl81_rcv(rh, rl, fcb);
        if (result == 0 && !empty_mode) result = kvaddentries(fcb, -1);
        break;
    }
    if (result == 4 && (hdr_xmodebits(fcb) & 0x20)) result = 0;
    inst.uerr_cod = static_cast<uint16_t>(result);
    return result;
}

int16_t DELKEYPOS(uint16_t keyno, const void* key, uint32_t pos_low)
{
    return kvdelspckey(keyno, key, pos_low, kDelIndexOnly | 0x1);
}

int16_t kvdelspckey(uint16_t keyno, const void* key, uint32_t pos_low, uint32_t flags)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    FCB* fcb = kvgetfcb(static_cast<int16_t>(keyno));
    if (fcb == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 22);
    if (hdr_filetype(fcb) == 0) return set_error(48);
    build_key(fcb, key, high, pos_low);
    inst.high_word = high;
    return kvdelkey(fcb, inst.add_key, pos_low, flags);
}

uint32_t DELUNIQKEY(uint16_t keyno, const void* key)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    FCB* fcb = kvgetfcb(static_cast<int16_t>(keyno));
    if (fcb == nullptr) return 0;
    if (fcb->dupflag == 1) {
        set_error(5);
        return 0;
    }
    if (hdr_superrole(fcb) == 6) {
        set_error(416);
        return 0;
    }
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    std::memmove(inst.add_key, key, k);
    const uint32_t low = fndkey(fcb, inst.add_key, 'E', nullptr);
    const uint32_t high = inst.high_word;
    if (zero(high, low)) {
        if (inst.uerr_cod == 0) set_error(4);
        inst.high_word = 0;
        return 0;
    }
    inst.high_word = high;
    if (kvdelkey(fcb, inst.add_key, low, kDelIndexOnly | 0x1) != 0) {
        inst.high_word = 0;
        return 0;
    }
    inst.high_word = high;
    return low;
}
