// Record layout versions of a data file, and the conversion of record
// images from an older layout to the current one.
//
// A data file whose records carry the layout-version word (file feature
// 0x8000) keeps every change of its record layout as a numbered version.
// Each record holds the number of the version it was written in; the file
// keeps one conversion map per step in its "QZ!FLXR" resource (type 0,
// number 17): map i turns an image of version i into one of version i+1.
// Records are never rewritten when the layout changes: the readers convert
// an older record step by step as they read it (kvcvtoldrec).
//
// "QZ!FLXR", little-endian: u32 0, u32 17, "QZ!FLXR\0", u32 0, u32 0,
// u32 number of maps n, then n stored maps back to back in version order.
// A stored map: u32 tag 1, u32 size of its loaded form, u32 entry count,
// u32 older fixed length, u32 newer fixed length, then the entries: u32
// flags, u16 type, u16 length and by action (flags & 3):
//   keep (0), drop (2): the name with its NUL;
//   add (1): u16 default length d, the name with its NUL, d default bytes;
//   change (3): as add, then by flag 0x4 u16 new length, 0x8 u16 new type,
//   0x10 the new name with its NUL (0x20, a new default, is never stored:
//   its length would not be).
//
// The file's current layout version (u16 at extended header offset 134) is
// what new records carry; it equals n once every change has been stored.
#pragma once

#include <cstddef>
#include <cstdint>

struct FCB;

// ---- the file's current layout version -------------------------------------

// The file's current layout version number, the version new records carry
// (0 for a file without an extended header).
uint16_t kvlayoutversion(const FCB* fcb);
// Sets it in the header image (the caller writes the header).
void kvsetlayoutversion(FCB* fcb, uint16_t version);
// 1 when the file's records carry the layout-version word (feature 0x8000).
bool kvhaslayoutversions(const FCB* fcb);

// ---- record words ----------------------------------------------------------

// The words after the unit header of a record: with feature 0x8000 the u32
// layout version, then with feature 0x200 the u32 uncompressed length.
// Descriptor words, as kvrecverhdr fills them:
constexpr int kRecWordsSize = 0;          // 0, 4 or 8 bytes of words
constexpr int kRecWordsFlags = 1;         // presence flags below
constexpr int kRecWordsVersionAt = 2;     // offset of the version word (0)
constexpr int kRecWordsLengthAt = 3;      // offset of the length word (4 after a version word, else 0)
constexpr uint32_t kRecWordVersion = 1;   // the layout-version word is present
constexpr uint32_t kRecWordLength = 2;    // the uncompressed-length word is present

// Fills the five descriptor words of the data file's record words (word 4
// is 0). 0, or 540 (uerr_cod set) when either argument is null.
int16_t kvrecverhdr(FCB* data_fcb, uint32_t descriptor[5]);

// Returns its argument: the length reads pass their 149 (a stored record
// shorter than its version's older fixed length) through it.
int64_t kvretarg(int64_t value);

// ---- conversion maps -------------------------------------------------------

// Field actions (flags & 3) and change flags of a map entry.
constexpr uint32_t kFlxKeep = 0;
constexpr uint32_t kFlxAdd = 1;
constexpr uint32_t kFlxDrop = 2;
constexpr uint32_t kFlxChange = 3;
constexpr uint32_t kFlxActionMask = 3;
constexpr uint32_t kFlxNewLength = 0x4;
constexpr uint32_t kFlxNewType = 0x8;
constexpr uint32_t kFlxNewName = 0x10;
constexpr uint32_t kFlxNewDefault = 0x20;
// A change with only a new name converts as a keep.
constexpr uint32_t kFlxRenameOnly = kFlxChange | kFlxNewName;   // 19

// One entry of a loaded map. Names are NUL-terminated; values are counted.
struct LayoutFieldChange {
    uint32_t flags;
    const char* name;
    uint16_t type;
    uint16_t length;
    const uint8_t* value;          // default value, or null
    uint16_t value_length;
    const char* new_name;          // with kFlxNewName
    uint16_t new_type;             // with kFlxNewType
    uint16_t new_length;           // with kFlxNewLength
    const uint8_t* new_value;      // with kFlxNewDefault
    uint16_t new_value_length;
};

// A loaded map: one step from an older layout to the next. Loaded maps keep
// their entries, names and values in the same allocation.
struct RecordLayoutVersion {
    uint32_t tag;                  // 1
    uint32_t field_count;
    uint32_t old_fixed;            // fixed length of a record in the older layout
    uint32_t new_fixed;            // ... in the newer one
    LayoutFieldChange* fields;
};
static_assert(sizeof(RecordLayoutVersion) == 24 && sizeof(LayoutFieldChange) == 72,
              "the stored size word counts 24 bytes a map and 72 an entry");

constexpr uint32_t kFlxrType = 0;
constexpr uint32_t kFlxrNumber = 17;
constexpr char kFlxrName[8] = "QZ!FLXR";
constexpr uint32_t kFlxrHeadBytes = 28;   // the resource without maps
constexpr uint32_t kFlxrCountAt = 24;     // u32 number of stored maps
constexpr uint32_t kFlxMapHeadBytes = 20; // a stored map before its entries

// The loaded map of step `version` (from version to version + 1), or null.
const RecordLayoutVersion* kvlayoutmap(const FCB* fcb, uint32_t version);

// At open: reads "QZ!FLXR" and replaces the FCB's maps with its maps. 0;
// the resource search's code when it is missing (407); 10 no block for the
// resource; 82 no memory for the maps; 43 a map whose tag is not 1 or whose
// entries run past the resource or past their stated size. All or nothing:
// on failure the FCB holds no maps. The code is also left in uerr_cod.
int16_t kvflxrload(int16_t filno, FCB* fcb);
// At create: adds the 28-byte "QZ!FLXR" without maps. 0, 82, or the
// resource layer's error.
int16_t kvflxradd(int16_t filno, FCB* fcb);
// At close: frees the FCB's maps.
void kvflxrfree(int16_t filno, FCB* fcb);

// Serialises one map in its stored form into out (null: only the size).
// Returns the stored size; fills *loaded_size with the size word it stores.
// 0 for a map that cannot be stored (an entry with kFlxNewDefault, a name
// or value too long).
uint32_t kvflxrstore(const RecordLayoutVersion* map, uint8_t* out, uint32_t* loaded_size);
// Parses one stored map at bytes[0..available) into a new loaded map.
// 0 and *consumed; 43 a malformed map, 82 no memory; *map null on failure.
int16_t kvflxrparse(const uint8_t* bytes, size_t available, RecordLayoutVersion** map, size_t* consumed);

// ---- conversion ------------------------------------------------------------

// Converts a record of layout version stored_version to the file's current
// layout, one step at a time.
//
// *image null: the record is read, *length bytes at position + offset (the
// offset is the unit header size: the words start there); its version word
// is skipped, and a zero uncompressed-length word too (non-zero: 43, the
// reader expands a compressed record before converting it).
// *image given: it points at the stored record's data after its words,
// *length bytes; a negative offset says that many bytes precede the data
// in the caller's block.
//
// Every block returned holds max(0, -offset) zero leading bytes, then the
// converted record, then extra zero bytes; *image receives the block (the
// caller frees it with kvFree) and *length the converted record's length.
// A record in the current version is left as it is: *image null, *length
// 0. Errors: 43 a version outside 0..current, a missing map, a compressed
// record given to read; 82 no memory; the worker's and the read's codes.
// On failure no block of this call is left. The code is also in uerr_cod.
int16_t kvcvtoldrec(FCB* data_fcb, uint32_t pos_high, uint32_t pos_low, int32_t offset, uint32_t extra,
                    uint32_t stored_version, uint32_t* length, uint8_t** image);

// The conversion worker: converts one image by one map. With a destination
// *length holds its capacity on entry; without one (null) only the length
// of the result is computed. *length receives the result's length. With
// reverse_bytes every copied field is byte-reversed by its type (the batch
// packer's keep/skip maps use it). Errors (also in uerr_cod): 540 a null
// image, map or length; 446 a map tag other than 1; 199 no record layout;
// 445 a field size that cannot be determined; 153 destination too small;
// 454 an unsupported change; 749 a text longer than its prefix allows, a
// type group above 31; 634 a negative length.
int16_t kvcvtimage(FCB* data_fcb, const uint8_t* source, int reverse_bytes, uint32_t source_length,
                   const RecordLayoutVersion* map, uint8_t* destination, uint32_t* length);

// ---- altering the layout ---------------------------------------------------

// Applies a changed field list to a data file without touching its records
// (see isam/layoutalter.cpp). 0 or the error, also in uerr_cod.
uint16_t kvAlterRecordLayout(int16_t datno, RecordLayoutVersion* change);
