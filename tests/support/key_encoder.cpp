#include "support/key_encoder.h"

#include <algorithm>
#include <cstring>

namespace keyenc {

namespace {

Bytes be(uint64_t v, int width)
{
    Bytes b(static_cast<size_t>(width));
    for (int i = width - 1; i >= 0; --i, v >>= 8) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    return b;
}

uint64_t sortable_float_bits(uint64_t bits, int width)
{
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    const uint64_t mask = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    return (bits & sign) ? (~bits & mask) : (bits | sign);
}

}  // namespace

Bytes le(uint64_t v, int width)
{
    Bytes b(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i, v >>= 8) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    return b;
}

Bytes le_float(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return le(bits, 4);
}

Bytes le_double(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return le(bits, 8);
}

Bytes unsigned_key(uint64_t v, int width) { return be(v, width); }

Bytes signed_key(int64_t v, int width)
{
    Bytes b = be(static_cast<uint64_t>(v), width);
    b[0] ^= 0x80;
    return b;
}

Bytes float_key(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return be(sortable_float_bits(bits, 4), 4);
}

Bytes double_key(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return be(sortable_float_bits(bits, 8), 8);
}

Bytes upper_key(const Bytes& text)
{
    Bytes b = text;
    for (auto& c : b)
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    return b;
}

Bytes packed_first_sign_key(const Bytes& bytes)
{
    Bytes b = bytes;
    if (b.empty()) return b;
    if (b[0] >> 4 == 0) {
        b[0] |= 0xF0;
    } else {
        for (auto& c : b) c = static_cast<uint8_t>(0x99 - c);
        b[0] &= 0x0F;
    }
    return b;
}

Bytes deleted_key(size_t length)
{
    Bytes b(length, 0);
    if (length > 0) b[0] = 'D';
    return b;
}

Bytes decimal_image(const Decimal& d)
{
    Bytes b(10, 0);
    b[0] = d.negative ? 1 : 0;
    b[1] = static_cast<uint8_t>(d.exponent);
    for (int i = 0; i < 16; ++i) b[2 + i / 2] |= static_cast<uint8_t>((d.digits[i] & 0xF) << ((i & 1) * 4));
    return b;
}

Bytes decimal_key(const Decimal& d)
{
    // normalised: the top digit made non-zero (as far as there is one)
    int zeros = 0;
    while (zeros < 16 && d.digits[15 - zeros] == 0) ++zeros;
    uint8_t digits[16] = {};
    for (int i = 15; i >= zeros; --i) digits[i] = d.digits[i - zeros];
    Bytes b(10, 0);
    b[0] = 1;
    if (zeros == 16) return b;   // zero, of either sign: below every positive value
    b[0] = d.negative ? 0 : 1;
    b[1] = static_cast<uint8_t>(static_cast<uint8_t>(d.exponent - zeros) ^ 0x80);
    for (int k = 0; k < 8; ++k) b[2 + k] = static_cast<uint8_t>(digits[15 - 2 * k] << 4 | digits[14 - 2 * k]);
    if (d.negative)   // larger magnitudes first
        for (int k = 1; k < 10; ++k) b[k] = static_cast<uint8_t>(~b[k]);
    return b;
}

Bytes number_image(const Number& n)
{
    Bytes b(20, 0);
    if (n.zero) {
        b[0] = 2;
        b[2] = 0xC1;
        return b;
    }
    const size_t count = n.digits.size();
    b[0] = static_cast<uint8_t>(count + 1);
    b[2] = static_cast<uint8_t>(n.negative ? 63 - n.exponent : 128 + 64 + n.exponent);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t d = n.digits[i];
        b[3 + i] = !n.negative ? d : static_cast<uint8_t>(i + 1 == count ? 100 - d : 99 - d);
    }
    return b;
}

Bytes number_key(const Number& n, size_t length)
{
    const Bytes image = number_image(n);
    const size_t p = image[0] | image[1] << 8;
    Bytes key(length, 0);
    const size_t take = length - 2 < p ? length - 2 : p;
    std::copy(image.begin() + 2, image.begin() + 2 + static_cast<long>(take), key.begin());
    if (n.zero && length >= 4) key[0] = 0x80;
    return key;
}

int number_compare(const Number& a, const Number& b)
{
    auto sign = [](const Number& n) { return n.zero ? 0 : n.negative ? -1 : 1; };
    if (sign(a) != sign(b)) return sign(a) < sign(b) ? -1 : 1;
    if (sign(a) == 0) return 0;
    int magnitude = 0;
    if (a.exponent != b.exponent) {
        magnitude = a.exponent < b.exponent ? -1 : 1;
    } else {
        for (size_t i = 0; i < std::max(a.digits.size(), b.digits.size()) && magnitude == 0; ++i) {
            const int da = i < a.digits.size() ? a.digits[i] : 0;
            const int db = i < b.digits.size() ? b.digits[i] : 0;
            if (da != db) magnitude = da < db ? -1 : 1;
        }
    }
    return sign(a) < 0 ? -magnitude : magnitude;
}

Bytes right_to_left(const Bytes& key, uint8_t pad)
{
    size_t trailing = 0;
    while (trailing < key.size() && (key[key.size() - 1 - trailing] == pad || key[key.size() - 1 - trailing] == 0))
        ++trailing;
    Bytes b(trailing, pad);
    b.insert(b.end(), key.begin(), key.end() - static_cast<long>(trailing));
    std::reverse(b.begin(), b.end());
    return b;
}

Bytes collated(const Bytes& key, const uint16_t table[256])
{
    Bytes b = key;
    for (auto& c : b) c = static_cast<uint8_t>(table[c] & 0xFF);
    return b;
}

Bytes descending(const Bytes& key)
{
    Bytes b = key;
    for (auto& c : b) c = static_cast<uint8_t>(~c);
    return b;
}

int type_base(uint16_t type, int mode)
{
    int base = 0;
    if (type == 257 || type == 258) {
        base = 1;
    } else if (type > 258) {
        base = 0;
    } else {
        const int group = (type >= 240 ? 146 : type) / 8;
        switch (group) {
        case 2: case 4: case 6: case 8: case 17: case 28: base = 8; break;
        case 5: case 7: case 9: case 10: case 15: case 29: base = 1; break;
        case 11: case 12: case 14: base = 9; break;
        case 13: base = 11; break;
        case 22: case 23: case 24: case 25: base = 0x80; break;
        default: base = 0; break;
        }
    }
    if (base == 0 && (mode == 13 || mode == 15)) base = 2;
    return base;
}

Bytes position_suffix(uint64_t position, int width) { return be(position, width); }

}  // namespace keyenc
