// The text operations of the string functions. No operation reads outside
// its counted inputs; every size is checked in 64 bits before kvAlloc.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "expr/fn_string.h"
#include "expr/fn_text_search.h"

namespace {

// A block of size bytes (at least 1), or null for a size kvAlloc cannot
// take or a failed allocation.
uint8_t* result_block(int64_t size, int32_t* out_length)
{
    *out_length = 0;
    if (size < 0 || size > INT32_MAX) return nullptr;
    auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<int64_t>(size, 1))));
    if (block != nullptr) *out_length = static_cast<int32_t>(size);
    return block;
}

uint8_t* copy_of(const uint8_t* bytes, int64_t size, int32_t* out_length)
{
    uint8_t* block = result_block(size, out_length);
    if (block != nullptr && size > 0) std::memcpy(block, bytes, static_cast<size_t>(size));
    return block;
}

bool in_set(const char* set, uint8_t c)
{
    return std::strchr(set, c) != nullptr;  // the terminator finds 0
}

}  // namespace

uint8_t* ExprTextSubstring(const uint8_t* text, int32_t length, int64_t start, int32_t count,
                           int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || length < 0 || count < 0) return nullptr;
    start = std::max<int64_t>(start, 0);
    int64_t n = start < length ? std::min<int64_t>(count, length - start) : 0;
    return copy_of(text + (n > 0 ? start : 0), n, out_length);
}

uint8_t* ExprTextLeft(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || length < 0 || n < 0) return nullptr;
    return copy_of(text, std::min(n, length), out_length);
}

uint8_t* ExprTextRight(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length)
{
    return ExprTextSubstring(text, length, std::max<int64_t>(int64_t{length} - n, 0), n,
                             out_length);
}

uint8_t* ExprTextPadLeft(const uint8_t* text, int32_t length, int32_t n, uint8_t pad,
                         int32_t* out_length)
{
    *out_length = 0;
    if (n < 1) return nullptr;
    if (text == nullptr || length < 0) length = 0;
    uint8_t* block = result_block(n, out_length);
    if (block == nullptr) return nullptr;
    if (n > length) {
        std::memset(block, pad, static_cast<size_t>(n - length));
        if (length > 0) std::memcpy(block + (n - length), text, static_cast<size_t>(length));
    } else {
        std::memcpy(block, text, static_cast<size_t>(n));
    }
    return block;
}

uint8_t* ExprTextPadRight(const uint8_t* text, int32_t length, int32_t n, uint8_t pad,
                          int32_t* out_length)
{
    *out_length = 0;
    if (n < 1) return nullptr;
    if (text == nullptr || length < 0) length = 0;
    uint8_t* block = result_block(n, out_length);
    if (block == nullptr) return nullptr;
    int32_t kept = std::min(length, n);
    if (kept > 0) std::memcpy(block, text, static_cast<size_t>(kept));
    std::memset(block + kept, pad, static_cast<size_t>(n - kept));
    return block;
}

uint8_t* ExprTextTrimLeft(const uint8_t* text, int32_t length, const char* set,
                          int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || set == nullptr || length < 0) return nullptr;
    int32_t i = 0;
    while (i < length && in_set(set, text[i])) ++i;
    return copy_of(text + i, length - i, out_length);
}

uint8_t* ExprTextTrimRight(const uint8_t* text, int32_t length, const char* set,
                           int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || set == nullptr || length < 0) return nullptr;
    int32_t n = length;
    while (n > 0 && in_set(set, text[n - 1])) --n;
    return copy_of(text, n, out_length);
}

uint8_t* ExprTextRepeat(const uint8_t* text, int32_t length, int32_t n, int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || length < 0 || n < 0) return nullptr;
    int64_t size = int64_t{length} * n;
    uint8_t* block = result_block(size, out_length);
    if (block == nullptr) return nullptr;
    for (int64_t at = 0; at < size; at += length)
        std::memcpy(block + at, text, static_cast<size_t>(length));
    return block;
}

int32_t ExprTextLocate(const uint8_t* text, int32_t length, const uint8_t* search,
                       int32_t search_length, int64_t start)
{
    if (text == nullptr || search == nullptr || length <= 0 || search_length <= 0) return -1;
    start = std::max<int64_t>(start, 0);
    if (start >= length || search_length > length - start) return -1;
    const int64_t found = ExprTextFind(text + start, length - start, search, search_length);
    return found < 0 ? -1 : static_cast<int32_t>(start + found);
}

uint8_t* ExprTextDelete(const uint8_t* text, int32_t length, int64_t start, int64_t count,
                        int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || length <= 0) return nullptr;
    if (start < 0 || start >= length || count <= 0) return copy_of(text, length, out_length);
    int64_t d = std::min<int64_t>(count, length - start);
    if (d == length) return nullptr;
    uint8_t* block = result_block(length - d, out_length);
    if (block == nullptr) return nullptr;
    std::memcpy(block, text, static_cast<size_t>(start));
    std::memcpy(block + start, text + start + d, static_cast<size_t>(length - start - d));
    return block;
}

uint8_t* ExprTextInsert(const uint8_t* text, int32_t length, const uint8_t* insert,
                        int32_t insert_length, int64_t start, int32_t* out_length)
{
    *out_length = 0;
    if (text == nullptr || length <= 0)
        return insert == nullptr || insert_length <= 0 ? nullptr
                                                        : copy_of(insert, insert_length, out_length);
    if (insert == nullptr || insert_length <= 0) return copy_of(text, length, out_length);
    start = std::clamp<int64_t>(start, 0, length);
    uint8_t* block = result_block(int64_t{length} + insert_length, out_length);
    if (block == nullptr) return nullptr;
    std::memcpy(block, text, static_cast<size_t>(start));
    std::memcpy(block + start, insert, static_cast<size_t>(insert_length));
    std::memcpy(block + start + insert_length, text + start, static_cast<size_t>(length - start));
    return block;
}
