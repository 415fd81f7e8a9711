// Table creation: the names a create gives the table's files and the pad
// resource written with them.
#pragma once

#include <cstdint>
#include <string>

#include "tableapi/handles.h"

// Writes the pad and delimiter bytes into the data file's "QZ!DPAD" record:
// read for update (type 1, else 0xF0000000, number 2) and replaced, or
// added when the file has none. 0; 4013 without table; a read failure
// other than 408, or the add's or replacement's code, as is.
int32_t kvdbTableWritePadResource(kvdbTable* table, uint32_t pad, uint32_t delimiter);

// A copy of the data file name of the table's IFIL (kvdbFree); null when
// the table has no IFIL yet or memory is short.
char* kvdbTableDataFileName(kvdbTable* table);
// "?" and the table's index extension (".idx" without one): the engine
// names each index file after its data file. 0; 4013 without table; 4007
// null buffer; 4006 when size does not take the text and its terminator.
int32_t kvdbTableIndexFileName(kvdbTable* table, char* buffer, int32_t size);
// Opens the data file path/name + extension with every index its stored
// definition names (engine mode 2, 0x4002 when the table's open mode has
// 0x4) and deletes them all: 0; 4004 null extension; 4001; the open's or
// the delete's code.
int32_t kvdbDeleteTableFiles(kvdbTable* table, const char* name, const char* path,
                             const char* extension, const char* password);

// The definition dropped and the object at its defaults (kvdbTableReset),
// as after a create or a close: the IFIL, the DODA, the record layout
// image, the names, extensions, password, group, mirror texts and index
// name prefix released; operation 0. 0, or 4001 (stored).
int32_t kvdbTableDropDefinition(kvdbTable* table);

// Creates the table's files from its fields, indexes and settings under
// name ("name|mirror" names the mirror too; the caller's text is never
// written), enters it in its database's dictionary and returns the object
// to its defaults: the new table is not open. Each user index needs a
// segment. Runs inside a transaction of its own unless one is active or the
// create is alter's copy (internal create set: the files stay open and the
// definition is reloaded from them). A member of a host file whose host is
// not open ("h!" path, engine 413) opens the host, or creates it when
// missing, for the create and closes it again. 0, or the code, stored:
// 4013 without table, 4007 null name, 4011 open, 4095 an index without
// segments, 4022 the name is in the dictionary, 4043 a name of 254
// characters or more or a host path above 255, 4001 no memory, 414 the host
// cannot be opened, the engine's code. After a failure the definition is
// kept and no dictionary entry made; a failed dictionary entry deletes the
// files again.
int32_t kvdbCreateTable(void* handle, const char* name, uint32_t createMode);

// The data file name ("name.ext", with "|mirror.ext") and the directory
// ("path|mirror", or the host's name and "!") a table's dictionary entry
// records, as its create writes them.
std::string kvdbTableDictionaryFileName(const kvdbTable* table);
std::string kvdbTableDictionaryPath(const kvdbTable* table);
