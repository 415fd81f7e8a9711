// Name forms for the file calls: '\' and '/' are both separators and the
// operating system receives '/'.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies name into out with every '\' turned into '/'; 206 when it does not
// fit in size bytes.
uint32_t kvOsPathForm(const char* name, char* out, size_t size);

// The absolute, lexically normalised form of name: relative names are taken
// from the working directory, "." and empty parts are dropped and ".."
// removes the part before it. 206 when the result does not fit.
uint32_t kvOsFullPath(const char* name, char* out, size_t size);
