// Services of the ISAM layer and its partitioned files that the file layer
// and the engine base call, and the records of that layer they read.
//
// Positions cross these calls as a low word with the high word in the
// instance's high-word cell (base/offset.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct FCB;
struct RecordLayoutDef;   // a data file's record layout (below)
struct IsamCurrentPos;    // the current-position words of a data FCB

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

// A key segment; at most 16 per index, a length of 0xFFFF ends them.
struct IsamKeySeg {
    int16_t offset;             // record offset or field number
    int16_t length;
    int16_t mode;               // mode & 0x10F: 12..15 whole fields, 257 serial by field,
                                // 256 the one-byte marker segment
};
using ISEG = IsamKeySeg;
constexpr int kMaxKeySegs = 16;
constexpr uint16_t kKeySegModeMask = 0x10F;

// The definition of one index of a data file.
struct IIDX {
    int16_t key_length;
    int16_t ikeytyp;            // compared with the index header's key kind
    int16_t dup_flag;
    int16_t seg_count;
    IsamKeySeg* segs;
    char* index_name;           // its own file name; a further index with one is a
                                // further physical file
};

// The definition of a data file and its indexes.
struct IFIL {
    char* data_name;            // the data file name
    int16_t data_filno;
    int16_t index_count;
    IIDX* indexes;              // index_count entries
};

// A partitioned host's member table.
struct PartitionMemberRow {
    uint32_t filno;             // recorded member file number
    uint32_t state;             // 1 active and closed, 2 active and open, 3 and 4 further
                                // states that block feature 0x20000
    int32_t count;
    char* name;
};
struct PartitionMemberTable {
    PartitionMemberRow* rows;
    int32_t row_count;
    uint32_t base_member;       // member number of row 0
    uint32_t first_active;      // 0xFFFFFFFF: not known
    uint32_t last_active;
};
constexpr uint32_t kPartMemberUnknown = 0xFFFFFFFF;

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
// record image at the data file's serial segment: the low word's bytes in
// machine order, for a field above 4 bytes then the high word's bytes
// (extended header) or zeros; at most 8 bytes, never beyond the field.
// Nothing without a located segment (word 0 or 0xFFFF, negative length)
// or while the file keeps the record's serial number (isam_flagword
// 0x200000).
void kvputsernum(FCB* data_fcb, uint8_t* image);
constexpr uint64_t kIsamKeepSerial = 0x200000;

void kvbatchFreeAll();
void kvksetFreeAll();
// Frees the expression evaluation buffer in the cell and clears the cell.
void kvevalbuffree(void** cell);
// Mode 1: removes and frees every ISAM context of the data file.
void IsamContextCloseFile(int16_t datno, int32_t mode);
// Frees the index's key range (reset: also resets partition members).
int16_t kvrangeFreeFile(int16_t keyno, int32_t reset);
// The ISAM shutdown: frees batches, key sets and key maps, then stops the
// file layer (kvstopfiles): its result.
int16_t kvIsamShutdown();

// ---- stored definitions and record layouts ---------------------------------

// The data file's stored IFIL in one kvAlloc block (also stored in *out);
// null with uerr_cod set when none or out of memory.
IFIL* kvLoadIfil(IFIL** out, const char* data_name, char* data_ext, char* index_ext,
                 int16_t datno);
int16_t kvPutIfil(int16_t datno, const IFIL* ifil, const char* data_ext, const char* index_ext,
                  uint32_t flags);
IFIL* kvifilunpack(const uint8_t* image, char* data_ext, char* index_ext, uint32_t features,
                   uint32_t image_length, uint32_t* out_length, int32_t mode);
// Segment statistics of a key type 3 or 4 index: the count (0..4).
int32_t kvkeystatsegs(const IIDX* idx, uint32_t segment_numbers[4], uint32_t prefix_lengths[4],
                      int32_t key_type);
// A new block with the file's field list, or null (uerr_cod 435 out of memory).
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
int32_t kvfldpastfix(int16_t datno, uint32_t field_number, uint32_t length);
// Reverses the byte order of one field value in place as its type requires:
// 1 when something was reversed, 0 when the type has no byte order. With a
// length of 0 the value is as wide as its type says; with a length the
// bytes past it are never touched, and a value shorter than the part its
// type orders is left alone (0).
int kvfldrevbytes(uint32_t type, uint8_t* value, uint32_t length);
int16_t kvlinkposidx(int16_t datno, int16_t keyno);
void* kvcidxload(int16_t datno);
// Releases a filter or condition object by kind; null is accepted.
void kvcondfree(void* object, int32_t kind);
int16_t KsegLoadFile(FCB* fcb);
void KsegFreeTable(int32_t* count, int32_t* capacity, void** table);

// ---- record-layout versions -------------------------------------------------

int16_t kvflxrload(int16_t filno, FCB* fcb);
int16_t kvflxradd(int16_t filno, FCB* fcb);
void kvflxrfree(int16_t filno, FCB* fcb);
// descriptor: record-word bytes, presence flags, version-word offset,
// uncompressed-length offset, 0. 540 for a null argument.
int16_t kvrecverhdr(FCB* data_fcb, uint32_t descriptor[5]);
int16_t kvcvtoldrec(FCB* data_fcb, uint32_t pos_high, uint32_t pos_low,
                    uint32_t unit_header_size, const uint8_t* image, uint32_t stored_version,
                    uint32_t* length, uint8_t** new_image);
int64_t kvretarg(int64_t value);

// ---- ISAM record access -----------------------------------------------------

// Sets the instance's ISAM lock mode (EngineInstanceState::isam_lock_mode):
// 464 the ISAM level is not started, 446 mode bits 0xFD00, 454 bit 0x200,
// 112 lock entries flagged 0x01 or 0x04 still held while another mode is
// entered; modes 0 and 1 release those entries.
int16_t kvIsamLockMode(int32_t mode);
int16_t kvReadAt(int16_t datno, uint32_t pos_low, void* buffer);
int16_t kvReadVarAt(int16_t datno, uint32_t pos_low, void* buffer, uint32_t* length);
uint32_t kvGetCurrentPos(int16_t datno);

// ---- partitioned files -----------------------------------------------------

int16_t kvpartgetrule(FCB* fcb, int16_t filno);
int16_t kvpartgetlist(int16_t filno);
int16_t kvpartaddres(FCB* fcb, int16_t filno);
int16_t kvpartclsmbrs(FCB* host);
int16_t kvpartfreelist(FCB* fcb);
int16_t kvpartsetinfo(FCB* fcb, int16_t filno, uint32_t value, uint16_t mode);
int16_t kvunfoldpartno(FCB* host, uint32_t* high_cell, void* none, int32_t zero);
uint32_t kvpartnument(FCB* host, int16_t filno);
uint32_t kvpartapxkeys(FCB* host_index, int16_t keyno);
uint32_t kvpartkeycnt(FCB* host_index, int16_t keyno, int32_t stats_mode);
uint32_t kvpartfrckey(FCB* host_index, int16_t keyno, void* key_out, int32_t fraction,
                      int32_t scale, int32_t percent);
uint32_t kvpartrngsum(int32_t operation, FCB* host_index, int16_t keyno, const void* key1,
                      const void* key2, int32_t minus_one);
uint32_t kvpartkeysrch(int32_t operation, FCB* host_index, int16_t keyno, const void* target,
                       void* key_out, uint32_t option);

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
