// File encryption settings of new files and their data keys.
#pragma once

#include <cstdint>

// Installs the default encryption mode and key for files created from now
// on: 0, 47 without an instance, 82 no memory.
int16_t kvSetDefaultFileKey();
