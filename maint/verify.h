// Verification of index trees and data files, and the report channel both
// verifiers write through.
//
// The caller's records below are laid out at their C offsets (the static
// asserts hold them there): callers written against the original records
// pass them unchanged. Callbacks are installed in the instance for the time
// of one run and cleared (the state before the run put back) at its end.
//
// The report channel: every message is formatted into a 1024-byte buffer
// (longer text is cut at 1023 characters). Without an output callback the
// text goes to the console stream unchanged; with one, the newline
// characters are removed from it unless the instance's keep-newlines flag
// (0x10 of verify_flags) is set. 64-bit positions and counts are printed as
// "%I64x" / "%I64d" print them, through PRIx64 / PRId64.
//
// A run's counters live in a run context (VerifyIndexRun) that the run
// keeps on its own stack and names in the instance; a verification started
// from a callback, or in another instance, has its own and cannot disturb
// a running one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/instance.h"

struct FCB;

// Problems were found (shares its number with the AWS library's wrong
// secret; the two never meet).
constexpr uint16_t VERIFY_PROBLEMS_ERR = 601;
constexpr uint16_t VERIFY_STOPPED_ERR = 910;       // a callback asked to stop
constexpr uint16_t VERIFY_VERSION_ERR = 909;       // options version other than 1
constexpr uint16_t VERIFY_OPTIONS_ERR = 116;       // option bits empty or outside 1..15
constexpr uint16_t VERIFY_NULL_BLOCK_ERR = 540;    // no options, counters or parameter block
constexpr uint16_t VERIFY_DELSTK_LINK_ERR = 25;    // a listed deleted node with a live predecessor link
constexpr uint16_t VERIFY_DELSTK_LOOP_ERR = 511;   // the deleted-node list loops
constexpr uint16_t VERIFY_FILE_SIZE_ERR = 1016;    // the file's physical size cannot be read
constexpr int16_t VERIFY_ZERO_NODE = -1;           // a zero child position in the link check
constexpr int16_t VERIFY_EMPTY_UPPER = -3;         // a non-leaf node without keys

// Option bits of IndexVerifyOptions.
constexpr uint32_t kVerifyDeleteStack = 0x1;
constexpr uint32_t kVerifyLinks = 0x2;
constexpr uint32_t kVerifyLeaves = 0x4;
constexpr uint32_t kVerifyKeys = 0x8;              // implies kVerifyLeaves
constexpr uint32_t kVerifyOptionMask = 0xF;

// Flag bits (IndexVerifyOptions.flags, EngineInstanceState.verify_flags).
constexpr uint32_t kVerifyKeepNewlines = 0x10;     // also: progress after a phase's message
constexpr uint32_t kVerifyIndexRunFlag = 0x8;      // set by every index verification

constexpr int kVerifyLevels = 15;                  // tree levels counted and followed
constexpr size_t kVerifyMessageBytes = 1024;

// Progress phases (percent 0 at a start, 100 at a done).
enum VerifyPhase : uint8_t {
    kPhaseDeleteStack = 1,        // every 1000 nodes
    kPhaseLinks = 2,              // every 1000 steps
    kPhaseLeaves = 4,             // every 1000 positions
    kPhaseDeleteStackStart = 17,
    kPhaseLinksStart = 18,
    kPhaseLeavesStart = 20,
    kPhaseDeleteStackDone = 33,
    kPhaseLinksDone = 34,
    kPhaseLeavesDone = 36,
    kPhaseDataStart = 255,        // data file scan (file verification)
    kPhaseDataStep = 254,         // every 100 records, and at the end
    kPhaseDataDone = 253,
    kPhaseIndexStart = 252,       // index scan: start of an index
    kPhaseIndexStep = 251,        // every 100 keys, and at the end of the index
    kPhaseIndexDone = 250,
};

struct VerifyErrorInfo;

// The callbacks. The output callback's result is passed back by
// kvVerifyPrint and otherwise ignored; a non-zero progress result stops the
// run with 910; the error callback's answer: 0 go on, non-zero stop, 910
// stop and make this error the result (file verification).
using VerifyOutputFn = int (*)(const char* text);
using VerifyProgressFn = int (*)(uint8_t phase, uint8_t percent);
using VerifyErrorFn = int (*)(VerifyErrorInfo* info, const char* text);

// The options of one index verification.
struct IndexVerifyOptions {
    uint32_t version;             // must be 1
    uint32_t options;             // kVerify* bits: at least one, no other
    int32_t levels;               // per-level counts wanted back (negative: 0; at most 15)
    uint8_t flags;                // kVerifyKeepNewlines
    VerifyOutputFn output;        // null: the console stream
    VerifyProgressFn progress;    // null: no progress reports
};
static_assert(offsetof(IndexVerifyOptions, version) == 0);
static_assert(offsetof(IndexVerifyOptions, options) == 4);
static_assert(offsetof(IndexVerifyOptions, levels) == 8);
static_assert(offsetof(IndexVerifyOptions, flags) == 12);
static_assert(offsetof(IndexVerifyOptions, output) == 16);
static_assert(offsetof(IndexVerifyOptions, progress) == 24);
static_assert(sizeof(IndexVerifyOptions) == 32);

// The counts handed back: the problem counters, then one node count per
// tree level from the root down, as many as asked (at most 15), only the
// leading levels whose count is not 0 (the rest are left 0).
struct IndexVerifyCounters {
    uint32_t empty_nodes;
    uint32_t bad_nodes;
    uint32_t unused_nodes;
    uint32_t resource_pages;
    uint32_t misaligned_nodes;
    uint32_t bad_links;
    uint32_t level_nodes[kVerifyLevels];
};
static_assert(offsetof(IndexVerifyCounters, empty_nodes) == 0);
static_assert(offsetof(IndexVerifyCounters, bad_links) == 20);
static_assert(offsetof(IndexVerifyCounters, level_nodes) == 24);
static_assert(sizeof(IndexVerifyCounters) == 84);

// File verification's parameter block.
struct VerifyFileParams {
    uint32_t reserved1;           // not read
    uint32_t options;             // 0x1 open for writing and check the end; 0x2 data scan;
                                  // 0x4 data scan with keys; 0x8 index scan; 0x10 index scan
                                  // with records
    uint32_t reserved2;           // not read
    uint32_t chkkey;              // 0 every index; 1..128 the index list's slot chkkey - 1
    const char* file_name;
    const char* password;         // accepted, not read
    VerifyOutputFn output;
    VerifyProgressFn progress;
    VerifyErrorFn error;
};
static_assert(offsetof(VerifyFileParams, options) == 4);
static_assert(offsetof(VerifyFileParams, chkkey) == 12);
static_assert(offsetof(VerifyFileParams, file_name) == 16);
static_assert(offsetof(VerifyFileParams, password) == 24);
static_assert(offsetof(VerifyFileParams, output) == 32);
static_assert(offsetof(VerifyFileParams, progress) == 40);
static_assert(offsetof(VerifyFileParams, error) == 48);
static_assert(sizeof(VerifyFileParams) == 56);

// What the error callback receives with each problem of a file verification.
struct VerifyErrorInfo {
    uint32_t kind;                // 1
    uint32_t code;
    uint32_t system_code;
};
static_assert(offsetof(VerifyErrorInfo, code) == 4);
static_assert(offsetof(VerifyErrorInfo, system_code) == 8);
static_assert(sizeof(VerifyErrorInfo) == 12);

// The counters of one index verification: zeroed in phases and handed to
// the caller's counters block at the end.
struct VerifyIndexRun {
    uint32_t level_nodes[kVerifyLevels];
    uint32_t empty_nodes;
    uint32_t bad_nodes;
    uint32_t unused_nodes;
    uint32_t resource_pages;
    uint32_t misaligned_nodes;
    uint32_t bad_links;
    uint64_t unreachable_keys;    // keys of leaves whose keys proved unreachable
    // capacity violations met by the link check: not bad nodes (the leaf
    // scan counts those), but the verdict is 601 all the same
    uint32_t link_capacity_problems;
    // link check: the running count of nodes and children for progress, its
    // total, the nodes entered and their bound (twice the file's node
    // capacity), whether the bound was reported, and the positions of the
    // current descent from the root (to see a child cycle)
    uint64_t link_steps;
    uint64_t link_total;
    uint64_t link_visits;
    uint64_t link_visit_limit;
    bool link_bound_reported;
    bool leaf_seen;               // the leftmost leaf (no predecessor) has been checked
    uint64_t path[kVerifyLevels];
};

// ---- index verification ----------------------------------------------------

// Verifies one index: installs the options' callbacks in the instance,
// checks both blocks, zeroes the counters block (the six counters and the
// level counts asked for, 0..15), runs kvVerifyIndexTree and clears the
// callbacks. 0 sound (or no tree at all: root 0); 601 problems found (bad
// nodes, misaligned nodes, bad links, a key count that differs from the
// header's, a capacity violation met by the link check); 540 a null options
// or counters block; 909 version not 1; 116 bad option bits (0, or any
// outside 1..15; 64 is not offered); 25, 511 the deleted-node list; 1016
// the file size unavailable; 454 a leaf scan of a memory index; 910 a
// progress callback stopped the run; -1 a zero child, -3 an empty non-leaf
// node; the FCB lookup's, node reads' and searches' codes. Also in uerr_cod.
int16_t kvVerifyIndex(uint16_t keyno, IndexVerifyOptions* options, IndexVerifyCounters* counters);

// The verifier itself (callbacks already installed): the same results.
struct VerifyIndexArgs {
    IndexVerifyOptions* options;
    IndexVerifyCounters* counters;
};
int16_t kvVerifyIndexTree(uint16_t keyno, VerifyIndexArgs* args);

// The option check: 0, 909 or 116; a negative level count becomes 0 and
// option 8 adds 4.
int16_t kvVerifyOptionsCheck(IndexVerifyOptions* options);

// The steps (the run context named in the instance).
// Walks the deleted-node list of the index's file: 0, 25, 511, 1016, 910,
// or a node read's code.
int16_t kvVerifyDeleteStack(FCB* fcb);
// Checks the node at `pos` and, below it, its subtree; `left` is its left
// neighbour (0 for the first child), `right` the node its parent expects
// to its right (0 at the right edge of the tree), `element` and `count` its
// place among its parent's children. 0, -1, -3, 910 or a read's code.
int16_t kvVerifyLinks(FCB* fcb, uint64_t pos, uint64_t left, uint64_t right, int32_t level, int32_t element,
                      int32_t count);
// The physical scan of the file holding the index's nodes: 0 with the keys
// of the live leaves in *entries; 454 a memory index, 910, or a read's code.
int16_t kvVerifyLeaves(FCB* fcb, bool check_keys, uint64_t* entries);

// Helpers of the steps.
// The nodes the index's file can hold: its physical size (all segments; the
// superfile host's for a member) over the node size, or a memory file's
// node count. 0, or 1016 when the size cannot be read; the size in bytes
// goes to `bytes` when not null (a memory file's node count x node size).
int16_t kvVerifyNodeCapacity(FCB* fcb, uint64_t* nodes, uint64_t* bytes);
// Starts a phase: its message and progress report in the order the
// keep-newlines flag asks (the report first without it): 0 or 910.
int16_t kvVerifyPhaseStart(uint8_t phase, const char* message);
// Ends every problem report: "\n<location>...".
void kvVerifyLocation(int location);

// ---- report channel ---------------------------------------------------------

// Formats and sends one message: the output callback's result; 0 when
// printed to the console stream; 82 when the message buffer cannot be had.
int kvVerifyPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports progress: percent = done * 100 / total (total 0 counts as 1), at
// most 100. 0, or 910 (also in uerr_cod) when the callback answers non-zero.
int16_t kvVerifyProgress(uint8_t phase, uint64_t done, int64_t total);
// Prints "[", "%02x(%c) " of each key byte ("." for a byte outside
// 0x20..0x7E) over the key length (less 4 for a duplicates index), "]", as
// one message; a null key prints "[??]".
void kvVerifyDumpKey(const uint8_t* key, FCB* fcb);
// Reports one problem of a file verification through the error callback
// (built with the file verifier): the callback's answer, or 0.
int kvVerifyError(VerifyFileParams* params, VerifyErrorInfo* info, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The run context of the index verification running in the current
// instance (null when none).
inline VerifyIndexRun& kvVerifyRun()
{
    return *kvCur().verify_run;
}

// ---- file verification ------------------------------------------------------

// Verifies a data file and its indexes, opened by name from the definition
// stored in the data file (any free file numbers; shared read-only unless
// option 0x1 asks for writing, the password accepted and not read) and
// closed again. Option bits: 0x1 open for writing and check the file's end;
// 0x2 scan the data file; 0x4 also look up every record's keys; 0x8 scan
// every index; 0x10 also read every key's record. chkkey 0 checks every
// index, 1..128 only the index list's slot chkkey - 1.
// 0 when nothing was found, else the first problem's code: 22 chkkey above
// 128; 46 chkkey names a slot without an index; 82 no memory for a record
// buffer or the key buffers; 101 a record's key is not in its index; 160 a
// key points at another record, or a record forms another key (or none);
// 601 a header's record or key count differs from what was found, or the
// keys of an index repeat (a cycle); 1133 a byte other than 0xFF past the
// logical end; 1134 the physical end is not the file's last byte; 1136 the
// logical end lies past the physical end; 1138 the
// stored definition's record length differs from the header's (the records
// are then checked by the header's); 550 a file's header says a mirror is
// attached and none is (the open for writing refuses the set); read,
// search and key-forming codes as they come; the open's isamerr_cod when
// the set cannot be opened; 540 no parameter block. A callback's stop ends
// the run: 910 from the progress callback; from the error callback the
// first problem's code, or with an answer of 910 that problem's own. The
// result is left in uerr_cod, the operating-system code kept with it in
// sysiocod.
int16_t kvVerifyFile(VerifyFileParams* params);

// The scans of an open data file (options and chkkey as above; the report
// channel is the instance's). The first problem's code (also in uerr_cod,
// its system code in sysiocod), 910 when the progress callback stopped the
// scan, 82 when the record buffer cannot be had, or the lookup's code of
// the data file.
int16_t kvVerifyDataScan(VerifyFileParams* params, int16_t datno);
int16_t kvVerifyIndexScan(VerifyFileParams* params, int16_t datno);

// The end check: every byte past the logical end up to and including the
// physical end holds 0xFF, and (unless the physical end is all ones) the
// physical end + 1 is the file's size; for a superfile member, the ends
// and the tail of its host. 0, 1133, 1134, or the read's code.
int16_t kvVerifyEofFill(FCB* data, uint64_t file_size);
