// The text listings of the index rebuild's reject stream: the headings
// (once per index), one entry per rejected record, and the per-index
// totals.
#pragma once

#include <cstdint>
#include <cstdio>

namespace rbl {

// "\nDuplicate key(s) found for %s, keyno=%d:\n" and
// "\nBad serial number(s) found for %s, keyno=%d:\n".
void list_duplicate_heading(FILE* out, const char* data_name, int32_t keyno);
void list_serial_heading(FILE* out, const char* data_name, int32_t keyno);
// One rejected duplicate: its position, record length (-1 unknown) and the
// key as a dump of 16 bytes a line (hex, then the printable characters).
void list_duplicate(FILE* out, uint64_t pos, int32_t record_length, const uint8_t* key, uint32_t key_length);
// One rejected serial number: the position as an unsigned 64-bit value in
// decimal and hexadecimal, with the record length unless the record is in
// a memory file.
void list_serial(FILE* out, uint64_t pos, int32_t record_length, bool memory_file);
// The per-index totals, each only when not zero.
void list_totals(FILE* out, int32_t keyno, int32_t duplicates, int32_t bad_serials);

}  // namespace rbl
