// Text encodings of key segments: the UTF-8, UTF-16 and UTF-32 converters,
// the 16-bit string measures, the code page markers and the 16-bit fill.
//
// Invariants: a converter reads only between its source position and the
// source end and writes only between its target position and the target
// end; a sequence is either written whole or not at all, and the positions
// are moved only past what was converted. A 0-terminated UTF-8 text gives
// a 16-bit result that ends with its 0 unit, or an error. Units are moved a byte at a time
// (std::memcpy), so 16-bit and 32-bit strings may lie at odd addresses.
#include "isam/textenc.h"

#include <cstring>

#include "base/libload.h"

namespace {

constexpr int32_t kBadCode = 446;         // an unknown marker code, an incomplete sequence
constexpr uint32_t kReplacement = 0xFFFD;

constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;

template <typename U>
uint32_t load(const U* p)
{
    U v;
    std::memcpy(&v, static_cast<const void*>(p), sizeof v);
    return v;
}

template <typename U>
void store(U* p, uint32_t value)
{
    const U v = static_cast<U>(value);
    std::memcpy(static_cast<void*>(p), &v, sizeof v);
}

bool high_surrogate(uint32_t v) { return v >= kHighFirst && v <= kHighLast; }
bool low_surrogate(uint32_t v) { return v >= kLowFirst && v <= kLowLast; }

uint32_t combined(uint32_t high, uint32_t low)
{
    return ((high - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
}

// ---- decoders: the units of one value at s (before end) -> the number of
// units taken, 0 when the source ends inside the value's sequence.

// UTF-8: the lead byte alone says how many continuation bytes follow; they
// are taken as they come and the lead byte's offset is taken off the sum.
size_t decode8(const uint8_t* s, const uint8_t* end, uint32_t* value)
{
    static constexpr uint32_t kOffset[6] = {0x00000000, 0x00003080, 0x000E2080,
                                            0x03C82080, 0xFA082080, 0x82082080};
    const uint8_t lead = s[0];
    const size_t extra = lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3
                       : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra >= static_cast<size_t>(end - s)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i <= extra; ++i) {
        v += s[i];
        if (i < extra) v <<= 6;
    }
    *value = v - kOffset[extra];
    return extra + 1;
}

// UTF-16 (and UTF-32 on its way to UTF-8): a high surrogate followed by a
// low one is one value, any other unit its own.
template <typename U>
size_t decode_pairs(const U* s, const U* end, uint32_t* value)
{
    const uint32_t first = load(s);
    if (!high_surrogate(first)) {
        *value = first;
        return 1;
    }
    if (end - s < 2) return 0;
    const uint32_t second = load(s + 1);
    if (!low_surrogate(second)) {
        *value = first;
        return 1;
    }
    *value = combined(first, second);
    return 2;
}

// UTF-32 on its way to UTF-16: each unit is its own value.
size_t decode32(const uint32_t* s, const uint32_t*, uint32_t* value)
{
    *value = load(s);
    return 1;
}

// ---- encoders: write one value at t (before end) -> the position after
// it, or null when it does not fit.

uint16_t* encode16(uint32_t v, uint16_t* t, uint16_t* end)
{
    if (v > 0x10FFFF) v = kReplacement;
    if (v <= 0xFFFF) {
        if (end - t < 1) return nullptr;
        store(t, v);
        return t + 1;
    }
    if (end - t < 2) return nullptr;
    v -= 0x10000;
    store(t, kHighFirst + (v >> 10));
    store(t + 1, kLowFirst + (v & 0x3FF));
    return t + 2;
}

uint8_t* encode8(uint32_t v, uint8_t* t, uint8_t* end)
{
    static constexpr uint8_t kFirstMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    if (v >= 0x80000000) v = kReplacement;
    const ptrdiff_t n = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3
                      : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
    if (end - t < n) return nullptr;
    for (ptrdiff_t i = n - 1; i > 0; --i) {
        t[i] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    t[0] = static_cast<uint8_t>(v | kFirstMark[n]);
    return t + n;
}

// UTF-32 from UTF-8: values above 0xFFFF as a surrogate pair of 32-bit units.
uint32_t* encode32_pairs(uint32_t v, uint32_t* t, uint32_t* end)
{
    if (v > 0x7FFFFFFF) v = kReplacement;
    if (v <= 0xFFFF) {
        if (end - t < 1) return nullptr;
        store(t, v);
        return t + 1;
    }
    if (end - t < 2) return nullptr;
    store(t, kHighFirst + ((v - 0x10000) >> 10));
    store(t + 1, kLowFirst + (v & 0x3FF));
    return t + 2;
}

// UTF-32 from UTF-16: the code point in one unit.
uint32_t* encode32(uint32_t v, uint32_t* t, uint32_t* end)
{
    if (end - t < 1) return nullptr;
    store(t, v);
    return t + 1;
}

template <typename S, typename T, typename Decode, typename Encode>
int32_t convert(const S** source, const S* source_end, T** target, T* target_end, Decode decode,
                Encode encode)
{
    if (source == nullptr || target == nullptr || *source == nullptr) return kUtfDone;
    const S* s = *source;
    T* t = *target;
    int32_t result = kUtfDone;
    while (s < source_end) {
        uint32_t value = 0;
        const size_t used = decode(s, source_end, &value);
        if (used == 0) {
            result = kUtfCut;
            break;
        }
        T* after = t == nullptr ? nullptr : encode(value, t, target_end);
        if (after == nullptr) {
            result = kUtfFull;
            break;
        }
        s += used;
        t = after;
    }
    *source = s;
    *target = t;
    return result;
}

int32_t code_of(int32_t result)
{
    return result == kUtfDone ? 0 : result == kUtfFull ? SMALL_BUFFER_ERR : kBadCode;
}

}  // namespace

int32_t kvcodepagemark(void* destination, uint32_t code)
{
    static constexpr char kMarks[5][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                                          {'&', '&', 'A', 'S', 'C', 'I', 'I', '&'},
                                          {'&', '&', 'U', 'T', 'F', '0', '8', '&'},
                                          {'&', '&', 'U', 'T', 'F', '1', '6', '&'},
                                          {'&', '&', 'U', 'T', 'F', '3', '2', '&'}};
    if (code > 4) return kBadCode;
    if (destination == nullptr) return NULL_ARG_ERR;
    std::memcpy(destination, kMarks[code], 8);
    return 0;
}

uint32_t kvwcslen(const uint16_t* text)
{
    if (text == nullptr) return 0;
    uint32_t n = 0;
    while (load(text + n) != 0) ++n;
    return n;
}

uint32_t kvwcsbytes(const uint16_t* text)
{
    return kvwcslen(text) * 2;
}

int32_t kvutf32to16(const uint32_t** source, const uint32_t* source_end, uint16_t** target,
                    uint16_t* target_end)
{
    return convert(source, source_end, target, target_end, decode32, encode16);
}

int32_t kvutf16to32(const uint16_t** source, const uint16_t* source_end, uint32_t** target,
                    uint32_t* target_end)
{
    return convert(source, source_end, target, target_end, decode_pairs<uint16_t>, encode32);
}

int32_t kvutf16to8(const uint16_t** source, const uint16_t* source_end, uint8_t** target,
                   uint8_t* target_end)
{
    return convert(source, source_end, target, target_end, decode_pairs<uint16_t>, encode8);
}

int32_t kvutf8to16(const uint8_t** source, const uint8_t* source_end, uint16_t** target,
                   uint16_t* target_end)
{
    return convert(source, source_end, target, target_end, decode8, encode16);
}

int32_t kvutf32to8(const uint32_t** source, const uint32_t* source_end, uint8_t** target,
                   uint8_t* target_end)
{
    return convert(source, source_end, target, target_end, decode_pairs<uint32_t>, encode8);
}

int32_t kvutf8to32(const uint8_t** source, const uint8_t* source_end, uint32_t** target,
                   uint32_t* target_end)
{
    return convert(source, source_end, target, target_end, decode8, encode32_pairs);
}

namespace {

// A 0-terminated UTF-8 text with its terminator into 16-bit units from t
// to end. The terminator ends the text: a sequence that would take it as a
// continuation byte is cut (446), so the result always ends with a 0 unit.
int32_t terminated_to16(const char* text, uint16_t* t, uint16_t* end)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    const int32_t result = kvutf8to16(&s, s + std::strlen(text), &t, end);
    if (result != kUtfDone) return code_of(result);
    if (t == nullptr || end - t < 1) return SMALL_BUFFER_ERR;
    store(t, 0);
    return 0;
}

}  // namespace

int32_t kvutf8towcs(const char* text, uint16_t* target, uint32_t target_bytes)
{
    if (text == nullptr) return NULL_ARG_ERR;
    return terminated_to16(text, target, target == nullptr ? nullptr : target + target_bytes / 2);
}

int32_t kvwcstoutf8(const uint16_t* text, char* target, uint32_t target_bytes)
{
    if (text == nullptr) return NULL_ARG_ERR;
    const uint16_t* s = text;
    auto* t = reinterpret_cast<uint8_t*>(target);
    uint8_t* end = t == nullptr ? nullptr : t + target_bytes;
    return code_of(kvutf16to8(&s, s + kvwcslen(text) + 1, &t, end));
}

int32_t kvutf8nwcs(const char* text, int32_t length, uint16_t* target, uint32_t target_bytes)
{
    if (text == nullptr) return NULL_ARG_ERR;
    uint16_t* end = target == nullptr ? nullptr : target + target_bytes / 2;
    if (length < 0) return terminated_to16(text, target, end);
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    uint16_t* t = target;
    const int32_t result = kvutf8to16(&s, s + length, &t, end);
    if (result != kUtfDone) return code_of(result);
    if (t == target || load(t - 1) == 0) return 0;
    if (end - t < 2) return kBadCode;
    store(t, 0);
    return 0;
}

int32_t kvfill16(void* target, uint16_t pattern, int32_t length)
{
    if (target == nullptr || length <= 0) return 0;
    uint8_t bytes[2];
    std::memcpy(bytes, &pattern, 2);
    auto* t = static_cast<uint8_t*>(target);
    for (int32_t i = 0; i < length; ++i) t[i] = bytes[i & 1];
    return length & 1;
}
