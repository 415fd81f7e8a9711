// The insertion into a leaf and the splits it causes up the recorded path.
//
// A node that overflows keeps slots 1 .. s and gives s + 1 .. n to a new
// right neighbour; the key of slot s goes up as the separator, inserted in
// front of the parent entry that pointed at the old node (which now points
// at the new one). Runs of insertions at rising or falling slots choose the
// 6/7 or 1/7 rule, so that nodes filled in key order stay dense.
//
// Every node the split will need is taken before the leaf changes; a node
// write or fetch that fails once the split has begun is reported through
// kvidxerror, so the index is marked for rebuilding rather than left
// half-changed and unmarked.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/keysearch.h"
#include "files/keynav.h"
#include "files/nodepool.h"

using namespace keyins;

namespace {

constexpr int32_t kRunLimit = 10;

void read_ptr(const uint8_t* entry, uint32_t plen, uint32_t* high, uint32_t* low)
{
    *high = plen == 8 ? rd32(entry) : 0;
    *low = plen == 8 ? rd32(entry + 4) : (plen == 4 ? rd32(entry) : 0);
}

void write_ptr(uint8_t* entry, uint32_t plen, uint32_t high, uint32_t low)
{
    if (plen == 8) {
        wr32(entry, high);
        wr32(entry + 4, low);
    } else if (plen == 4) {
        wr32(entry, low);
    }
}

// The run counter of a node at an insertion compared at slot `at`.
void count_run(NodeBuffer* b, uint32_t at)
{
    if (b->split_slot != 0) {
        const bool above = at > b->split_slot;
        if (b->split_run == 0) {
            b->split_run = above ? 1 : -1;
        } else if (b->split_run > 0) {
            b->split_run = above ? b->split_run + 1 : 0;
        } else {
            b->split_run = above ? 0 : b->split_run - 1;
        }
    }
    b->split_slot = at;
}

int32_t split_slot(int32_t rule, int32_t n)
{
    int32_t s = rule == kSplitBalanced ? (n + 1) / 2 : rule == kSplitAscending ? 6 * n / 7 : n / 7 + 1;
    return std::clamp(s, 1, n - 1);
}

// End offset of entry s in the key area.
int64_t end_of(NodeBuffer* b, int32_t s)
{
    if (kvkeyptr(b, s) == nullptr) return -1;
    return static_cast<int64_t>(b->cur_off) + b->cur_len;
}

// Bytes the new node takes when the old one keeps slots 1 .. s: entry s + 1
// written as its first entry (no leading count) and the entries behind it
// as they are.
int64_t right_of(NodeBuffer* b, int32_t s)
{
    if (kvkeyptr(b, s + 1) == nullptr) return -1;
    const int64_t first = static_cast<int64_t>(head_len(b)) + (part_len(b) - b->cur_trail) +
                          (static_cast<uint32_t>(b->keylen) - part_len(b));
    return first + (static_cast<int64_t>(b->bytesused) - (b->cur_off + b->cur_len));
}

bool fits(const NodeBuffer* b, int32_t n)
{
    return b->bytesused <= b->capacity && static_cast<uint32_t>(n) <= b->entrylimit;
}

// Room for one more entry of the longest size.
bool has_room(const NodeBuffer* b)
{
    return b->bytesused + longest(b) <= b->capacity && b->hdr.nodsiz + 1u <= b->entrylimit;
}

int16_t trouble(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const int16_t err = static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
    kvLogStatus("Trouble processing new index node", kLogOneAttempt - err);
    return kvidxerror(fcb, nullptr, 0, err);
}

void take_current(FCB* fcb, NodeBuffer* b, int32_t slot)
{
    EngineInstanceState& inst = kvCur();
    if (!(inst.opflags2 & 0x8) || hdr_filetype(fcb) == 2) return;
    fcb->curleaf_high = b->pos_high;
    fcb->curleaf_low = b->pos_low;
    fcb->curslot = slot;
}

// The nodes a split of the leaf will need: the leaf's own, one for each
// parent on the path from the bottom that has no room for another entry,
// and a new root when that run reaches the top.
int16_t reserve_for_split(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    int32_t need = 1;
    int32_t level = inst.npath_levels;
    for (; level >= 1; --level) {
        if (zero(inst.npath_high[level], inst.npath_low[level])) break;
        NodeBuffer* p = kvgetnod(2, inst.npath_high[level], inst.npath_low[level], fcb);
        if (p == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 527);
        if (has_room(p)) break;
        ++need;
    }
    if (level < 1) ++need;
    return kvreservenodes(fcb, need);
}

}  // namespace

int16_t kvinsert81(NodeBuffer* b, FCB* fcb, const uint8_t* key_in, uint32_t ptr_high, uint32_t ptr_low,
                   int32_t rule)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t p = hdr_is_huge(fcb) ? 8 : 4;
    uint8_t key[1024];
    uint8_t saved_high[1024];
    uint8_t first_key[1024];
    std::memcpy(key, key_in, k);
    bool reserved = false;
    int16_t result = 0;

    for (;;) {
        const int32_t count = b->hdr.nodsiz;
        const int32_t n = count + 1;
        const bool leaf = b->hdr.leaf != 0;
        if (leaf) std::memcpy(saved_high, b->keyarea + b->capacity, k);
        const int32_t found = inst.key_found_slot;
        const bool append = found <= 0 || found > count;
        if (append) inst.kv_tky = 0;
        const int32_t slot = append ? n : found;
        const uint32_t run_slot = b->split_slot;
        const int32_t run = b->split_run;
        count_run(b, static_cast<uint32_t>(append ? count : found));

        if (insexp81(b, key, ptr_high, ptr_low, p, 1, 0) != 0) {
            result = 527;
            break;
        }
        b->hdr.nodsiz = static_cast<uint16_t>(n);
        if (fits(b, n)) {
            if (leaf) take_current(fcb, b, slot);
            // a write that fails leaves the change in the pool, not on disk
            if (putnod(b, static_cast<int16_t>(n), 0, 0) != 0) result = trouble(fcb);
            break;
        }

        // the entry is taken out again while the nodes are counted and taken
        auto undo = [&]() {
            b->cur_slot = 0;
            if (kvkeyptr(b, slot) != nullptr) kvremkey(b, 0);
            b->hdr.nodsiz = static_cast<uint16_t>(count);
            if (leaf) std::memcpy(b->keyarea + b->capacity, saved_high, k);
            b->split_slot = run_slot;
            b->split_run = run;
            b->cur_slot = 0;
        };
        if (leaf && !reserved) {
            undo();
            const uint32_t lh = b->pos_high;
            const uint32_t ll = b->pos_low;
            result = reserve_for_split(fcb);
            if (result != 0) break;
            reserved = true;
            b = kvgetnod(kNodeFetch, lh, ll, fcb);
            if (b == nullptr) {
                result = static_cast<int16_t>(inst.uerr_cod);
                break;
            }
            const int32_t r = kvnodesearch(b, key, 'L', 0);
            if (r == kNodeMoveRight || r == kNodeDeleted || r == kNodeError) {
                result = kvidxerror(fcb, "Leaf changed while a split was prepared", 0, 527);
                break;
            }
            continue;
        }

        // 4. the split
        ++inst.node_splits;
        uint32_t nh = 0;
        uint32_t nl = 0;
        NodeBuffer* nb = kvpopdelnod(fcb, &nh, &nl);
        if (nb == nullptr) {
            result = static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 39);
            undo();
            if (!leaf) kvidxerror(fcb, nullptr, 0, result);
            break;
        }
        kvnodparms(nb, fcb, leaf ? 1 : 0);
        if (leaf) kvclearnod(fcb, nb);

        // 5. where to split
        if (b->split_run > kRunLimit || (b->split_run > 0 && 2 * b->split_run >= count)) {
            rule = kSplitAscending;
        } else if (b->split_run < -kRunLimit || (b->split_run < 0 && -2 * b->split_run >= count)) {
            rule = kSplitDescending;
        }
        b->split_run = 0;
        b->split_slot = 0;
        int32_t s = split_slot(rule == kSplitBalanced || rule == kSplitAscending ? rule : kSplitDescending, n);
        const int64_t C = b->capacity;
        if (b->cmpflags & 0x4) {
            const int64_t m = longest(b);
            if (end_of(b, s) > C) {
                const int32_t old = s;
                for (s = 2; s < old - 1 && end_of(b, s) <= C; ++s) {
                }
            } else if (s < n - 1) {
                const int64_t target = 2 * m - p - count_bytes(b);
                while (s < n - 1 && end_of(b, s) < target && end_of(b, s + 1) <= C) ++s;
            }
            if (end_of(b, s) > C && s > 1) --s;
        }
        while (s > 1 && end_of(b, s) > C) --s;
        // entries of differing sizes: a split by count may hand the new node
        // more bytes than it holds; the left part grows while the right one
        // does not fit (the largest s whose left part fits leaves the right
        // at most two entries of the longest size, which a node holds)
        if (b->cmpflags != 0) {
            while (s < n - 1 && right_of(b, s) > C && end_of(b, s + 1) <= C) ++s;
        }

        // 6. the separator, and the first entry of the new node in full
        const uint8_t* sk = kvkeyptr(b, s);
        const uint8_t* fk = sk ? kvkeyptr(b, s + 1) : nullptr;
        if (fk == nullptr) {
            result = kvidxerror(fcb, nullptr, 0, 527);
            break;
        }
        std::memcpy(first_key, fk, k);
        const uint32_t start = b->cur_off;
        const uint32_t u = b->cur_off + static_cast<uint32_t>(b->cur_len);
        uint32_t fh = 0;
        uint32_t fl = 0;
        read_ptr(b->keyarea + start, ptr_len(b), &fh, &fl);
        kvkeyptr(b, s);
        std::memcpy(inst.sep_key, b->cmpflags ? b->expansion + kExpKeyOffset : b->keyarea + b->cur_off + ptr_len(b), k);
        inst.kv_tky = 0;
        inst.kv_tkp = 0;
        inst.key_prev_trail = -1;
        if (insexp81(nb, first_key, fh, fl, p, 0, 0) != 0) {
            result = kvidxerror(fcb, nullptr, 0, 527);
            break;
        }

        // 7. the entries behind it move unchanged
        const uint32_t U = b->bytesused;
        if (U < u || nb->bytesused + (U - u) > nb->capacity) {
            kvLogStatus("Bad node split with new prefix split on", -726);
            result = kvidxerror(fcb, "too many bytes transferred to new node...", 0, 527);
            break;
        }
        if (b->capacity < start) {
            kvLogStatus("Bad node split with new prefix split on", -726);
            result = kvidxerror(fcb, "too many bytes remain in old node...", 0, 527);
            break;
        }
        std::memcpy(nb->keyarea + nb->bytesused, b->keyarea + u, U - u);
        nb->bytesused += U - u;
        b->bytesused = start;
        b->cur_slot = 0;

        // 8. high keys
        if (leaf) {
            if (b->capacity + k > hget16(fcb, hdroff::kUsableNodeBytes)) {
                result = kvidxerror(fcb, "Key bytes per node beyond the node", 0, 527);
                break;
            }
            std::memcpy(nb->keyarea + nb->capacity, saved_high, k);
            std::memcpy(b->keyarea + b->capacity, inst.sep_key, k);
            kvclearnod(fcb, b);
            if (slot <= s) {
                take_current(fcb, b, slot);
            } else {
                take_current(fcb, nb, slot - s);
            }
        }

        // 9. links and counts
        const uint32_t rh = b->hdr.sucesr_high;
        const uint32_t rl = b->hdr.sucesr_low;
        const uint32_t oh = b->pos_high;
        const uint32_t ol = b->pos_low;
        nb->hdr.sucesr_high = rh;
        nb->hdr.sucesr_low = rl;
        if (leaf) {
            nb->hdr.predsr_high = oh;
            nb->hdr.predsr_low = ol;
        }
        b->hdr.sucesr_high = nh;
        b->hdr.sucesr_low = nl;
        if (putnod(nb, static_cast<int16_t>(n - s), 1, 0) != 0 || putnod(b, static_cast<int16_t>(s), 1, 0) != 0) {
            result = trouble(fcb);
            break;
        }

        // 10. the former right neighbour of a leaf points back at the new node
        if (leaf && !zero(rh, rl)) {
            NodeBuffer* r = kvgetnod(kNodeNoMarks, rh, rl, fcb);
            if (r == nullptr) {
                result = trouble(fcb);
                break;
            }
            r->hdr.predsr_high = nh;
            r->hdr.predsr_low = nl;
            r->dirty = kNodeDirty;
            if ((hdr_filemode(fcb) & 0x40) && wrtnod(r) != 0) {
                result = trouble(fcb);
                break;
            }
        }

        // 11. the parent
        std::memcpy(key, inst.sep_key, k);
        const int32_t level = inst.npath_levels;
        if (level < 1 || zero(inst.npath_high[level], inst.npath_low[level])) {
            result = kvnewroot(fcb, oh, ol, nh, nl, key);
            if (result == 0) {
                inst.uerr_cod = 0;
            } else {
                result = trouble(fcb);
            }
            break;
        }
        const uint32_t ph = inst.npath_high[level];
        const uint32_t pl = inst.npath_low[level];
        inst.npath_levels = level - 1;
        NodeBuffer* parent = kvgetnod(2, ph, pl, fcb);
        if (parent != nullptr) parent = MOVRGT(key, fcb, parent, 0);
        if (parent == nullptr) {
            result = trouble(fcb);
            break;
        }
        if (parent->hdr.leaf) {
            result = kvidxerror(fcb, "Unexpected leaf node in kvinsert81() [9495]", 0, 527);
            break;
        }
        const int32_t at = inst.key_found_slot;
        const int32_t tky = inst.kv_tky;
        const int32_t tkp = inst.kv_tkp;
        const int32_t trail = inst.key_prev_trail;
        uint32_t cl = 0;
        uint32_t ch = 0;
        if (at < 1 || at > parent->hdr.nodsiz || kvchildnode(&cl, &ch, parent, at) != 0 || cl != ol || ch != oh) {
            kvidxerror(fcb, "Parent-Child branch error", 999, 527);
            char line[120];
            for (int32_t i = 0; i <= level; ++i) {
                std::snprintf(line, sizeof line, "%d: %04x-%08xx", i, inst.npath_high[i], inst.npath_low[i]);
                kvLogStatus(line, kLogOneAttempt);
            }
            std::snprintf(line, sizeof line, "U%04x-%08xx E%d O%04x-%08xx N%04x-%08xx", parent->pos_high,
                          parent->pos_low, at, oh, ol, ch, cl);
            kvLogStatus(line, kLogOneAttempt);
            inst.uerr_cod = 527;
            result = 527;
            break;
        }
        // 12. the entry now points at the new node; the separator goes in
        // front of it with the old node
        write_ptr(parent->keyarea + parent->cur_off, ptr_len(parent), nh, nl);
        if (parent->cmpflags) write_ptr(parent->expansion + kExpKeyOffset - ptr_len(parent), ptr_len(parent), nh, nl);
        inst.key_found_slot = at;
        inst.kv_tky = tky;
        inst.kv_tkp = tkp;
        inst.key_prev_trail = trail;
        b = parent;
        ptr_high = oh;
        ptr_low = ol;
    }
    kvreleasereserve(fcb);
    if (result != 0) inst.uerr_cod = static_cast<uint16_t>(result);
    return result;
}
