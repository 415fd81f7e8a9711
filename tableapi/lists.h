// The table interface's two containers. PtrArray holds every list of the
// layer; it owns its slot block, never the items. ByteBuffer holds one
// variable-length byte value.
//
// PtrArray: 0 <= count <= capacity; slots 0..count-1 hold non-null items
// (every store refuses null) and slots from count up are null; the capacity
// grows by exactly 32 slots and never shrinks. Codes: 0, 4007 null argument,
// 4005 position out of range, 4001 no memory, 4046 item not in the list.
#pragma once

#include <cstdint>

struct PtrArray {
    int32_t capacity;
    int32_t count;
    void** items;   // capacity zero-filled slots; null while the capacity is 0
};

constexpr int32_t kPtrArrayStep = 32;

// An empty array without a slot block; null when memory is short.
PtrArray* PtrArrayCreate();
// Same capacity and count, a new slot block holding the same items; null for
// a null array or short memory.
PtrArray* PtrArrayCopy(const PtrArray* array);
// Frees the slot block and the array, never the items; returns null.
PtrArray* PtrArrayFree(PtrArray* array);
int32_t PtrArrayCount(const PtrArray* array);      // 0 for null
int32_t PtrArrayCapacity(const PtrArray* array);   // 0 for null
// Item i, or null for a null array or i outside 0..count-1.
void* PtrArrayGet(const PtrArray* array, int32_t i);
// When the array is full, 32 slots more: 0, 4007, 4001 (the array unchanged).
int32_t PtrArrayGrow(PtrArray* array);
int32_t PtrArrayAppend(PtrArray* array, void* item);
// i = count appends; else i must be in 0..count-1 (4005); later items shift up.
int32_t PtrArrayInsert(PtrArray* array, int32_t i, void* item);
int32_t PtrArraySet(PtrArray* array, int32_t i, void* item);
int32_t PtrArrayRemoveAt(PtrArray* array, int32_t i);
// Removes the first slot holding the item; 4046 when none does.
int32_t PtrArrayRemove(PtrArray* array, void* item);
// First slot holding the item; -1 when absent or for a null array or item.
int32_t PtrArrayIndexOf(const PtrArray* array, const void* item);
int32_t PtrArrayClear(PtrArray* array);
int32_t PtrArraySwap(PtrArray* array, int32_t i, int32_t j);
// Moves item from so that it stands at position to afterwards; to = count
// moves it to the end.
int32_t PtrArrayMove(PtrArray* array, int32_t from, int32_t to);
// Sorts the used slots; compare receives pointers to two slots.
void PtrArraySort(PtrArray* array, int (*compare)(const void*, const void*));

struct ByteBuffer {
    int32_t length;     // bytes in use
    uint8_t* data;      // null when there is no block
    int32_t capacity;   // size of the block
};

// Length 0 and a zero-filled block of the capacity (none below 1); null when
// memory is short.
ByteBuffer* ByteBufferCreate(int32_t capacity);
void ByteBufferFree(ByteBuffer* buffer);
uint8_t* ByteBufferData(const ByteBuffer* buffer);   // null for null
int32_t ByteBufferLength(const ByteBuffer* buffer);  // 0 for null
// Stores length bytes: 0; 4007 null buffer or bytes; 4006 length below 1;
// 4001 when a larger block cannot be had (the buffer is then left empty).
// The bytes may lie inside the buffer's own block.
int32_t ByteBufferSet(ByteBuffer* buffer, const uint8_t* bytes, int32_t length);
// Frees the block: 0, or 4007 for null.
int32_t ByteBufferClear(ByteBuffer* buffer);
// -1, 0 or 1: null first, then the shorter, then the first differing byte.
int32_t ByteBufferCompare(const ByteBuffer* a, const ByteBuffer* b);
