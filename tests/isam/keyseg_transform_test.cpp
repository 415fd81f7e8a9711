// Key segment transforms: the mode tables byte for byte, the refused
// modes, and over random values of every numeric field type that key byte
// order is value order (ascending and descending) and that the restore
// gives the record bytes back. Segments live in heap blocks of exactly
// their length, so the sanitizer build reports any byte touched outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "isam/keyseg.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"

namespace {

using keyenc::Bytes;

// A segment in a block of exactly its length.
struct Segment {
    explicit Segment(const Bytes& b) : n(b.size()), data(new uint8_t[b.empty() ? 0 : b.size()])
    {
        if (n != 0) std::memcpy(data.get(), b.data(), n);
    }
    Bytes bytes() const { return Bytes(data.get(), data.get() + n); }
    size_t n;
    std::unique_ptr<uint8_t[]> data;
};

// A one-field layout of the given type and length (pad byte ' ').
struct Layout {
    explicit Layout(uint16_t type, uint16_t length, uint8_t pad = ' ')
    {
        RecordLayoutDef head{2, 8, '|', pad, uint32_t(sizeof image), 1, 1};
        RecordLayoutEntry e{length, type, 0, 0};
        std::memcpy(image, &head, 16);
        std::memcpy(image + 16, &e, 6);
    }
    const RecordLayoutDef* get() const { return reinterpret_cast<const RecordLayoutDef*>(image); }
    alignas(8) uint8_t image[22];
};

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

uint16_t transform(int32_t mode, Bytes* bytes, const RecordLayoutDef* layout = nullptr,
                   const uint8_t* collate = nullptr, uint32_t offset = 0)
{
    Segment s(*bytes);
    const uint16_t rc = KeySegmentTransform(offset, mode, static_cast<int32_t>(s.n), s.data.get(), collate, layout, 3, 0);
    *bytes = s.bytes();
    return rc;
}

uint16_t restore(int32_t mode, Bytes* bytes, const RecordLayoutDef* layout = nullptr)
{
    Segment s(*bytes);
    const uint16_t rc = KeySegmentRestore(0, static_cast<int16_t>(mode), static_cast<int16_t>(s.n), s.data.get(), layout);
    *bytes = s.bytes();
    return rc;
}

keyenc::Decimal decimal(bool negative, int8_t exponent, std::initializer_list<uint8_t> low_digits)
{
    keyenc::Decimal d;
    d.negative = negative;
    d.exponent = exponent;
    int i = 0;
    for (uint8_t v : low_digits) d.digits[i++] = v;
    return d;
}

TEST(KeySegmentTransform, ModeTable)
{
    ScratchInstance inst;
    const keyenc::Decimal d = decimal(false, 3, {0, 0, 5, 2, 1});
    keyenc::Number zero;
    const Bytes zero_image = keyenc::number_image(zero);
    Bytes number_field(zero_image.begin(), zero_image.begin() + 6);
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(0x5500 | (255 - i));
    const struct Row {
        const char* what;
        int32_t mode;
        Bytes in, out;
        const uint16_t* collate = nullptr;
    } rows[] = {
        {"1 reverses", 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"3 reverses", 3, {1, 2, 3}, {3, 2, 1}},
        {"257 reverses", 257, {9, 8}, {8, 9}},
        {"8 of -2", 8, {0xFE, 0xFF, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF, 0xFE}},
        {"8 of 1", 8, {1, 0, 0, 0}, {0x80, 0, 0, 1}},
        {"9 of 1.0", 9, {0, 0, 0x80, 0x3F}, {0xBF, 0x80, 0, 0}},
        {"9 of -1.0", 9, {0, 0, 0x80, 0xBF}, {0x40, 0x7F, 0xFF, 0xFF}},
        {"9 of -1.0 descending", 0x19, {0, 0, 0x80, 0xBF}, {0xBF, 0x80, 0, 0}},
        {"2 upper case", 2, text("abC1"), text("ABC1")},
        {"0x12 descending upper case", 0x12, text("abC1"), keyenc::descending(text("ABC1"))},
        {"5 upper case", 5, text("z{a"), text("Z{A")},
        {"0, 4 and 7 as they are", 4, text("ab"), text("ab")},
        {"6 positive", 6, {0x05, 0x23}, {0xF5, 0x23}},
        {"6 negative", 6, {0x15, 0x23}, {0x04, 0x76}},
        {"0x40 right to left", 0x40, text("ab "), text("ba ")},
        {"0x40 over zeros", 0x40, {'a', 'b', 0, 0}, {'b', 'a', ' ', ' '}},
        {"11 prefix below the room", 11, {2, 0, 0x41, 0x42, 0x43}, {0x41, 0x42, 0, 0, 0}},
        {"11 prefix above the room", 11, {5, 0, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43, 0, 0}},
        {"11 keys the number zero 80 00", 11, number_field, {0x80, 0, 0, 0, 0, 0}},
        {"256 marker", 256, {7, 7, 7}, {'D', 0, 0}},
        {"10 decimal", 10, keyenc::decimal_image(d), keyenc::decimal_key(d)},
        {"10 decimal: the first 10 bytes of a longer one", 10,
         [&] { Bytes b = keyenc::decimal_image(d); b.push_back(0x77); return b; }(),
         [&] { Bytes b = keyenc::decimal_key(d); b.push_back(0x77); return b; }()},
        {"0x20 collating table", 0x22, text("ab"), {255 - 'A', 255 - 'B'}, table},
        {"0x20 without a table", 0x20, text("ab"), text("ab")},
        {"0x400 skips the base, keeps the modifiers", 0x411, {1, 2}, {0xFE, 0xFD}},
        {"0x200 no transform", 0x201, {1, 2}, {1, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes b = r.in;
        std::vector<uint8_t> collate;
        if (r.collate != nullptr) {
            collate.resize(512);
            std::memcpy(collate.data(), r.collate, 512);
        }
        EXPECT_EQ(transform(r.mode, &b, nullptr, r.collate ? collate.data() : nullptr), 0);
        EXPECT_EQ(b, r.out);
    }
    // the 10-byte decimal: 1.25e3 as 00125 with exponent 3 normalises to the
    // top digits, exponent lowered by the shift
    const Bytes k = keyenc::decimal_key(d);
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(k[1], static_cast<uint8_t>((3 - 11) ^ 0x80));
    EXPECT_EQ(k[2], 0x12);
    EXPECT_EQ(k[3], 0x50);
}

TEST(KeySegmentTransform, RefusedModesLeaveTheBytes)
{
    ScratchInstance inst;
    const Layout wide(177, 4);
    const Layout int4(KV_INT4, 4);
    const struct Row {
        const char* what;
        int32_t mode;
        size_t length;
        const RecordLayoutDef* layout;
        uint32_t field;
        uint16_t code;
    } rows[] = {
        {"0x400 with 0x20", 0x420, 4, nullptr, 0, 446},
        {"0x80 with 0x20", 0xA0, 4, nullptr, 0, 446},
        {"0x80", 0x80, 4, nullptr, 0, 694},
        {"base 0x102", 0x102, 4, nullptr, 0, 446},
        {"base 0x10F", 0x10F, 4, nullptr, 0, 446},
        {"11 under 3 bytes", 11, 2, nullptr, 0, 528},
        {"10 under 10 bytes", 10, 9, nullptr, 0, 528},
        {"10 of 0 bytes", 10, 0, nullptr, 0, 528},
        {"12 without a layout", 12, 4, nullptr, 0, 199},
        {"12 past the fields", 12, 4, int4.get(), 1, 433},
        {"12 over 16-bit characters", 12, 4, wide.get(), 0, 446},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes b(r.length, 0x5A);
        const Bytes before = b;
        EXPECT_EQ(transform(r.mode, &b, r.layout, nullptr, r.field), r.code);
        EXPECT_EQ(b, before);
    }
    // the wrappers leave the code in uerr_cod
    uint8_t four[4] = {};
    EXPECT_EQ(kvsegtransform(0, 0x80, 4, four, nullptr, nullptr), 694);
    EXPECT_EQ(inst.state().uerr_cod, 694);
    EXPECT_EQ(kvsegrestore(0, 6, 4, four, nullptr), 446);
    EXPECT_EQ(inst.state().uerr_cod, 446);
    EXPECT_EQ(kvunicodeunsupported(), 694);
    EXPECT_EQ(inst.state().isamerr_cod, 694);
}

TEST(KeySegmentTransform, EmptySegmentsAreLeftAlone)
{
    ScratchInstance inst;
    for (int32_t mode : {0, 1, 2, 6, 8, 9, 0x19, 256, 257, 0x40, 0x10}) {
        SCOPED_TRACE(mode);
        Segment s(Bytes{});
        EXPECT_EQ(KeySegmentTransform(0, mode, 0, s.data.get(), nullptr, nullptr, 3, 0), 0);
    }
    for (int16_t mode : {0, 1, 2, 8, 9, 0x19, 257, 0x40, 0x10}) {
        Segment s(Bytes{});
        EXPECT_EQ(KeySegmentRestore(0, mode, 0, s.data.get(), nullptr), 0) << mode;
    }
}

TEST(KeySegmentTransform, RangeBoundFills)
{
    const struct Row {
        int32_t mode, length;
        uint8_t fill;
        Bytes out;
    } rows[] = {
        {9, 4, 0, {0x00, 0x80, 0x00, 0x11}},
        {9, 4, 1, {0xFF, 0x7F, 0xFF, 0xEE}},
        {9, 8, 0, {0x00, 0x10, 0, 0, 0, 0, 0, 0}},
        {0x19, 8, 0xFF, {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {9, 2, 0, {0, 0}},
        {8, 4, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {2, 3, ' ', text("   ")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << "/" << r.length);
        Segment s(Bytes(static_cast<size_t>(r.length), 0x33));
        EXPECT_EQ(kvsegfill(s.data.get(), r.fill, r.length, r.mode), 0);
        EXPECT_EQ(s.bytes(), r.out);
    }
}

TEST(KeySegmentRestore, ModesWithoutAWayBack)
{
    ScratchInstance inst;
    for (int32_t mode : {0, 2, 4, 5}) {
        Bytes b = text("abc");
        EXPECT_EQ(restore(mode, &b), 0);
        EXPECT_EQ(b, text("abc"));
    }
    for (int32_t mode : {6, 7, 11, 256, 0x102}) {
        Bytes b = text("abc");
        EXPECT_EQ(restore(mode, &b), 446) << mode;
        EXPECT_EQ(b, text("abc"));
    }
    const Layout number(KV_NUMBER, 19);
    Bytes b(19, 0);
    EXPECT_EQ(restore(12, &b, number.get()), 446);
    EXPECT_EQ(restore(12, &b, nullptr), 199);
    // upper case has no way back; the descending bit has
    Bytes c = keyenc::descending(text("ABC"));
    EXPECT_EQ(restore(0x12, &c), 0);
    EXPECT_EQ(c, text("ABC"));
}

// ---- random values of the numeric field types ----------------------------

struct Sample {
    Bytes image;    // the field's bytes in the record
    Bytes key;      // the encoder's key
    int order;      // a value rank shared by equal values
};

// Ranks samples by a value comparator (-1, 0, 1).
template <class T, class Cmp>
std::vector<Sample> ranked(std::vector<T> values, Cmp cmp, Bytes (*image)(const T&), Bytes (*key)(const T&))
{
    std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return cmp(a, b) < 0; });
    std::vector<Sample> out;
    int rank = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && cmp(values[i - 1], values[i]) != 0) ++rank;
        out.push_back({image(values[i]), key(values[i]), rank});
    }
    return out;
}

int compare_keys(const Bytes& a, const Bytes& b)
{
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Every sample through mode 12 over a one-field layout, ascending and
// descending: the encoder's key, key order equal to value order, and back.
void check_type(uint16_t type, uint16_t length, const std::vector<Sample>& samples, bool reversible)
{
    SCOPED_TRACE(testing::Message() << "type " << type);
    const Layout layout(type, length);
    for (int32_t desc : {0, 0x10}) {
        SCOPED_TRACE(desc ? "descending" : "ascending");
        std::vector<Bytes> keys;
        for (const Sample& s : samples) {
            Bytes b = s.image;
            ASSERT_EQ(transform(12 | desc, &b, layout.get()), 0);
            ASSERT_EQ(b, desc ? keyenc::descending(s.key) : s.key);
            keys.push_back(b);
            Bytes back = b;
            if (reversible) {
                ASSERT_EQ(restore(12 | desc, &back, layout.get()), 0);
                ASSERT_EQ(back, s.image);
            }
        }
        for (size_t i = 1; i < samples.size(); ++i) {
            const int values = samples[i - 1].order == samples[i].order ? 0 : -1;
            ASSERT_EQ(compare_keys(keys[i - 1], keys[i]), desc ? -values : values) << "at " << i;
        }
    }
}

template <class T>
int three_way(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

int float_order(double a, double b)
{
    if (a == 0 && b == 0) return three_way(std::signbit(b), std::signbit(a));
    return three_way(a, b);
}

TEST(KeySegmentProperty, NumericTypesKeyInValueOrder)
{
    ScratchInstance inst;
    std::mt19937_64 rng(20240611);
    constexpr int kCount = 300;

    // signed integers of 2, 4 and 8 bytes, money (a signed 4-byte count)
    for (auto [type, width] : {std::pair{KV_INT2, 2}, {KV_INT4, 4}, {KV_INT8, 8}, {KV_MONEY, 4}}) {
        std::vector<int64_t> v = {0, -1, 1};
        const int64_t lo = width == 8 ? INT64_MIN : -(int64_t{1} << (8 * width - 1));
        const int64_t hi = width == 8 ? INT64_MAX : (int64_t{1} << (8 * width - 1)) - 1;
        v.push_back(lo);
        v.push_back(hi);
        for (int i = 0; i < kCount; ++i) v.push_back(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
        static int w;
        w = width;
        check_type(type, uint16_t(width),
                   ranked<int64_t>(
                       v, three_way<int64_t>, [](const int64_t& x) { return keyenc::le(uint64_t(x), w); },
                       [](const int64_t& x) { return keyenc::signed_key(x, w); }),
                   true);
    }
    // unsigned integers, dates and times (unsigned 4-byte counts)
    for (auto [type, width] : {std::pair{KV_INT2U, 2}, {KV_INT4U, 4}, {KV_INT8U, 8}, {KV_DATE, 4}, {KV_TIME, 4}}) {
        std::vector<uint64_t> v = {0, 1};
        const uint64_t hi = width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
        v.push_back(hi);
        for (int i = 0; i < kCount; ++i) v.push_back(std::uniform_int_distribution<uint64_t>(0, hi)(rng));
        static int w;
        w = width;
        check_type(type, uint16_t(width),
                   ranked<uint64_t>(
                       v, three_way<uint64_t>, [](const uint64_t& x) { return keyenc::le(x, w); },
                       [](const uint64_t& x) { return keyenc::unsigned_key(x, w); }),
                   true);
    }
    // floats from random bit patterns (NaN left out) and the special values
    {
        std::vector<double> v = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
        while (v.size() < kCount) {
            const uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, 8);
            if (!std::isnan(d)) v.push_back(d);
            v.push_back(std::uniform_real_distribution<double>(-100, 100)(rng));
        }
        check_type(KV_DFLOAT, 8,
                   ranked<double>(
                       v, float_order, [](const double& x) { return keyenc::le_double(x); },
                       [](const double& x) { return keyenc::double_key(x); }),
                   true);
        std::vector<float> f;
        for (double d : v) f.push_back(static_cast<float>(d));
        check_type(KV_SFLOAT, 4,
                   ranked<float>(
                       f, [](const float& a, const float& b) { return float_order(a, b); },
                       [](const float& x) { return keyenc::le_float(x); },
                       [](const float& x) { return keyenc::float_key(x); }),
                   true);
    }
    // numbers: zero, values below 1, negatives, in the 19-byte field
    {
        std::vector<keyenc::Number> v(1);   // zero
        for (int i = 0; i < kCount; ++i) {
            keyenc::Number n;
            n.zero = false;
            n.negative = rng() % 3 == 0;
            n.exponent = static_cast<int>(rng() % 7) - 4;
            const size_t count = 1 + rng() % 5;
            for (size_t k = 0; k < count; ++k) n.digits.push_back(static_cast<uint8_t>(rng() % 100));
            n.digits.front() = static_cast<uint8_t>(1 + rng() % 99);
            n.digits.back() = static_cast<uint8_t>(1 + rng() % 99);
            v.push_back(n);
        }
        check_type(KV_NUMBER, 19,
                   ranked<keyenc::Number>(
                       v, keyenc::number_compare,
                       [](const keyenc::Number& n) {
                           Bytes b = keyenc::number_image(n);
                           b.resize(19);
                           return b;
                       },
                       [](const keyenc::Number& n) { return keyenc::number_key(n, 19); }),
                   false);
    }
}

TEST(KeySegmentProperty, ExplicitModesRestoreExactly)
{
    ScratchInstance inst;
    std::mt19937_64 rng(7);
    for (int32_t base : {1, 3, 8, 9, 257}) {
        for (int32_t desc : {0, 0x10}) {
            for (size_t width : {4u, 8u}) {
                for (int i = 0; i < 200; ++i) {
                    Bytes b = keyenc::le(rng(), static_cast<int>(width));
                    if (base == 9) {
                        double d = 0;
                        float f = 0;
                        if (width == 8) {
                            std::memcpy(&d, b.data(), 8);
                            if (std::isnan(d)) continue;
                        } else {
                            std::memcpy(&f, b.data(), 4);
                            if (std::isnan(f)) continue;
                        }
                    }
                    const Bytes original = b;
                    ASSERT_EQ(transform(base | desc, &b), 0);
                    ASSERT_EQ(restore(base | desc, &b), 0);
                    ASSERT_EQ(b, original) << base << " " << desc;
                }
            }
        }
    }
}

}  // namespace

// Decimal keys sort as their values do: worked out here as an exact
// comparison of (sign, position of the top digit, digits), against the
// bytes the transform makes, over random values of both signs, zeros of
// either sign and any exponent, and unnormalised images of one value.
namespace {

struct ExactDecimal {
    int sign = 0;          // -1, 0, 1
    int top = 0;           // power of ten of the top non-zero digit
    std::vector<int> digits;   // from the top, trailing zeros dropped
};

ExactDecimal exact(const keyenc::Decimal& d)
{
    ExactDecimal e;
    int hi = 15;
    while (hi >= 0 && d.digits[hi] == 0) --hi;
    if (hi < 0) return e;
    int lo = 0;
    while (d.digits[lo] == 0) ++lo;
    e.sign = d.negative ? -1 : 1;
    e.top = d.exponent + hi;   // digit i counts 10^(exponent + i)
    for (int i = hi; i >= lo; --i) e.digits.push_back(d.digits[i]);
    return e;
}

int compare(const ExactDecimal& a, const ExactDecimal& b)
{
    if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
    if (a.sign == 0) return 0;
    int magnitude = 0;
    if (a.top != b.top) magnitude = a.top < b.top ? -1 : 1;
    else if (a.digits != b.digits)
        magnitude = std::lexicographical_compare(a.digits.begin(), a.digits.end(), b.digits.begin(), b.digits.end())
                        ? -1 : 1;
    return a.sign * magnitude;
}

} // namespace

TEST(KeySegmentTransform, DecimalKeysSortAsTheirValues)
{
    ScratchInstance inst;
    std::mt19937 rng(1234);
    std::vector<keyenc::Decimal> values;
    for (int n = 0; n < 600; ++n) {
        keyenc::Decimal d;
        d.negative = (rng() & 1) != 0;
        d.exponent = static_cast<int8_t>(static_cast<int>(rng() % 60) - 30);
        const int count = static_cast<int>(rng() % 5);   // 0: a zero
        const int at = static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) d.digits[at + i] = static_cast<uint8_t>(rng() % 10);
        values.push_back(d);
    }
    // one value in three unnormalised forms: 5 x 10^2, 50 x 10^1, 500 x 10^0
    for (int shift = 0; shift < 3; ++shift) {
        keyenc::Decimal d;
        d.exponent = static_cast<int8_t>(2 - shift);
        d.digits[shift] = 5;
        values.push_back(d);
        d.negative = true;
        values.push_back(d);
    }
    std::vector<Bytes> keys;
    for (const keyenc::Decimal& d : values) {
        Bytes b = keyenc::decimal_image(d);
        ASSERT_EQ(transform(10, &b, nullptr, nullptr), 0);
        EXPECT_EQ(b, keyenc::decimal_key(d));
        keys.push_back(b);
    }
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = 0; j < values.size(); ++j) {
            const int by_value = compare(exact(values[i]), exact(values[j]));
            const int by_key = std::memcmp(keys[i].data(), keys[j].data(), 10);
            ASSERT_EQ(by_value, (by_key > 0) - (by_key < 0)) << i << " against " << j;
        }
}
