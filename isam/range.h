// Index ranges: the keys of one index whose segments each satisfy one
// comparison (equal, greater, less, between, not equal, not between, with
// inclusive or exclusive ends; adjacent segments may be compared together as
// one item), defined once on the index and then read first, last, next and
// previous.
//
// A range is one kvAlloc block hanging on the index FCB's range_list. It
// holds no pointers and its first word is its size, so that an ISAM context
// switch saves and restores it by copying that many bytes: the 40-byte
// head below, then the item operators, the item lengths and the item states
// (one u32 per item each), then ten key images of the index's key length
// (RangeImage order). Size = items x 12 + (key length + 4) x 10.
//
// Comparisons are made on key bytes (after the segment transforms), item by
// item in segment order. The stored operators are in byte order: an item
// whose first segment is descending has its operator mirrored.
//
// All results are ISAM error codes (0 success), equal to isamerr_cod on
// return, with isamerr_fil the index.
#pragma once

#include <cstdint>

// ---- operators -------------------------------------------------------------

// One word per key segment. The low five bits number the comparison (1 to
// 11); 0x20 marks a negated one (its keys form two sub-ranges); 0x40 makes
// the lower end inclusive, 0x80 the upper end. Only these eleven values are
// operators (value1 is the lower value, value2 the upper one).
enum RangeOperator : uint32_t {
    OP_EQUAL = 193,                // x = value1
    OP_GREATER = 130,              // x > value1
    OP_GREATER_EQUAL = 195,        // x >= value1
    OP_LESS_EQUAL = 196,           // x <= value1
    OP_LESS = 69,                  // x < value1
    OP_NOT_EQUAL = 38,             // x < value1 or x > value1
    OP_BETWEEN = 199,              // value1 <= x <= value2
    OP_BETWEEN_INCL_EXCL = 72,     // value1 <= x < value2
    OP_BETWEEN_EXCL_INCL = 137,    // value1 < x <= value2
    OP_BETWEEN_EXCL = 10,          // value1 < x < value2
    OP_NOT_BETWEEN = 43,           // x < value1 or x > value2
};

constexpr uint32_t kRangeOpNumber = 0x1F;      // the comparison's number
constexpr uint32_t kRangeOpNegated = 0x20;
constexpr uint32_t kRangeOpLowerIncl = 0x40;
constexpr uint32_t kRangeOpUpperIncl = 0x80;
// Bits of the words given to kvrangeDefine only.
constexpr uint32_t kRangeWordReseek = 0x100;   // first word: next and previous seek from the last key
constexpr uint32_t kRangeWordOpen = 0x200;     // opens a group of adjacent segments
constexpr uint32_t kRangeWordClose = 0x400;    // closes it
constexpr uint32_t kRangeWordBits = 0x7EF;     // every bit a word may carry

// The operator an item whose first segment is descending is stored with
// (and written back into the caller's word): less and greater, the two
// half-open betweens, greater-or-equal and less-or-equal exchanged; any
// other word as it is.
uint32_t kvrangemirror(uint32_t op);

// ---- the range block -------------------------------------------------------

struct IndexRange {
    uint32_t size;                 // bytes of the whole block
    uint32_t items;                // comparison items (a group counts once)
    uint32_t negated;              // items whose operator has 0x20
    uint32_t key_length;           // the index's key length
    uint32_t flags;                // kRangeFlag*
    int32_t position_limit;        // last item index that fixes the key order from the front
    int32_t partition_bounds[4];   // of L1', U1', L2', U2'; the first is -2 until computed
};
// The partition bounds are the partition numbers of the four bound copies:
// [0, 1] the interval of the first sub-range, [2, 3] that of the second
// (with negated items; else the numbers of zero bytes). They are computed
// only on a partitioned index whose key holds the partition key elsewhere
// than at its start (class 64) when the range covers all of it; a lower
// bound without a number is -1, an upper one 0x7FFFFFFF. While they are
// set, the searches of a range step run in the index-range mode of the
// merged search across members, which walks only those intervals.
static_assert(sizeof(IndexRange) == 40, "the range head is ten words");

constexpr uint32_t kRangeFlagPositioned = 0x01;   // a read inside the range succeeded
constexpr uint32_t kRangeFlagAllLower = 0x04;     // every word had 0x40
constexpr uint32_t kRangeFlagAllUpper = 0x08;     // every word had 0x80
constexpr uint32_t kRangeFlagPartitioned = 0x10;  // the index belongs to a partitioned file
constexpr uint32_t kRangeFlagReseek = 0x20;       // the caller's 0x100
constexpr uint32_t kRangeFlagRecordFailed = 0x40; // the last read failed in the record layer (598)
constexpr uint32_t kRangeFlagForward = 0x80;      // last direction on a partitioned file
constexpr uint32_t kRangeFlagBackward = 0x100;
constexpr uint32_t kRangeFlagExact = 0x200;       // one exact key of a unique index
// The last next (or previous) ran out of the range. Stepping from the
// index's current position, the step back reads the record the range stands
// on again, whether the index goes on behind the range or ends there (its
// current key went on past the range, or stayed on the last key). Seeking
// from the last key returned (0x100), it reads the record before that one.
constexpr uint32_t kRangeFlagRanOutForward = 0x400;
constexpr uint32_t kRangeFlagRanOutBackward = 0x800;
constexpr uint32_t kRangeFlagRanOut = kRangeFlagRanOutForward | kRangeFlagRanOutBackward;

constexpr int32_t kRangeBoundsUnset = -2;

// The key images after the three per-item arrays, in this order.
enum RangeImage : uint32_t {
    kRangeCandidate = 0,   // the key the last search found
    kRangeAccepted,        // the key of the record last returned
    kRangeL1,              // lower and upper bound of the first sub-range
    kRangeU1,
    kRangeL2,              // lower and upper bound of the second sub-range
    kRangeU2,
    kRangeL1Copy,          // copies of the four bounds, for the partition bounds only
    kRangeU1Copy,
    kRangeL2Copy,
    kRangeU2Copy,
    kRangeImages
};

constexpr uint32_t kvrangeblocksize(uint32_t items, uint32_t key_length)
{
    return items * 12 + (key_length + 4) * 10;
}
inline uint32_t* kvrangeops(IndexRange* r) { return reinterpret_cast<uint32_t*>(r + 1); }
inline uint32_t* kvrangelens(IndexRange* r) { return kvrangeops(r) + r->items; }
inline uint32_t* kvrangestates(IndexRange* r) { return kvrangeops(r) + 2 * r->items; }
inline uint8_t* kvrangeimage(IndexRange* r, RangeImage which)
{
    return reinterpret_cast<uint8_t*>(kvrangeops(r) + 3 * r->items) + which * r->key_length;
}

// ---- defining and freeing ----------------------------------------------------

// Defines the range of index keyno over its first `segments` key segments:
// lower holds the segments' values one after another (their key-segment
// lengths), upper the upper values (read for the between and negated
// operators; may be null otherwise), ops one word per segment. Unless bit 0
// of the user profile is set the values are turned into key form. Replaces
// the index's range. An item whose first segment is descending gets its
// operator mirrored, and the mirrored value is written back into the
// caller's word of that segment (the whole word: no group bits remain); a
// word whose operator has no mirror stays as it is. 0x100 is cleared in the
// first word.
// Codes: 1032 a malformed definition, with its detail in sysiocod: 1 no
// segments or no lower values, 2 a word with 0x200 and 0x400, 3 0x200
// inside an open group, 4 a group word with another operator, 5 a group
// segment whose descending bit differs from the group's first, 6 0x400
// outside a group, 7 an operator number of 0 or above 11 or a between or
// negated operator without upper values, 8 a group still open after the
// last word, 9 bits outside 0x7EF; 446 an operator value outside the
// eleven; 608 more words than the index has segments; 48 a data file; 614
// the index's key map names no data file; 10 no memory; the lookup code,
// a key-form error. The old range stays in force on every failure.
int16_t kvrangeDefine(int16_t keyno, int32_t segments, const void* lower, const void* upper, uint32_t* ops);

// Drops the index's range (a partitioned file's member search caches are
// emptied when it had one: that failure is returned). 0 or the lookup
// code.
int16_t kvrangeFree(int16_t keyno);
// (kvrangeFreeFile, the same on the close of an index with the member reset
// only when asked, is declared in isam/isam.h for the file layer.)

// ---- reading inside the range --------------------------------------------------

// Range steps: mode 17 first, 18 last, 1 next, 2 previous. With 0x20 added
// no record is read: buffer is an OffsetPair that receives the found
// record's position (cleared first). length selects the variable-length
// read (room in, record length out) as in isam/reads.h.
constexpr int32_t kRangeFirst = 17;
constexpr int32_t kRangeLast = 18;
constexpr int32_t kRangeNext = 1;
constexpr int32_t kRangePrev = 2;
constexpr int32_t kRangePositionOnly = 0x20;

// Codes: 762 the index has no range, 764 next or previous before a read
// inside the range succeeded, 101 no further record in the range (a first
// or last read that finds none leaves the range unpositioned; after a next
// or previous that ran out, the step back reads the last record again,
// but for a range of one exact key), 160 an index
// entry whose record no longer carries its key, 598 the record layer failed
// (the next step seeks again), the search's and the read's errors; the
// lookup code, 48 a data file. Records the data file's filter rejects are
// passed over (the length word put back before each further try).
int16_t kvrangestep(int16_t keyno, int32_t mode, void* buffer, uint32_t* length);

int16_t kvrangeFirst(int16_t keyno, void* buffer);
int16_t kvrangeLast(int16_t keyno, void* buffer);
int16_t kvrangeNext(int16_t keyno, void* buffer);
int16_t kvrangePrev(int16_t keyno, void* buffer);
// The same for variable-length records: 633 for a null length word.
int16_t kvrangeFirstVar(int16_t keyno, void* buffer, uint32_t* length);
int16_t kvrangeLastVar(int16_t keyno, void* buffer, uint32_t* length);
int16_t kvrangeNextVar(int16_t keyno, void* buffer, uint32_t* length);
int16_t kvrangePrevVar(int16_t keyno, void* buffer, uint32_t* length);

// ---- estimates ---------------------------------------------------------------------

// The estimated number of index entries between key1 and key2 (null: an
// open end): its low word, the high word in the high-word cell. Unless bit
// 0 of the user profile is set both keys are turned into key form in the
// caller's buffers (a failure gives 0). A partitioned index sums its
// members (member_sum passed on); `unused` is not read; *flag (when given)
// is set to 1. isamerr_cod takes uerr_cod; 0 with isamerr_cod set for a
// file number that names no open file.
uint32_t kvEstimateKeyCount(int16_t keyno, int32_t member_sum, void* key1, void* key2, void* unused,
                            uint32_t* flag);

// The member search cache of an index (FCB::pt_range), also stored into
// *out when out is given; null for a file number that names no open file.
void* kvrangesearchcache(int16_t filno, void** out);
