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
