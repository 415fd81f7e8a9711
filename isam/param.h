// The ISAM parameter file: a text description of data files and their
// indexes, read line by line from an open stream into the key maps, as an
// open from a stored definition fills them. Lines, numbers decimal 16-bit
// values and names single words (at most kParamWordBytes - 1 characters):
//   counts       index buffers, files, node sectors, further files
//   data file    number, name, record length, extension size, file mode,
//                number of indexes (at most 128); then its first and last
//                field names
//   index        number, name, key length, key type, duplicate flag,
//                further members, two values for the caller, null-key
//                flag, pad byte, number of segments (at most 16)
//   member index number, key length, key type, duplicate flag, null-key
//                flag, pad byte, number of segments
//   index name   a symbolic name, after each index and member line
//   segment      offset (or field number), length, segment mode
// A word longer than its buffer is its line's error, never an overrun.
// Every routine returns 0 or its code, with the ISAM error pair set.
#pragma once

#include <cstdint>
#include <cstdio>

// Name buffers handed to the readers hold at least this many bytes.
constexpr int kParamWordBytes = 256;

// The counts line; starts the ISAM level (kvkeymapalloc with files +
// further files). 103 an unreadable line, or the start's code (file 0).
int16_t kvparamcounts(FILE* stream, int16_t* index_buffers, int16_t* files, int16_t* node_sectors,
                      int16_t* further_files, uint16_t user_profile);
// A data file line and its field names; reserves the file's number (and
// the next one for file mode 0x200). 106 fewer than six fields or an
// over-long name, 107 more than 128 indexes (both on the data file), the
// reservation's codes, then kvparamfldnames's.
int16_t kvparamdatline(FILE* stream, int16_t* datno, char* name, int16_t* record_length, int16_t* indexes,
                       int16_t* extension, int16_t* file_mode);
// The two field names into the data file's key map. 183 missing or
// over-long, 195 no memory.
int16_t kvparamfldnames(FILE* stream, int16_t datno);
// An index line, its name and segments; reserves the index's number and
// its further members. 111 fewer than eleven fields, an over-long name or a
// negative member count (file: the relative key number), 109 more than 16
// segments, then the
// reservation's, kvparamidxname's and kvparamsegs's codes.
int16_t kvparamidxline(FILE* stream, int16_t datno, int16_t data_mode, int16_t relative_key, int16_t* keyno,
                       char* name, int16_t* key_length, int16_t* key_type, int16_t* duplicates,
                       int16_t* members, int16_t* caller_value1, int16_t* caller_value2);
// A member line for member number `member`, its name and segments. 117
// fewer than seven fields, 108 another member number, 109 more than 16
// segments.
int16_t kvparammbrline(FILE* stream, int16_t datno, int16_t data_mode, int16_t relative_key, int16_t member,
                       int16_t* key_length, int16_t* key_type, int16_t* duplicates);
// The index name into the index's key map with its key type. 180 missing
// or over-long, 181 no memory.
int16_t kvparamidxname(FILE* stream, int16_t keyno, int16_t key_type);
// The segment lines of an index and the rest of its key map. 110 fewer
// than three fields or an offset outside the record (a negative field
// number; a byte slice, whose offset is unsigned, at 0xFFFF or at or past
// the record length of an open fixed-length data file), 895 a rule-only
// segment (0x200) first or a plain one
// after it, 694 mode bit 0x80, 115 lengths that do not add up to the key
// length (less the position's width with duplicates), the serial
// segment's and field lookup's codes (on the index).
int16_t kvparamsegs(int16_t datno, int16_t data_mode, int16_t relative_key, int16_t keyno, int16_t key_length,
                    int16_t segments, int16_t duplicates, int16_t pad, int16_t key_flags, FILE* stream);
