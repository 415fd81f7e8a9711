// The run state of a rebuild or a compaction of an ISAM file set, and the
// steps both make over it: the index files re-created, the reject file, the
// key passes, the report and purge of the rejected records, and the end of
// the reject file. A compaction differs only in the fields marked below.
//
// Invariants:
// - the data file takes `first`, index i takes first + 1 + i;
// - a slot's state is 2 once the file it names was created by this run; a
//   failing step deletes such a file and puts the old one back under its
//   name (the state 1 again), or logs both names when it cannot;
// - the reject file is flushed and closed without error before the purge
//   deletes anything: it then holds the only copy of the purged records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct IfilParams;
struct IFIL;
struct FCB;

// One IIDX of the run.
struct RebuildIndexSlot {
    bool starts_file = false;   // the first IIDX, or one with an aidxnam
    int32_t members = 0;        // further members that follow it in its file
    int32_t state = 0;          // 0 member, 1 file to process, 2 file created by this run
    char name[256] = {};        // the index file's name, its mirror part cut off
    char mirror[256] = {};      // the mirror part, empty when none
};

constexpr int32_t kRebuildMaxIndexes = 128;
constexpr uint32_t kRebuildNameBytes = 256;

struct RebuildRun {
    IfilParams* p = nullptr;
    IFIL* ifil = nullptr;

    // the caller's values, put back by rblrunrestore
    int16_t caller_dfilmod = 0;
    int16_t caller_ifilmod = 0;
    int16_t caller_dfilno = 0;
    int16_t caller_tfilno = 0;

    int16_t first = -1;          // the data file's number; index i is first + 1 + i
    int32_t indexes = 0;         // dnumidx

    // options
    uint16_t purge = 0;          // kRebuildPurge, kRebuildFreeBad
    bool update = false;         // updateIFIL
    bool badpart = false;        // badpartIFIL
    bool noscan = false;         // noscanIFIL

    // names
    char data_name[256] = {};    // the data file's name, its mirror part cut off
    char data_mirror[256] = {};  // empty when none
    char data_ext[9] = {};
    char index_ext[9] = {};
    std::vector<RebuildIndexSlot> slots;   // one per IIDX

    // the data file, as step 7 found it
    bool variable = false;
    bool huge = false;
    bool partitioned = false;    // a partitioned host with the caller's creation blocks
    std::vector<uint32_t> classes;        // partition class per index (partitioned only)
    uint32_t data_xmodebits = 0;          // the data file's extended-mode bits
    bool data_extended = false;

    // rejects
    FILE* reject = nullptr;      // open for writing (steps 12 to 15)
    int reject_fd = -1;          // open for reading by the purge
    char reject_name[256] = {};
    bool reject_made = false;    // the reject file exists (made by rblrejopen)
    int32_t rejects = 0;         // duplicates and bad serial numbers rejected

    // an old index file's resources that did not read back: the old file
    // kept under a logged name, the run's result kRebuildResourcesLost
    bool resources_lost = false;

    // mirrors and sysiocod
    bool data_mirror_failed = false;   // the data pass's mirror copy failed
    bool index_sysiocod_set = false;   // a failing index step kept its sysiocod
    uint16_t index_sysiocod = 0;
    int32_t partial = 0;               // the data pass's partial-record value

    // ---- where a compaction differs ---------------------------------------
    // a mirror part in an index name of a file that is not partitioned is
    // refused with 454
    bool refuse_index_mirror = false;
    // the purge opens the set with dfilmod purge_dfilmod (| 0x2000 after a
    // failed data mirror when purge_mirror_mode), ifilmod that | 0x4000, and
    // either tfilno or dfilno (purge_sets_dfilno) the first file number
    int16_t purge_dfilmod = 2;
    bool purge_mirror_mode = true;
    bool purge_sets_dfilno = false;
    // the log line of a failed record delete: with the position's high word
    // and low word (a compaction's), or by "%d" / "%I64d"
    bool purge_hex_position = false;
};

// Takes the caller's values of p->ifil and fills the slots' bookkeeping
// (which IIDX starts a file, how many members follow it). 107 more than 128
// indexes (nothing changed), else 0.
int16_t rblruninit(RebuildRun& r, IfilParams* p);
// Puts back the caller's dfilmod, ifilmod and dfilno.
void rblrunrestore(RebuildRun& r);

// Re-creates each index file of the run (a superfile member's is opened and
// emptied instead), with its resources carried over, its members and key
// maps set up and its marks, and closes it again; the data file is open as
// r.first. 0, or the error (isamerr_cod / isamerr_fil set): 454 a mirror
// part refused, 608 a member missing or differing, the codes of the name
// resolution, the old file's renames, the creates, kvidxmap and the resource
// copy. The old index file is renamed aside while its successor is made and
// deleted only once that one has passed; on a failure the file being made
// is deleted and the old one renamed back. Each file that passed is left
// marked for rebuild ('R' in its headers) until its key pass fills it.
int16_t rblidxfiles(RebuildRun& r);
// Empties the open superfile member index keyno: every node of it, found
// from its host's unit headers, goes to its deleted-node list; root, first
// leaf, key and distinct counts become 0. 0 or the error.
int16_t rblmbrclear(int16_t keyno);

// Creates the reject file when the run has indexes: a new name in the
// rebuild passes' temporary directory, made exclusively and owner-only,
// binary with kRebuildPurge, else text. 0 or the error.
int16_t rblrejopen(RebuildRun& r);
// Flushes the reject file open for writing to disk and closes it: true
// when all of it reached the disk.
bool rblrejclose(RebuildRun& r);
// The key passes over every index file in order, the rejects counted in
// r.rejects, each index file copied to its mirror when it has one (a failed
// copy logged, the instance's mirror-failure flag set, the run goes on).
// Each file is opened past the mark rblidxfiles left; an index's mark is
// cleared as its pass begins, so that one not filled keeps it.
// 0 or the first pass's result (its sysiocod kept in r.index_sysiocod).
int16_t rblkeypasses(RebuildRun& r);
// Reports the rejects and, with kRebuildPurge, deletes the rejected records
// from the rebuilt set (keys first, then the record). result is the run's
// result so far; returns it, or 651 when the purge failed (logged).
int16_t rblpurge(RebuildRun& r, int16_t result);
// The reject file's end: closed when open; removed without rejects; with
// rejects a zero result becomes 650 when the purge still held it open
// (kRebuildPurge), else 652. The result.
int16_t rblrejend(RebuildRun& r, int16_t result);

// Decodes the options word (the IFIL's tfilno on entry) into r: 0, or 943
// for new-form bits outside 0x39E or 0x200 together with 0x80.
int16_t rblrunoptions(RebuildRun& r, int16_t word);
