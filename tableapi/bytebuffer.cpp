// ByteBuffer (see lists.h): one variable-length byte value. A set that needs
// a larger block takes the new block first and copies before it lets the old
// one go, so the bytes may come from the buffer's own block.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"

ByteBuffer* ByteBufferCreate(int32_t capacity)
{
    auto* buffer = static_cast<ByteBuffer*>(kvdbAllocZero(1, sizeof(ByteBuffer)));
    if (buffer == nullptr)
        return nullptr;
    if (capacity >= 1) {
        buffer->data = static_cast<uint8_t*>(kvdbAllocZero(capacity, 1));
        if (buffer->data == nullptr) {
            kvdbFree(buffer);
            return nullptr;
        }
        buffer->capacity = capacity;
    }
    return buffer;
}

void ByteBufferFree(ByteBuffer* buffer)
{
    if (buffer != nullptr) {
        kvdbFree(buffer->data);
        kvdbFree(buffer);
    }
}

uint8_t* ByteBufferData(const ByteBuffer* buffer)
{
    return buffer != nullptr ? buffer->data : nullptr;
}

int32_t ByteBufferLength(const ByteBuffer* buffer)
{
    return buffer != nullptr ? buffer->length : 0;
}

int32_t ByteBufferSet(ByteBuffer* buffer, const uint8_t* bytes, int32_t length)
{
    if (buffer == nullptr || bytes == nullptr)
        return KVDBRET_NULLARG;
    if (length < 1)
        return KVDBRET_SMALLBUF;
    if (buffer->capacity < length) {
        auto* block = static_cast<uint8_t*>(kvdbAllocZero(length, 1));
        if (block == nullptr) {
            ByteBufferClear(buffer);
            return KVDBRET_NOMEMORY;
        }
        std::memcpy(block, bytes, static_cast<size_t>(length));
        kvdbFree(buffer->data);
        buffer->data = block;
        buffer->capacity = length;
    } else {
        std::memmove(buffer->data, bytes, static_cast<size_t>(length));
    }
    buffer->length = length;
    return KVDBRET_OK;
}

int32_t ByteBufferClear(ByteBuffer* buffer)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    buffer->data = static_cast<uint8_t*>(kvdbFree(buffer->data));
    buffer->length = 0;
    buffer->capacity = 0;
    return KVDBRET_OK;
}

int32_t ByteBufferCompare(const ByteBuffer* a, const ByteBuffer* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    int diff = a->length > 0 ? std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) : 0;
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}
