// File names and paths of the table interface. A name has the form
// directory/base.ext|mirror or host!member; every mark is found by its last
// occurrence: "|" starts the mirror's name, "!" ends a host file's name, the
// separator ends directories, and a "." starts an extension only after the
// later of the last "!" and the last separator. The routines never write
// into the caller's text.
//
// The split routines zero the buffer first and give 0, 4007 for a null
// name or buffer (4008 for kvdbSplitExtension), or 4006 when size is below 1
// or the result does not fit with its terminator (the buffer stays zeroed).
#pragma once

#include <cstdint>

struct IFIL;
struct DODA;
struct kvdbTable;

// The separator of this system's paths.
constexpr char kvdbPathSeparatorChar = '/';

// Position of the last c; -1 when absent or for a null text.
int32_t kvdbLastCharPos(const char* text, char c);
// Everything up to and including the last "!" when it comes after the last
// separator; else everything before the last separator; else nothing.
int32_t kvdbSplitDirectory(const char* name, char* buffer, int32_t size, char separator);
// The name part of the text before its last "|" (after the later of the last
// "!" and the last separator). With an extension: cut off when the text
// ends with it (any case) and is longer than it; without: cut at the
// name's own last ".".
int32_t kvdbSplitBaseNameExt(const char* name, char* buffer, int32_t size, char separator,
                             const char* extension);
int32_t kvdbSplitBaseName(const char* name, char* buffer, int32_t size, char separator);
// The name part's extension, from its last "." (included); else nothing.
int32_t kvdbSplitExtension(const char* name, char* buffer, int32_t size, char separator);
// The mirror's base name: after the later of the last "|" and the last
// separator, before a later "."; nothing without "|".
int32_t kvdbSplitMirrorName(const char* name, char* buffer, int32_t size, char separator);
// Ends the text at its first "." (null does nothing).
void kvdbCutAtDot(char* text);

// The separator for the handle's session ('/'), cached in the session.
char kvdbGetPathSeparator(void* handle);
// A new 386-byte text: path, the separator unless the path's last non-blank
// character is it or "!" (none for an empty or blank path), then name (the
// path alone for a null name). Null with *code (when given) 4043 when the
// result would pass 385 characters, 4001 when memory is short.
char* kvdbPathJoin(const char* path, const char* name, char separator, int32_t* code = nullptr);
// The name completed with the session's base path into buffer (512 bytes):
// 0; 4003 without a session; 4007 null name or buffer; 4043 when the result
// would pass 511 characters (nothing is cut). The name is kept as it is
// when there is no base path, when it is the base path or lies under it
// (the base path and a separator), when it begins with the separator, or
// when it is a drive letter, ":" and the separator.
constexpr int32_t kvdbFullPathSize = 512;
int32_t kvdbFullPath(void* handle, const char* name, char* buffer);
// Replaces the directory named in buffer (empty: the working directory) by
// its absolute path with links resolved: 0; 4044 when it is no directory
// that can be reached; 4006 when the result does not fit in size; 4007 for
// a null buffer; 4001 no memory.
int32_t kvdbAbsoluteDirectory(char* buffer, int32_t size);
// 0 when directory + separator (unless it ends in one) + name + extension
// exists, 4046 when not, 4001 no memory; null parts count as empty.
int32_t kvdbFileExists(const char* directory, const char* name, const char* extension,
                       char separator);

// A copy of the IFIL with its data and index file names made full paths
// (kvdbFullPath): new IFIL, IIDX array and ISEG arrays; the field names and
// the IIDX's symbolic name, collating table and pad byte are shared with the
// source. 0; 4003 no session; 4007 null IFIL or out; 4001; a full-path
// failure as is. On failure *out is untouched and nothing stays allocated.
int32_t kvdbIfilFullPathCopy(void* handle, const IFIL* ifil, IFIL** out);
// Frees a copy of kvdbIfilFullPathCopy (null does nothing).
void kvdbIfilFreeCopy(IFIL* copy);

// The stored definition of an open data file in a new block of the layer
// whose pointers point into it; bits 0x1000 of dfilmod and ifilmod cleared.
// 0; 33 for a null out; 83 when the block cannot be had; the engine's user
// error when it has none. *length (when given) receives its size.
int32_t kvdbReadIfil(int16_t dataFile, IFIL** out, int32_t* length);
// The stored record layout (mode 1 layout, 2 names, 3 both, 4 DODA array
// with its names rebased) in a new block: 0; 33 null out; 82 no memory; the
// user error. *length (when given) receives its size.
int32_t kvdbReadRecordLayout(int16_t dataFile, void** out, int32_t* length, int32_t mode);
// A new empty text in *out (freed at once when out is null): 0; 4025 for a
// null handle; 4001.
int32_t kvdbGetEmptyText(void* handle, char** out);

// ---- a table's files: open by name, create from definitions, serial
// number and identity field (tablefiles_open.cpp, tablefiles_serial.cpp)

// Opens a data file by name with every index its stored definition names;
// the engine picks the numbers. The name is name + extension, or with a
// mirror "d|m" d + extension + "|" + m + extension; an extension of blanks
// counts as empty; the file password is kept for the callers' sake (the
// engine reads none). 0 and *file; 139 null name or extension, 33 null
// file out; the full path's code; a number in use (46) is tried once more
// on the first of count (1..127) free numbers; a missing file or a failed
// retry gives -8, -9 or -1112 when the system I/O code is one of them,
// else 12; any other ISAM error as is. A table of the handle holding a
// pending partition value (its second caller value, a member name) attaches
// it (partition administration 33) and forgets it; that call's code is then
// the answer, and a refused attach closes the set again (*file untouched).
int32_t kvdbOpenDataFile(void* handle, const char* name, uint16_t mode, const char* password,
                         const char* extension, int16_t* file, int32_t count);
// The file name of a data file: name + extension, or with a mirror "d|m"
// d + extension + "|" + m + extension; a null or blank extension adds
// nothing. 0, or 4043 when it does not fit in size with its terminator.
int32_t kvdbNameWithExtension(const char* name, const char* extension, char* buffer, int32_t size);
// Creates the set of the IFIL, stores the DODA's count entries in its data
// file and closes the set: 0 or the first failure (the set is closed after
// a failed DODA store too).
int32_t kvdbCreateIfilFiles(IFIL* ifil, const DODA* doda, int32_t count, const char* password,
                            uint32_t permission, const char* group, const char* dataExtension,
                            const char* indexExtension);

// Creates the table's files from its built IFIL and DODA (XCREblk words
// from the create mode), then stores in the new data file the layout, the
// alignment when not 8, the field attributes and defaults, the pad
// resource, the index conditions, the segment definitions, the upper-cased
// file tag, the identity field and, partitioned, the partition rule; the
// set is closed again unless the internal create is set (then it stays
// open as the table's data file). 0; 4013 without table; 4004 without
// definitions, or partitioned without partition index or bits (before any
// file exists); 83 no memory for the blocks; 4025 a condition's index not
// in the IFIL; the full-path copy's or the engine's code. A failure once
// the files exist deletes them again.
int32_t kvdbTableCreateFiles(kvdbTable* table);

// The instance's user error after reading the table's data file serial
// number; *out receives the 64-bit number only when that is 0. 4013 without
// a table.
int32_t kvdbTableGetSerial(kvdbTable* table, uint64_t* out);
// The serial number, or with reserve set the next one, reserved (operation
// flag 0x80000 for the read, left afterwards as it was found): 0 with *low
// and *high (when given); 4013 null table, 4007 null low out; a zero low
// word with the user error set gives that error; a flag change's error.
int32_t kvdbTableNextSerial(kvdbTable* table, uint32_t* high, uint32_t* low, int32_t reserve);
// Makes the table's identity field (name, seed, increment) the data file's
// identity field by its DODA position (names compared case-insensitively):
// 0 or the engine's code; 4013 without table; 4014 when the DODA is empty
// or lacks the field.
int32_t kvdbTableAddIdentityField(void* handle);

// Hands the table's aux items (from item, or all for 65535) to the
// full-text service, which this engine does not have: an item not yet
// given a file name gets one ("?" and its name past "<table>", or a copy of
// its name; the item keeps it), a host file's table marks its items kind
// 3. 0; 4013 without table; 4005 an item number at or past the count; 4066
// without "$ROWID$"; the first failure (the service's 454, the item text's
// code, 4054 for an item that asks for examination), stored.
int32_t kvdbTableAuxMaintain(kvdbTable* table, uint16_t item, int32_t flag);
