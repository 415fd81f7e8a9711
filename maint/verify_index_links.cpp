// The link check: the tree from the root down, each node against its
// parent's view of it (the child to its right, the first child of the
// parent's right neighbour) and each leaf against its neighbours.
//
// A level whose nodes keep no right links (the key loader writes non-leaf
// nodes with zero links) is read with the links the parent gives: a
// non-leaf node's zero successor stands for the node its parent expects to
// its right. A node's header is probed before the node is fetched, so a
// node over its capacity is reported and not read or descended into.
//
// The keys are checked against the separators as the descent goes: the
// separators of a non-leaf node ascend, and every key of a node (the first
// and last key of a leaf, each separator of a non-leaf node) lies above the
// separator of its left neighbour in the parent and not above its own
// separator there. Each node's keys are read once, by the visit the check
// makes anyway, so the check stays linear in the size of the tree. A
// disagreement counts as a bad link (location 9984: out of order inside a
// node; 9983: outside the parent's separators).
//
// The descent is bounded: a child that is one of its own ancestors, a
// level below the 15 an index can have, and more nodes entered than twice
// the file's node capacity are each reported once as a bad link and not
// followed.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "files/varrec.h"
#include "maint/keyload.h"
#include "maint/verify.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kRead = 0x800 | kNodeNoMarks;

struct Head {
    uint64_t succ = 0;
    uint64_t pred = 0;
    uint32_t keys = 0;
    uint32_t bytes = 0;
    uint8_t leaf = 0;
    bool present = false;   // a node of this index lies there
};

uint64_t link(bool huge, uint32_t high, uint32_t low)
{
    return huge ? (static_cast<uint64_t>(high) << 32) | low : low;
}

Head head_of(const NodeBuffer& b, bool huge)
{
    Head h;
    h.succ = link(huge, b.hdr.sucesr_high, b.hdr.sucesr_low);
    h.pred = link(huge, b.hdr.predsr_high, b.hdr.predsr_low);
    h.keys = b.hdr.nodsiz;
    h.bytes = b.bytesused;
    h.leaf = b.hdr.leaf;
    h.present = true;
    return h;
}

// The header of the node at a position, as the node pool holds it (a node
// changed and not yet written) or else as stored. A position outside the
// file, or holding no node of this index, gives an empty header. 0 or the
// read's code.
int16_t read_head(FCB* fcb, uint64_t pos, Head* out)
{
    EngineInstanceState& inst = kvCur();
    *out = Head{};
    if (pos == 0) return 0;
    const bool huge = hdr_is_huge(fcb);
    FCB* phys = fcb_physical(fcb);
    const uint32_t high = static_cast<uint32_t>(pos >> 32);
    const uint32_t low = static_cast<uint32_t>(pos);
    if (fcb_is_memfile(phys)) {
        NodeBuffer* b = kvgetnod(kRead, high, low, fcb);
        if (b == nullptr) {
            inst.uerr_cod = 0;
            return 0;
        }
        *out = head_of(*b, huge);
        return 0;
    }
    if (hdr_superrole(fcb) == 0 && pos > hget64(phys, hdroff::kNumrec)) return 0;
    if (NodeBuffer* b = kvgetnod(kNodeProbe, high, low, fcb); b != nullptr) {
        *out = head_of(*b, huge);
        return 0;
    }
    inst.uerr_cod = 0;
    NodeBuffer probe{};
    VarRecHeader unit{};
    const int16_t rc = kvprobenode(fcb, high, low, &probe, &unit, 0, 0);
    if (rc != 0) return rc;
    *out = head_of(probe, huge);
    const bool units = hget32(phys, hdroff::kMemberId) != 0 || hdr_filetype(fcb) == 2;
    // a unit that holds no node of this index leaves the header zero
    if (units && out->keys == 0 && out->leaf == 0 && out->succ == 0 && out->pred == 0 && out->bytes == 0)
        out->present = false;
    return 0;
}

// One step of the running count: progress every 1000.
int16_t step()
{
    VerifyIndexRun& run = kvVerifyRun();
    if (++run.link_steps % 1000 != 0) return 0;
    return kvVerifyProgress(kPhaseLinks, run.link_steps, static_cast<int64_t>(run.link_total));
}

void bad_link(int location)
{
    ++kvVerifyRun().bad_links;
    kvVerifyLocation(location);
}

// The one-step test after a link that misses: does the node it names link
// on, the same way, to the expected node? To the right a miss is a bad link.
int16_t one_step(FCB* fcb, uint64_t from, uint64_t expected, bool right, int location)
{
    Head h;
    const int16_t rc = read_head(fcb, from, &h);
    if (rc != 0) return rc;
    if (h.present && (right ? h.succ : h.pred) == expected) {
        kvVerifyPrint(right ? "\nSimple move right fixes." : "\nSimple move left fixes.");
    } else if (right) {
        kvVerifyPrint("\nSimple move right does not fix. ****");
        bad_link(location);
    } else {
        kvVerifyPrint("\nSimple move left does not fix.");
        kvVerifyLocation(location);
    }
    return 0;
}

// A child's successor as the check reads it: a non-leaf child without links
// stands where its parent expects.
uint64_t child_succ(const Head& h, uint64_t expected)
{
    return h.present && h.leaf == 0 && h.succ == 0 ? expected : h.succ;
}

// The leaf checks of step 6.
int16_t check_leaf(FCB* fcb, uint64_t pos, const Head& h, uint64_t left, int32_t level, int32_t element,
                   int32_t count)
{
    const bool huge = hdr_is_huge(fcb);
    const uint64_t all = huge ? ~uint64_t{0} : kAllOnes;
    // the first leaf the descent meets is the leftmost: nothing precedes it
    VerifyIndexRun& run = kvVerifyRun();
    const bool leftmost = !run.leaf_seen;
    run.leaf_seen = true;
    if ((element > 1 || leftmost) && h.pred != left) {
        kvVerifyPrint("\nLeaf Node %" PRIx64 "x at level %d disagrees with Llink (pnode %" PRIx64 "x Llink %" PRIx64
                      "x) ****",
                      pos, level, left, h.pred);
        bad_link(9990);
        if (!leftmost && h.pred != 0 && h.pred != all) {
            const int16_t rc = one_step(fcb, h.pred, left, false, 9996);
            if (rc != 0) return rc;
        }
    }
    if (element == count && h.succ != 0) {
        Head s;
        const int16_t rc = read_head(fcb, h.succ, &s);
        if (rc != 0) return rc;
        if (s.pred != pos) {
            kvVerifyPrint("\nLeaf Node %" PRIx64 "x at level %d disagrees with Sibling %" PRIx64 "x Llink (%" PRIx64
                          "x) ****",
                          pos, level, h.succ, s.pred);
            bad_link(9989);
            if (s.pred != 0 && s.pred != all) return one_step(fcb, s.pred, pos, false, 9995);
        }
    }
    return 0;
}

// The children of a non-leaf node (1-based; [0] unused), read from the
// node as it is now, and on request its separators (key length bytes each,
// slot 1 first) with the key length. 0 or the read's code.
int16_t children_of(FCB* fcb, uint64_t pos, uint32_t n, std::vector<uint64_t>& out,
                    std::vector<uint8_t>* keys = nullptr, uint32_t* keylen = nullptr)
{
    EngineInstanceState& inst = kvCur();
    NodeBuffer* b = kvgetnod(kRead, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), fcb);
    if (b == nullptr) return inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{527};
    out.assign(n + 1, 0);
    const auto k = static_cast<uint32_t>(std::max<int16_t>(b->keylen, 0));
    if (keys != nullptr) {
        keys->assign(static_cast<size_t>(n) * k, 0);
        *keylen = k;
    }
    for (uint32_t i = 1; i <= n && i <= b->hdr.nodsiz; ++i) {
        const uint8_t* key = kvkeyptr(b, static_cast<int32_t>(i));
        if (key == nullptr) return inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{527};
        out[i] = link(b->huge != 0, b->huge ? rd32(key - 8) : 0, rd32(key - 4));
        if (keys != nullptr) std::memcpy(keys->data() + static_cast<size_t>(i - 1) * k, key, k);
    }
    return 0;
}

// Whether key a lies below key b (unsigned bytes over the key length).
bool below(const uint8_t* a, const uint8_t* b, uint32_t k)
{
    return std::memcmp(a, b, k) < 0;
}

// The lowest and highest key of the node at a level against the bounds its
// parent set (one report for the node).
void check_bounds(uint64_t pos, int32_t level, const uint8_t* lowest, const uint8_t* highest, uint32_t k)
{
    const VerifyIndexRun& run = kvVerifyRun();
    const uint8_t* low = run.low_bound[level];
    const uint8_t* high = run.high_bound[level];
    if ((low == nullptr || below(low, lowest, k)) && (high == nullptr || !below(high, highest, k))) return;
    kvVerifyPrint("\nNode %" PRIx64 "x at level %d holds keys outside its separators in parent %" PRIx64 "x ****",
                  pos, level, level > 0 ? run.path[level - 1] : uint64_t{0});
    bad_link(9983);
}

// A leaf's first and last key against its parent's separators. A leaf the
// node layer will not read is left to the leaf scan.
void check_leaf_keys(FCB* fcb, uint64_t pos, int32_t level)
{
    EngineInstanceState& inst = kvCur();
    NodeBuffer* b = kvgetnod(kRead, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), fcb);
    if (b == nullptr || b->hdr.nodsiz == 0 || b->keylen <= 0) {
        inst.uerr_cod = 0;
        return;
    }
    const auto k = static_cast<uint32_t>(b->keylen);
    const uint8_t* first = kvkeyptr(b, 1);
    if (first == nullptr) {
        inst.uerr_cod = 0;
        return;
    }
    const std::vector<uint8_t> lowest(first, first + k);
    const uint8_t* last = kvkeyptr(b, static_cast<int32_t>(b->hdr.nodsiz));
    if (last == nullptr) {
        inst.uerr_cod = 0;
        return;
    }
    check_bounds(pos, level, lowest.data(), last, k);
}

// A non-leaf node's separators: ascending, and inside its parent's bounds.
void check_separators(uint64_t pos, int32_t level, const std::vector<uint8_t>& keys, uint32_t n, uint32_t k)
{
    if (n == 0 || k == 0 || keys.size() < static_cast<size_t>(n) * k) return;
    for (uint32_t i = 1; i < n; ++i) {
        if (!below(keys.data() + static_cast<size_t>(i - 1) * k, keys.data() + static_cast<size_t>(i) * k, k)) {
            kvVerifyPrint("\nNode %" PRIx64 "x at level %d: separator %d is not above separator %d ****", pos, level,
                          static_cast<int>(i + 1), static_cast<int>(i));
            bad_link(9984);
            break;
        }
    }
    check_bounds(pos, level, keys.data(), keys.data() + static_cast<size_t>(n - 1) * k, k);
}

// The bounds of child i (1-based) of the node at a level: the separator
// before it (the node's own low bound for the first) and its own.
void bound_child(int32_t level, const std::vector<uint8_t>& keys, uint32_t i, uint32_t k)
{
    VerifyIndexRun& run = kvVerifyRun();
    if (level + 1 >= kVerifyLevels) return;
    const bool have = k != 0 && keys.size() >= static_cast<size_t>(i) * k;
    const uint8_t* before = have && i > 1 ? keys.data() + static_cast<size_t>(i - 2) * k : nullptr;
    run.low_bound[level + 1] = i == 1 ? run.low_bound[level] : before;
    run.high_bound[level + 1] = have ? keys.data() + static_cast<size_t>(i - 1) * k : nullptr;
}

// Whether the descent may enter the node: the bounds of the check.
bool may_enter(uint64_t pos, int32_t level)
{
    VerifyIndexRun& run = kvVerifyRun();
    if (level >= kVerifyLevels) {
        kvVerifyPrint("\nNode %" PRIx64 "x at level %d lies below the %d levels an index can have; not followed ****",
                      pos, level, kVerifyLevels);
        bad_link(9997);
        return false;
    }
    for (int32_t i = 0; i < level; ++i) {
        if (run.path[i] == pos) {
            kvVerifyPrint("\nNode %" PRIx64 "x at level %d is its own ancestor at level %d; not followed ****", pos,
                          level, i);
            bad_link(9997);
            return false;
        }
    }
    if (++run.link_visits > run.link_visit_limit) {
        if (!run.link_bound_reported) {
            run.link_bound_reported = true;
            kvVerifyPrint("\nNode %" PRIx64 "x at level %d: more than %" PRIu64
                          " nodes entered (twice the file's node capacity); the link check goes no further ****",
                          pos, level, run.link_visit_limit);
            bad_link(9998);
        }
        return false;
    }
    return true;
}

}  // namespace

int16_t kvVerifyLinks(FCB* fcb, uint64_t pos, uint64_t left, uint64_t right, int32_t level, int32_t element,
                      int32_t count)
{
    VerifyIndexRun& run = kvVerifyRun();
    FCB* phys = fcb_physical(fcb);
    const bool mem = fcb_is_memfile(phys);

    // 1. the node
    if (pos == 0) {
        kvVerifyPrint("\nZero node at level %d", level);
        return VERIFY_ZERO_NODE;
    }
    if (!may_enter(pos, level)) return 0;
    int16_t rc = step();
    if (rc != 0) return rc;
    Head h;
    if ((rc = read_head(fcb, pos, &h)) != 0) return rc;

    // 2. alignment of a node of a plain index file
    const bool units = hget32(phys, hdroff::kMemberId) != 0 || hdr_filetype(fcb) == 2;
    if (!mem && !units && fcb->nodesize != 0 && pos % fcb->nodesize != 0) {
        if (run.misaligned_nodes++ == 0) kvVerifyPrint("\nFirst misaligned node at offset %" PRIx64 "x ****", pos);
    }

    // 3. counted at its level; within its capacity
    ++run.level_nodes[level];
    const bool leaf = h.leaf != 0;
    const uint32_t capacity = leaf ? hget16(fcb, hdroff::kKeyBytesPerNode) : hget16(fcb, hdroff::kUsableNodeBytes);
    const uint32_t limit = leaf ? hget16(fcb, hdroff::kNodeSpace) : fcb->nodesize / 4;
    if (h.bytes > capacity || h.keys > limit) {
        kvVerifyPrint("\nNode %" PRIx64 "x violates a capacity constraint:", pos);
        if (h.bytes > capacity) kvVerifyPrint(" too many bytes (%d,%d);", static_cast<int>(h.bytes), static_cast<int>(capacity));
        if (h.keys > limit) kvVerifyPrint(" too many key values (%d,%d);", static_cast<int>(h.keys), static_cast<int>(limit));
        kvVerifyPrint(" ****");
        ++run.bad_nodes;
        ++run.link_capacity_problems;
        kvVerifyLocation(9985);
        return 0;
    }

    if (leaf) {
        check_leaf_keys(fcb, pos, level);
        return check_leaf(fcb, pos, h, left, level, element, count);
    }

    // 4. a non-leaf node: each child against the next
    const uint32_t n = h.keys;
    if (n == 0) {
        kvVerifyPrint("\nNode %" PRIx64 "x at level %d is empty", pos, level);
        return VERIFY_EMPTY_UPPER;
    }
    std::vector<uint64_t> child;
    std::vector<uint8_t> seps;
    uint32_t k = 0;
    if ((rc = children_of(fcb, pos, n, child, &seps, &k)) != 0) return rc;
    run.path[level] = pos;
    check_separators(pos, level, seps, n, k);
    const uint64_t succ = h.succ != 0 ? h.succ : right;
    for (uint32_t i = 1; i < n; ++i) {
        if ((rc = step()) != 0) return rc;
        const uint64_t next = child[i + 1];
        if (child[i] != 0) {
            Head c;
            if ((rc = read_head(fcb, child[i], &c)) != 0) return rc;
            const uint64_t cs = child_succ(c, next);
            if (cs != next) {
                kvVerifyPrint("\nNode %" PRIx64 "x at level %d disagrees with child %" PRIx64 "x (elm:%d N%" PRIx64
                              "x C%" PRIx64 "x)",
                              pos, level, child[i], static_cast<int>(i), next, cs);
                kvVerifyLocation(9988);
                if (cs != 0) {
                    if ((rc = one_step(fcb, cs, next, true, 9994)) != 0) return rc;
                } else if (c.present && c.leaf != 0) {
                    // a leaf chain cut short: the keys to its right are lost to a walk
                    ++run.bad_links;
                }
            }
        }
        bound_child(level, seps, i, k);
        rc = kvVerifyLinks(fcb, child[i], i == 1 ? 0 : child[i - 1], next, level + 1, static_cast<int32_t>(i),
                           static_cast<int32_t>(n));
        if (rc != 0) return rc;
    }

    // 5. the last child against the node's right neighbour
    if ((rc = step()) != 0) return rc;
    const uint64_t last = child[n];
    uint64_t first_of_succ = 0;
    if (succ != 0) {
        Head s;
        if ((rc = read_head(fcb, succ, &s)) != 0) return rc;
        if (s.present && s.leaf == 0 && s.keys != 0 && s.bytes <= hget16(fcb, hdroff::kUsableNodeBytes)) {
            std::vector<uint64_t> sc;
            if ((rc = children_of(fcb, succ, 1, sc)) != 0) return rc;
            first_of_succ = sc[1];
        }
    }
    if (last != 0) {
        Head c;
        if ((rc = read_head(fcb, last, &c)) != 0) return rc;
        const uint64_t cs = child_succ(c, first_of_succ);
        if ((succ != 0) != (cs != 0)) {
            kvVerifyPrint("\nNode %" PRIx64 "x at level %d Rlink (%" PRIx64 "x) problem. Child %" PRIx64 "x (%" PRIx64
                          "x) ****",
                          pos, level, succ, last, cs);
            bad_link(9987);
        }
        if (succ != 0 && cs != first_of_succ) {
            kvVerifyPrint("\nNode %" PRIx64 "x %dth Child %" PRIx64 "x Successor %" PRIx64
                          "x at level %d disagres with Sibling %" PRIx64 "x 1st Child %" PRIx64 "x",
                          pos, static_cast<int>(n), last, cs, level, succ, first_of_succ);
            kvVerifyLocation(9986);
            if (cs != 0 && (rc = one_step(fcb, cs, first_of_succ, true, 9993)) != 0) return rc;
        }
    }
    bound_child(level, seps, n, k);
    return kvVerifyLinks(fcb, last, n == 1 ? 0 : child[n - 1], first_of_succ, level + 1, static_cast<int32_t>(n),
                         static_cast<int32_t>(n));
}
