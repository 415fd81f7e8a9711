#include "base/helpers_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

void kvReverseBytes(void* buffer, int32_t length)
{
    if (buffer == nullptr || length <= 1)
        return;
    auto* p = static_cast<uint8_t*>(buffer);
    std::reverse(p, p + length);
}

void kvSwap16(void* buffer, uint32_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, p += 2)
        std::swap(p[0], p[1]);
}

void kvSwapHalves32(void* buffer, uint32_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, p += 4) {
        std::swap(p[0], p[2]);
        std::swap(p[1], p[3]);
    }
}

void kvSwap32(void* buffer, uint32_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

void kvPutAdvance(uint8_t** cursor, const void* source, uint32_t length)
{
    if (length != 0)
        std::memcpy(*cursor, source, length);
    *cursor += length;
}

void kvGetAdvance(void* destination, const uint8_t** cursor, uint32_t length)
{
    if (length != 0)
        std::memcpy(destination, *cursor, length);
    *cursor += length;
}

void kvStrCopy(char* destination, const char* source, uint32_t size)
{
    if (destination == nullptr || size == 0)
        return;
    if (source == nullptr) {
        std::memset(destination, 0, size);
        return;
    }
    // As a bounded copy of at most size characters: a shorter source is
    // followed by zeros up to size, and the last byte is always 0.
    uint32_t i = 0;
    for (; i + 1 < size && source[i] != '\0'; ++i)
        destination[i] = source[i];
    std::memset(destination + i, 0, size - i);
}

int kvAllBytesEqual(const void* buffer, int8_t value, int32_t length)
{
    const auto* p = static_cast<const int8_t*>(buffer);
    int32_t i = 0;
    if (length >= 32) {
        // Four bytes at a time.
        uint32_t word;
        const uint8_t byte = static_cast<uint8_t>(value);
        const uint32_t pattern = byte * 0x01010101u;
        for (; i + 4 <= length; i += 4) {
            std::memcpy(&word, p + i, 4);
            if (word != pattern)
                return 1;
        }
    }
    for (; i < length; ++i) {
        if (p[i] != value)
            return 1;
    }
    return 0;
}

int kvCountCommonBits(int32_t a, int32_t b)
{
    const uint32_t c = static_cast<uint32_t>(a) & static_cast<uint32_t>(b);
    if (c == 0)
        return 0;
    return (c & (c - 1)) == 0 ? 1 : 2;
}

int kvVarintLength(const uint8_t* bytes)
{
    // An encoded 64-bit value takes at most 10 bytes.
    int n = 1;
    while (n < 10 && (bytes[n - 1] & 0x80) != 0)
        ++n;
    return n;
}

int kvVarintSize(uint64_t value)
{
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

int kvVarintPut(uint8_t* buffer, uint64_t value)
{
    int n = 0;
    while (value >= 0x80) {
        buffer[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    buffer[n++] = static_cast<uint8_t>(value);
    return n;
}

int kvVarintGet(const uint8_t* bytes, uint64_t* value)
{
    uint64_t result = 0;
    int n = 0;
    while (n < 10) {
        const uint8_t b = bytes[n];
        result |= static_cast<uint64_t>(b & 0x7F) << (7 * n);
        ++n;
        if ((b & 0x80) == 0)
            break;
    }
    if (value != nullptr)
        *value = result;
    return n;
}

int32_t kvTrimBlanks(char* text)
{
    if (text == nullptr)
        return 0;
    size_t len = std::strlen(text);
    size_t start = 0;
    while (start < len && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    size_t end = len;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    const size_t kept = end - start;
    if (start != 0)
        std::memmove(text, text + start, kept);
    text[kept] = '\0';
    return static_cast<int32_t>(kept);
}

int32_t kvStrnLen(const char* text, int32_t limit)
{
    if (text == nullptr || limit < 1)
        return 0;
    int32_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}
