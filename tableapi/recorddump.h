// Readable pictures of a record appended to the layer's debug file
// ("kvdbdbug.txt", support.h): its state with a hex dump of its image
// after an operation, and every field's value. Records of the dictionary
// tables ("kvdbdict" in any case) are never dumped.
//
// A hex dump shows whole lines of 16 bytes: "%04x " with the line's offset,
// 16 times "%02x ", 16 characters (32..126 as they are, others '.'), then
// a newline; one line for up to 16 bytes, two up to 32, three up to 48 and
// four above, so at most 64 bytes. Positions of a line beyond the bytes
// that may be read (the record's buffer, a slot's current length) print as
// blanks: three for the hex and one for the character.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tableapi/record.h"

// The result line ("\n%s returned KVDBRET_OK\n", or "\n%s returned %d
// <<< ERROR >>>\n" for a non-zero code), the status line and the hex dump
// of the image when the record length is at least 1: 0 written, or
// skipped for a dictionary table; 4024 not a record, 4013 no table, 4009
// the debug file cannot be opened (nothing written in all three).
int32_t kvdbRecordDumpStatus(const char* label, void* handle, int32_t code);
// "    Record data:\n" and one line per field that has a slot (the hidden
// fields are not shown): "    Field(name type length) => ", the value by
// the slot's type, "\n". Codes as kvdbRecordDumpStatus's.
int32_t kvdbRecordDumpData(void* handle);

// The hex dump of a slot's value, counted by its current length.
void kvdbDumpHex(FILE* file, const RecordFieldSlot* slot);
// "Length: %d Data: " and the first 64 characters between double quotes,
// " ..." before the closing quote when the value was cut.
void kvdbDumpText(FILE* file, const uint8_t* bytes, int32_t length);
// "Length: %d Data: " and the first 64 bytes as "%02x", then " ..." when
// the value was cut.
void kvdbDumpBytes(FILE* file, const uint8_t* bytes, int32_t length);
