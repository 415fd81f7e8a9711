// Services of the ISAM layer and its partitioned files that the file layer
// and the engine base call, and the records of that layer they read.
//
// Positions cross these calls as a low word with the high word in the
// instance's high-word cell (base/offset.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/layoutver.h"
#include "isam/partition.h"

struct FCB;
struct RecordLayoutDef;   // a data file's record layout (below)

// ---- error and state words -------------------------------------------------

// The common exit of the ISAM level: stores code in isamerr_cod and filno
// in isamerr_fil of the current instance (when there is one); returns
// code. Never fails.
uint16_t kvisamerr(uint16_t code, int16_t filno);

// Bit of EngineInstanceState::isam_flags: set by the ISAM start's key-map
// allocation while the key-map tables exist, cleared with them (a failed
// start, engine stop). While set, flushing a data file with flag bit 0 also
// flushes its indexes and file-table growth grows the key maps.
constexpr uint32_t kIsamFlagKeyMaps = 0x8;

// ---- records read by the file layer --------------------------------------

// One entry per file number (EngineInstanceState::key_maps).
struct IsamKeyMap {
    char* index_name;           // owned copy of the index's symbolic name, or null
    uint16_t key_type;          // the index's ikeytyp; 0xFFFF unset
    char* first_field;          // first-field name (data files), owned, or null
    char* last_field;           // last-field name (data files), owned, or null
    uint16_t kv_dtmap;          // 0 unused; 1 reserved or opened with the caller's
                                // numbers; 3 opened with numbers the engine chose
    int16_t kv_rvmap;           // an index's data file number; -1 data file or free
    uint16_t relative_key;      // position in the data file's index list; 0xFFFF unset
    uint16_t key_flags;         // low 4 bits: null-key rule; 0x10, 0x20 conditional
    uint8_t pad_byte;           // the index's pad byte
    uint8_t seg_beyond_fixed;   // 1: a key segment lies beyond the fixed record part
};
constexpr uint16_t kKeyMapUnset = 0xFFFF;

// Per data file number: up to 128 index file numbers in relative key order
// (EngineInstanceState::index_lists[datno]); the physical list
// (phys_lists[datno]) holds the physical file numbers at the same slots.
// An index file's slot has kIndexListEnd first. A key map's segment table
// (key_segs[keyno]) holds 16 IsamKeySeg in key order, an offset of 0xFFFF
// ending them.
constexpr int kIndexListSlots = 128;
constexpr uint16_t kIndexListEnd = 0xFFFF;      // ends the list
constexpr uint16_t kIndexListMember = 0xFFBE;   // a further member of a shared index file: skip
using IsamIndexList = uint16_t[kIndexListSlots];

// A key segment of the key maps; at most 16 per index, a length of 0xFFFF
// ends them.
struct IsamKeySeg {
    int16_t offset;             // record offset or field number
    int16_t length;
    int16_t mode;               // mode & 0x10F: 12..15 whole fields, 257 serial by field,
                                // 256 the one-byte marker segment
    int32_t ext_slot;           // extended definition slot: -1 not yet resolved, -2 none,
                                // 1 or more a slot of the instance's table
};
constexpr int kMaxKeySegs = 16;
constexpr uint16_t kKeySegModeMask = 0x10F;

// ---- stored file definitions -----------------------------------------------
//
// The caller owns an IFIL and everything it points to. An unpacked
// definition lies in one block: the IFIL, its IIDX array, every ISEG array,
// then the names, slots and tables.

// One key segment of a stored definition: 6 bytes.
struct ISEG {
    int16_t soffset;            // record offset or field number
    int16_t slength;
    int16_t segmode;
};
static_assert(sizeof(ISEG) == 6);

// The definition of one index of a data file.
struct IIDX {
    int16_t ikeylen;
    int16_t ikeytyp;            // compared with the index header's key kind
    int16_t ikeydup;
    int16_t inulkey;
    int16_t iempchr;
    int16_t inumseg;
    ISEG* isegarr;              // inumseg entries
    char* ridxnam;              // symbolic name, or null
    char* aidxnam;              // the index file's name; null (but for the first) = the
                                // next member of the previous index's file
    uint8_t* ialtcol;           // 512-byte alternate collating table, or null
    uint8_t* ipadchr;           // the index file's pad byte, or null
};

// The definition of a data file and its indexes.
struct IFIL {
    char* pfilnam;              // data file name without extension, "|mirror" may follow
    int16_t dfilno;             // wanted data file number, -1 the first free run
    uint16_t dreclen;           // fixed record length
    uint16_t dxtdsiz;
    int16_t dfilmod;            // bit 0x200: the set's names take no extension
    int16_t dnumidx;            // 0 to 128
    uint16_t ixtdsiz;
    int16_t ifilmod;
    IIDX* iidxarr;              // dnumidx entries, null when there are none
    char* rfstfld;              // first field name, or null
    char* tlstfld;              // last field name, or null
    int16_t tfilno;             // the data file's number while open, -1 closed
};

// The packed image: a 36-byte head, 32 bytes per index, 6 per segment,
// then pfilnam, two 64-byte field-name slots, the per-index names, tables
// and pad slots, and two 8-byte extension fields.
constexpr uint32_t kIfilHeadBytes = 36;
constexpr uint32_t kIfilIndexBytes = 32;
constexpr uint32_t kIfilSegBytes = 6;
constexpr uint32_t kIfilSlotBytes = 64;
constexpr uint32_t kIfilExtBytes = 8;
constexpr uint32_t kIfilCollateBytes = 512;
constexpr uint32_t kIfilPadSlotBytes = 4;
// An in-place unpack needs 32 bytes per index and 32 more beyond the image.
constexpr uint32_t kIfilUnpackRoom = 32;
static_assert(sizeof(IFIL) <= kIfilHeadBytes + kIfilUnpackRoom &&
                  sizeof(IIDX) <= kIfilIndexBytes + kIfilUnpackRoom &&
                  sizeof(ISEG) == kIfilSegBytes,
              "the in-place unpack's room of 32 x (n + 1) bytes no longer holds");

// Header flag word bits of a data file that the definitions read or set.
constexpr uint32_t kHdrIfilCurrent = 0x1;          // the stored definition is current
constexpr uint32_t kHdrIfilRelative = 0x10000000;  // stored index names may be relative

// ---- caller-side record layout ---------------------------------------------

// One field of a caller's layout: 48 bytes. The engine zero-fills whole
// entries it builds and ends its arrays with an entry marked 0xFFFF; the
// caller's part is never read or written otherwise.
struct DODA {
    char* fsymb;                // field name, or null
    uint64_t fadr;              // address in a caller buffer, or offset in the record
    uint16_t ftype;
    uint16_t flen;              // 0: the type's default length
    uint16_t fend;              // 0xFFFF in the closing entry of an engine-built array
    uint8_t caller[26];
};
static_assert(sizeof(DODA) == 48);
constexpr uint16_t kDodaEnd = 0xFFFF;


// ---- ISAM start and stop ----------------------------------------------------

// Starts the ISAM level: allocates the key-map tables for files + 3 slots,
// sets kIsamFlagKeyMaps and starts the engine with kvInitEngineEx (files +
// 3 slots). 0; 125 the engine already runs (or the tables exist), 104
// files above 30003, 11 files below 0, 182 files 30001 to 30003 (each in
// uerr_cod only), 83 out of memory; a failed engine start gives its code.
// On any failure no tables are left and the bit is clear.
uint16_t kvkeymapalloc(uint16_t index_buffers, int16_t files, uint16_t sector_factor,
                       uint16_t data_buffers, uint16_t user_profile);
// Reallocates the key-map tables for new_limit slots, keeping every entry,
// segment table and list of the old slots: 1 done (also when the tables
// hold that many already), 0 on allocation failure or without tables (the
// old tables stay as they were).
int kvkeymapgrow(int32_t new_limit);
// Frees the key-map tables: every slot's segment table, both lists and
// name copies, then the four arrays (pointers nulled, slot count 0). The
// tables go as a whole whatever the count: a count below 1 or one that is
// not the number of slots held frees every slot the tables hold.
void kvkeymapfree(int32_t files);
// Sets a data file's index-list slots from first_slot to 127 to 0xFFFF;
// nothing without tables, for a number outside them or a negative slot.
void kvidxlistclear(int16_t datno, int32_t first_slot);
// Marks file numbers first to first + count (count + 1 slots) reserved
// (kv_dtmap 1): 0 (also for a negative count, reserving nothing); 22 when
// first is negative or first + count is not below the slot count
// (isamerr_fil first); 46 when a slot is in use (isamerr_fil that slot,
// the slots this call set are free again). Errors go through kvisamerr.
uint16_t kvisamreserve(int16_t first, int16_t count);
// The lock step after a record was read or added: a pending uerr_cod is
// returned (and copied to the ISAM pair); lock modes 0 and 5 return 0; a
// zero position gives 29; else the record-lock hook's result. Takes and
// clears the new-record lock flag.
uint16_t kvisamlockrec(void* caller, uint32_t pos_high, uint32_t pos_low, uint16_t filno);
// A kvAlloc copy of text, or null (null text, or memory short).
char* kvstrdup(const char* text);

// Segment accessors of the key-map tables. An index number outside the
// tables changes nothing: kvsegend gives 22 (also in uerr_cod), kvsegget
// 0xFFFF, kvsegcount 0, kvsegset still returns mode.
// Ends the segments at segment (1 to 15; others change nothing): 0.
int16_t kvsegend(int16_t keyno, int16_t segment);
// what 1: length; 2: mode; 3: offset; else (or a segment outside 0..15) 0xFFFF.
uint16_t kvsegget(int16_t keyno, int16_t segment, int16_t what);
// segment 0 to 15: stores offset, length, mode in that entry; a negative
// segment stores kv_rvmap = mode, key flags = offset and pad byte = length
// of the map entry instead. Returns mode.
int16_t kvsegset(int16_t keyno, int16_t segment, int16_t offset, int16_t length, int16_t mode);
// Segments before the first 0xFFFF offset, at most 16.
int16_t kvsegcount(int16_t keyno);
constexpr uint16_t kKeySegEnd = 0xFFFF;

// ---- serial-number segments ---------------------------------------------------

// Locates the serial-number segment (base mode 3 by offset, 257 by field
// number) given by segment, or with a null segment by the key map's
// segment of index keyno, and records offset + 1 and length in the two
// words (normally the FCB's serial-segment words); see serialseg.cpp.
// 0; 61 null FCB, 540 null word, 464 no key maps, 22 index or segment
// outside them, 454 not a serial segment, 433 no such field, 116 a
// variable-size field before it, 445 the field lies past any record, 528
// its layout length is not the segment length, 62 a shared or read-only
// file records another one, 554 another one is already recorded. Nothing
// is stored on failure.
uint16_t kvsersegpos(FCB* data_fcb, uint16_t* serial_offset, int16_t* serial_length,
                     int32_t keyno, int32_t segment_number, const IsamKeySeg* segment);
// Writes the instance's current serial number (serial_taken_*) into the
// record image of `length` bytes at the data file's serial segment: the
// low word's bytes in machine order, for a field above 4 bytes then the
// high word's bytes (extended header) or zeros; at most 8 bytes, never
// beyond the field. Nothing without a located segment (word 0 or 0xFFFF,
// negative length), for a field that does not lie wholly inside the image
// (a short variable-length record: its key assembly gives 445), or while
// the file keeps the record's serial number (isam_flagword 0x200000).
void kvputsernum(FCB* data_fcb, uint8_t* image, uint32_t length);
constexpr uint64_t kIsamKeepSerial = 0x200000;

void kvbatchFreeAll();
// Frees every parked key set and the set table (isam/kset.h); the active
// set is left not positioned. 0.
int16_t kvksetFreeAll();
// Frees the expression evaluation buffer in the cell and clears the cell.
void kvevalbuffree(void** cell);
// Mode 1: removes and frees every ISAM context of the data file.
void IsamContextCloseFile(int16_t datno, int32_t mode);
// Frees the index's key range (reset: also resets partition members).
int16_t kvrangeFreeFile(int16_t keyno, int32_t reset);

// ---- stored definitions and record layouts ---------------------------------

// Packs the definition into buffer (or, when null, a new kvHeapCalloc block
// the caller frees with kvHeapFree); *length receives the image length.
// Null with isamerr_cod 198 (a null pfilnam, a null iidxarr with indexes,
// a null isegarr, a dnumidx outside 0..128 or a negative inumseg) or 197.
uint8_t* kvifilpack(const IFIL* ifil, uint8_t* buffer, uint32_t* length, const char* data_ext,
                    const char* index_ext);
uint8_t* kvifilpackx(const IFIL* ifil, uint8_t* buffer, uint32_t* length, const char* data_ext,
                     const char* index_ext);
// The image length kvifilpack would write: 0 with isamerr_cod 198.
uint32_t kvifilpacklen(const IFIL* ifil);
// Unpacks an image of image_length bytes. Mode 1: a new kvAlloc block, the
// image (a kvAlloc block) is freed; mode 2: a new kvHeapCalloc block, the
// image (a kvHeapCalloc block) is freed; mode 0: the result is written over
// the image, whose capacity *inout_length gives on entry, and the image
// pointer returned; when it does not fit: null, the needed length in
// *inout_length, nothing else changed. *inout_length receives the unpacked
// length. The extensions (8-byte fields, may be null) are copied out; the
// extension fields are part of the image only when one is asked for.
// Null with 515 (header flag 0x1 clear), 197 (memory), 198 (a short or
// malformed image), 116 (bad mode) in isamerr_cod and uerr_cod. Modes 1
// and 2 free the image on failure too.
IFIL* kvifilunpack(uint8_t* image, char* data_ext, char* index_ext, uint32_t features,
                   uint32_t image_length, uint32_t* inout_length, int32_t mode);
IFIL* kvifilunpackx(uint8_t* image, char* data_ext, char* index_ext, uint32_t features,
                    uint32_t image_length, uint32_t* inout_length, int32_t mode);
// Stores the definition as block 0 of the data file (class -1 = 0, or 0,
// 200..299): isamerr_cod. flags bit 0: keep the names as given (see the
// strip option). The caller's IFIL is unchanged on return.
int16_t kvPutIfil(int16_t datno, IFIL* ifil, const char* data_ext, const char* index_ext,
                  uint32_t flags, int32_t cls);
// The stored definition of an open data file, unpacked in buffer with the
// file's current names and dfilno, tfilno -1: the bytes needed (nothing
// copied when above length), 0 with uerr_cod on failure.
int32_t kvGetIfil(int16_t datno, int32_t length, void* buffer);
int32_t kvGetIfilX(int16_t datno, int32_t length, void* buffer, int32_t cls);
// The core: the packed image with current names and without its extension
// fields into buffer when the bytes needed (that image + 32 x (dnumidx + 1))
// fit; *features the file's header flag word. 0 with uerr_cod on failure.
int32_t kvifilget(int16_t datno, int32_t length, void* buffer, uint32_t* features, int32_t cls);
// The stored definition of an open data file in a new kvAlloc block, its
// names bound to data_name; *names receives the kvAlloc block holding the
// names (the caller frees both). Null with uerr_cod when there is none
// (408, 438), 515, 198, 197 or 83.
IFIL* kvLoadIfil(char** names, const char* data_name, char* data_ext, char* index_ext,
                 int16_t datno);
IFIL* kvifilloadx(char** names, const char* data_name, char* data_ext, char* index_ext,
                  int16_t datno, int32_t cls);
// Binds the definition's index names to data_name (flags 0, 1 or
// 0x10000000): the new kvAlloc name block (data_name first, then each
// rewritten name, which the IIDX then points at), or null when memory is
// short, with no pointer changed (callers report 83).
char* kvifilrebase(IFIL* ifil, const char* data_name, uint32_t flags);
// The length of name's directory part (up to its last "/", ":" or "\"),
// copied to out (NUL-ended) when out is not null.
uint32_t kvdirpart(char* out, const char* name);
// A name that may begin with "*", "+" or "?" resolved against base into out
// (size bytes): 0, 540 no base, 139 a bad relative name, 153 too long. A
// name that is not relative is copied bounded: cut to size - 1 characters.
int16_t kvnameresolve(char* out, const char* name, uint32_t size, const char* base);
// The same part by part for names with a "|" mirror part; the inputs are
// left as they were. Unlike kvnameresolve, a part given in full is never
// cut: a result (its NUL included) over size bytes gives 153.
int16_t kvnameext(char* out, char* name, uint32_t size, char* base);
int16_t kvnameext2(char* out, char* name, uint32_t size, const char* primary_base,
                   const char* mirror_base);
// Segment statistics of a key type 3 or 4 index: the count (0..4).
int32_t kvkeystatsegs(const IIDX* idx, uint32_t segment_numbers[4], uint32_t prefix_lengths[4],
                      int32_t key_type);
// The layout of the first `count` entries as block 1, the names as block 2
// (class 0, 200..299): uerr_cod (446, 432, 435, 749 a name of 254
// characters or more, 434 a name list too large to store, or the store's
// code). kvPutDoda checks the names before it stores anything and stores
// no names when the layout failed.
int16_t kvputfldlist(int16_t datno, const DODA* doda, int32_t count, int32_t cls);
int16_t kvputfldnames(int16_t datno, const DODA* doda, int32_t count, int32_t cls);
int16_t kvPutDoda(int16_t datno, const DODA* doda, int32_t count);
int16_t kvPutDodaX(int16_t datno, const DODA* doda, int32_t count, int32_t cls);
// Mode 1 the layout, 2 the names, 3 both, 4 a DODA array (bits 0x100 and
// 0x200 ignored): the bytes needed, copied only when they fit; 0 with
// uerr_cod (116, 446, 438, 197, 198 a damaged block). alignment -1: the
// stored one.
int32_t kvdodaget(int16_t filno, int32_t length, void* buffer, int32_t alignment, int32_t mode,
                  int32_t cls);
int32_t kvGetDoda(int16_t filno, int32_t length, void* buffer, int32_t mode);
int32_t kvGetDodaX(int16_t filno, int32_t length, void* buffer, int32_t mode, int32_t cls);
// A new kvAlloc block with the file's field names, one zero byte behind
// them; the caller frees it. Null with uerr_cod 0 when there are none, 435
// out of memory, 198 a list whose entries do not lie inside it.
void* kvReadDoda(int16_t datno);
// Field field_number (0-based) of a record image of record_length bytes
// laid out by layout: its address inside image, or with a null image its
// byte offset as an address relative to null. *length gets the layout
// length of the field's entry, *variable 1 when a field measured in the
// image (a delimited, length-prefixed or 16-bit terminated type) lies before
// it, else 0. Null on failure with uerr_cod (of the current instance, when
// there is one): 433 no such field in the layout, 445 the field does not
// lie inside the record (also a length prefix or terminator that cannot be
// read inside it), 33 a measured field must be crossed without an image.
// Reads only the record_length bytes of the image and never writes them.
uint8_t* kvfldloc(uint8_t* image, const RecordLayoutDef* layout, uint32_t* length,
                  uint32_t* variable, int32_t record_length, int32_t fixed_length,
                  int32_t field_number);
struct RecordLayoutEntry;
// The bytes the field at `field` occupies, its image ending with the byte at
// `last`; remaining is the length of the record from `field` on. With a
// null entry the field is delimited by `delimiter`. 0 when it cannot be
// measured inside the image. Reads only bytes from field to last.
int32_t kvfldextent(const RecordLayoutEntry* entry, const uint8_t* field, const uint8_t* last,
                    uint8_t delimiter, int32_t remaining);
// length when it is not 0, else the type's default length: -432 for a type
// that needs an explicit length, 0 for a variable-length type.
int32_t kvfldsize(uint32_t type, uint32_t length);
// 1 when the field, extended by length from its start, reaches past the
// fixed record length or a variable-size field or the fixed part's end
// comes before it; 0 when it lies inside the fixed part; a negative code
// with the ISAM error pair set: the FCB lookup's, -199 no layout, -433 no
// such field.
int16_t kvfldpastfix(int16_t datno, int16_t field_number, int16_t length);
// Reverses the byte order of one field value in place as its type requires:
// 1 when something was reversed, 0 when the type has no byte order. With a
// length of 0 the value is as wide as its type says; with a length the
// bytes past it are never touched, and a value shorter than the part its
// type orders is left alone (0).
int kvfldrevbytes(uint32_t type, uint8_t* value, uint32_t length);
int16_t kvlinkposidx(int16_t datno, int16_t keyno);
// The data file's compiled condition list (kind 2), or null: uerr_cod and
// isamerr_cod 401 or 408 when it stores no conditions, else the code of the
// read or the compile (isam/cidx.h, kvcidxcompile).
void* kvcidxload(int16_t datno);
// Releases a filter or condition object by kind; null is accepted.
void kvcondfree(void* object, int32_t kind);
// Takes one more reference on a filter or condition object: kind 0 through
// the expression layer, kind 1 the count in front of the object, kind 5 a
// count in its first word. The object, or null (a null object, another kind).
void* kvcondacquire(void* object, int32_t kind);
// Evaluates the condition of relative key relkey (65431: `conditions` is a
// compiled tree itself) on a record image: 1 satisfied, 0 not, negative an
// error (-598, -435; the code in uerr_cod).
int32_t kvcondeval(void* conditions, int16_t datno, uint16_t relkey, const uint8_t* image,
                   const RecordLayoutDef* layout, int32_t record_len, int32_t extra);
int16_t KsegLoadFile(FCB* fcb);
void KsegFreeTable(int32_t* count, int32_t* capacity, void** table);

// ---- record-layout versions -------------------------------------------------

// kvflxrload, kvflxradd, kvflxrfree, kvrecverhdr, kvcvtoldrec, kvretarg:
// isam/layoutver.h.

// ---- ISAM record access -----------------------------------------------------

// Sets, suspends (5), restores (6, 7, 8, 14), queries (128) or ends (0) the
// instance's ISAM lock mode (EngineInstanceState::isam_lock_mode); modes 0
// and 1 release every held lock entry (flag 0x01 or 0x04) to pool 13. 0; for
// 128 the mode word negated as a u16 (65534 at 2), the word unchanged; 464
// the ISAM level is not started, 446 mode bits 0xFD00 (or above the u16), 454
// bit 0x200 (these with uerr_cod and the ISAM pair, file 0); 112 a lock
// entry is still held when a kind is entered from off or suspended or asked
// for again (uerr_cod and isamerr_cod). Other modes change nothing.
int64_t kvIsamLockMode(int32_t mode);
// The record read at a position that the current-record re-read runs
// (isam/reads.h has the ISAM reads).
int16_t kvReadAt(int16_t datno, uint32_t pos_low, void* buffer);
// The same with a length word (on entry the room in the buffer, on return
// the record's length) for variable-length records, which read in the
// current layout, expanded: 633 without a length pointer (isamerr_cod
// only, uerr_cod untouched).
int16_t kvReadVarAt(int16_t datno, uint32_t pos_low, void* buffer, uint32_t* length);
// The current ISAM record's position of a data file: its low word, the
// high word in the cell (a partitioned host's member folded into it); 0
// and 0 without a current record or on failure. Sets the ISAM error pair
// on every path (isamerr_cod 0 after a success); see isam/currec.h.
uint32_t kvGetCurrentPos(int16_t datno);

// ---- partitioned files -----------------------------------------------------

// The member list, the rule, folding and partition numbers, the searches
// and the counts across members: isam/partition.h.

// ---- field types and the stored record layout ------------------------------

// Field type codes. Below 256 the code / 8 (its group) selects the default
// length and byte order, the low three bits the alignment class; 257 to 259
// have rules of their own.
constexpr uint16_t KV_BOOL = 8;
constexpr uint16_t KV_CHAR = 16;
constexpr uint16_t KV_CHARU = 24;
constexpr uint16_t KV_INT2 = 33;
constexpr uint16_t KV_INT2U = 41;
constexpr uint16_t KV_INT4 = 51;
constexpr uint16_t KV_INT4U = 59;
constexpr uint16_t KV_MONEY = 67;
constexpr uint16_t KV_DATE = 75;
constexpr uint16_t KV_TIME = 83;
constexpr uint16_t KV_SFLOAT = 91;
constexpr uint16_t KV_DFLOAT = 103;
constexpr uint16_t KV_NUMBER = 105;
constexpr uint16_t KV_EFLOAT = 119;
constexpr uint16_t KV_TIMES = 124;
constexpr uint16_t KV_ARRAY = 128;
constexpr uint16_t KV_CURRENCY = 143;
constexpr uint16_t KV_FSTRING = 144;
constexpr uint16_t KV_STRING = 146;
constexpr uint16_t KV_FPSTRING = 152;
constexpr uint16_t KV_PSTRING = 154;
constexpr uint16_t KV_F2STRING = 160;
constexpr uint16_t KV_2STRING = 162;
constexpr uint16_t KV_F4STRING = 168;
constexpr uint16_t KV_4STRING = 170;
constexpr uint16_t KV_INT8 = 231;
constexpr uint16_t KV_INT8U = 239;
constexpr uint16_t KV_TIMES_MS = 257;
constexpr uint16_t KV_TIME_MS = 258;
constexpr uint16_t KV_JSON = 259;

// The stored record layout (definition block 1), always seen in its wide
// form: this 16-byte head, then entry_count RecordLayoutEntry of 6 bytes.
// Little-endian; image_length counts the whole image.
struct RecordLayoutDef {
    uint8_t format;             // 2
    uint8_t alignment;          // record alignment, 8 when written by the engine
    uint8_t delimiter;          // ends a KV_STRING value and the used part of a KV_FSTRING
    uint8_t pad_byte;
    uint32_t image_length;
    uint32_t field_count;       // entries expanded by their repeats
    uint32_t entry_count;
};
struct RecordLayoutEntry {
    uint16_t length;
    uint16_t type;
    uint8_t repeats;            // further consecutive fields of this type and length
    uint8_t zero;
};
static_assert(sizeof(RecordLayoutDef) == 16 && sizeof(RecordLayoutEntry) == 6);

// Entry i of the layout, or null when i is not below entry_count or the
// entry does not lie inside image_length.
const RecordLayoutEntry* kvlayoutentry(const RecordLayoutDef* layout, uint32_t i);
// The entry that describes field number field (repeats expanded), or null.
const RecordLayoutEntry* kvlayoutfield(const RecordLayoutDef* layout, uint32_t field);
// Pad bytes (0 to 7) before a field of this type starting at offset, for a
// record alignment of 1, 2, 4 or 8.
uint32_t kvfldpad(uint32_t alignment, uint32_t type, uint32_t offset);

// The stored field names (definition block 2): per field a length byte
// (name length + 2), the name and a NUL; a lone byte 1 for a field without
// a name. The walker never reads past `length` bytes and stops at a length
// byte of 0 or one that would run past the end.
struct FieldNameWalker {
    const uint8_t* list;
    uint32_t length;
    uint32_t position;
    bool ended;
};
FieldNameWalker kvfldnames(const void* list, uint32_t length);
// The next field's name: true with *name the name (null for a field
// without one), false when the list has no further entry.
bool kvfldnamenext(FieldNameWalker* walker, const char** name);
// The bytes of the first `fields` entries of a list whose length is not
// known (the list is trusted to hold them); stops at a length byte of 0.
uint32_t kvfldnamelistlen(const void* list, uint32_t fields);
