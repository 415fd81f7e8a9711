// Reading inside an index range: one step (first, last, next or previous)
// that searches or steps through the index, checks each key it meets
// against the range's items and reads the record of the first key inside.
//
// Invariants kept here:
// - The accepted image is the key of the record the range last returned;
//   it changes only when a record was read (or, for a position-only step,
//   found) inside the range.
// - An item's state says which sub-range of a negated item the walk is in
//   (1 the first, 2 the second; 0 a plain item). The first item changes
//   state only by the walk moving on to its other sub-range; a later
//   negated item follows each key it is checked against.
// - A key that exceeds an item's end in the walk's direction at an item not
//   above the position limit ends the walk: every later key in index order
//   exceeds it too.
#include <cstring>

#include "base/instance.h"
#include "base/offset.h"
#include "base/settings.h"
#include "files/fcb.h"
#include "files/keynav.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/range.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kFiltered = 739;
constexpr uint16_t kRecordFailed = 598;
constexpr uint16_t kNoRange = 762;
constexpr uint16_t kNotPositioned = 764;
constexpr uint16_t kFileKind = 48;
// Search modes of the instance's internal flag word around a range's
// search on a partitioned index: the range's partition bounds limit the
// members; the members' search caches carry the walk.
constexpr uint32_t kIntRangeMode = 0x10000;
constexpr uint32_t kIntCachedMerge = 0x2000;
// States of a member index's search cache.
constexpr int32_t kCacheEmpty = 0;
constexpr int32_t kCacheKey = 1;
constexpr int32_t kCacheKeyAgain = 2;

int16_t done(uint16_t code, int16_t keyno)
{
    return static_cast<int16_t>(kvisamerr(code, keyno));
}

enum class Verdict { Inside, Below, Above };

// Compares the key with every item's bounds in its state: Inside, or where
// and how it failed (*at the item). A later negated item moves between its
// sub-ranges to follow the key, at most twice per check.
Verdict check(IndexRange* r, const uint8_t* key, uint32_t* at)
{
    const uint32_t* ops = kvrangeops(r);
    const uint32_t* lens = kvrangelens(r);
    uint32_t* states = kvrangestates(r);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < r->items; ++i) {
        const uint32_t op = ops[i];
        const uint32_t len = lens[i];
        const bool movable = i > 0 && (op & kRangeOpNegated) != 0;
        uint32_t state = states[i];
        for (int moves = 0;;) {
            const bool second = state == 2;
            const uint8_t* low = kvrangeimage(r, second ? kRangeL2 : kRangeL1) + offset;
            const uint8_t* high = kvrangeimage(r, second ? kRangeU2 : kRangeU1) + offset;
            const int below = std::memcmp(key + offset, low, len);
            if (below < 0 || (below == 0 && (op & kRangeOpLowerIncl) == 0 && state != 1)) {
                if (movable && state == 2 && moves < 2) {
                    state = 1;
                    ++moves;
                    continue;
                }
                states[i] = state;
                *at = i;
                return Verdict::Below;
            }
            const int above = std::memcmp(key + offset, high, len);
            if (above > 0 || (above == 0 && (op & kRangeOpUpperIncl) == 0 && state != 2)) {
                if (movable && state == 1 && moves < 2) {
                    state = 2;
                    ++moves;
                    continue;
                }
                states[i] = state;
                *at = i;
                return Verdict::Above;
            }
            break;
        }
        states[i] = state;
        offset += len;
    }
    return Verdict::Inside;
}

uint32_t search(int32_t op, int16_t keyno, const void* target, void* key_out)
{
    switch (op) {
    case kKeyOpGrtEq: return GRTEQKEY(keyno, target, key_out);
    case kKeyOpGrt: return GRTKEY(keyno, target, key_out);
    case kKeyOpLesEq: return LESEQKEY(keyno, target, key_out);
    default: return LESKEY(keyno, target, key_out);
    }
}

// Raises the search modes one search of a range asks for and lowers them
// again when it goes out of scope.
class SearchModes {
public:
    SearchModes(const IndexRange* r, bool partitioned, bool inclusive)
    {
        if (r->partition_bounds[0] != kRangeBoundsUnset) modes_ |= kIntRangeMode;
        if (partitioned && !inclusive) modes_ |= kIntCachedMerge;
        kvCur().optflags |= modes_;
    }
    ~SearchModes() { kvCur().optflags &= ~modes_; }
    SearchModes(const SearchModes&) = delete;
    SearchModes& operator=(const SearchModes&) = delete;

private:
    uint32_t modes_ = 0;
};

// Moves the search cache of the member index the host's last search used
// from state `from` to `to` (a partitioned index only).
void retune_cache(int16_t keyno, int32_t from, int32_t to)
{
    const FCB* host = kvgetfcb(currec::data_file_of_index(keyno));
    if (host == nullptr || host->pt_srchidx <= 0) return;
    const FCB* member_index = kvgetfcb(static_cast<int16_t>(host->pt_srchidx));
    auto* cache = member_index != nullptr ? static_cast<PartitionSearchCache*>(member_index->pt_range) : nullptr;
    if (cache != nullptr && cache->state == from) cache->state = to;
}

}  // namespace

int16_t kvrangestep(int16_t keyno, int32_t mode, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) return done(inst.uerr_cod, keyno);
    if (!currec::is_index(idx)) return done(kFileKind, keyno);
    const bool position_only = (mode & kRangePositionOnly) != 0;
    mode &= ~kRangePositionOnly;
    auto* found_at = position_only ? static_cast<OffsetPair*>(buffer) : nullptr;
    if (found_at != nullptr) *found_at = {0, 0};
    auto* r = static_cast<IndexRange*>(idx->range_list);
    if (r == nullptr) return done(kNoRange, keyno);
    if (mode != kRangeFirst && mode != kRangeLast && mode != kRangeNext && mode != kRangePrev)
        return done(kFileKind, keyno);
    const uint32_t room = length != nullptr ? *length : 0;
    const bool ends = mode == kRangeFirst || mode == kRangeLast;
    const bool forward = mode == kRangeFirst || mode == kRangeNext;
    const bool partitioned = (r->flags & kRangeFlagPartitioned) != 0;

    bool by_key = partitioned || ends || (r->flags & (kRangeFlagReseek | kRangeFlagRecordFailed)) != 0;
    r->flags &= ~kRangeFlagRecordFailed;
    if (!ends && (r->flags & kRangeFlagPositioned) == 0) return done(kNotPositioned, keyno);
    if (partitioned) {
        const uint32_t direction = forward ? kRangeFlagForward : kRangeFlagBackward;
        const uint32_t last = r->flags & (kRangeFlagForward | kRangeFlagBackward);
        if (last != 0 && last != direction) {
            const int16_t rc = kvpartrangereset(keyno);
            if (rc != 0) return rc;
        }
        r->flags = (r->flags & ~(kRangeFlagForward | kRangeFlagBackward)) | direction;
    }
    uint32_t* states = kvrangestates(r);
    const uint32_t* ops = kvrangeops(r);
    if (ends) {
        for (uint32_t i = 0; i < r->items; ++i)
            if ((ops[i] & kRangeOpNegated) != 0) states[i] = forward ? 1 : 2;
    }

    inst.isamerr_cod = 0;
    // First and last search from their bound inclusively: a key equal to
    // the bound may lie inside (a later negated item starts its first
    // sub-range at the lowest value, a mirrored descending item has the end
    // its caller's word did not), and when it does not, the check below
    // passes over it.
    const bool inclusive = ends;
    int32_t op = forward ? (inclusive ? kKeyOpGrtEq : kKeyOpGrt) : (inclusive ? kKeyOpLesEq : kKeyOpLes);
    const uint32_t k = r->key_length;
    uint8_t target[sizeof inst.found_key];
    const RangeImage from = !ends ? kRangeAccepted
                            : forward ? kRangeL1
                            : r->negated != 0 ? kRangeU2
                                              : kRangeU1;
    std::memcpy(target, kvrangeimage(r, from), k);
    // a walk that ran out left the index's position off the last record
    // returned, where the range stays. A step back from it reads that record
    // again, unless steps seek from the last key returned: that search is
    // not inclusive, and reads the record before it.
    const uint32_t ran_out = forward ? kRangeFlagRanOutForward : kRangeFlagRanOutBackward;
    const uint32_t ran_out_back = forward ? kRangeFlagRanOutBackward : kRangeFlagRanOutForward;
    if (!ends && (r->flags & ran_out_back) != 0 && (r->flags & kRangeFlagReseek) == 0) {
        by_key = true;
        op = forward ? kKeyOpGrtEq : kKeyOpLesEq;
    }
    if (ends) r->flags &= ~kRangeFlagRanOut;
    auto run_out = [&]() {
        if (ends)
            r->flags &= ~kRangeFlagPositioned;
        else
            r->flags = (r->flags & ~kRangeFlagRanOut) | ran_out;
        return done(kNoRecord, keyno);
    };
    const bool exact = (r->flags & kRangeFlagExact) != 0;
    bool first_search = true;

    bool recheck = false;   // check the candidate again in the item's new state
    uint32_t low = 0, high = 0;
    for (;;) {
        if (recheck) {
            recheck = false;
        } else if (exact) {
            // one key: found by its equal search, or not at all
            if (ends && inclusive && first_search) {
                std::memcpy(inst.found_key, kvrangeimage(r, kRangeL1), k);
                const SearchModes modes(r, partitioned, true);
                low = EQLKEY(keyno, inst.found_key);
                high = inst.high_word;
            } else {
                low = high = 0;
                inst.uerr_cod = 0;
            }
        } else if (by_key) {
            const SearchModes modes(r, partitioned, op == kKeyOpGrtEq || op == kKeyOpLesEq);
            low = search(op, keyno, target, inst.found_key);
            high = inst.high_word;
        } else {
            low = forward ? NXTKEY(keyno, inst.found_key) : PRVKEY(keyno, inst.found_key);
            high = inst.high_word;
        }
        first_search = false;
        if (low == 0 && high == 0) {
            const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : kNoRecord;
            kvClearOperationBits();
            if (code == kNoRecord) return run_out();
            return done(code, keyno);
        }
        uint8_t* candidate = kvrangeimage(r, kRangeCandidate);
        std::memcpy(candidate, inst.found_key, k);

        // the next search steps on from this key unless told otherwise
        auto step_on = [&]() {
            by_key = partitioned;
            if (partitioned) {
                std::memcpy(target, candidate, k);
                op = forward ? kKeyOpGrt : kKeyOpLes;
            }
        };
        uint32_t at = 0;
        const Verdict v = check(r, candidate, &at);
        if (v == Verdict::Inside) {
            int16_t rc = 0;
            if (!position_only) rc = kvkeyrecread(keyno, high, low, buffer, length);
            if (rc == 0) {
                std::memcpy(kvrangeimage(r, kRangeAccepted), candidate, k);
                r->flags = (r->flags & ~kRangeFlagRanOut) | kRangeFlagPositioned;
                if (found_at != nullptr) *found_at = {high, low};
                return done(0, keyno);
            }
            if (rc == kFiltered) {
                if (length != nullptr) *length = room;
                step_on();
                continue;
            }
            if (rc == kRecordFailed) {
                r->flags |= kRangeFlagRecordFailed;
                // the member's cached key is to be found once more
                if (partitioned) retune_cache(keyno, kCacheKey, kCacheKeyAgain);
            }
            // the read's own error pair (its file) stays
            return rc;
        }
        if ((v == Verdict::Below) == forward) {
            step_on();
            continue;
        }
        // past the item's end in the direction of the walk
        const bool negated = (ops[at] & kRangeOpNegated) != 0;
        const uint32_t leaving = forward ? 1 : 2;
        if (static_cast<int32_t>(at) <= r->position_limit || (at == 0 && !(negated && states[0] == leaving)))
            return run_out();
        if (negated && states[at] == leaving) {
            states[at] = forward ? 2 : 1;
            if (at == 0) {
                const uint32_t len0 = kvrangelens(r)[0];
                std::memcpy(target, kvrangeimage(r, forward ? kRangeL2 : kRangeU1), len0);
                std::memcpy(target + len0, kvrangeimage(r, forward ? kRangeL1 : kRangeU2) + len0, k - len0);
                // sub-ranges that overlap (a not-between whose value1 lies
                // beyond value2): the other sub-range already holds this
                // key, and a search back to its start would return keys
                // twice
                const int behind = std::memcmp(target, candidate, k);
                if (forward ? behind < 0 : behind > 0) {
                    recheck = true;
                    continue;
                }
            } else {
                std::memcpy(target, candidate, k);
            }
            // the search from the new target may not step on from the
            // member's cached key
            if (partitioned) retune_cache(keyno, kCacheKey, kCacheEmpty);
            by_key = true;
            continue;
        }
        // a plain later item, or a later negated one already in its last
        // sub-range: the key lies past that sub-range's outer end, which
        // only a key beyond a float segment's highest or lowest value does
        step_on();
    }
}

int16_t kvrangeFirst(int16_t keyno, void* buffer)
{
    return kvrangestep(keyno, kRangeFirst, buffer, nullptr);
}

int16_t kvrangeLast(int16_t keyno, void* buffer)
{
    return kvrangestep(keyno, kRangeLast, buffer, nullptr);
}

int16_t kvrangeNext(int16_t keyno, void* buffer)
{
    return kvrangestep(keyno, kRangeNext, buffer, nullptr);
}

int16_t kvrangePrev(int16_t keyno, void* buffer)
{
    return kvrangestep(keyno, kRangePrev, buffer, nullptr);
}

namespace {

int16_t var_step(int16_t keyno, int32_t mode, void* buffer, uint32_t* length)
{
    if (kvvarlenchk(length) != 0) return done(kvCur().isamerr_cod, keyno);
    return kvrangestep(keyno, mode, buffer, length);
}

}  // namespace

int16_t kvrangeFirstVar(int16_t keyno, void* buffer, uint32_t* length)
{
    return var_step(keyno, kRangeFirst, buffer, length);
}

int16_t kvrangeLastVar(int16_t keyno, void* buffer, uint32_t* length)
{
    return var_step(keyno, kRangeLast, buffer, length);
}

int16_t kvrangeNextVar(int16_t keyno, void* buffer, uint32_t* length)
{
    return var_step(keyno, kRangeNext, buffer, length);
}

int16_t kvrangePrevVar(int16_t keyno, void* buffer, uint32_t* length)
{
    return var_step(keyno, kRangePrev, buffer, length);
}
