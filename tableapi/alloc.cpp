// Allocation helpers of the table interface (see alloc.h): the C heap of
// the platform seam, zero-filled, sizes bounded by 2,147,483,647 bytes.
#include "tableapi/alloc.h"

#include <cstring>

#include "platform/seam.h"

void* kvdbAllocZero(int32_t count, int32_t size)
{
    if (count < 1 || size < 1 || static_cast<int64_t>(count) * size > INT32_MAX)
        return nullptr;
    return plat().base.mem_calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void* kvdbAllocZeroEx(int32_t count, int32_t size, int32_t tag)
{
    (void)tag;
    return kvdbAllocZero(count, size);
}

void* kvdbRealloc(void* block, int32_t elementSize, int32_t oldCount, int32_t newCount)
{
    if (block == nullptr)
        return kvdbAllocZero(newCount, elementSize);
    if (newCount <= oldCount)
        return block;
    if (oldCount < 1)
        return nullptr;
    void* grown = kvdbAllocZero(newCount, elementSize);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, block, static_cast<size_t>(oldCount) * static_cast<size_t>(elementSize));
    kvdbFree(block);
    return grown;
}

void* kvdbFree(void* block)
{
    if (block != nullptr)
        plat().base.mem_free(block);
    return nullptr;
}

int32_t kvdbFreeOrMarker(void* block, int32_t mode)
{
    if (block != nullptr && !(mode == 2 && block == reinterpret_cast<void*>(1)))
        kvdbFree(block);
    return 0;
}

char* kvdbAllocString(int32_t length)
{
    if (length < 0 || length == INT32_MAX)
        return nullptr;
    return static_cast<char*>(kvdbAllocZero(length + 1, 1));
}

uint16_t* kvdbAllocWideString(int32_t length)
{
    if (length < 0 || length == INT32_MAX)
        return nullptr;
    return static_cast<uint16_t*>(kvdbAllocZero(length + 1, 2));
}

char* kvdbStrDup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(INT32_MAX))
        return nullptr;
    char* copy = static_cast<char*>(kvdbAllocZero(1, static_cast<int32_t>(length + 1)));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

const char* kvdbLastNonSpace(const char* text)
{
    if (text == nullptr)
        return nullptr;
    for (size_t i = std::strlen(text); i > 0; --i) {
        if (std::strchr(" \t\n\v\f\r", text[i - 1]) == nullptr)
            return text + i - 1;
    }
    return nullptr;
}
