// The table interface's allocation helpers. Every object and text of the
// layer comes from these and goes back through kvdbFree. They use the C
// heap behind the platform seam, never the engine's pools: the layer's
// objects outlive instance switches and the instance they were made on.
#pragma once

#include <cstdint>

// A zero-filled block of count x size bytes; null when count or size is
// below 1, when count x size exceeds 2,147,483,647, or when memory is short.
void* kvdbAllocZero(int32_t count, int32_t size);
// As kvdbAllocZero; the tag is not used.
void* kvdbAllocZeroEx(int32_t count, int32_t size, int32_t tag);
// Null block: a zero-filled block of newCount elements (null when
// elementSize or newCount is below 1). Else the same block when newCount <=
// oldCount; else a new zero-filled block holding the oldCount elements, the
// old one freed. A grow from oldCount 0 gives null and leaves the block.
void* kvdbRealloc(void* block, int32_t elementSize, int32_t oldCount, int32_t newCount);
// Frees a block of kvdbAllocZero when it is not null; always returns null so
// that the caller can store the result in the pointer it freed.
void* kvdbFree(void* block);
// Frees the block unless it is null or, with mode 2, the marker value 1 (a
// pointer member holding 1 as a flag). Always 0.
int32_t kvdbFreeOrMarker(void* block, int32_t mode);
// A zero-filled text of length + 1 bytes; null for a negative length.
char* kvdbAllocString(int32_t length);
// A zero-filled buffer of length + 1 16-bit characters; null for a negative
// length.
uint16_t* kvdbAllocWideString(int32_t length);
// A copy of the text with its terminator in a new zero-filled block; null for
// a null text or short memory.
char* kvdbStrDup(const char* text);
// The last character that is not white space (space, \t \n \v \f \r); null
// for a null, empty or all-blank text.
const char* kvdbLastNonSpace(const char* text);
