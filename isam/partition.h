// Partitioned files: a host data file whose records live in member file
// sets, one per partition number.
//
// The host's FCB carries the member table (ptmbr, ptcur rows in use,
// pt_capacity rows allocated, pt_base the member number of slot 0), the
// cached first and last active member (-1: recompute by a scan of states
// 1 and 2), the member a search across members last found its key in, the
// rule holder (null for the rule "NONE"), the position shift (low bits of a
// position's high word that stay with the member), the partition key
// number and the host's generation. A member's FCB carries the link to its
// host (pt_host), its own partition number and generation, and the
// opened-as-member bit in pt_flags.
//
// The member list is the resource "QZ!PART" (type 0, number 9) and the
// rule the resource "QZ!PRUL" (type 0, number 10); see isam/part_list.cpp
// for their forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/header.h"

struct IFIL;
struct IIDX;
struct ISEG;
struct XCREblk;
struct IfilParams;

// ---- the member table -------------------------------------------------------

// State of one slot of the member table; the list saves states 2, 5 and 17
// as 1, 18 as 0, 19 as 3 and 20 as 4, any other value unchanged.
enum PartitionMemberState : uint32_t {
    kMemberFree = 0,           // no member; created on first use
    kMemberClosed = 1,         // exists and may be opened
    kMemberOpen = 2,           // open; the row's file number is valid
    kMemberArchived = 3,       // files kept, withdrawn (721)
    kMemberPurged = 4,         // files deleted (720)
    kMemberRebuild = 5,        // being rebuilt on its own
    kMemberAttaching = 17,     // attaching or reactivating
    kMemberFreeing = 18,       // being freed for reuse
    kMemberArchiving = 19,
    kMemberPurging = 20,
};

// One slot of a host's member table; slot i stands for member number
// pt_base + i. Rows made by growing the table are zero.
struct PartitionMember {
    int32_t filno;                 // data file number while open (state 2); -6 purged, -7 archived
    PartitionMemberState state;
    uint32_t generation;           // the generation the member's header must carry
    char* name;                    // the member's data file name (kvAlloc, owned by the row)
};

// pt_flags bit of a member's data FCB: opened through its host's table.
constexpr uint32_t kPtOpenedAsMember = 0x2;
// pt_keymaps of a host's data FCB once its indexes' partition key maps exist.
constexpr uint32_t kPtKeyMapsBuilt = 1;

// The search cache of a member index (FCB::pt_range), the key of the
// index's length after it. State 0 empty, 1 a key is cached, 2 a key is
// cached and to be used once more, -1 the member has no further key in the
// direction of the walk.
struct PartitionSearchCache {
    uint32_t update_counter;   // the index's, when the entry was made
    uint32_t pos_high;
    uint32_t pos_low;
    int32_t state;
};

// Header words of partitioned files. A host: the position shift (0..31;
// the partition number takes the bits above), the relative key number of
// the partition index and the current generation. A member: its partition
// number and its generation.
inline uint32_t kvpartshift(const FCB* host) { return xget32(host, xhdroff::kPartBits); }
inline int32_t kvpartkeynum(const FCB* host) { return static_cast<int32_t>(xget32(host, xhdroff::kPartParam)); }
inline uint32_t kvpartgen(const FCB* f) { return xget32(f, xhdroff::kPartMemberParam); }
inline uint32_t kvpartownno(const FCB* member) { return xget32(member, xhdroff::kPartBits); }

// Clears the partition fields of an FCB being opened: no table, base 1,
// first and last active unknown.
void kvpartinitfcb(FCB* f);

// The member of a partition number: the row, or null when the number lies
// outside [pt_base, pt_base + ptcur) or the host has no table.
PartitionMember* kvpartrow(FCB* host, int64_t partition);

// Adds "QZ!PART" (body "INIT") and "QZ!PRUL" (body "NONE"), 32 bytes each,
// to a data file created with the partitioned-host flag: 0, the pending
// uerr_cod when one is set on entry, 454 for a file without a resource
// area, a superfile member or a header without extended-mode bits 0x02,
// 0x08 or 0x40, or the resource write's code.
int16_t kvpartaddres(FCB* fcb, int16_t filno);
// Reads "QZ!PRUL" at open: 0, with a kind-1 rule holder for any text other
// than "NONE", and 0 without a holder when the resource is missing (401,
// 408, 438); another code of the resource read, 83 no memory.
int16_t kvpartgetrule(FCB* fcb, int16_t filno);
// Reads "QZ!PART" at open into the member table: 0; the resource read's
// code, 83 no memory, 725 a list format above 2 on a host not opened
// read-only, 722 a body neither "INIT" nor a well-formed list.
int16_t kvpartgetlist(int16_t filno);
// The member list record of a host: a new kvAlloc block of *length bytes,
// or null with uerr_cod 83.
uint8_t* kvpartmklist(FCB* host, uint32_t* length);
// Writes the member list to "QZ!PART": 0 or the resource update's code
// (83 no memory).
int16_t kvpartputlist(FCB* host, int16_t filno);
// Frees the member table (names, rows; ptcur and pt_capacity 0) and the
// rule holder at close: 0.
int16_t kvpartfreelist(FCB* fcb);

// ---- folding partition numbers into positions --------------------------------

// Unfolds a position's high word: the partition number (through *partition
// when given) is the part above the host's shift, *high keeps the low
// bits. Returns the member's data file number, or negative: -1 on an index
// file or for a number outside the table, -3 for partition 0, the negative
// result of kvpartmbr (without create) for a member that is not open. With
// report, each failure writes "PCRP_ERR: kvunfoldpartno(), file %.128s loc
// %d" to the status log.
int16_t kvunfoldpartno(FCB* fcb, uint32_t* high, uint32_t* partition, int32_t report);
// Folds a partition number into a member's high word: 0, or 717 when the
// shift is above 31 or the two do not fit together.
int16_t kvfoldpartno(FCB* host, uint32_t* high, uint32_t partition);
// The partition number of a folded high word; *high keeps the member bits.
uint32_t kvpartofpos(FCB* host, uint32_t* high);
// The file number in the row of a partition number (-1: the host's current
// member, whose number goes to *current when given), reaching a member not
// open through kvpartmbr without create; negative when there is none. 722
// in uerr_cod and -1 without a member table.
int16_t kvpartmbrfile(FCB* host, uint32_t* current, int32_t partition);

// ---- members ----------------------------------------------------------------

// Opens (or with create creates) the member of a partition number: its
// data file number, or -1 (a negative step code when a creation failed)
// with uerr_cod: 712 below the base, 730 beyond base + 65335, 715 no member
// and no create, 720 purged, 721 archived, 722 an unusable state, 82 no
// memory.
int16_t kvpartmbr(int16_t host, int16_t partition_index, uint32_t partition, int32_t create);
// Opens the member of a row: its data file number or -1 with uerr_cod (731
// another partition key, 927 another generation).
int16_t kvpartmbropen(FCB* host, int16_t host_filno, uint32_t partition, uint32_t state);
// Creates the member of a partition number with a generation and opens
// it: its data file number, or a negative step code with uerr_cod set.
int16_t kvpartmbrcreate(FCB* host, int16_t host_filno, int16_t partition_index, uint32_t partition,
                        uint32_t generation);
// The creation blocks of a member (kvAlloc), or null with uerr_cod; the
// IFIL's names become the member's (held in names, 255 bytes each).
XCREblk* kvpartmbrxcre(char** names, IFIL* ifil, uint32_t partition, uint32_t* generation, int32_t with_data,
                       int16_t host_filno, int16_t partition_index, int32_t first_index, FCB* host,
                       uint32_t* out1, uint32_t* out2, uint32_t* out3, int32_t* count);
// The member's file name for base and a partition number: 0, or 418 when
// it does not fit in 255 bytes with its NUL.
int16_t kvpartmbrname(FCB* host, const char* base, int32_t unused, uint32_t partition, char* out);
// The member's data file name for the base of the host's definition: the
// directory of the host's open file goes in front of a base without one.
// 0 or 418.
int16_t kvpartmbrdataname(FCB* host, const char* base, uint32_t partition, char* out);
// The calendar date of a day number of the rule "NONE" (day 0 is 1970-01-01).
void kvpartdaydate(uint32_t partition, int32_t* year, int32_t* month, int32_t* day);
// Copies a host file's resources to the corresponding member file: 0 or
// the error.
int16_t kvpartcopyres(int16_t host_keyno, int16_t keyno);
// Closes every member opened through the host's table: 0.
int16_t kvpartclsmbrs(FCB* host);
// Recomputes the first and last active member.
void kvpartactrange(FCB* host);
// The next (prev: previous) active member after *partition: its data file
// number (its number in *partition), -2 past the end, -1 on error.
int16_t kvpartnextact(FCB* host, int16_t host_filno, uint32_t* partition, int32_t open_only);
int16_t kvpartprevact(FCB* host, int16_t host_filno, uint32_t* partition);
// Deletes every active member of a host whose file set is deleted: 0 or
// the first error.
int16_t kvpartdelmbrs(FCB* host_fcb, int16_t host);
// Renames every active member after the host (p gives the host under its
// new names): 0 for a file that is not a host, else the first error.
int16_t kvpartrenmbrs(IfilParams* p);
// Applies a file setting to the corresponding file of every active member:
// 0 or the first error.
int16_t kvpartsetinfo(FCB* fcb, int16_t filno, uint32_t value, uint16_t mode);
// Repeats an add or a fill of indexes on every active member.
int16_t kvpartaddidx(FCB* host, int16_t datno, int16_t first, IfilParams* p, int32_t mode, int32_t before);
// Gives member data file `member` (partition `number`, open as a member)
// the host's indexes past its own last relative key: those added to the
// host while the member was archived. 0, 615 when the host's definition
// lacks them, or the index add's code; *had is the member's relative key
// count before.
int16_t kvpartmbrcatchup(FCB* host, int16_t datno, uint32_t number, int16_t member, int32_t* had);
// Drops the index files of open member data file `member` (partition
// `number`) from relative key `before` on, last first; a drop that fails
// is logged. The error words are kept.
void kvpartmbrdropnew(int16_t member, uint32_t number, int32_t before);
// Drops the index of the same relative key (relkey, the one the dropped
// host index had) in every active member: 0 or the first error. When the
// host's last global unique index goes, the host loses its flag first.
int16_t kvpartdropidx(FCB* host, FCB* index, int16_t datno, int16_t keyno, int32_t relkey);
// Takes the indexes of list slots from `before` on out of every open
// member again after a failed creating add; each failure is logged.
void kvpartaddidxundo(FCB* host, int16_t datno, int32_t before);

// ---- current record exchange ------------------------------------------------

// The host takes over the member's current record state: 0.
int16_t kvpartsetcur(int16_t host, int16_t member);
// The member takes over the host's current record state: 0.
int16_t kvpartputcur(int16_t host, int16_t member);

// ---- search and navigation across members -----------------------------------

// The key search of a host index (the index layer's searches hand a host
// index over): op one of kKeyOpEql .. kKeyOpLst (files/keynav.h), mode 0
// ascending or 1 descending, 16 added without a target (first and last
// key). The record position of the found key with the member's partition
// number folded into the high word (in the cell); 0 and 0 when nothing
// qualifies or on an error in uerr_cod: 614 the index's key map names no
// data file, 454 an equal search on an index that neither holds the
// partition key nor is a global unique index, 717 the position cannot
// carry the partition number, a member's open or search code. The found
// key goes to key_out (not for the equal search) and becomes the host
// index's current key; the host's search member names its member.
uint32_t kvpartkeysrch(int32_t op, FCB* host_index, int16_t keyno, const void* target, void* key_out, uint32_t mode);
// The ISAM step from the host's current record, mode 1 next or 2 previous,
// through host index filno in key order or the host data file in physical
// order (next only, else 48): the ISAM code, 0 with the record read and
// current in host and member, 101 past the last, 100 without a current
// record, 724 its position names no member, 614 a bad key map entry.
uint16_t kvpartnextmbr(FCB* host, int32_t mode, int16_t filno, void* buffer, uint32_t* length);
// The first (mode 1) or last (2) record of the host through index filno,
// or the first in physical order through the host data file (the last:
// 48): the ISAM code as kvpartnextmbr, 101 when the members hold none.
uint16_t kvpartreadend(FCB* host, int32_t mode, int16_t filno, void* buffer, uint32_t* length);
// The key at a fraction of host index keyno: fraction / (scale / percent²)
// whole percent (FRCKEY passes per-mille, 100000, 100). Returns the
// member index's own position of the key (no partition number folded in;
// high word in the cell) with the key in key_out; 0 with an all-zero key
// without members, 0 with uerr_cod 10 when memory is short or a member's
// code, 614 a bad key map entry.
uint32_t kvpartfrckey(FCB* host_index, int16_t keyno, void* key_out, int32_t fraction, int32_t scale,
                      int32_t percent);

// ---- partition numbers ------------------------------------------------------

// Rule holder (24 bytes), owned by the host's FCB (pt_rule).
struct PartitionRule {
    uint32_t kind;                 // kRule*
    void* rule;                    // the text, callback block or tree
    uint8_t* layout;               // the partition key layout with its field names, or null
};
constexpr uint32_t kRuleText = 1;        // not compiled yet (text from strdup)
constexpr uint32_t kRuleCallback = 3;
constexpr uint32_t kRuleTree = 4;

// Builds the partition key layout of the host and compiles the rule
// against it: 0 or 597. With a holder the result goes into it; without one
// (a syntax check) it is released again.
int16_t PartitionKeyLayout(FCB* host, int16_t host_filno, const char* rule, PartitionRule* holder);
// Releases a rule holder and clears the cell; an empty cell is left alone.
void kvpartfreerule(PartitionRule** cell);
// The partition number of a partition-index key: the number (clamped at
// 2147483647), or -1 with uerr_cod set (747 an unusable holder).
int32_t kvpartkeyno(int16_t host, int16_t partition_index, const void* key);
// The "NONE" rule: the day number of the key's leading timestamp (1 for
// zero bytes and days up to 1970-01-01, 65536 for all 0xFF), or -1 with
// uerr_cod (731 a key shorter than 8 bytes, 4029 no local date).
int32_t kvpartdaynum(int16_t host, int16_t partition_index, const void* key);
// The member that holds or will hold the record: its data file number, -1
// with uerr_cod set (the partition number through *partition when given).
// 48 an index, 615 no partition index, 33 no record, 596 no key, 712 no
// number, 724 (not from the record) the host not positioned.
int16_t kvpartno(int16_t host, const void* image, uint32_t* partition, uint32_t length, int32_t create,
                 int32_t from_record);
// The partition index's file number of a host, or -1 when its key map
// has none.
int16_t kvpartidxfile(int16_t host);
// The number of partition key segments of a partition index's definition
// (those before the first with segmode bit 0x200), and the position of a
// segment among an index's segments (equal soffset, slength and segmode),
// -1 when it has none.
int32_t kvpartkeysegs(const IIDX* partition_index);
int32_t kvpartsegpos(const IIDX* index, const ISEG& segment);
// The partition classes of the indexes (0, 32 or 64 per index): 0.
int16_t kvpartidxclass(XCREblk* block, const IFIL* ifil, const IFIL* existing, uint32_t* classes,
                       int32_t partition_index);
// The partition key maps of a host's class 64 indexes from index `first`
// on: isamerr_cod (895 no partition key, 896 a segment missing, 614, 10).
int16_t kvpartkeymaps(FCB* host, IFIL* ifil, int16_t datno, int32_t first);
// Assembles the partition key from a key of an index whose key holds it
// (key type bit 0x40) through the index's partition key map: 0, or 897
// (also in isamerr_cod) when the index has no map.
int16_t kvpartkeyget(FCB* index_fcb, const void* key, void* partition_key);
// The leading segments of the index a key must cover to hold the whole
// partition key (the highest mapped segment position + 1), -1 without a map.
int32_t kvpartkeymapsegs(const FCB* index_fcb);

// A zeroed work area of a key's size for the per-record steps of routing
// (a key built from the record, a copy restored to value bytes): on the
// stack for every usual key with its position and a margin, on the heap
// above that, so that a routed add takes no allocation of its own.
class PartKeyScratch {
public:
    PartKeyScratch() = default;
    PartKeyScratch(const PartKeyScratch&) = delete;
    PartKeyScratch& operator=(const PartKeyScratch&) = delete;
    // `bytes` zero bytes, valid until the next call or the scratch's end.
    uint8_t* zeroed(size_t bytes)
    {
        uint8_t* at = local_;
        if (bytes > sizeof local_) {
            heap_.assign(bytes, 0);
            return heap_.data();
        }
        std::memset(at, 0, bytes);
        return at;
    }

private:
    uint8_t local_[1024 + 64];
    std::vector<uint8_t> heap_;
};

// ---- host-level steps of global unique indexes and host serial numbers ------
//
// A host index flagged global unique (extended flag 0x8000000) holds one
// entry per record of every member, its position naming the member: with
// 8-byte positions low = partition + 1, high = generation; else low =
// (partition + 1) + (generation << 24), high = 0. The host data file's flag
// 0x2000000 says it has such indexes, 0x4000000 that it assigns the
// members' serial numbers. Header flag 0x20000 on the host data file and
// on each global unique index: the index header's two 64-bit counts of the
// entries of archived and of purged members are kept.

// The entry position of a member's record (huge: 8-byte positions).
void kvpartentrypos(int32_t huge, uint32_t partition, uint32_t generation, uint32_t* high, uint32_t* low);
// Adds one entry to a host's global unique index: 0, or the index layer's
// code (2 a live member holds the key). An equal key whose entry the index
// layer finds stale (system code -726) is removed and the add repeated,
// except in partition maintenance (the instance's partition_override).
int16_t kvpartaddkey(int16_t keyno, const void* key, uint32_t partition, uint32_t generation, int32_t huge);
// The host-level step before a member add (image given) or delete (null
// image: each global index's current key image is removed): with serial
// set on a host that assigns serial numbers, first the host's next serial
// number into the image and the host's header written. 0 or the first
// error, its index file number in *failed_file (the host's otherwise);
// *done is the index-list slot after the last index changed.
int16_t kvpartguixadd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t partition,
                      uint32_t generation, int32_t serial, uint32_t length, void* image);
// The host-level step before a member rewrite: each global index's current
// key image (old member) makes way for the new image's key (new member);
// nothing changes where the member and the key stay. 0 or the error as
// above; the index that fails keeps its old entry.
int16_t kvpartguixupd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t old_partition,
                      uint32_t old_generation, uint32_t new_partition, uint32_t new_generation, uint32_t length,
                      void* image);
// Takes back the first `done` slots' entries: mode 1 removes the entries
// of the image (or of the current key images when null), mode 0 adds them
// again. 0, or 105 when any step failed (each failure clears uerr_cod and
// the walk goes on).
int16_t kvpartguixundo(FCB* host_fcb, int16_t host, uint32_t done, int32_t mode, uint32_t partition,
                       uint32_t generation, uint32_t length, void* image);

// Fills the host's global unique indexes among the index files first ..
// first + count - 1 (just added to the host and its active members) with
// the keys of each active member's index of the same relative key: 0, or
// the first error (2 two members hold a key), its file in *failed_file.
int16_t kvpartguixfill(FCB* host_fcb, int16_t host, int16_t first, int32_t count, int16_t* failed_file);

// The keys of member data file `member` (partition, generation; open as a
// member) built from its records for each of the host's global unique
// indexes: mode 1 adds those the index lacks (an index added while the
// member was archived holds none of them), counting them into the
// archived count where the index keeps it (the member is being
// reactivated); mode 0 adds them without counting (an attached member);
// mode -1 takes back the entries naming the member. 0, or the first error
// (2 another member holds a key), its index file in *failed_file, with
// every entry this call added taken back again.
int16_t kvpartguixmember(FCB* host_fcb, int16_t host, int16_t member, uint32_t partition, uint32_t generation,
                         int32_t mode, int16_t* failed_file);
// n more entries of archived members in a global unique index that keeps
// the counts (its header marked updated).
void kvpartguixarchived(FCB* index, uint64_t n);

// Stops keeping the archived and purged counts on the host and each of its
// global unique indexes (flags and counts cleared, headers marked updated
// for the close), logging why (location 1 the counts failed to adjust, 2 a
// purged member failed to open, 3 an archived one): 0.
int16_t kvpartidxentoff(FCB* host_fcb, int16_t host, int32_t location);
// Moves a member's entries between the counts of the host's global unique
// indexes when the member changes state: direction > 0 purge (from an
// archived member when previous_state is archived), 0 archive, < 0 the
// reactivation of an archived member. 0 (nothing to do unless the host
// keeps the counts), 615 a member index missing or not global unique, or
// a header write's code; on a failure counting is switched off.
int16_t kvpartidxentadj(FCB* host_fcb, FCB* member_fcb, int16_t host, int16_t member, int32_t direction,
                        int32_t unused, uint32_t previous_state);
// The entry (position low word) just removed from a global unique index
// as stale: when the index keeps the counts, one fewer in its purged count
// (never below 0), since every stale entry is counted as purged: one of a
// purged member whatever its slot became since, or one a member's rebuild
// left under the generation it raised (kvpartguixregen).
void kvpartguixgone(FCB* index, uint32_t entry_low);
// Member `member` of the host moves from generation `from` to `to` while it
// stays active (its rebuild raising it, or a failed rebuild giving the old
// one back): in each global unique index that keeps the counts, the
// member's entries of `from` become stale and join the purged count, and
// its entries of `to` become live and leave it (never below 0); found by a
// walk of the index's own entries, the header written. 0 (nothing to do
// unless the host keeps the counts), or the walk's or header write's code,
// counting then switched off (location 1).
int16_t kvpartguixregen(FCB* host_fcb, int16_t host, uint32_t member, uint32_t from, uint32_t to);

// ---- counts and estimates across members -----------------------------------

// The count services of the file layer ask a host's active members (from
// the lowest, opening closed ones). 64-bit results: the low word, the high
// word in the cell, uerr_cod 0; on failure 0/0 with uerr_cod set (614 an
// index whose key map names no data file, 615 a member without the index,
// else the member's code). Sampling: isam/part_count.h; its settings are
// the instance's partition_words (member sample limit and percent).

// Records of a host data file (ACTRECS of each member, kventries of a
// member of variable-length records), or entries of a host index (kventries
// of each member's index of the same relative key). A global unique index
// whose header keeps the archived and purged entry counts (feature bit
// 0x20000) answers alone: its entry count less both, at least 0.
uint32_t kvpartnument(FCB* host, int16_t filno);
// The sum of the members' recounts of the index (kvupddistinct0 with
// stats_mode); the first member error ends it. host_index is not read.
uint32_t kvpartkeycnt(FCB* host_index, int16_t keyno, int32_t stats_mode);
// The distinct key values of a host index: the members' kvdistinctcount,
// summed exactly or sampled. host_index is not read.
uint32_t kvpartapxkeys(FCB* host_index, int16_t keyno);
// The entries of a host index between key1 and key2 (null: an open end):
// each member asked with RNGENT (operation kRangeOpEntries) or KEYSBETWEEN
// (kRangeOpBetween, kRangeOpEstimate), bounded to the members the keys
// fall into where the key holds the partition key (see
// isam/part_count_range.cpp); exact or sampled. unused is not read.
uint32_t kvpartrngsum(int32_t operation, FCB* host_index, int16_t keyno, const void* key1, const void* key2,
                      int32_t unused);

// ---- administration and rebuild ---------------------------------------------

// PartitionAdminMode: one operation bit (mode & 0x6FF0 must be exactly one
// of them), the identification in mode & 7 and the modifier 0x1000.
enum PartitionAdminMode : int16_t {
    kAdminPurge = 0x10,         // withdraw a member, deleting its files
    kAdminAttach = 0x20,        // attach an existing member file (by name)
    kAdminArchive = 0x40,       // withdraw a member, keeping its files
    kAdminRebase = 0x80,        // move the base member number
    kAdminRefused = 0x100,      // not supported: 454
    kAdminReuse = 0x200,        // free a purged member's number
    kAdminReactivate = 0x400,   // bring an archived member back
    kAdminState = 0x800,        // a member's state, answered in sysiocod
    kAdminModifier = 0x1000,    // refused with 454 by purge, archive, attach, reuse, reactivate
    kAdminRule = 0x2000,        // set (text) or clear (null) the partition rule
    kAdminRebuild = 0x4000,     // rebuild one member
    kAdminByName = 1,           // the text names the member's data file
    kAdminByKey = 2,            // the text is a key value of the partition index
    kAdminByNumber = 4,         // the number argument is the partition number
};
constexpr int16_t kAdminOperationMask = 0x6FF0;
constexpr int16_t kAdminIdentMask = 7;

// Changes a partitioned host's members or rule: 0 or the error, also in
// uerr_cod and the ISAM error pair. 48 an index file, 713 not a host, 446
// an operation or identification that is none of the above, 454 for 0x100
// and for the modifier on purge, archive, attach, reuse and reactivate;
// the operations' codes below. Every completed change is in the member
// list on disk before the call returns.
int16_t kvPartitionAdmin(int16_t datno, const char* text, int32_t number, int16_t mode);
// The member number a text or number identifies (mode & 7): a number, or
// a negative value (a number below 1 is given back) with uerr_cod set: 715
// no row of that name, 615 no partition index, 712 a number below 1, the
// partition number computation's codes.
int32_t kvpartmbrid(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);
// A new member table for base new_base: 0 with the new slot count,
// capacity, host generation and row array (kvAlloc; names shared with the
// old rows) in the outs; first and last active become -1. Nothing
// allocated and 0 with the outs untouched when the base stays. 718 a
// dropped slot still in use (the first and last dropped slots holding a
// name through dropped when not null), 712 a base below 1, 930 a
// generation that cannot be raised on a host with 4-byte positions, 730
// a table beyond the last member number, 83 no memory.
int16_t kvpartrebase(FCB* host, int32_t* slots, int32_t* capacity, uint32_t* generation,
                     PartitionMember** rows, int32_t new_base, int32_t* dropped);
// Purge (kAdminPurge in op) or archive (kAdminArchive) a member: 0, 712,
// 730, 715 no member or already archived, 718 a state that forbids it (an
// open member not opened as a member), the list write's, the member open's
// and the deletion's codes. A failure leaves the row, the list on disk and
// the member's files as they were.
int16_t kvpartretire(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode, int16_t op);
// Attach a member file by name (the number argument gives the partition
// when the name is not in the table): 0, 446 not by name, 718 a name
// already in the table or a slot in use, 712, 730, 734 no extended
// header, 714 not a member file, 737 another partition number, 927 another
// generation than the row's, 153 a name of more than 255 bytes, 10 no
// memory, the open's and the list write's codes.
int16_t kvpartattach(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);
// Free a purged member's number: 0 (the row in state 0 with a raised
// generation), 715 state 0, 718 not purged, 930 generation 255 on a host
// with 4-byte positions, the list write's code.
int16_t kvpartreuse(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);
// Reactivate an archived member: 0 (state 1), 715 state 0 or 4, 718 not
// archived, the member open's and the list write's codes (state 3 kept).
int16_t kvpartreactivate(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);
// Rebuild one member through kvpartrebuild in single-member mode: 0 or
// the member's rebuild error, 715 state 0, 718 a state other than 1 and 5.
// The member is in state 1 afterwards, except one already in state 5
// whose rebuild failed.
int16_t kvpartrblmbr(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);
// Set the rule (text) or go back to the day rule (null): 0, the partition
// index's lookup code, 82 or 10 no memory, 747 a rule that does not
// compile (its compile error in sysiocod), the resource update's code. A
// failure keeps the old rule in memory and on disk.
int16_t kvpartsetrule(FCB* host, const char* text, int16_t datno);
// The state of a member in sysiocod: 0, 712 below the base, 730 beyond
// the table, the identification's codes.
int16_t kvpartstate(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode);

// Rebuilds a partitioned host (p: its IFIL, whose tfilno carries the
// rebuild options, and creation blocks) through the rebuild driver: the
// host and every member, only the members that fail a clean open (-105,
// -206), or in single-member mode only the member in state 5. 0; 454
// options -204 and -305; 12 a host that cannot be opened and 931 one that
// is not clean for a bad-only run; 928 a member failed; 930 a generation
// that cannot be raised; 615 no partition index; in single-member mode
// the member's error; another failed step's code.
int16_t kvpartrebuild(IfilParams* p);
