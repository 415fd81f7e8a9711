// Defining an index range (kvrangeDefine): the caller's operator words
// checked and grouped into items, the block built with its bounds in key
// form, and hung on the index FCB in place of the old range.
//
// Invariants kept here:
// - The old range stays on the FCB until the new block is complete; every
//   failure puts it back (or never removes it) and frees the new block.
// - A bound's bytes inside the covered segments are the segment values (or
//   the lowest or highest value of the segment); the uncovered tail is
//   filled so that a search from the bound starts before or after every key
//   that shares the covered bytes, as the last item's ends ask.
// - The caller's words are written back (mirrored operators, the first
//   word's 0x100 cleared) only by a definition that succeeded, but for the
//   0x100 bit, which is cleared before the words are checked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "isam/partition.h"
#include "isam/range.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kMalformed = 1032;
constexpr uint16_t kBadOperator = 446;
constexpr uint16_t kTooManyWords = 608;
constexpr uint16_t kFileKind = 48;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kNoMemory = 10;
constexpr uint32_t kMaxKey = sizeof(EngineInstanceState::found_key);
constexpr uint16_t kHoldsPartitionKey = 0x40;   // key type: the key holds the partition key
constexpr int32_t kNoLowerPartition = -1;
constexpr int32_t kNoUpperPartition = 0x7FFFFFFF;

uint16_t malformed(uint16_t detail, int16_t keyno)
{
    kvCur().sysiocod = detail;
    return kvisamerr(kMalformed, keyno);
}

bool is_between(uint32_t op)
{
    const uint32_t n = op & kRangeOpNumber;
    return n >= 7 && n <= 10;
}

// One comparison item: its first segment, its segment count and the word
// of its first segment.
struct Item {
    int32_t first;
    int32_t count;
    uint32_t word;
};

// The segments of the index as the key map holds them (at most 16).
struct Segment {
    int32_t length;
    int32_t mode;
};

std::vector<Segment> segments_of(int16_t keyno)
{
    std::vector<Segment> out;
    const IsamKeySeg* segs = kvksegsegs(keyno);
    const int32_t n = kvsegcount(keyno);
    for (int32_t s = 0; segs != nullptr && s < n; ++s) out.push_back({segs[s].length, segs[s].mode});
    return out;
}

bool descending(const std::vector<Segment>& segs, int32_t s)
{
    return s < static_cast<int32_t>(segs.size()) && (segs[static_cast<size_t>(s)].mode & kSegDescending) != 0;
}

// Checks the words (steps of the definition in order) and splits them into
// items: 0, or the detail of 1032.
uint16_t read_words(const uint32_t* ops, int32_t count, bool have_upper, const std::vector<Segment>& segs,
                    std::vector<Item>* items)
{
    bool in_group = false;
    uint32_t group_op = 0;
    bool group_desc = false;
    for (int32_t s = 0; s < count; ++s) {
        const uint32_t w = ops[s];
        if ((w & ~kRangeWordBits) != 0) return 9;
        const bool open = (w & kRangeWordOpen) != 0;
        const bool close = (w & kRangeWordClose) != 0;
        if (open && close) return 2;
        if (open && in_group) return 3;
        const uint32_t op = w & 0xFF;
        const bool desc = descending(segs, s);
        if (in_group && op != group_op) return 4;
        if (in_group && desc != group_desc) return 5;
        if (close && !in_group) return 6;
        const uint32_t number = op & kRangeOpNumber;
        if (number == 0 || number > 11) return 7;
        if ((is_between(op) || (op & kRangeOpNegated) != 0) && !have_upper) return 7;
        if (in_group) {
            ++items->back().count;
        } else {
            items->push_back({s, 1, op});
        }
        if (open) {
            in_group = true;
            group_op = op;
            group_desc = desc;
        }
        if (close) in_group = false;
    }
    return in_group ? 8 : 0;
}

// Copies values (length bytes) over a zeroed work key and turns it into key
// form unless callers pass stored keys: false with the ISAM error pair set.
bool key_form(int16_t keyno, const void* values, uint32_t length, std::vector<uint8_t>& work)
{
    std::fill(work.begin(), work.end(), 0);
    std::memcpy(work.data(), values, length);
    if ((kvCur().user_profile & 0x1) != 0) return true;
    return kvtargetkey(keyno, work.data()) != nullptr;
}

// The lowest (byte 0) or highest (any other byte) value of a segment. A
// float segment (mode 9) of 4 or 8 bytes reaches the infinities in key form
// (-inf 00 7F FF FF, +inf FF 80 00 00; 00 0F FF .. FF and FF F0 00 .. 00 for
// a double), so that a bound open to one side keeps every key on it but the
// NaNs beyond; the segment's fill bytes stop short of them (at the greatest
// finite values or below).
void fill(uint8_t* p, uint8_t byte, int32_t length, int32_t mode)
{
    if ((mode & kSegBaseMask) != 9 || (length != 4 && length != 8)) {
        kvsegfill(p, byte, length, mode);
        return;
    }
    const auto n = static_cast<size_t>(length);
    const uint8_t exponent = length == 4 ? 0x80 : 0xF0;   // the top bits of the second byte
    if (byte == 0) {
        std::memset(p, 0xFF, n);
        p[0] = 0x00;
        p[1] = static_cast<uint8_t>(~exponent);
    } else {
        std::memset(p, 0x00, n);
        p[0] = 0xFF;
        p[1] = exponent;
    }
}

void swap_bytes(uint8_t* a, uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

// Sets one segment's bounds from its item's operator: 0, or 446.
uint16_t segment_bounds(IndexRange* r, uint32_t at, const Segment& seg, uint32_t op)
{
    const auto len = static_cast<uint32_t>(seg.length);
    const bool desc = (seg.mode & kSegDescending) != 0;
    auto img = [r, at](RangeImage which) { return kvrangeimage(r, which) + at; };
    auto copy = [&](RangeImage to, RangeImage from) { std::memcpy(img(to), img(from), len); };
    switch (op) {
    case OP_EQUAL:
        copy(kRangeU1, kRangeL1);
        copy(kRangeU1Copy, kRangeL1);
        break;
    case OP_GREATER:
    case OP_GREATER_EQUAL:
        fill(img(kRangeU1), 0xFF, seg.length, seg.mode);
        fill(img(kRangeU1Copy), 0xFF, seg.length, seg.mode);
        break;
    case OP_LESS:
    case OP_LESS_EQUAL:
        copy(kRangeU1, kRangeL1);
        copy(kRangeU1Copy, kRangeL1);
        fill(img(kRangeL1), 0x00, seg.length, seg.mode);
        fill(img(kRangeL1Copy), 0x00, seg.length, seg.mode);
        break;
    case OP_BETWEEN:
    case OP_BETWEEN_INCL_EXCL:
    case OP_BETWEEN_EXCL_INCL:
    case OP_BETWEEN_EXCL:
        if (desc) {
            swap_bytes(img(kRangeL1), img(kRangeU1), len);
            swap_bytes(img(kRangeL1Copy), img(kRangeU1Copy), len);
        }
        break;
    case OP_NOT_EQUAL:
    case OP_NOT_BETWEEN:
        if (op == OP_NOT_EQUAL) {
            copy(kRangeU1, kRangeL1);
            copy(kRangeU1Copy, kRangeL1);
        }
        // below value1, or above value2 (the value)
        copy(kRangeL2, kRangeU1);
        fill(img(kRangeU2), 0xFF, seg.length, seg.mode);
        copy(kRangeU1, kRangeL1);
        fill(img(kRangeL1), 0x00, seg.length, seg.mode);
        copy(kRangeL2Copy, kRangeU1Copy);
        fill(img(kRangeU2Copy), 0xFF, seg.length, seg.mode);
        copy(kRangeU1Copy, kRangeL1Copy);
        fill(img(kRangeL1Copy), 0x00, seg.length, seg.mode);
        if (desc) {
            swap_bytes(img(kRangeL2), img(kRangeU1), len);
            swap_bytes(img(kRangeL2Copy), img(kRangeU1Copy), len);
        }
        return 0;
    default: return kBadOperator;
    }
    if (r->negated != 0) {
        copy(kRangeL2, kRangeL1);
        copy(kRangeU2, kRangeU1);
        copy(kRangeL2Copy, kRangeL1Copy);
        copy(kRangeU2Copy, kRangeU1Copy);
    }
    return 0;
}

// Fills the bytes past the covered segments from the last item's operator.
void fill_tail(IndexRange* r, uint32_t covered, uint32_t op)
{
    const uint32_t n = r->key_length - covered;
    if (n == 0) return;
    const bool lower = (op & kRangeOpLowerIncl) != 0;
    const bool upper = (op & kRangeOpUpperIncl) != 0;
    const bool negated = (op & kRangeOpNegated) != 0;
    const uint8_t l1 = lower || negated ? 0x00 : 0xFF;
    const uint8_t l2 = lower && !negated ? 0x00 : 0xFF;
    const uint8_t u1 = upper ? 0xFF : 0x00;
    const uint8_t u2 = upper || negated ? 0xFF : 0x00;
    const struct {
        RangeImage a, b;
        uint8_t byte;
    } tails[] = {{kRangeL1, kRangeL1Copy, l1}, {kRangeL2, kRangeL2Copy, l2}, {kRangeU1, kRangeU1Copy, u1},
                 {kRangeU2, kRangeU2Copy, u2}};
    for (const auto& t : tails) {
        std::memset(kvrangeimage(r, t.a) + covered, t.byte, n);
        std::memset(kvrangeimage(r, t.b) + covered, t.byte, n);
    }
}

// The partitions the four bound copies fall into (L1', U1', L2', U2'),
// through the index's partition key map: 0, or the key derivation's code
// (897). A bound without a partition number gets the widest one on its
// side.
uint16_t partition_bounds(IndexRange* r, FCB* idx, int16_t host)
{
    EngineInstanceState& inst = kvCur();
    const int16_t pidx = kvpartidxfile(host);
    const FCB* pfcb = pidx >= 0 ? kvgetfcb(pidx) : nullptr;
    if (pfcb == nullptr) return kBadKeyMap;
    std::vector<uint8_t> pkey(hget16(pfcb, hdroff::kKeyLen) + 1u);
    const RangeImage copies[4] = {kRangeL1Copy, kRangeU1Copy, kRangeL2Copy, kRangeU2Copy};
    for (int i = 0; i < 4; ++i) {
        std::fill(pkey.begin(), pkey.end(), uint8_t{0});
        if (kvpartkeyget(idx, kvrangeimage(r, copies[i]), pkey.data()) != 0) return inst.isamerr_cod;
        const int32_t n = kvpartkeyno(host, pidx, pkey.data());
        r->partition_bounds[i] = n >= 0 ? n : (i % 2 == 0 ? kNoLowerPartition : kNoUpperPartition);
    }
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

uint32_t kvrangemirror(uint32_t op)
{
    switch (op) {
    case OP_LESS: return OP_GREATER;
    case OP_GREATER: return OP_LESS;
    case OP_BETWEEN_INCL_EXCL: return OP_BETWEEN_EXCL_INCL;
    case OP_BETWEEN_EXCL_INCL: return OP_BETWEEN_INCL_EXCL;
    case OP_GREATER_EQUAL: return OP_LESS_EQUAL;
    case OP_LESS_EQUAL: return OP_GREATER_EQUAL;
    default: return op;
    }
}

int16_t kvrangeDefine(int16_t keyno, int32_t segments, const void* lower, const void* upper, uint32_t* ops)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    inst.sysiocod = 0;
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, keyno));
    if (!currec::is_index(idx)) return static_cast<int16_t>(kvisamerr(kFileKind, keyno));
    if (inst.key_maps == nullptr || keyno >= inst.key_map_slots || inst.key_maps[keyno].kv_rvmap < 0)
        return static_cast<int16_t>(kvisamerr(kBadKeyMap, keyno));
    FCB* data = kvgetfcb(inst.key_maps[keyno].kv_rvmap);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, inst.key_maps[keyno].kv_rvmap));
    // no words to read is as malformed as no values
    if (segments < 1 || lower == nullptr || ops == nullptr) return static_cast<int16_t>(malformed(1, keyno));

    uint32_t flags = 0;
    if ((ops[0] & kRangeWordReseek) != 0) {
        ops[0] &= ~kRangeWordReseek;
        flags |= kRangeFlagReseek;
    }
    const std::vector<Segment> segs = segments_of(keyno);
    std::vector<Item> items;
    if (const uint16_t detail = read_words(ops, segments, upper != nullptr, segs, &items); detail != 0)
        return static_cast<int16_t>(malformed(detail, keyno));
    if (segments > static_cast<int32_t>(segs.size())) return static_cast<int16_t>(kvisamerr(kTooManyWords, keyno));

    const uint32_t keylen = currec::key_length(idx);
    uint32_t covered = 0;
    uint32_t all_segments = 0;
    for (size_t s = 0; s < segs.size(); ++s) {
        if (segs[s].length < 0) return static_cast<int16_t>(kvisamerr(kBadOperator, keyno));
        if (static_cast<int32_t>(s) < segments) covered += static_cast<uint32_t>(segs[s].length);
        all_segments += static_cast<uint32_t>(segs[s].length);
    }
    // a key map whose segments outrun the key cannot hold a bound
    if (keylen > kMaxKey || covered > keylen) return static_cast<int16_t>(kvisamerr(kBadOperator, keyno));

    uint32_t lower_words = 0, upper_words = 0, equal_words = 0;
    for (int32_t s = 0; s < segments; ++s) {
        if ((ops[s] & kRangeOpLowerIncl) != 0) ++lower_words;
        if ((ops[s] & kRangeOpUpperIncl) != 0) ++upper_words;
        if ((ops[s] & 0xFF) == OP_EQUAL) ++equal_words;
    }
    const auto n = static_cast<uint32_t>(segments);
    if (lower_words == n) flags |= kRangeFlagAllLower;
    if (upper_words == n) flags |= kRangeFlagAllUpper;
    const bool partitioned = currec::is_partition_host(data);
    if (partitioned) flags |= kRangeFlagPartitioned;
    if (equal_words == n && n == segs.size() && idx->dupflag == 0 && covered == keylen) flags |= kRangeFlagExact;
    if (partitioned) {
        const int16_t rc = kvpartrangereset(keyno);
        if (rc != 0) return rc;
    }

    // the items' stored operators: mirrored where the first segment is descending
    std::vector<uint32_t> item_ops;
    uint32_t negated = 0, leading_equal = 0;
    bool leading = true;
    for (const Item& it : items) {
        const uint32_t op = descending(segs, it.first) ? kvrangemirror(it.word) : it.word;
        item_ops.push_back(op);
        if ((op & kRangeOpNegated) != 0) ++negated;
        if (leading && op == OP_EQUAL) {
            ++leading_equal;
        } else {
            leading = false;
        }
    }
    const auto count = static_cast<uint32_t>(items.size());
    int32_t limit = static_cast<int32_t>(leading_equal);
    if (leading_equal == count)
        limit = static_cast<int32_t>(count) - 1;
    else if ((item_ops[leading_equal] & kRangeOpNegated) != 0)
        limit = static_cast<int32_t>(leading_equal) - 1;

    const uint32_t size = kvrangeblocksize(count, keylen);
    auto* r = static_cast<IndexRange*>(kvAlloc(static_cast<int32_t>(size)));
    if (r == nullptr) return static_cast<int16_t>(kvisamerr(kNoMemory, keyno));
    void* old = idx->range_list;
    idx->range_list = r;
    auto give_back = [&](uint16_t code) {
        idx->range_list = old;
        kvFree(r);
        return static_cast<int16_t>(kvisamerr(code, keyno));
    };
    r->size = size;
    r->items = count;
    r->negated = negated;
    r->key_length = keylen;
    r->flags = flags;
    r->position_limit = limit;
    r->partition_bounds[0] = kRangeBoundsUnset;
    for (uint32_t i = 0; i < count; ++i) {
        kvrangeops(r)[i] = item_ops[i];
        uint32_t len = 0;
        for (int32_t s = items[i].first; s < items[i].first + items[i].count; ++s)
            len += static_cast<uint32_t>(segs[static_cast<size_t>(s)].length);
        kvrangelens(r)[i] = len;
        kvrangestates(r)[i] = 0;
    }

    std::vector<uint8_t> work(std::max(keylen, all_segments) + 8);
    const struct {
        const void* values;
        RangeImage image, copy;
    } given[] = {{lower, kRangeL1, kRangeL1Copy}, {upper, kRangeU1, kRangeU1Copy}};
    for (const auto& g : given) {
        if (g.values == nullptr) continue;
        if (!key_form(keyno, g.values, covered, work)) return give_back(inst.isamerr_cod);
        std::memcpy(kvrangeimage(r, g.image), work.data(), keylen);
        std::memcpy(kvrangeimage(r, g.copy), work.data(), keylen);
    }
    uint32_t at = 0;
    size_t item = 0;
    for (int32_t s = 0; s < segments; ++s) {
        if (item + 1 < items.size() && s == items[item + 1].first) ++item;
        const Segment& seg = segs[static_cast<size_t>(s)];
        if (const uint16_t rc = segment_bounds(r, at, seg, item_ops[item]); rc != 0) return give_back(rc);
        at += static_cast<uint32_t>(seg.length);
    }
    fill_tail(r, covered, item_ops.back());
    // 11. where the key holds the partition key elsewhere than at its start
    // and the range covers all of it, the partitions a search may skip to
    if (partitioned && (inst.key_maps[keyno].key_type & kHoldsPartitionKey) != 0 && idx->pt_keymap != nullptr &&
        segments >= kvpartkeymapsegs(idx)) {
        if (const uint16_t rc = partition_bounds(r, idx, inst.key_maps[keyno].kv_rvmap); rc != 0) return give_back(rc);
    }

    kvFree(old);
    // only a mirrored operator is written back: a word whose operator has no
    // mirror keeps its group bits, so that the same words define the range
    // again
    for (size_t i = 0; i < items.size(); ++i)
        if (item_ops[i] != items[i].word) ops[items[i].first] = item_ops[i];
    inst.uerr_cod = 0;
    return static_cast<int16_t>(kvisamerr(0, keyno));
}
