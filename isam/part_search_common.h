// What the key searches across a partitioned host's members share: the
// search in progress, the member index of a relative key, one search
// routine run on a member index, and the hand-out of a found key.
#pragma once

#include <cstdint>

#include "files/fcb.h"

namespace partsearch {

// Codes.
constexpr uint16_t kKeyMapErr = 614;
constexpr uint16_t kFoldErr = 717;

// Instance flags (optflags) of the partition searches.
constexpr uint32_t kCachedMerge = 0x2000;    // a merged search may use the member search caches
constexpr uint32_t kRangeMode = 0x10000;     // a merged search keeps to the range's partitions

// Mode bits of kvpartkeysrch.
constexpr uint32_t kDescending = 0x1;
constexpr uint32_t kNoTarget = 0x10;

// Key type bits of a host index: its class.
constexpr uint16_t kClassPrefixed = 0x20;    // begins with the partition key
constexpr uint16_t kClassHoldsKey = 0x40;    // holds the partition key elsewhere

// Extended flag word of a host index kept by the host for all members.
constexpr uint32_t kGlobalIndex = 0x8000000;

constexpr uint32_t kMaxKey = 1024;

// Directions of the steps and ends (kvreadend, kvreadstep).
constexpr int32_t kStepNext = 1;
constexpr int32_t kStepPrev = 2;

// One search of a host index.
struct Search {
    int32_t op;                // kKeyOp* of files/keynav.h
    FCB* host;
    int16_t host_no;
    FCB* index;
    int16_t keyno;
    uint16_t relkey;           // the index's slot in the host's index list
    uint16_t key_type;         // the index's key type, class bits included
    uint32_t key_length;
    const uint8_t* target;     // the caller's, null without one
    uint8_t* key_out;          // null for the equal search
    bool descending;
    bool no_target;
};

// The index file of member data file `member` at the relative key, or -1.
int16_t member_index(int16_t member, uint16_t relkey);

// Runs one key search routine on a member index: the position's low word,
// the high word in the cell; the equal search copies nothing out.
uint32_t run(int32_t op, int16_t member_idx, const void* target, void* key_out);

// Hands out a found key: folds the partition number into the high word
// (0 with 717 when it does not fit), records the host's search member,
// copies the key to the key out and the host index's current key. Returns
// the low word, the folded high word in the cell.
uint32_t found(const Search& s, uint32_t partition, int16_t member_idx, uint32_t high, uint32_t low,
               const uint8_t* key);

// The member of a partition number for a search: its data file number, or
// -1 with uerr_cod 712 below the base, 730 beyond the last slot, 715 for a
// slot that holds no member (the table is not grown), or kvpartmbr's code.
int16_t search_member(const Search& s, int64_t partition);

// The member search routes (isam/part_search_merge.cpp and
// isam/part_search_prefix.cpp).
uint32_t merged(const Search& s, uint32_t mode);
uint32_t prefixed(const Search& s, uint32_t mode);

// Forgets the host index's record of the last cached merge.
void forget_merge(FCB* host_index);

// The first (kStepNext) or last (kStepPrev) record of the active members
// after (before) partition, through each member's data file (relkey -1)
// or its index at relkey, until one has a record, which the host takes
// over: 0, 101 when none has, or the member read's error (the ISAM pair
// names filno for 0 and 101).
uint16_t member_ends(FCB* host, uint32_t partition, int32_t mode, int32_t relkey, int16_t filno, void* buffer,
                     uint32_t* length);

// The relative key and key type of host index keyno from its key map:
// false when the map names no data file or slot.
bool host_index_of(int16_t keyno, uint16_t* relkey, uint16_t* key_type);

// True for a host index that begins with the partition key or is the
// partition index.
bool is_prefixed(int16_t host_no, int16_t keyno, uint16_t key_type);

}  // namespace partsearch
