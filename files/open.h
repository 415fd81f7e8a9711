// Opening data and index files.
#pragma once

#include <cstdint>

// Opens an existing data or index file under a file number: error code, also
// left in uerr_cod.
int16_t OPENFILE(int16_t filno, const char* name, uint16_t mode);
