// Rebuild services the ISAM layer uses: the progress callback with its
// progress block, the rebuild work buffer, and the index loader that fills
// an index from every active record of its data file.
//
// The loader builds the key of each record with the ISAM key assembly (so
// index conditions, null keys and serial-number segments apply), sorts
// key and position in memory and adds the keys in key order. It makes one
// pass over the data file per index. Every result is also left in uerr_cod
// and isamerr_cod.
#pragma once

#include <cstdint>

#include "base/instance.h"

// The progress block: size (12), the running count's high word (written
// before every callback) and the stop request, which a callback sets to a
// non-zero value to end the loading with 869.
struct RebuildProgressState {
    uint32_t size;
    uint32_t count_high;
    uint16_t stop;
};
static_assert(sizeof(RebuildProgressState) == 12);

constexpr uint8_t kRebuildEventPhase = 109;
constexpr uint8_t kRebuildEventKeys = 105;
constexpr uint16_t kRebuildStopped = 869;

// Installs the callback (null: none) and the records between two calls (0
// keeps the current step): 0.
int16_t kvSetRebuildCallback(RebuildProgressFn callback, uint16_t step);
// The progress block of the running operation, or null.
RebuildProgressState* kvGetRebuildState();

// The instance's rebuild work buffer, grown to at least size bytes (never
// shrunk; its old bytes are not kept), or null when memory is short (the
// buffer is then released and its size 0).
uint8_t* rblbuf(uint32_t size);
// Releases the work buffer: null and size 0.
void rblbuffree();

// Loads the first index of index file keyno from every active record of the
// open data file datno. The data file name, the password, the reject
// stream and the reserved word are for the rebuild driver: this build takes
// none (454 when a name or a stream is given). The counts of rejected
// duplicates and bad serial numbers go to the outputs that are not null.
// 0; 2 a key would duplicate one of a unique index; 605 a record's serial
// number is all ones; 869 the progress callback asked to stop; 26 the
// index is not open; 614 it belongs to no data file; the lookup's, the
// key assembly's and the key insertion's codes. On an error the index's
// update flag becomes 'R'.
int16_t rblidx(int16_t datno, const char* data_name, int16_t keyno, const char* password,
               void** reject, int32_t reserved, int32_t* duplicates, int32_t purge,
               int32_t* bad_serials);
// The same for further member `member` (file number keyno + member) of
// index file keyno: 23 (on the member count) for a member number outside
// 1 .. the file's member count.
int16_t rblmember(int16_t datno, const char* data_name, int16_t keyno, int16_t member,
                  const char* password, void** reject, int32_t reserved, int32_t* duplicates,
                  int32_t purge, int32_t* bad_serials);

// ---- the data file rebuild scan --------------------------------------------

// A temporary file name for the rebuild passes (partial dumps, kept resource
// copies, reject files, scratch indexes) in the instance's temporary
// directory, else the working directory, never the C library's: 0, or
// TMPNAME's code (153 no room in size bytes, 17 no unique name). The buffer
// is empty on failure.
int16_t rbltmpname(char* buffer, int32_t size);

// The data pass of a rebuild: it re-derives what a data file holds besides
// its records (ends and counts, the delete stack or the free-space index,
// the resource chain and its DAR counts, the identity value, a missing
// anchor, the mirror) from the records themselves. The file is opened below
// the normal open, so a file that open refuses can still be repaired; the
// data file is never deleted and no active record is changed.

constexpr uint8_t kRebuildEventRecords = 100;
constexpr uint16_t kRebuildPurge = 0x1;        // autopurgeIFIL: dump and blank a partial tail
constexpr uint16_t kRebuildFreeBad = 0x2;      // freebadIFIL: damaged space becomes one free unit

// Rebuilds data file `name` (a mirror part may follow after '|') under file
// number datno. reclen is the caller's record length, extsize its extension
// size, filmod its file mode; the password and the member generation are
// for encrypted files and partition members; purge holds kRebuildPurge and
// kRebuildFreeBad. *partial receives 0, the bytes of a partial record or
// resource left at the end of the file, or minus them when they were dumped
// to a temporary file and blanked. 0, or: 603 no FCB, 46 the number is in
// use, 12 the file cannot be opened, 607 its encryption cannot be loaded,
// 454 a memory file, 43 a bad format word, 48 a superfile host, 122 the
// variable-length bit or the record length unlike the caller's, 21 a
// fixed-length header record length of 0 (the last three before any write),
// and the codes of scndat. The rebuild result word and its file number are
// set as well. A superfile member is only opened and closed.
int16_t rbldat(int16_t datno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t filmod,
               const char* password, uint32_t generation, uint16_t purge, int32_t* partial);

// What the scan learns of the resources (scnres), of the DAR entries and of
// the first resource.
struct ScanResources {
    int32_t first_state = 0;        // 1 header's first resource readable, 0 not, 2 chosen by the scan
    bool found = false;             // a resource was found
    bool dar_load_failed = false;   // loading the DAR entries failed at the open
    bool active_seen = false;       // the scan met an active record before
    uint8_t dar_counts[8] = {};     // found per DAR entry kind 1..8
    uint64_t anchor = 0;            // the (0, 0) resource
    uint64_t lowest_key = ~0ull;    // lowest (type, number) among the candidates
    uint64_t lowest_pos = 0;
};

// Walks the open data file and rewrites everything but its records. 0, or
// 485 the scratch resource index cannot be made, 122 a bad file type, 40 a
// node unit of another size, 1107 damaged space (without kRebuildFreeBad),
// 512 more units than the file can hold, 869 the progress callback asked to
// stop, 401 resources without the (0, 0) anchor, 911 an unknown DAR entry,
// or an I/O code. The scratch index is closed and deleted on every path.
int16_t scndat(FCB* fcb, int16_t datno, ScanResources* res, uint16_t purge, int32_t* partial);

// Whether a unit header read at pos can start a unit of the damaged file:
// 1 plausible, 0 not, 2 undecided (depth 1 only). `end` is the file size;
// depth 0 also tries every byte inside the unit at depth 1.
int32_t rblvhdrvalid(FCB* fcb, const uint8_t* header, uint64_t pos, uint64_t end, int32_t depth);

// One resource met by the scan: its (type, number) key enters the scratch
// index (the longer body stays; the later one on a tie); a DAR entry is
// counted (911 for an unknown kind); 0 or an error code.
int16_t scnres(FCB* fcb, int16_t scratch, const uint8_t* header, uint64_t pos, uint32_t bodylen,
               ScanResources* res);
// Rewrites the resource chain in key order from the scratch index and
// makes the (0, 0) resource the header's first: 0, 401 without it, or an
// error; the scratch index is deleted in every case.
int16_t scnreslink(int16_t scratch, FCB* fcb, const ScanResources* res);
// True when the first resource the header names can be read.
bool rblresok(FCB* fcb);

// Raises the identity descriptor's current value past the record's value
// (image null: read from the file). 0, 199 the descriptor has no record
// layout to find the field, 120 no work buffer.
int16_t rblidentity(FCB* fcb, uint64_t pos, const uint8_t* image, uint32_t length, int16_t datno);
// Computes the identity value in a pass of its own: opens the file (null
// name: open already), walks every active record and writes the header.
// 0, 21 record length 0, 123 a bad unit mark, 512 more records than the
// file can hold, or the open's code.
int16_t rblidentpass(int16_t datno, const char* name, const char* password);

// ---- internal to the data pass ---------------------------------------------

// Progress: a callback call with the running count (rblreport), a phase
// that resets the count (rblphase), and one more record of the event's kind
// (rblcount: 0, or 869 when the progress block asks to stop).
void rblreport(uint8_t event, const char* text);
void rblphase(const char* text);
int16_t rblcount(uint8_t event);
// Closes the scratch resource index and deletes its file: `error` when it
// is not 0, else the close's or the delete's code (also in uerr_cod).
int16_t rblscratchdrop(int16_t scratch, int16_t error);
// A partial record (or resource) of `actual` bytes at pos, `expected` long:
// logged; with kRebuildPurge dumped to a new temporary file (position high
// word with 8-byte positions, low word, length, bytes; created exclusively,
// owner-only, flushed and closed) and then blanked with 0xFF. *partial
// receives actual, or minus it once blanked. A failing dump is logged and
// leaves the piece as it is; the scan goes on.
void rblpartial(FCB* fcb, uint64_t pos, uint64_t actual, uint64_t expected, bool record, uint16_t purge,
                int32_t* partial);
