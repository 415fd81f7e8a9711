// What the counts across the members of a partitioned host share: the host
// and relative key of a host index, the member index of the same relative
// key, 64-bit results, and the two walks over the active members: the
// exact one and the sampled one.
//
// Sampling (the instance's member sample limit L and percent P, see
// sampling()) over a span of n active members asks the first and the last
// member of the span and m members in between, and scales the middle sum
// from the j members asked up to k = n - 2 (less the r planned members left
// unasked): sum(first) + s x (k - r) / j + sum(last). A failure of the
// first or the last member counts 0; a failure in the middle fails the
// count.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct FCB;

namespace partcount {

// The count of one member, or none after a failure (uerr_cod set).
using Count = std::optional<uint64_t>;

// A host index: its host data file and its place among the host's indexes.
struct HostIndex {
    int16_t keyno;
    FCB* host;
    int16_t host_filno;
    uint16_t relkey;     // slot in the host's index list
    uint16_t key_type;   // the definition's key type: 0x20 class 32, 0x40 class 64
};
constexpr uint16_t kClassLeads = 0x20;   // the key begins with the partition key
constexpr uint16_t kClassHolds = 0x40;   // the key holds the partition key elsewhere

// The host of index keyno by its key map: false with uerr_cod 614 when the
// map names no data file, or the lookup's code.
bool host_of_index(int16_t keyno, HostIndex* out);
// The member's index of relative key relkey: its file number, or -1 with
// uerr_cod 615.
int16_t member_index(int16_t member, uint16_t relkey);

// The count a file-layer call returned (low word, the high word in the
// cell, uerr_cod set on failure), taken with the cell cleared.
Count take(uint32_t low);
// A 64-bit answer: the low word, the high word in the cell; uerr_cod 0.
uint32_t answer(uint64_t v);
// No answer: 0/0 with uerr_cod as it stands (code: with that code).
uint32_t failed();
uint32_t failed(uint16_t code);

// ---- walks over the active members ----------------------------------------------

// The next active member (state 1 or 2) after *number and not beyond `to`,
// opened: its data file number (its number in *number), kWalkEnd (-2)
// when none is left up to `to`, -1 on error (uerr_cod set). Members beyond
// `to` are not opened.
int16_t next_upto(FCB* host, int16_t host_filno, uint32_t* number, int64_t to);

// The sum of count(member, number) over the active members numbered in
// [from, to]; none on the first failure.
Count sum_members(FCB* host, int16_t host_filno, int64_t from, int64_t to,
                  const std::function<Count(int16_t member, uint32_t number)>& count);

// The effective sample settings: L of -2, 0, 1 or 2 counts as 3 while P
// is 0; every member is asked (on false) when L is negative and P is 0.
struct Sampling {
    bool on;
    int32_t limit;
    uint32_t percent;
};
Sampling sampling();

// How many members in the middle a span of n active members asks (m) and
// how many it stands for (k).
struct SamplePlan {
    int64_t middle;
    int64_t scale_to;
};
SamplePlan sample_plan(const Sampling& s, int64_t n);

// The part a member plays in a sampled span.
enum class Role { Only, First, Middle, Last };

// The sampled sum over the active members numbered in [from, to] (see the
// head of this file); 0 for a span without active members.
Count sample(FCB* host, int16_t host_filno, int64_t from, int64_t to, const Sampling& s,
             const std::function<Count(int16_t member, Role role)>& ask);

}  // namespace partcount
