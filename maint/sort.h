// The external sort: fixed-size records (1 to 65535 bytes) put one at a
// time and taken back in unsigned byte order, within the instance's sort
// memory (`sort_memory`, KB).
//
// Records that fit in memory come back from memory. Otherwise the sort
// writes sorted runs to work files in the instance's temporary directory,
// merges the runs in cascades while records still arrive (a cascade starts
// when F - 1 runs exist) and merges what is left while the caller takes
// records out. Equal records are interchangeable; among equal records the
// one of the higher-numbered run comes out first.
//
// Work files are fixed-length data files of record length 128, created
// exclusively with 8-byte offsets and automatic segments of 2000 MB (at most
// 200; none when the path leaves no room for a segment name), never flushed. A run's records are its raw bytes, written from the
// file's logical end as created (after the engine's own resources) on; the
// record structure of the file is not used. Names:
//   swT<sequence %06x>P<process id %08x>S<open time %08x>.<run %03d>
// where the sequence counts the sorts of the process (1 first); a cascade's
// output is the name of the last run of its window with its last character
// replaced by 'X'; segment files add ".%03d". A name that exists is never
// opened, written or removed: the create fails (495, 485 for a cascade
// output) and the file stays as it was.
//
// Every routine leaves its error code in the context and in uerr_cod. After
// an error the caller calls kvsortabort, which removes every work file the
// sort created.
#pragma once

#include <cstdint>

struct FCB;

constexpr int kSortMaxRuns = 500;
constexpr uint32_t kSortDefaultKB = 100000;
constexpr uint32_t kSortOutputBytes = 65536;
constexpr int kSortNameBytes = 32;
constexpr int kSortPathBytes = 256;
// The longest temporary directory text a work-file path can carry.
constexpr uint32_t kSortMaxDirectory = 222;

// Codes of the sort.
constexpr uint16_t kSortEnd = 1;
constexpr uint16_t kSortDeleteErr = 476;
constexpr uint16_t kSortNoBufferErr = 477;
constexpr uint16_t kSortPutClosedErr = 478;
constexpr uint16_t kSortPutTakingErr = 479;
constexpr uint16_t kSortTooLargeErr = 480;
constexpr uint16_t kSortTakeClosedErr = 481;
constexpr uint16_t kSortMemoryErr = 482;
constexpr uint16_t kSortNoRecordErr = 483;
constexpr uint16_t kSortRunOpenErr = 484;
constexpr uint16_t kSortMergeOutErr = 485;
constexpr uint16_t kSortOutTooLargeErr = 486;
constexpr uint16_t kSortReadErr = 487;
constexpr uint16_t kSortPartialErr = 488;
constexpr uint16_t kSortStepBackErr = 489;
constexpr uint16_t kSortMergeCloseErr = 490;
constexpr uint16_t kSortRunCloseErr = 491;
constexpr uint16_t kSortMergeDeleteErr = 492;
constexpr uint16_t kSortRenameErr = 493;
constexpr uint16_t kSortNewCloseErr = 494;
constexpr uint16_t kSortNewRunErr = 495;
constexpr uint16_t kSortWriteErr = 496;
constexpr uint16_t kSortDirectoryErr = 497;
constexpr uint16_t kSortCountErr = 1135;

// A record and its first 8 bytes as a big-endian number (zero-padded), the
// in-memory sort's unit.
struct SortPair {
    uint64_t prefix;
    uint8_t* record;
};

// One sort. Allocated zero-filled by kvsortopen; runs are numbered 0 to
// run_count - 1 and the merge window is runs first - 1 to run_count - 1.
struct SortContext {
    uint32_t max_segments;                 // of every work file: 200
    uint64_t write_pos;                    // next write of the output work file
    uint64_t read_pos[kSortMaxRuns];       // next read of each run
    uint64_t data_size;                    // logical end of the data file at open
    uint8_t** pointers;                    // capacity entries: the records held
    uint8_t* out_buf;                      // out_capacity bytes
    uint8_t* run_buf[kSortMaxRuns];        // buffers run buffers of buf_bytes, in run_block
    uint8_t* fill_buf;                     // the run buffer being filled
    uint8_t* current[kSortMaxRuns];        // current record of each run; null: exhausted
    uint64_t mem_index;                    // next record served from memory
    uint64_t last_run;                     // run that gave the last record taken
    uint64_t held;                         // records in memory
    uint64_t fill_offset;                  // in the buffer being filled
    uint64_t fill_index;                   // number of the buffer being filled
    uint64_t last_buf;                     // number of the last run buffer
    uint64_t buf_bytes;                    // B: bytes of one run buffer
    uint32_t first;                        // merge window start, 1-based
    uint64_t loaded[kSortMaxRuns];         // bytes loaded into each run buffer
    uint64_t capacity;                     // N: records the pointer array holds
    uint32_t buffers;                      // F: run buffers, the cascade limit
    uint64_t out_bytes;
    uint64_t out_capacity;
    uint64_t put_count;
    uint64_t taken_count;
    uint16_t record_size;
    uint16_t error;
    uint16_t run_count;
    int16_t out_file;                      // output work file, -1 none
    int16_t run_file[kSortMaxRuns];        // open run files, -1 none
    char name[kSortNameBytes];             // the work-file name being used
    char path[kSortPathBytes];             // the temporary directory and that name
    uint8_t run_eof[kSortMaxRuns];         // the run's last buffer is loaded
    uint8_t output_started;
    uint8_t from_memory;                   // records are served from memory
    uint8_t cascading;
    uint8_t final_merge;
    uint8_t at_end;
    uint8_t open;
    uint8_t taking;
    int64_t estimate;                      // E, at least 1

    // kept beside the fields above
    uint32_t fan_in;                       // F asked for (3 to 500)
    uint64_t uncapped;                     // N for an unbounded count while E caps it, else 0
    uint8_t run_ours[kSortMaxRuns];        // the run's file exists and this sort made it
    uint8_t out_ours;                      // the cascade output's file exists, made here
    char out_path[kSortPathBytes];         // the cascade output's path
    uint8_t scan_selection;                // pick by scanning the window (the oracle)
    uint32_t window_lo;                    // the window being merged
    uint32_t window_size;
    int32_t tree[kSortMaxRuns];            // loser tree: [0] winner, [1..] losers
    SortPair* pairs;                       // capacity entries, made by the first sort
    uint8_t* run_block;                    // the run buffers' memory
};

// A sort of records of record_size bytes (1 to 65535) with the fan-in
// `sortFanIn` (1 or 2 count as 3; 0 or above 500 as 500); the data file's
// FCB (or null: no estimate) estimates the record count. The context, or
// null with uerr_cod 482 (no memory, even for one record), 477, 480 (record
// size 0) or 497 (the temporary directory text is 223 characters or
// longer).
SortContext* kvsortopen(uint16_t record_size, int32_t fan_in, FCB* data);
// Copies one record in: 0; 478 not open; 479 taking out has begun; 480;
// the codes of writing a run (495, 496, 494, 497) and of a cascade merge.
int16_t kvsortput(SortContext* ctx, const void* record);
// The next record into buffer: 0; 1 at the end of data (taken equals put),
// 1135 at the end with another count; after either the context is
// released. Any other code is an error: the caller then calls kvsortabort.
int16_t kvsortget(SortContext* ctx, void* buffer);
// kvsortget with release 1; with release 0 the context stays allocated at
// the end (1 again on every later call). 481 when the sort is not open.
int16_t kvsortnext(SortContext* ctx, void* buffer, int32_t release);
// kvsortclose with the instance's sysiocod kept.
int16_t kvsortabort(SortContext* ctx);
// Closes the work files held open, removes every work file this sort made
// (with its segment files; a missing one is no failure, a failed one gives
// 476 and the rest are still removed), releases the buffers and the
// context: the context's error code.
int16_t kvsortclose(SortContext* ctx);
// Releases the context alone: its error code.
int16_t kvsortfree(SortContext* ctx);
