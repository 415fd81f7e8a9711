// Definition blocks stored in a file's "QZ!DEF" resource.
#pragma once

#include <cstdint>

// A whole kind-1 block (0..2) of a data file in a new kvAlloc block that the
// caller frees, its length in *length; null with uerr_cod when there is none.
uint8_t* kvReadSystemResource(int16_t filno, uint32_t* length, int32_t block, int32_t cls);
// The index member's 512-byte collating table (its kind-3 block) into buffer.
int16_t kvgetcollate(int16_t keyno, uint8_t* buffer);
