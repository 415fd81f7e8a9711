// Key statistics and estimation: the entry count, the distinct-key counters
// of an index (total and up to four leading prefixes) with their sampled
// upkeep and full recount, and the estimates a planner asks for without
// reading every key.
//
// 64-bit results are returned as the low word with the high word in the
// instance's high-word cell; a failure returns 0/0 with uerr_cod set.
//
// The counters live in the extended header part: the total (u64, low word
// at 152, high at 156), the number of prefix statistics ns (i32 at 164; 0
// or -1 none), four segment numbers (168), four prefix lengths (184, the key
// bytes through that segment, growing with the level) and four prefix
// counts (low words at 200, high words at 216). The sampled upkeep keeps
// the counts ordered where it lowers them: a prefix never has more distinct
// values than the next longer one, the longest never more than the total.
#pragma once

#include <cstdint>

#include "files/keyinsert.h"   // kvstatinsert, kvstatremove, kvdistinctsample

struct FCB;

constexpr int32_t kMaxPrefixStats = 4;

// One prefix statistic as kvgetdistinct reports it (16 bytes).
struct KeyPrefixStat {
    uint32_t segment;         // the key segment the prefix ends with
    uint32_t prefix_length;   // key bytes through that segment
    uint32_t count_high;
    uint32_t count_low;
};
static_assert(sizeof(KeyPrefixStat) == 16, "a prefix statistic is 16 bytes");

// Modes of kvupddistinct / kvcalcdistinct.
constexpr int32_t kStatOnTotal = 0x1;       // turn on the total count
constexpr int32_t kStatOnIfOff = 0x2;       // turn on unless already on
constexpr int32_t kStatRecount = 0x4;       // recount only
constexpr int32_t kStatStoreDef = 0x8;      // also store the new key kind in the definition
constexpr int32_t kStatOff = 0x10;          // turn statistics off
constexpr int32_t kStatPrefixes = 0x20;     // with 0x1/0x2: per-prefix counts too
constexpr int32_t kStatTotalOnly = 0x40;    // keep the total count only

// Feature bits of the first file of an index file.
constexpr uint32_t kFeatDistinct = 0x2000;        // some member keeps distinct counts
constexpr uint32_t kFeatPrefixDistinct = 0x4000;  // some member keeps prefix counts

// The per-file draw (next = seed x 11737 + 3731, the draw is the previous
// seed mod 100) weighted by prefix count i over the entry count: the draw
// v (a new one for -1) when v < count x 100 / E (75 for an empty index),
// else 0.
int32_t kvsegdistinctsample(FCB* fcb, int32_t level, int32_t sample);

// Entry count of an index or variable-length data file (48 for a
// fixed-length data file).
uint32_t kventries(int16_t filno);
// Distinct key values of an index: 845 when a duplicates index keeps none.
uint32_t kvdistinctcount(int16_t keyno);
// The total and up to n prefix statistics (count_out: ns).
uint32_t kvgetdistinct(int16_t keyno, int32_t n, KeyPrefixStat* entries, int32_t* count_out);
// Recount (and switch the kind of) an index, or every index of a data file
// (then the number of indexes done).
uint32_t kvupddistinct(int16_t filno, int32_t mode, int32_t n, KeyPrefixStat* entries, int32_t* count_out);
uint32_t kvupddistinct0(int16_t filno, int32_t mode);
uint32_t kvcalcdistinct(FCB* index, FCB* data, int16_t keyno, int16_t datno, int32_t mode, int32_t n,
                        KeyPrefixStat* entries, int32_t* count_out);
struct IIDX;
// 1 when the definition's duplicate rule (ikeydup) is the index header's
// key kind.
int32_t kvkeytypmatch(const IIDX* idx, const FCB* index);

// Estimates and exact counts over key values.
// Operations the partition sum applies to each member's index.
constexpr int32_t kRangeOpEntries = 1;   // RNGENT
constexpr int32_t kRangeOpBetween = 2;   // KEYSBETWEEN
constexpr int32_t kRangeOpEstimate = 3;  // KEYSBETWEEN for kvEstimateKeyCount
uint32_t FRCKEY(int16_t keyno, void* key_out, uint16_t permille);
uint32_t FRCKEYPCT(int16_t keyno, void* key_out, uint16_t percent);
int32_t KeyPermille(int16_t keyno, int32_t step, int32_t start, const void* key);
uint32_t KEYSBETWEEN(int16_t keyno, const void* key1, const void* key2);
uint32_t RNGENT(int16_t keyno, const void* low_key, const void* high_key);
uint32_t ORDKEY(int16_t keyno, const void* target, int32_t offset, void* key_out);

// The statistics words of an index FCB's header image.
namespace keystat {
uint64_t total(const FCB* f);
void set_total(FCB* f, uint64_t v);
int32_t levels(const FCB* f);   // ns clamped to 0 .. 4
uint32_t segment(const FCB* f, int32_t i);
uint32_t prefix_length(const FCB* f, int32_t i);
uint64_t prefix_count(const FCB* f, int32_t i);
void set_prefix(FCB* f, int32_t i, uint32_t segment, uint32_t length, uint64_t count);
void set_prefix_count(FCB* f, int32_t i, uint64_t v);
// The key part: the key less the record position of a duplicates index.
uint32_t key_part(const FCB* f);
// A 64-bit result: the low word, the high word left in the cell.
uint32_t result64(uint64_t v);
// A failure: 0/0 with the code in uerr_cod.
uint32_t fail(uint16_t code);
// A partitioned host (its members hold the keys).
bool partitioned(const FCB* f);
// Reports ns and up to n prefix statistics.
void report(const FCB* f, int32_t n, KeyPrefixStat* entries, int32_t* count_out);
}  // namespace keystat
