// Table creation: the names a create gives the table's files and the pad
// resource written with them.
#pragma once

#include <cstdint>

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
