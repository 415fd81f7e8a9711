// The merged search of a host index that does not begin with the partition
// key: every active member is asked, from the lowest, and the best answer
// wins.
//
// Key order across the members is the order of the members' whole keys
// (a duplicates index's keys end with the member's own record position),
// equal keys in partition order. Hence: ascending keeps the first of equal
// candidates, descending the last; and once a search found its key in
// member s (the host's search member), the strict searches from that key
// ask the members beyond s in the walk's direction inclusively, since an
// equal key there still lies beyond it (a duplicates index only: the keys
// of a unique index are unique across the members).
//
// Member search caches: in a cached merge (instance flag 0x2000, which the
// steps next and previous raise around their search) each member index
// keeps its last candidate (state 1) or that it had none (-1), so that the
// next step asks only the member whose candidate was taken. A candidate is
// only as good as the walk it came from: the host index keeps a mark of
// the last cached merge (its direction, the partition and key it
// returned), and the caches are used only by a cached merge that goes on
// in the same direction from exactly that key and partition, and only for
// a member index whose update counter has not moved since. Any other
// search of the host index clears the mark.
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"
#include "isam/range.h"

namespace partsearch {

namespace {

constexpr int32_t kLogAlone = -199;
constexpr int32_t kCacheNone = -1;
constexpr int32_t kCacheKey = 1;
constexpr int32_t kCacheKeyOnceMore = 2;
constexpr int32_t kMarkAscending = 1;
constexpr int32_t kMarkDescending = 2;

uint8_t* cache_key(PartitionSearchCache* c)
{
    return reinterpret_cast<uint8_t*>(c + 1);
}

// The search cache record of an index, made on first use (null when
// memory is short: the search then goes without).
PartitionSearchCache* cache_of(FCB* f, uint32_t key_length)
{
    if (f->pt_range == nullptr) {
        const auto bytes = static_cast<int32_t>(sizeof(PartitionSearchCache) + key_length);
        void* block = kvAlloc(bytes);
        if (block == nullptr) return nullptr;
        std::memset(block, 0, static_cast<size_t>(bytes));
        f->pt_range = block;
    }
    return static_cast<PartitionSearchCache*>(f->pt_range);
}

// The routine member `partition` answers with. Only a duplicates index
// holds equal whole keys in two members; a unique one never does, so its
// strict searches stay strict whatever member the last search ended in.
int32_t routine_for(const Search& s, int64_t search_member, int64_t partition)
{
    if (search_member == 0 || s.index->dupflag == 0) return s.op;
    if (s.op == kKeyOpGrt && partition > search_member) return kKeyOpGrtEq;
    if (s.op == kKeyOpLes && partition < search_member) return kKeyOpLesEq;
    return s.op;
}

// The partitions a range on the index admits: [a, b], then [c, d] when the
// range has two sub-ranges.
struct Span {
    bool bounded = false;
    bool second = false;
    int64_t a = 0, b = 0, c = 0, d = 0;
};

Span range_span(const Search& s)
{
    Span span;
    const auto* r = static_cast<const IndexRange*>(s.index->range_list);
    if ((kvCur().optflags & kRangeMode) == 0 || r == nullptr || r->partition_bounds[0] == kRangeBoundsUnset)
        return span;
    span.bounded = true;
    span.a = r->partition_bounds[0];
    span.b = r->partition_bounds[1];
    span.second = r->negated != 0;
    span.c = r->partition_bounds[2];
    span.d = r->partition_bounds[3];
    return span;
}

// The status-log entries of a member index that cannot be reached.
void log_unreachable(const Search& s, uint32_t partition, int16_t member, int16_t member_idx)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.uerr_cod;
    char line[256];
    std::snprintf(line, sizeof line, "Failed reference to partition index file. Error# %d\n\t\tRaw Partition# %d  Relative key# %d",
                  code, static_cast<int>(partition), s.relkey);
    kvLogStatus(line, kLogAlone);
    std::snprintf(line, sizeof line, "Partition data file# %d   Partition index file# %d\n\t\tUser file# high watermark %d",
                  member, member_idx, inst.file_table_high_water);
    kvLogStatus(line, kLogAlone);
    std::snprintf(line, sizeof line, "     Host data file# %d   Host index file# %d", s.host_no, s.keyno);
    kvLogStatus(line, kLogAlone);
    std::snprintf(line, sizeof line, "Partitioning index relative key#: %d\n\t\tPartitioning index file#: %d",
                  kvpartkeynum(s.host), kvpartidxfile(s.host_no));
    kvLogStatus(line, kLogAlone);
    kvLogStatus(s.host->name, kLogAlone);
    kvLogStatus(s.index->name, hget16(s.index, hdroff::kMemberNo));
    const FCB* m = member >= 0 ? kvgetfcb(member) : nullptr;
    kvLogStatus(m != nullptr ? m->name : "Could not get partition data file name", kLogAlone);
    inst.uerr_cod = code;
}

// The mark of the last cached merge of the host index.
PartitionSearchCache* merge_mark(const Search& s)
{
    return cache_of(s.index, s.key_length);
}

bool continues_last_merge(const Search& s, const uint8_t* target, int64_t search_member)
{
    auto* mark = static_cast<PartitionSearchCache*>(s.index->pt_range);
    if (mark == nullptr) return false;
    const int32_t want = s.descending ? kMarkDescending : kMarkAscending;
    return mark->state == want && static_cast<int64_t>(mark->pos_high) == search_member &&
           std::memcmp(cache_key(mark), target, s.key_length) == 0;
}

struct Best {
    bool have = false;
    uint32_t partition = 0;
    int16_t member_idx = -1;
    uint32_t high = 0, low = 0;
    uint8_t key[kMaxKey];
};

}  // namespace

uint32_t merged(const Search& s, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = s.key_length;
    uint8_t target[kMaxKey] = {};
    if (!s.no_target) std::memcpy(target, s.target, k);
    const int64_t search_member = s.host->pt_srchmbr;
    const bool cached = (inst.optflags & kCachedMerge) != 0 && !s.no_target;
    const bool trusted = cached && continues_last_merge(s, target, search_member);
    // the caches this merge leaves stand for its answer only once it has one
    forget_merge(s.index);
    const Span span = range_span(s);
    (void)mode;

    Best best;
    uint8_t candidate[kMaxKey];
    uint32_t number = 0;
    if (span.bounded && span.a > 0) number = static_cast<uint32_t>(span.a - 1);
    bool in_second = false;
    for (;;) {
        const int16_t member = kvpartnextact(s.host, s.host_no, &number, 0);
        if (member == partmbr::kWalkEnd) break;
        if (member < 0) return 0;
        if (span.bounded) {
            if (!in_second && number > span.b) {
                if (!span.second) break;
                in_second = true;
                if (number < span.c) {
                    number = static_cast<uint32_t>(span.c - 1);
                    continue;
                }
            }
            if (in_second && number > span.d) break;
        }
        const int16_t midx = member_index(member, s.relkey);
        FCB* mf = midx >= 0 ? kvgetfcb(midx) : nullptr;
        if (mf == nullptr) {
            if (inst.uerr_cod == 0) inst.uerr_cod = kKeyMapErr;
            const uint16_t code = inst.uerr_cod;
            if (code != 719 && code != partmbr::kPurgedErr && code != partmbr::kArchivedErr && code != 956)
                log_unreachable(s, number, member, midx);
            return 0;
        }

        uint32_t low = 0;
        uint32_t high = 0;
        const uint8_t* key = candidate;
        PartitionSearchCache* cache = cached ? cache_of(mf, k) : nullptr;
        const bool valid = trusted && cache != nullptr && cache->state != 0 && cache->update_counter == mf->updcount;
        if (valid && cache->state == kCacheNone) continue;
        if (valid && (number != search_member || cache->state == kCacheKeyOnceMore)) {
            // the member's candidate still stands
            cache->state = kCacheKey;
            high = cache->pos_high;
            low = cache->pos_low;
            key = cache_key(cache);
        } else {
            if (s.no_target) {
                low = run(s.op, midx, nullptr, candidate);
            } else if (valid && mf->curkey != nullptr && std::memcmp(mf->curkey, target, k) == 0) {
                // the member whose key was taken steps on from it
                low = s.descending ? PRVKEY(midx, candidate) : NXTKEY(midx, candidate);
            } else {
                low = run(routine_for(s, search_member, number), midx, target, candidate);
            }
            high = inst.high_word;
            inst.high_word = 0;
            const bool none = low == 0 && high == 0;
            if (none && inst.uerr_cod != 0) return 0;
            if (cache != nullptr) {
                cache->update_counter = mf->updcount;
                cache->state = none ? kCacheNone : kCacheKey;
                cache->pos_high = high;
                cache->pos_low = low;
                if (!none) std::memcpy(cache_key(cache), candidate, k);
            }
            if (none) continue;
        }
        const int cmp = best.have ? std::memcmp(key, best.key, k) : 0;
        if (!best.have || (s.descending ? cmp >= 0 : cmp < 0)) {
            best.have = true;
            best.partition = number;
            best.member_idx = midx;
            best.high = high;
            best.low = low;
            std::memcpy(best.key, key, k);
        }
    }
    inst.uerr_cod = 0;
    if (!best.have) return 0;
    const uint32_t low = found(s, best.partition, best.member_idx, best.high, best.low, best.key);
    if (low == 0 && inst.high_word == 0) return 0;
    if (cached) {
        if (PartitionSearchCache* mark = merge_mark(s); mark != nullptr) {
            mark->state = s.descending ? kMarkDescending : kMarkAscending;
            mark->pos_high = best.partition;
            mark->pos_low = 0;
            mark->update_counter = 0;
            std::memcpy(cache_key(mark), best.key, k);
        }
    }
    return low;
}

}  // namespace partsearch
