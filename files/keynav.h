// Key navigation services used by the file layer core.
#pragma once

#include <cstdint>

// Re-reads the current ISAM record of a data file before an update.
int16_t kvrereadcur(int16_t datno, int16_t keyno);
