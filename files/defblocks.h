// Definition blocks stored in a file's "QZ!DEF" resource.
#pragma once

#include <cstdint>

// A whole kind-1 block (0..2) of a data file in a new kvAlloc block that the
// caller frees, its length in *length; null with uerr_cod when there is none.
uint8_t* kvReadSystemResource(int16_t filno, uint32_t* length, int32_t block, int32_t cls);
// The index member's 512-byte collating table (its kind-3 block) into buffer.
int16_t kvgetcollate(int16_t keyno, uint8_t* buffer);

// A definition block to store or read: its bytes, length, the space to
// reserve, the block number and the definition kind (1 data file, 3 index).
struct DefBlockDescriptor {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
    uint16_t block;
    uint16_t kind;
};
// Stores a block in class 0 of the file's "QZ!DEF" resource: error code.
int16_t kvsetdef(int16_t filno, DefBlockDescriptor* descriptor);
