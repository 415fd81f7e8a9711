// DAR entries and identity fields of data files.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Loads every DAR entry of a file at open: the error so far, or the load's.
int16_t kvLoadDarEntries(FCB* fcb, int16_t error, uint32_t open_flags);
// Writes a changed identity descriptor back at close: error code.
int16_t FCBtoDAR(FCB* fcb, uint32_t ignored, int32_t kind, int32_t invalidate);
