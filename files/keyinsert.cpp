// Adding a key to an index: the public entry, the building of the stored
// key, the descent from the root that records the path of non-leaf nodes
// (at most 14 levels), and the handling of an equal key already present.
//
// The descent moves right wherever a node's keys are all below the key (the
// tree is a B-link tree); a cycle of right links ends it with 527 through
// kvidxerror, as the key searches' walks do. A deleted node met on the way
// restarts the descent from the root, at most 100 times per add.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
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
constexpr uint16_t kRoleDirectory = 6;
constexpr uint16_t kSameEntry = static_cast<uint16_t>(-837);
constexpr uint16_t kStaleEntry = static_cast<uint16_t>(-726);
constexpr uint32_t kXmHostGlobalIndex = 0x400000 | 0x2000000;   // an index of a host with global entries

int16_t set_error(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

int32_t split_rule(uint32_t flags, bool directory)
{
    uint32_t bits = flags & kAddSplitBits;
    if (directory) bits &= ~0x10u;
    return bits == 0 ? kSplitBalanced : bits == 1 ? kSplitAscending : kSplitDescending;
}

// An equal key is present: 2, unless the index treats adding the very same
// entry as done. On a host's global unique index the system code says
// whether the entry met is stale (-726) or names a live member (0).
int16_t duplicate(FCB* fcb, NodeBuffer* b, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 2;
    if (fcb->dupflag != 1 && (hdr_xmode(fcb) & kXmHostGlobalIndex) == kXmHostGlobalIndex) {
        // a host's global unique index tells a stale entry by its system code
        uint32_t l = 0;
        uint32_t h = 0;
        if (kvkeyrecpos(&l, &h, b, inst.key_found_slot) == nullptr) return set_error(2);
        const int32_t stale = kvguixstale(fcb, h, l);
        if (stale >= 0) {
            inst.sysiocod = stale != 0 ? kStaleEntry : 0;
            return 2;
        }
    }
    if (!(hdr_xmodebits(fcb) & 0x20)) return 2;
    if (fcb->dupflag != 1) {
        uint32_t l = 0;
        uint32_t h = 0;
        if (kvkeyrecpos(&l, &h, b, inst.key_found_slot) == nullptr) return set_error(2);
        if (l != low || h != high) return 2;
    }
    inst.uerr_cod = 0;
    inst.sysiocod = kSameEntry;
    return 0;
}

}  // namespace

int16_t ADDKEYPOS(uint16_t keyno, const void* key, uint32_t pos_low, int16_t flags)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (kvgetfcb(static_cast<int16_t>(keyno)) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    inst.high_word = high;
    return iaddkey(static_cast<int16_t>(keyno), key, pos_low, static_cast<uint16_t>(flags) | kAddIndexOnly);
}

int16_t iaddkey(int16_t keyno, const void* key_part, uint32_t low, uint32_t flags)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (flags & kAddNotSup) return set_error(454);
    inst.uerr_cod = 0;
    FCB* fcb = kvgetfcb(keyno);
    if (fcb == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 22);
    if ((flags & kAddIndexOnly) && hdr_filetype(fcb) != 1) return set_error(48);
    if (!(flags & (kAddNoMark | kAddNoCheck))) {
        const int16_t err = kvchkwrite(keyno, fcb);
        if (err != 0) return set_error(static_cast<uint16_t>(err));
    }
    if (zero(high, low)) return set_error(28);
    const bool directory = hdr_superrole(fcb) == kRoleDirectory;
    if (directory && !(flags & kAddDirectory)) return set_error(415);

    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t p = hdr_is_huge(fcb) ? 8 : 4;
    uint8_t* key = inst.add_key;
    if (fcb->dupflag == 1) {
        kvputkeypos(key, fcb, high, low);
        std::memmove(key, key_part, k - p);
    } else {
        std::memmove(key, key_part, k);
    }
    const int32_t rule = split_rule(flags, directory);
    const bool mark = !(flags & kAddNoMark);

    int32_t attempts = 0;
    int32_t deleted = 0;
    for (;;) {
        inst.uerr_cod = 0;
        inst.npath_levels = 0;
        inst.key_visit_low = inst.key_visit_high = 0;
        uint32_t nl = kvrootnode(fcb);
        uint32_t nh = inst.high_word;
        inst.high_word = 0;
        if (zero(nh, nl)) {
            if (mark) {
                const int16_t err = kvmarkupd(fcb);
                if (err != 0) return set_error(static_cast<uint16_t>(err));
            }
            const int16_t err = kvnewroot(fcb, high, low, 0, 0, key);
            if (err != 0) return set_error(static_cast<uint16_t>(err));
            return kvaddentries(fcb, 1);
        }

        // down the non-leaf levels, recording the path
        NodeBuffer* b = nullptr;
        bool restart_deleted = false;
        bool lost = false;
        SiblingWalk walk;
        for (;;) {
            if (zero(nh, nl)) {
                lost = true;
                break;
            }
            b = kvgetnod(kNodeFetch, nh, nl, fcb);
            if (b == nullptr) return static_cast<int16_t>(inst.uerr_cod);
            if (b->hdr.leaf) break;
            const int32_t s = kvnodesearch(b, key, 'L', 0);
            if (s == kNodeMoveRight) {
                nh = b->hdr.sucesr_high;
                nl = b->hdr.sucesr_low;
                if (walk.cycles(nh, nl)) return kvidxerror(fcb, "Index node loop found in addkey...", 0, 527);
                continue;
            }
            if (s == kNodeDeleted) {
                restart_deleted = true;
                break;
            }
            if (s < 0) return kvidxerror(fcb, "Corrupt index encountered during addkey", 0, 527);
            if (++inst.npath_levels > kMaxLevels) {
                return kvidxerror(fcb, "Too many levels in b-tree structure...", inst.npath_levels, 527);
            }
            inst.npath_high[inst.npath_levels] = b->pos_high;
            inst.npath_low[inst.npath_levels] = b->pos_low;
            if (kvchildnode(&nl, &nh, b, s) != 0) return static_cast<int16_t>(inst.uerr_cod);
            walk = SiblingWalk{};
        }
        if (lost) {
            if (inst.uerr_cod == 527) return 527;
            if (++attempts >= kNoLeafAttempts) {
                return kvidxerror(fcb, "No leaf node found during addkey...", kNoLeafAttempts, 527);
            }
            continue;
        }
        if (!restart_deleted) {
            // the leaf that covers the key
            if (hdr_is_extended(fcb) && static_cast<int32_t>(xget32(fcb, xhdroff::kLevelCount)) == -2) {
                xset32(fcb, xhdroff::kLevelCount, static_cast<uint32_t>(inst.npath_levels + 1));
            }
            b = MOVRGT(key, fcb, b, 0);
            if (b == nullptr) {
                if (inst.uerr_cod != static_cast<uint16_t>(-3)) {
                    return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
                }
                restart_deleted = true;
            }
        }
        if (restart_deleted) {
            if (++deleted > kDeletedRestarts) {
                if (hdr_filetype(fcb) == 2) {
                    kvidxinvalidate(fcb, "Invalidating space management index due to unexpected deleted node "
                                         "during iaddkey in file...");
                    return set_error(527);
                }
                return kvidxerror(fcb, "Unexpected deleted node during iaddkey in file...", 0, 527);
            }
            continue;
        }

        const bool equal = inst.kv_tky == 0 && inst.key_found_slot >= 1 && inst.key_found_slot <= b->hdr.nodsiz;
        if (equal && !(flags & kAddReplace)) return duplicate(fcb, b, high, low);
        // a duplicates index keeps the position in the key: the same entry
        if (equal && !(b->layout & 0x1)) return 0;
        if (mark) {
            const int16_t err = kvmarkupd(fcb);
            if (err != 0) return set_error(static_cast<uint16_t>(err));
        }
        if (equal) {
            // the entry at the cursor gets the new position
            if (kvkeyptr(b, inst.key_found_slot) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
            uint8_t* at = b->keyarea + b->cur_off;
            if (b->huge) {
                wr32(at, high);
                wr32(at + 4, low);
            } else {
                wr32(at, low);
            }
            b->cur_slot = 0;
            return putnod(b, static_cast<int16_t>(b->hdr.nodsiz), 0, 0);
        }
        const int16_t err = kvinsert81(b, fcb, key, high, low, rule);
        if (err != 0) return set_error(static_cast<uint16_t>(err));
        return kvaddentries(fcb, 1);
    }
}

int16_t kvaddkeynotsup()
{
    return set_error(454);
}
