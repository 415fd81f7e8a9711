// The table layer's own resources in a table's data file: the field
// attributes and defaults ("QZ!DFLD", and the literal default values in
// "QZ!DFL2"), the fixed 256-byte records (the pad resource "QZ!DPAD" is
// one), and the pad and unpad helpers of delimited fixed fields.
//
// "QZ!DFLD", type 1 number 1, 20 + 32 x n bytes (little-endian):
//   0 u32 type, 4 u32 number, 8 the name and its terminator (8 bytes),
//   16 u32 version (6), then one 32-byte entry per user field:
//   0 u16 status, 2 u16 precision, 4 u16 scale, 6 u16 option (from
//   version 3), 8 u32 length of the literal default in "QZ!DFL2" (from 5),
//   12 u16 default kind (from 6), 14 18 zero bytes. Before version 3 the
//   entries follow the record layout, "$DELFLD$" and "$NULFLD$" included.
// "QZ!DFL2", type 1 number 4: the same 16-byte head, a zero word, then the
//   literal defaults one after the other in field order; written only when
//   they are at least one byte long.
// A 256-byte record: type, number, 8-byte name, u32 version, then u32
//   words; a read places the record's own position in words 20 (high) and
//   24 (low).
//
// Codes are returned, never stored on a handle: the callers (create, open,
// reload) store them.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

constexpr uint32_t kvdbFieldResType = 1;
constexpr uint32_t kvdbFieldResNumber = 1;          // "QZ!DFLD"
constexpr uint32_t kvdbFieldLiteralsNumber = 4;     // "QZ!DFL2"
constexpr uint32_t kvdbTableRes256Number = 2;       // "QZ!DPAD"
// Types under which resources written outside the table layer are found;
// this layer only reads them.
constexpr uint32_t kvdbFieldResAltType = 0x0F000000u;
constexpr uint32_t kvdbTableRes256AltType = 0xF0000000u;
constexpr uint32_t kvdbFieldResVersion = 6;
constexpr int32_t kvdbFieldResHead = 20;
constexpr int32_t kvdbFieldResEntry = 32;
constexpr int32_t kvdbTableRes256Size = 256;

// A zero-filled block (kvdbFree) of 20 + 32 x the larger of the table's
// user field count and record layout count bytes; null without a table or
// memory. *size (when given) receives its length.
uint8_t* kvdbFieldDefaultsBlock(void* handle, int32_t* size = nullptr);

// Writes "QZ!DFLD" and, when there are literal defaults, "QZ!DFL2" into
// the table's open data file: 0; 4013 without a table; 4001 without
// memory; 4017 for a missing user field; else the engine's code of the
// failing add.
int32_t kvdbWriteFieldDefaults(kvdbTable* table);

// Applies the stored attributes and defaults to the table's user fields
// and clears their change flags: 0; 4013 without a table; 4001 without
// memory; the engine's code when "QZ!DFLD" is found under neither type
// (408: the file has none) or part 2 cannot be read (a missing part 2 is no
// error); 4017 for a missing user field; 4132 for a damaged resource (a
// "QZ!DFLD" too short for the fields it describes, or a literal that runs
// past the end of "QZ!DFL2"), which ends the walk.
int32_t kvdbReadFieldDefaults(void* handle);

// Reads type 1 number 2 (else type 0xF0000000 number 2) into the zeroed
// 256-byte buffer, search mode 3 when update is set (the record is about
// to be replaced), else 2, and puts its position into words 20 and 24: 0;
// 4013 null table; 4007 null buffer; else the instance's user error (-1
// without an instance).
int32_t kvdbGetTableResource256(kvdbTable* table, uint8_t* buffer, int32_t update);
// Adds, or replaces, the 256-byte record: the engine's result; 4013, 4007.
int32_t kvdbAddTableResource256(kvdbTable* table, uint8_t* buffer);
int32_t kvdbUpdateTableResource256(kvdbTable* table, uint8_t* buffer);
// The pad resource's pad byte (word 28) and delimiter byte (word 32)
// become the table's: 0, also when the file has none (408: nothing
// changes); 4013; else the read's code.
int32_t kvdbReadTablePadding(kvdbTable* table);

// When 0 <= used < total: bytes used..total-1 become the pad byte, then the
// last one the delimiter; else nothing changes. 0, or 4007 for null.
int32_t kvdbPadField(uint8_t* buffer, int32_t total, int32_t used, uint8_t pad, uint8_t delimiter);
// When the last of length bytes is the delimiter: the run of pad bytes
// before it (none up to the buffer's start) is cut by a 0 byte at its first
// byte (or over the delimiter) and *newLength (when given) receives that
// position; else nothing changes. 0, or 4007 for null.
int32_t kvdbUnpadField(uint8_t* buffer, int32_t length, int32_t* newLength, uint8_t pad,
                       uint8_t delimiter);
