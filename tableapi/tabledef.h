// The engine definitions of a table: the record layout (a DODA array) and
// the file definition (an IFIL with its IIDX and ISEG arrays) from which the
// ISAM layer creates and opens the table's files, made from the table's
// user field and index lists.
//
// The hidden fields come first in the DODA, in this order: "$DELFLD$"
// (KV_ARRAY of 4 bytes with create mode 0x1000, else 9 with 8-byte record
// positions, else 5), "$NULFLD$" (KV_ARRAY of (user fields + 7) / 8 bytes,
// at least 1) and "$ROWID$" (KV_INT8 of 8) while the table has a rowid; the
// user fields follow in list order. The hidden indexes come first in the
// IIDX array: "$RECBYT$" (key 5, or 9 with 8-byte positions, duplicates,
// one segment (0, 1, 256)) and "$ROWID$" (key 8, unique, one segment: the
// field's DODA position, 8, 257 with create mode 0x10000, else its record
// offset, 8, 3); user index k therefore gets file number data file + 1 +
// hidden indexes + k.
//
// The DODA's names point at the fields' own texts (hidden names at constant
// texts); an IIDX borrows its names and its two extra blocks from the
// kvdbIndex. Only the DODA array, pfilnam, the IIDX array and the ISEG
// arrays are owned by the definitions built here.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/handles.h"
#include "tableapi/table.h"

// The file-mode bits the rules below give.
constexpr int16_t kvdbFileShared = 0x1;
constexpr int16_t kvdbFileVariable = 0x4;

// ---- field positions in the record layout

// 1 for the variable-length types (KV_STRING, KV_PSTRING, KV_2STRING,
// KV_4STRING, KV_JSON), else 0.
int32_t kvdbIsVarFieldType(uint32_t type);
// 4 when a user field has a variable-length type, else 0.
int32_t kvdbTableHasVarFields(const kvdbTable* table);
// The DODA lengths summed in order with the record alignment's padding, up
// to the first variable-length entry; when the sum would pass 65535 the
// record format becomes 3 and the sum so far is the answer. 0 without DODA.
uint32_t kvdbTableFixedLength(kvdbTable* table);
// The field's record offset: the padded sum before its entry (found by
// name, any case) plus its own padding. -1 when the walk reaches the
// variable part first (closed table: the field has a variable-length type
// and is not the first entry; open table: the offset reaches the fixed
// length); the total length when no entry has the name; -1 without DODA.
int32_t kvdbTableFieldOffset(const kvdbTable* table, const kvdbField* field);
// The offset of "$ROWID$" computed the same way; the total length when it
// is absent; 0 without DODA.
int32_t kvdbTableRowidOffset(const kvdbTable* table);
// The field's position (from 0) among the entries after the fixed part;
// -1 when it lies in the fixed part; 65535 when absent or without DODA.
int32_t kvdbTableVarFieldPosition(const kvdbTable* table, const kvdbField* field);
// The DODA position of the name (any case); 65535 when absent.
int32_t kvdbGetDodaPositionByName(const kvdbTable* table, const char* name);
// The field's length less its length prefix (1 for KV_FPSTRING and
// KV_PSTRING, 2 for KV_F2STRING and KV_2STRING, 4 for KV_F4STRING and
// KV_4STRING); 0 for KV_JSON; never below 0.
int32_t kvdbFieldDataLength(const kvdbField* field);
// The IIDX duplicate word of the index: 0 unique, 1 duplicates, 3
// duplicates with distinct-key statistics, 4 unique with them.
int16_t kvdbIndexKeyKind(const kvdbIndex* index);
// The DODA position of user field fieldNumber's entry, its type into *type
// (when given); -1 without table, for a number outside the user fields or
// a field without entry.
int32_t kvdbGetTableDodaPosition(void* handle, int32_t fieldNumber, uint32_t* type);
// Counting only the entries other than "$DELFLD$", "$NULFLD$" and
// "$ROWID$" (so that the count is a user field number), the user field of
// the *n-th (from 0) such entry whose DODA address is at or past the fixed
// length; null when there is none or n is null.
kvdbField* kvdbTableGetVarFieldByNbr(const kvdbTable* table, const uint16_t* n);
// The width of the field's length prefix: 1 for KV_STRING and KV_PSTRING,
// 2 for KV_2STRING, 4 for KV_4STRING and KV_JSON, else (and for null) 0.
int32_t kvdbFieldLengthPrefixSize(const kvdbField* field);
// 1 for 0 and 4, else 0.
int32_t kvdbIsZeroOrFour(int16_t value);

// ---- key segments

// The ISEG values {offset, length, mode} of a key segment into out:
// - without a field: the segment's own offset, length and mode;
// - on the $ROWID$ marker: the first ISEG of the "$ROWID$" entry of the
//   table's IFIL; 4161 without a rowid, without that entry, or on an open
//   table whose rowid file number is not known;
// - in a variable-length-field mode (12..15, 257): the field's DODA
//   position (65535 absent), its data length, the mode;
// - in modes 4 and 5: its position after the fixed part (65535 in the fixed
//   part or absent), its data length, the mode;
// - in any other mode: its record offset, its length, the mode; 4146 (with
//   offset 65535) without DODA, when the walk reaches the variable part
//   first, or when the offset does not fit in 15 bits; 4014 (offset 65535)
//   when no DODA entry has the field's name, since the key would be taken
//   from bytes past the record's fixed part.
// 0 or that code; nothing is stored.
int32_t kvdbSegmentIfilValues(const kvdbTable* table, const kvdbSegment* segment, uint16_t out[3]);

// The walks shared by the position routines, the segment rule and the
// IFIL build. kvdbFieldWalkTo: the walk to the entry named name (any case).
// It stops before reaching it, on a closed table at the first entry that
// is not it when the field itself has a variable-length type, on an open
// table when the offset reaches the table's fixed length.
struct kvdbFieldWalk {
    int32_t offset;      // the entry's offset, the total after the last entry, or -1
    bool found;
    bool stopped;        // the variable part came first
};
kvdbFieldWalk kvdbFieldWalkTo(const kvdbTable* table, const char* name, bool variableField);
// kvdbSegmentIfilValues with the $ROWID$ entry looked for in ifil (the one
// being built) instead of the table's.
int32_t kvdbSegmentValuesIn(const kvdbTable* table, const kvdbSegment* segment, const IFIL* ifil,
                            uint16_t out[3]);

// ---- file modes

// dfilmod: 0x4 for a variable-length user field, record format 3 or 5, or
// create mode 0x10000 or 0x2000 (with 0x2000 the only reason, the record
// format becomes 4); 0x1 unless open mode 0x1; 0x2 for open mode 0x2; 0x30
// for create mode 0x2, else 0x10 for 0x1; 0x40 for 0x4; 0x80 for 0x8;
// 0x400 for 0x80.
int16_t kvdbTableDataFileMode(kvdbTable* table);
// ifilmod: 0x1 unless open mode 0x1; 0x2 for open mode 0x2; 0x8 for open
// mode 0x20; 0x30 for create mode 0x2, else 0x10 for 0x1; 0x40 for 0x4.
int16_t kvdbTableIndexFileMode(const kvdbTable* table);

// ---- the builders

// The create's choice of hidden indexes: has recbyt index unless create
// mode 0x20, has rowid unless create mode 0x40 or always with aux items.
void kvdbTableChooseHiddenIndexes(kvdbTable* table);
// Replaces the table's DODA: the hidden fields asked for (the rowid while
// has rowid is set; their number is added to the hidden field count; the
// rowid's position becomes the rowid field number), then the user fields.
// Has delete flag and has null flags follow the two flags. 1; 0 with 4001
// stored for memory, or 0 for a missing list entry (the DODA released).
int32_t kvdbTableBuildDoda(kvdbTable* table, int32_t addDelfld, int32_t addNulfld,
                           int32_t longPositions);
// kvdbTableBuildDoda with the hidden fields of the create mode: $NULFLD$
// unless 0x400; $DELFLD$ unless 0x200 and, with checkVariable, unless the
// table has a variable-length user field or create mode 0x2000; 8-byte
// positions from 0x100.
int32_t kvdbTableBuildDodaByMode(kvdbTable* table, int32_t checkVariable);
// Releases the DODA and clears its pointer, byte size and count.
void kvdbTableFreeDoda(kvdbTable* table);
// The data file's name without extension: "host!physical" with a host
// file, else the path joined with the physical name, then "|" and the
// mirror path joined with the mirror name when either is set. A new text;
// null with *code 4043 when it would not fit, 4001 for memory.
char* kvdbTableComposeFileName(kvdbTable* table, int32_t* code);
// Replaces the table's IFIL by a zeroed one and, with fill, builds it from
// the DODA and the index lists (dreclen, extents, file modes, hidden then
// user indexes; dnumidx 0 leaves no IIDX array). 1; 0 with the code stored
// (4001, 4043, or the segment rule's 4146, 4161, 4014) and no IFIL left.
int32_t kvdbTableBuildIfil(kvdbTable* table, int32_t fill);
// Releases the table's IFIL (as one block when the ifil block size is set,
// else its ISEG arrays, IIDX array, pfilnam and itself) and clears it.
void kvdbTableFreeIfil(kvdbTable* table);
// Releases an IFIL whose IIDX entries own their texts and extra blocks:
// each ISEG array, ridxnam, aidxnam and both extra blocks, then the IIDX
// array, pfilnam and the IFIL. Null does nothing.
void kvdbIfilFree(IFIL* ifil);
