// The key at a fraction of a partitioned host's index (kvpartfrckey).
//
// Through an index that begins with the partition key (class 32) or the
// partition index the members' entries follow each other in partition
// order: the member the fraction of all entries falls into answers with
// the fraction of its own entries that remains. Through any other index
// every member's key at the fraction is taken with the member's entry
// count; in key order, the first of those keys whose running count
// reaches the fraction of the total answers. A member without entries
// has no key and answers neither way.
//
// The position returned is the member index's own, without the partition
// number.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keystats.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/part_search_common.h"
#include "isam/partition.h"

namespace {

using namespace partsearch;

constexpr uint16_t kNoMemory = 10;

struct Row {
    uint8_t key[kMaxKey];
    uint64_t count;
    uint32_t high, low;
};

uint64_t entries_of(int16_t index)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t low = kventries(index);
    const uint64_t n = (uint64_t{inst.high_word} << 32) | low;
    inst.high_word = 0;
    return n;
}

// The active members' index files at the relative key, in partition order:
// false on a member's error.
bool member_indexes(FCB* host, uint16_t relkey, int16_t* out, int32_t capacity, int32_t* count)
{
    EngineInstanceState& inst = kvCur();
    *count = 0;
    uint32_t partition = 0;
    for (;;) {
        const int16_t member = kvpartnextact(host, host->filno, &partition, 0);
        if (member == partmbr::kWalkEnd) break;
        if (member < 0) return false;
        const int16_t idx = member_index(member, relkey);
        if (idx < 0) {
            inst.uerr_cod = kKeyMapErr;
            return false;
        }
        if (*count < capacity) out[*count] = idx;
        ++*count;
    }
    inst.uerr_cod = 0;
    return true;
}

uint32_t in_members(int16_t* indexes, int32_t n, uint32_t percent, void* key_out)
{
    EngineInstanceState& inst = kvCur();
    auto* counts = static_cast<uint64_t*>(kvAlloc(static_cast<int32_t>(sizeof(uint64_t) * static_cast<size_t>(n))));
    if (counts == nullptr) {
        inst.uerr_cod = kNoMemory;
        return 0;
    }
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        counts[i] = entries_of(indexes[i]);
        if (inst.uerr_cod != 0) {
            kvFree(counts);
            return 0;
        }
        total += counts[i];
    }
    const uint64_t target = total * percent / 100;
    // the member where the running sum reaches the target, else the last;
    // a member without entries has no key to give and is passed over
    uint64_t before = 0;
    int32_t at = 0;
    while (at < n - 1 && (counts[at] == 0 || before + counts[at] < target)) before += counts[at++];
    const uint64_t count = counts[at];
    kvFree(counts);
    if (count == 0) return 0;
    // a count of 2^32 or more with a zero low word divides by 0xFFFFFFFF
    const uint64_t divisor = (count & 0xFFFFFFFFu) == 0 ? 0xFFFFFFFFu : count;
    uint64_t inside = (target > before ? target - before : 0) * 100 / divisor;
    if (inside > 100) inside = 100;
    return FRCKEYPCT(indexes[at], key_out, static_cast<uint16_t>(inside));
}

uint32_t merged_rows(int16_t* indexes, int32_t n, uint32_t percent, void* key_out, uint32_t key_length)
{
    EngineInstanceState& inst = kvCur();
    auto* rows = static_cast<Row*>(kvAlloc(static_cast<int32_t>(sizeof(Row) * static_cast<size_t>(n))));
    if (rows == nullptr) {
        inst.uerr_cod = kNoMemory;
        return 0;
    }
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        Row& r = rows[i];
        std::memset(r.key, 0, sizeof r.key);
        inst.uerr_cod = 0;
        r.low = FRCKEYPCT(indexes[i], r.key, static_cast<uint16_t>(percent));
        r.high = inst.high_word;
        inst.high_word = 0;
        if (inst.uerr_cod != 0) {
            kvFree(rows);
            return 0;
        }
        r.count = entries_of(indexes[i]);
        if (inst.uerr_cod != 0) {
            kvFree(rows);
            return 0;
        }
        total += r.count;
    }
    // a member without entries has no key: its all-zero row would sort
    // first and answer every fraction whose share of the total is 0
    const int32_t m = static_cast<int32_t>(std::remove_if(rows, rows + n, [](const Row& r) { return r.count == 0; }) - rows);
    if (m == 0) {
        std::memset(key_out, 0, key_length);
        kvFree(rows);
        return 0;
    }
    std::sort(rows, rows + m, [](const Row& a, const Row& b) { return std::memcmp(a.key, b.key, sizeof a.key) < 0; });
    const uint64_t target = total * percent / 100;
    uint64_t sum = 0;
    const Row* taken = &rows[m - 1];
    for (int32_t i = 0; i < m; ++i) {
        sum += rows[i].count;
        if (sum >= target) {
            taken = &rows[i];
            break;
        }
    }
    std::memcpy(key_out, taken->key, key_length);
    inst.high_word = taken->high;
    const uint32_t low = taken->low;
    kvFree(rows);
    return low;
}

}  // namespace

uint32_t kvpartfrckey(FCB* host_index, int16_t keyno, void* key_out, int32_t fraction, int32_t scale, int32_t percent)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    uint16_t relkey = 0;
    uint16_t key_type = 0;
    if (!host_index_of(keyno, &relkey, &key_type)) {
        inst.uerr_cod = kKeyMapErr;
        return 0;
    }
    const int16_t host_no = inst.key_maps[keyno].kv_rvmap;
    FCB* host = kvgetfcb(host_no);
    if (host == nullptr) return 0;
    const int32_t unit = percent != 0 ? scale / (percent * percent) : 0;
    const uint32_t whole = unit > 0 && fraction > 0 ? static_cast<uint32_t>(fraction / unit) : 0;
    const uint32_t k = std::min<uint32_t>(hget16(host_index, hdroff::kKeyLen), kMaxKey);

    int32_t n = 0;
    if (!member_indexes(host, relkey, nullptr, 0, &n)) return 0;
    if (n == 0) {
        std::memset(key_out, 0, k);
        return 0;
    }
    auto* indexes = static_cast<int16_t*>(kvAlloc(static_cast<int32_t>(sizeof(int16_t) * static_cast<size_t>(n))));
    if (indexes == nullptr) {
        inst.uerr_cod = kNoMemory;
        return 0;
    }
    int32_t got = 0;
    uint32_t low = 0;
    if (member_indexes(host, relkey, indexes, n, &got)) {
        got = std::min(got, n);
        low = is_prefixed(host_no, keyno, key_type) ? in_members(indexes, got, whole, key_out)
                                                    : merged_rows(indexes, got, whole, key_out, k);
    }
    kvFree(indexes);
    return low;
}
