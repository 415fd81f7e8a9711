// Key segment transforms (record bytes into byte-comparable key bytes and
// back) and extended key segment definitions (numeric display formats
// converted through definitions kept in the instance's slot table and
// stored with index files as "QZ!KSEG" resources).
//
// Errors are returned as the codes of the engine: 0 done.
#pragma once

#include <cstdint>

#include "isam/isam.h"

struct FCB;

// ---- segment modes -----------------------------------------------------------

constexpr int32_t kSegBaseMask = 0x10F;      // base mode bits of a segment mode
constexpr int32_t kSegDescending = 0x10;     // complement every key byte
constexpr int32_t kSegAltCollate = 0x20;     // the index's alternate collating table
constexpr int32_t kSegRightToLeft = 0x40;    // right-justify over the pad byte, then reverse
constexpr int32_t kSegWideChars = 0x80;      // internal mark: 16-bit characters
constexpr int32_t kSegRuleOnly = 0x200;      // a rule of the definition: no transform
constexpr int32_t kSegExtended = 0x400;      // an extended definition made the bytes
constexpr int32_t kSegDeletedMark = 256;
constexpr int32_t kSegSerialByField = 257;

// Transforms `length` segment bytes in place into key form. `offset` is the
// segment's record offset, or its field number for the field-based modes
// 12 to 15 (the field's type in `layout` chooses the base mode). `collate`
// is the index's alternate collating table (256 little-endian u16) or null.
// 0 done; 446 unknown base mode or 0x400 with 0x20 or 0x80 with 0x20; 694
// a 16-bit character segment; 528 a mode-11 segment under 3 bytes or a
// mode-10 segment under 10 bytes; 199 no layout for a field-based mode;
// 433 field number not below the layout's field count. A 0-byte segment of
// any other mode is left alone (0). On an error the bytes are unchanged.
uint16_t KeySegmentTransform(uint32_t offset, int32_t segmode, int32_t length, uint8_t* bytes,
                             const uint8_t* collate, const RecordLayoutDef* layout, int16_t keyno,
                             int32_t segno);
// The base mode a field-based segment mode (12 to 15) takes from the type
// of field `field` of `layout`, as KeySegmentTransform resolves it: 0 with
// *base set (0x80 for 16-bit characters), or 199 no layout, 433 no such
// field.
uint16_t kvsegfieldbase(int32_t mode, uint32_t field, const RecordLayoutDef* layout, int32_t* base);
// Undoes KeySegmentTransform in place where that is possible: modes 1, 3,
// 8, 9, 257 and the descending bit exactly; 0, 2, 4, 5 leave the bytes;
// 0x40 reverses the segment (the right-justification stays); mode 10 is
// normalised again; an extended segment (0x400) only loses its modifiers.
// 0, or 446 for modes 6, 7, 11 and the rest; 199, 433 as the transform.
uint16_t KeySegmentRestore(int16_t offset, int16_t segmode, int16_t length, uint8_t* bytes,
                           const RecordLayoutDef* layout);
// KeySegmentRestore over every segment of a key of index keyno (up to 16,
// each advancing by its length), in place: the key, or null with the ISAM
// error pair set: 80 a null key, an index out of range or without FCB or
// data file, the data file's lookup code, a restore code (also uerr_cod).
uint8_t* kvkeyrestore(int16_t keyno, uint8_t* key);
// Fills one segment of an index-range bound: base mode 9 of 4 or 8 bytes
// gets the lowest (fill 0) or highest key of a float, any other segment the
// fill byte. Returns 0.
int16_t kvsegfill(uint8_t* bytes, uint8_t fill, int32_t length, int32_t segmode);
// KeySegmentTransform and KeySegmentRestore with the result also left in
// uerr_cod (index and segment -1).
uint16_t kvsegtransform(uint32_t offset, int32_t segmode, int32_t length, uint8_t* bytes,
                        const uint8_t* collate, const RecordLayoutDef* layout);
uint16_t kvsegrestore(int16_t offset, int16_t segmode, int16_t length, uint8_t* bytes,
                      const RecordLayoutDef* layout);
// 694 in uerr_cod and isamerr_cod; returns 694.
uint16_t kvunicodeunsupported();

// Digit helpers of the 10-byte decimal: {u8 sign, i8 exponent, 8 bytes of
// 16 BCD digits}, digit 0 in the low nibble of byte 2.
int32_t kvdecdigit(const uint8_t* value, int32_t i);
void kvdecsetdigit(uint8_t* value, int32_t i, int32_t digit);
// Zero digits from digit 15 downwards (0 to 16).
int32_t kvdecleadzeros(const uint8_t* value);
// Shifts the digits n places up and lowers the exponent by n (n <= 0 only
// lowers the exponent).
void kvdecshift(uint8_t* value, int32_t n);
uint8_t kvasciiupper(uint8_t c);
int32_t kvksegnop();

// ---- extended key segment definitions ---------------------------------------

// A definition, 64 bytes little-endian, as handed in, stored and returned.
struct KsegDefinition {
    uint32_t flags;          // stored as 64: bit 6 a parameter text is present
    uint32_t selector;       // stored as 0; compared only when a probe's is not 0
    int32_t input_rule;      // -1 the field's length, -2 terminated text, n > 0 at least n bytes
    uint32_t kind;           // 1 Unicode collation (refused), 2 numeric conversion
    uint32_t conversion;     // 0 zoned, 1 trailing sign byte, 2 packed, 3 big-endian, 4/5 reversal;
                             // kind 1: the input's character width
    uint32_t sign_position;  // zoned: 0 trailing overpunch, 1 trailing separate, 2 leading
                             // separate, 3 leading overpunch, others trailing overpunch
    uint32_t charset;        // overpunch set 0 to 5 (low byte)
    uint32_t reserved;       // stored as 0
    char text[32];           // parameter text, NUL-terminated
};
static_assert(sizeof(KsegDefinition) == 64);

constexpr uint32_t kKsegKindUnicode = 1;
constexpr uint32_t kKsegKindNumeric = 2;

// One slot of the instance's table (EngineInstanceState::keyseg_table), 88
// bytes. Slot 0 is a placeholder (owner -7) that never matches.
struct KsegSlot {
    KsegDefinition def;
    uint32_t zero;
    uint32_t unused;
    int32_t minus_one;
    int32_t owner;           // the file that defined it; -8 loaded from a file
    uint32_t one;
    uint32_t use_count;      // 1 when made, +1 for each further binding
};
static_assert(sizeof(KsegSlot) == 88);

constexpr int32_t kKsegPlaceholderOwner = -7;
constexpr int32_t kKsegLoadedOwner = -8;
constexpr int32_t kKsegWholeIndex = -4;      // segment number of an index-wide binding
constexpr int32_t kKsegSlotFile = -6;        // KsegGetDef: the second argument is a slot
constexpr int32_t kKsegGrowth = 8;
constexpr int32_t kKsegFcbSlots = 16;        // entries of an index FCB's per-segment array

// "QZ!KSEG" resource: u32 type 1001, u32 number (member | (segment + 1) << 16,
// no upper part: the whole index), 8-byte name, the definition: 80 bytes.
constexpr uint32_t kKsegResType = 1001;
constexpr uint32_t kKsegResBytes = 80;
constexpr uint32_t kKsegResFirstType = 1000;  // the loader reads types 1000 to 1063
constexpr uint32_t kKsegResEndType = 1064;

// Defines the extended conversion of segment `segno` of open index `keyno`
// and stores it with the index file. The slot (>= 1), or minus the code
// (also in uerr_cod): 47 no instance, 437 null definition, 454 not kind 2,
// 446 negative file number, a data file, or a segment outside the index,
// kvgetfcb's code for a file that is not open, 705 the segment has one, 10
// no memory for the binding, a resource write's code (nothing stored, the
// binding undone).
int32_t KsegPutDef(int32_t keyno, int32_t segno, const KsegDefinition* def);
// Copies the 64-byte definition of segment x of index `filno` (filno -6: of
// slot x; a negative filno: the first slot of that owner and buffer's kind)
// into buffer. The slot, or minus the code (also in uerr_cod): 437 null
// buffer, 454 buffer kind not 2, 703 bad slot, 707 nothing bound (also a
// file that is not an index), 446 x outside 0..15.
int32_t KsegGetDef(int32_t filno, int32_t x, KsegDefinition* buffer);
// Loads the "QZ!KSEG" resources of an index file being opened into the
// table and binds them to its members' FCBs. 0 when there are none left
// (the resource layer's 401 and 408 end the walk, uerr_cod cleared); 446 a
// record that is not 80 bytes or names a member or segment the file does
// not have; 404 and other resource codes. While a master-key change is
// replayed every such code is cleared instead (0).
int16_t KsegLoadFile(FCB* fcb);
// Resolves the definition slot of every segment of index `keyno` that has
// mode bit 0x400 or 0x80 into its ext_slot field. Returns 0.
int16_t KsegResolveIndex(int16_t keyno);
// The same over a segment table given by the caller (up to 16 segments,
// ended by an offset of 0xFFFF).
void kvksegresolvesegs(int16_t keyno, IsamKeySeg* segs);
// The slot of segment segno of index keyno with mode bits `segmode`: the
// FCB's per-segment slot, else for 0x80 segments the index-wide slots and
// the default Unicode slot; -2 when there is none.
int32_t kvksegslotof(int16_t keyno, int32_t segno, int32_t segmode);
// Zeroes count and capacity and frees the table.
void KsegFreeTable(int32_t* count, int32_t* capacity, void** table);

// Converts one segment through its definition into dest (segment_length
// bytes). The source is the bytes first..last (last + 1 - first available;
// never read or left changed outside them); entry is the field's layout
// entry or null. 0 done; 22 keyno out of range; 707 no definition bound;
// 445 no input; 528 the input does not fit the conversion; 706 nothing
// produced; 703, 694, 704, 446, 82 from the conversion.
uint16_t kvksegapply(int32_t keyno, int32_t segno, const RecordLayoutEntry* entry, uint8_t* first,
                     uint8_t* last, int32_t segment_length, uint8_t* dest);
// The same for a segment whose slot field is at hand (resolved for the
// mode bits when -1).
uint16_t kvksegapplyseg(int32_t keyno, int32_t segno, int32_t segmode, int32_t* slot_field,
                        const RecordLayoutEntry* entry, uint8_t* first, uint8_t* last,
                        int32_t segment_length, uint8_t* dest);

// Table helpers. The first slot matching (keyno, segno, def): -1 none.
int32_t kvksegtabfind(int32_t keyno, int32_t segno, const KsegDefinition* def, int32_t count,
                      const KsegSlot* table);
// Finds or adds def and, unless keyno < 0 or no_bind, binds it to segment
// segno of keyno's FCB (segno -4: the index-wide word). The slot, or minus
// the code: 10 no memory (nothing changed).
int32_t kvksegtabadd(int32_t keyno, int32_t segno, int32_t array_size, int32_t no_bind,
                     const KsegDefinition* def);
// Appends a slot (slot 0 made the placeholder first): its number, or -10.
int32_t kvksegtabslot(int32_t* count, int32_t* capacity, void** table);
// Converts len input bytes of src into seglen bytes at dest through slot's
// definition: seglen, or minus the code (703 bad slot, 694/704 Unicode, 446
// kind, 528 lengths, 82 no memory).
int32_t kvksegconvert(int32_t slot, const uint8_t* src, int32_t len, uint32_t field_type,
                      uint8_t* dest, int32_t seglen);
// Writes the "QZ!KSEG" resource of segment segno of index keyno (its
// physical file, engine-resource permission raised): error.
int16_t kvksegwrite(FCB* fcb, int32_t keyno, int32_t segno, uint32_t type,
                    const KsegDefinition* def);

// The key-map segment table of index keyno (16 entries), or null while the
// instance keeps none for it; and the number of its segments (16 when no
// table tells).
IsamKeySeg* kvksegsegs(int16_t keyno);
int32_t kvksegsegcount(int16_t keyno);
