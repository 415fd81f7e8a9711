// Superfile members: files stored inside one host file, named by the host's
// name, the separator '!' and the member name.
#pragma once

#include <cstdint>

// The 0-based index of the first separator in a file name; 0 when there is
// none or when it is the first character.
int32_t kvsupsep(const char* name);
// The member's directory key (255 bytes) from the text after the separator,
// padded with the directory index's pad byte: the separator index, or 0
// with a blank key.
int32_t kvmbrkey(const char* name, int32_t separator, int16_t host_filno, uint8_t* key);
