// Rebuild services: the progress callback with its progress block, the
// rebuild work buffer, and the index rebuild that fills an index from every
// active record of its data file.
//
// The index rebuild builds the key of each record with the ISAM key
// assembly (so index conditions, null keys and serial-number segments
// apply), sorts key and position through the external sort and hands the
// sorted keys to the ordered key loader. It makes one pass over the data
// file per index.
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
// The set is rebuilt, but resources of an old index file did not read back
// and are not in the new file: the old file is kept under the name the
// status log gives.
constexpr uint16_t kRebuildResourcesLost = 1137;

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

// ---- index rebuild (maint/rblidx.cpp, rblkeys.cpp, rblreject.cpp,
// rblres.cpp, rblserial.cpp) -----------------------------------------------
//
// The reject stream cell holds a C stream (FILE*) or null; a null cell or a
// null stream is "no stream". With the purge flag kRebuildPurge the stream is
// binary and receives one reject entry per rejected record: u32 position
// high word (only with 8-byte positions), u32 position low word, u32 record
// length, the record image. Otherwise it is text and receives the listings
// of the rejected duplicates and bad serial numbers.

// Stores code as the rebuild result word with its file number, in uerr_cod
// and in isamerr_cod (isamerr_fil takes the file): the code.
int16_t rblerr(int16_t code, int16_t filno);

// Fills the first index of the open index file keyno from every active
// record of data file datno. data_name: null when the data file is open,
// else its name (opened and closed here, mode 0x2002). The counts of
// rejected duplicates and bad serial numbers go to the outputs that are
// not null; with a text stream the per-index totals are written after the
// listings. 0; without a stream 2 for rejected duplicates, 605 for
// rejected bad serial numbers; 869 the progress callback asked to stop; the
// codes of rblkeys. On an error, and with kRebuildPurge when anything was
// rejected, the index's update flag becomes 'R'. The result is also left in
// uerr_cod and isamerr_cod.
int16_t rblidx(int16_t datno, const char* data_name, int16_t keyno, const char* password,
               void** reject, int32_t reserved, int32_t* duplicates, int32_t purge,
               int32_t* bad_serials);
// The same for the further member `member` (file number keyno + member) of
// index file keyno: rblaidx with that key file number.
int16_t rblmember(int16_t datno, const char* data_name, int16_t keyno, int16_t member,
                  const char* password, void** reject, int32_t reserved, int32_t* duplicates,
                  int32_t purge, int32_t* bad_serials);
// rblmember's worker: 26 when index file keyno is not open, 23 (with the
// member count as isamerr_fil) for a member outside 1 .. its member count.
int16_t rblaidx(int16_t datno, const char* data_name, int16_t keyno, int16_t member,
                const char* password, void** reject, int32_t reserved, int32_t* duplicates,
                int32_t purge, int32_t* bad_serials, int16_t keyfile);
// One index: walks the data file once, sorts key and position, loads the
// sorted keys. While the instance's identity-pending mark is set the walk
// also raises the identity value past every record's (the data file's
// descriptor, else inside a partition rebuild its host's) and clears the
// mark once the index is loaded; a partition member inside a partition
// rebuild numbers its records by its host's header. 0, or: 62 a purge flag
// on a data file open shared or read-only, or a serial-field place to
// record or an identity value to raise there; 554 the serial field
// differs from the recorded one; 123 a bad unit mark; 512 more records than
// the file can hold; 2 a duplicate in the partition host's index without
// kRebuildPurge and a stream; 869 cancelled; a key assembly failure other than
// 445 (445 itself rejects the record with kRebuildPurge and a stream); 1135
// the sort's count disagreed; the sort's, loader's and reads' codes. On
// every failure the sort is abandoned (its work files removed).
int16_t rblkeys(int16_t keyno, int16_t datno, const char* data_name, int32_t* duplicates,
                const char* password, void** reject, int32_t reserved, int32_t purge,
                int32_t* bad_serials);

// Appends a reject entry: the position (its high word only when huge), the
// length and `length` bytes of the work buffer. 0, or on a short write the
// code the status log returns for "Could not write rebuild-duplicate-key
// temporary file" (logged with 37), also left in uerr_cod.
int16_t rblrejwrite(int32_t huge, uint32_t pos_high, uint32_t pos_low, uint32_t length, void** reject);
// Reads the record at the position into the work buffer (a variable-length
// record with its length from the unit header) and appends it with
// rblrejwrite: 0 or the error.
int16_t rblreject(void** reject, int32_t reserved, FCB* data, uint32_t pos_high, uint32_t pos_low,
                  int16_t datno);

struct FCB;
struct IIDX;
struct IFIL;
struct XCREblk;
struct EncryptSave;

// Brings an open index's header in line with its definition: key
// parameters when the key length, key type or key flags differ (the pad
// byte kept), the pad byte (a space when the definition has none), the
// member count (members >= 0) and the alternate collating table; writes the
// header when anything changed. 0 or the error.
int16_t rblidxhdr(int32_t update, const IIDX* idx, int16_t keyno, int32_t filemode, int32_t members);

// Checks every mode-257 segment of the definition against the data file's
// recorded serial field (offset + 1 and length): soffset must be
// offset + 1 - 1 and slength minus the length. 0, *found set when such a
// segment exists; 608 with *filno = first + index number + 1 for the first
// that does not.
int16_t rblsercheck(const IFIL* ifil, int16_t first, int32_t offset1, int32_t length, int32_t* found,
                    int16_t* filno);

// A create block the engine defaulted (call option 0x100) takes the data
// file's extended-mode bits 0x10, 0x200, 0x400 and 0x800.
void rblxcremode(FCB* data, XCREblk* block);

// Before an index file is re-created: copies the resources of the old file
// (beyond its first) into a temporary variable-length data file, whose
// name and number are handed back (number -1: none made; a superfile
// member's name is left alone). Hands back the old file's extended-mode
// bits 0x600 and saves the encryption for the new file (the old file's, or
// the data file's when the old file does not exist). 0, also when the old
// file does not exist (nothing to carry); 608 the old file's
// member count differs from members; the open's and copy's codes (the
// temporary file is then closed and deleted). *flag is set when an
// encryption was saved.
int16_t rblsaveres(int16_t datno, int16_t keyno, const char* name, const char* password, char* tmpname,
                   int16_t* tmpno, int32_t members, uint32_t* xmode, EncryptSave* save, int32_t* flag);
// rblsaveres that also counts in *lost the resources of the old file that
// could not be read back (each logged; the copy goes on without them).
int16_t rblsaveresx(int16_t datno, int16_t keyno, const char* name, const char* password, char* tmpname,
                    int16_t* tmpno, int32_t members, uint32_t* xmode, EncryptSave* save, int32_t* flag,
                    int32_t* lost);
// Adds the temporary file's records, in order, as resources of the new
// index file, except type 0 numbers 6 to 8; an existing type 0 number 2 is
// updated instead. 0; 82 no buffer; the reads' and adds' codes.
int16_t rblrestres(int16_t keyno, int16_t tmpno);

// ---- the data file rebuild scan --------------------------------------------

// A temporary file name for the rebuild passes (partial dumps, kept resource
// copies, reject files, scratch indexes) in the instance's temporary
// directory, else the working directory, never the C library's: 0, or
// TMPNAME's code (153 no room in size bytes, 17 no unique name). The buffer
// is empty on failure.
int16_t rbltmpname(char* buffer, int32_t size);
// The same in directory dir (a text ending in a separator).
int16_t rbltmpnamein(const char* dir, char* buffer, int32_t size);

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
// to a temporary file and blanked. Inside a partition rebuild (a current
// host and member number set) the member's header and its host's member
// table and list take the generation. A superfile member is only opened
// and closed.
//
// 0, or: 22 a file number outside the table, 603 no FCB, 46 the number is
// in use, 12 the file cannot be opened, 607 its encryption cannot be
// loaded, 454 a memory file, 43 a bad format word, 48 a superfile host, 122
// the variable-length bit or the record length unlike the caller's, 21 a
// fixed-length header record length of 0 (the last four before any write),
// the codes of the generation's header and list writes, and the codes of
// scndat. The rebuild result word and its file number are set as well, and
// uerr_cod, isamerr_cod and isamerr_fil (rblerr).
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
// The first position after pos + hsize at which a plausible unit header
// starts (rblvhdrvalid), or `end` (the file size) when none does.
uint64_t rblnextunit(FCB* fcb, uint64_t pos, uint32_t hsize, uint64_t end);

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

// The file whose identity descriptor the rebuild raises for data file
// `data`: data itself when it has a valid descriptor, else, for a partition
// member inside a partition rebuild, its host when the host has one (a
// member numbers its identity by its host's); null: none.
FCB* rblidentkeeper(FCB* data);
// Raises the current value of data file fcb's identity descriptor (the
// one rblidentkeeper names) past the record's value (image null: read from
// fcb). 0 (also without a descriptor), 199 no record layout to find the
// field, 120 no work buffer.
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
// logged, dumped to a new temporary file (position high word with 8-byte
// positions, low word, length, bytes; created exclusively, owner-only,
// flushed and closed) and then blanked with 0xFF, with or without
// kRebuildPurge: a piece left behind would fail the verification of the
// set the rebuild calls repaired, and the dump keeps its bytes. *partial
// receives actual, or minus it once blanked. A failing dump is logged and
// leaves the piece as it is; the scan goes on.
void rblpartial(FCB* fcb, uint64_t pos, uint64_t actual, uint64_t expected, bool record, int32_t* partial);

// ---- the rebuild driver -------------------------------------------------------

struct IfilParams;

// Rebuilds the ISAM file set of p (IFIL and creation blocks; the IFIL's
// tfilno carries the rebuild options, maint/rebuild_options.cpp): the data
// pass, every index file re-created and reloaded, the rejects listed or
// purged. A partitioned host goes to kvpartrebuild. Returns 0; 650 rebuilt
// with the rejected records purged, 652 rebuilt with rejects listed in the
// reject file (its name in the status log), 651 rebuilt but the purge
// failed (the rejected records are still in the files); 1137 rebuilt, but
// resources of an old index file did not read back (the old file kept under
// the name the status log gives); 660, 661, 662, 663
// for 0, 651, 650, 652 after a failed mirror copy; or the error: 48 a
// dfilmod with 0x200, 82 no progress block, 107 more than 128 indexes, 120
// no work buffer, 454 badpartIFIL on a file that is not partitioned, 608 a
// serial segment that disagrees with the data file or a missing member, 869
// cancelled, 929 a partitioned host without the caller's blocks or a
// member's block outside a partition rebuild, 943 bad option bits, and the
// codes of the passes and file routines. The result is also left in
// uerr_cod, isamerr_cod and isamerr_fil; sysiocod is -973 when the data
// pass dumped and blanked a partial record at the end, -972 when that
// failed and left it, else 0, or the sysiocod of a failing index step. The IFIL comes back
// with the dfilmod, ifilmod, dfilno and tfilno the caller passed.
int16_t RebuildDriver(IfilParams* p);
// The driver the partition rebuild calls for the host and each member;
// RebuildDriver unless a test put another in its place.
using RebuildDriverFn = int16_t (*)(IfilParams* p);
extern RebuildDriverFn g_kvRebuildDriver;

// The public rebuild calls. kvRebuildIfil prepares engine-default creation
// blocks (kvxcreprep) around the driver and releases them after (their
// preparation's error is returned as it comes); kvRebuildIfilXcre takes the
// caller's blocks (one 64-byte block per physical file, the data file
// first); kvRebuildIfilDefaults passes no extensions, access word 0, no group
// and no password. Each returns RebuildDriver's result.
int16_t kvRebuildIfil(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                      const char* group, const char* password);
int16_t kvRebuildIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                          const char* group, const char* password, XCREblk* xcre);
int16_t kvRebuildIfilDefaults(IFIL* ifil);

// Sets the update flag byte of open file filno: 0, or 26 when the file is
// not open (uerr_cod is left as it was).
int16_t kvSetUpdateFlag(int16_t filno, uint8_t flag);
