// Compaction: a data file rewritten without its free space. Its active
// records and resources are copied into a new file, the copy takes the data
// file's name, and every index of the set is re-created and reloaded as a
// rebuild does; the old file is deleted on success and put back on failure.
#pragma once

#include <cstdint>

struct IFIL;
struct IfilParams;
struct XCREblk;

// Compacts the ISAM file set of ifil (its tfilno carries the compaction
// options), with the data and index extensions, access word, group and
// file password given; kvCompactIfilXcre takes the caller's creation
// blocks (the data file first); kvCompactIfilDefaults passes no extensions,
// access word 0, no group and no password. 0, 650 compacted with the
// records of duplicate keys purged, 652 compacted with rejects listed, 1137
// compacted but resources of an old index file did not read back (the old
// file kept under the name the status log gives), or the error; the result
// is also left in isamerr_cod and isamerr_fil.
int16_t kvCompactIfil(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                      const char* group, const char* password);
int16_t kvCompactIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                          const char* group, const char* password, XCREblk* xcre);
int16_t kvCompactIfilDefaults(IFIL* ifil);
// The compaction of the set p describes: as kvCompactIfil.
int16_t cmpfil(IfilParams* p);

// ---- options ----------------------------------------------------------------
//
// The options ride in the definition's tfilno. Old form: -99 update, -101
// purge, -200 both, any other value none. New form -(0x4000 | bits), bits
// from 0x3FE only: 0x2 update, 0x4 purge, 0x200 free damaged space, 0x10
// renumber serial numbers, 0x20 switch record compression, 0x100 switch the
// record word; 0x8 and 0x80 have no effect; 0x40 (a copy without the old
// file's encryption) is not available.
struct CompactOptions {
    bool update = false;       // store the caller's definition in the copy
    bool purge = false;        // rejected records go to a reject file and are deleted
    bool freebad = false;      // damaged space becomes free space instead of an error
    bool reserial = false;     // serial numbers handed out afresh in copy order
    bool recompress = false;   // compressed records become plain, plain ones compressed
    bool recword = false;      // the record word is added or dropped
};
// 0, 454 for 0x40, 943 for a new-form bit outside 0x3FE or 0x200 with 0x80.
int16_t cmpoptions(int16_t tfilno, CompactOptions* out);

// The copy's feature bits.
constexpr uint32_t kCompactRecompress = 0x1;
constexpr uint32_t kCompactFixedToVar = 0x2;   // set by the copy: the copy became variable-length
constexpr uint32_t kCompactRecword = 0x4;

// What the copy is told: the definition whose serial segment is renumbered
// (null: serial numbers are kept), the feature bits, the no-encryption flag
// and whether damage stops the copy (1 unless damaged space may be freed).
struct CompactBlock {
    IFIL* ifil = nullptr;
    uint32_t features = 0;
    int32_t no_encryption = 0;
    int32_t stop_on_damage = 1;
};

// Copies data file `name` (opened as datno + 1) into a new file `tmpname`
// (created as datno): the copy takes the caller's creation block (8-byte
// positions and an extended header when the old file has 8-byte positions)
// or the old file's own parameters, its encryption, and its compression
// unless the options switch it. The copy is closed and flushed to disk; on
// success the old file stays open as datno + 1 (read-only unless the block
// lets damaged space be freed in it; a failure leaves it byte for byte,
// that freeing aside). 0, or: 48 a superfile
// member or a file that is neither fixed- nor variable-length, 454 a
// mirrored name, 122 the old file's kind unlike filmod's 0x4 or a fixed
// record length unlike reclen, 21 a fixed-length file without one, the serial
// field's codes (199 no record layout, 433, 116, 528), the codes of the
// create, the copy and the closes. A copy already made stays under its
// temporary name and is logged.
int16_t cmpdat(int16_t datno, const char* name, const char* tmpname, uint16_t reclen, uint16_t extsize,
               uint16_t filmod, uint32_t access, const char* group, const char* password, XCREblk* xcre,
               CompactBlock* block);

// The copies of the active records and resources of open file oldno into
// open file newno, walking the old file up to its real size (not the
// header's logical end, which damage may have lowered or raised; only the
// 0xFF filler of an extension may follow the last record or unit). serial1
// is the serial field's record offset + 1 (0: the
// serial numbers are kept) and serial_length its length. Resources of type 0
// numbers 2, 6, 7, 8 (and 17 of a variable-length file) and the DAR anchor
// stay the engine's own; a resource the copy already holds (405) is no
// error. The copy's header serial number ends at least as high as the old
// file's. 0, or: 869 cancelled, 936 no compression buffer, 120 no work
// buffer, 1107 damaged space in a variable-length file whose damage stops
// the copy (with the block's stop flag clear the stretch is marked free in
// the old file) or a record the file's end cuts short (never freed), 512
// more units than the file can hold, 122 (cmpcopyfix) a
// record length unlike the old file's, the codes of the reads, writes and
// resource adds.
int16_t cmpcopyfix(int16_t newno, int16_t oldno, uint16_t reclen, int32_t serial1, int32_t serial_length,
                   const void* layout);
int16_t cmpcopyvar(int16_t newno, int16_t oldno, uint16_t reclen, int32_t serial1, int32_t serial_length,
                   const void* layout, CompactBlock* block);

// Closes open file filno with its flush to disk, which the rebuilding mark
// would skip (its segments included): 0 or the close's code.
int16_t cmpcloseflushed(int16_t filno);

// ---- names ------------------------------------------------------------------

// A temporary name in the directory of `name` ("./" for a name without
// one): 0, or TMPNAME's code (the buffer is then empty).
int16_t cmptmpname(const char* name, char* buffer, int32_t size);
// Whether `candidate` is a name cmptmpname can have made for data file
// `name`: its directory, then 'Z' and seven upper-case hexadecimal digits,
// and not the data file's own name.
bool cmpistmpname(const char* name, const char* candidate);
// Renames file `from` and its `segments` - 1 further segments ("%s.%03d",
// numbered from 1) to `to`: 0, or the first failing rename's code with the
// segments before it renamed back (when renaming back fails too, the names
// are logged). *failed_segment receives the failing segment number (0 the
// file itself).
int16_t cmprename(const char* from, const char* to, uint32_t segments, uint32_t* failed_segment);

