#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/offset.h"
#include "support/instance_guard.h"

namespace {

struct Pair {
    uint32_t high;
    uint32_t low;
    bool operator==(const Pair&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pair& p)
{
    return os << std::hex << "(" << p.high << ", " << p.low << ")";
}

} // namespace

TEST(OffsetPair, WrapAndCarryCases)
{
    EXPECT_EQ(kvOffsetCompare(1, 0, 0, 0xFFFFFFFF), 1);
    EXPECT_EQ(kvOffsetCompare(0, 0xFFFFFFFF, 1, 0), -1);
    EXPECT_EQ(kvOffsetCompare(5, 6, 5, 6), 0);
    EXPECT_EQ(kvOffsetCompare(0x80000000, 0, 0x7FFFFFFF, 0xFFFFFFFF), 1) << "unsigned";

    enum Op { Add, Sub, Inc, Dec, Mul, Div };
    struct Case {
        Op op;
        Pair a;
        Pair b;          // the operand (factor / divisor in b.low)
        Pair expected;
    } cases[] = {
        {Add, {0, 0xFFFFFFFF}, {0, 1}, {1, 0}},
        {Add, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, {0, 0}},
        {Add, {1, 0x80000000}, {2, 0x80000000}, {4, 0}},
        {Sub, {1, 0}, {0, 1}, {0, 0xFFFFFFFF}},
        {Sub, {0, 0}, {0, 1}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {Sub, {7, 9}, {0, 0}, {7, 9}},
        {Inc, {0, 0xFFFFFFFF}, {}, {1, 0}},
        {Inc, {0xFFFFFFFF, 0xFFFFFFFF}, {}, {0, 0}},
        {Dec, {0, 0}, {}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {Dec, {1, 0}, {}, {0, 0xFFFFFFFF}},
        {Mul, {0, 0x80000000}, {0, 2}, {1, 0}},
        {Mul, {0x80000000, 0}, {0, 2}, {0, 0}},
        {Mul, {3, 4}, {0, 1}, {3, 4}},
        {Mul, {3, 4}, {0, 0}, {0, 0}},
        {Mul, {0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0xFFFFFFFE, 1}},
        {Div, {1, 0}, {0, 3}, {0, 0x55555555}},
        {Div, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {1, 1}},
        {Div, {0, 10}, {0, 3}, {0, 3}},
        {Div, {9, 9}, {0, 1}, {9, 9}},
    };
    for (const Case& c : cases) {
        Pair r = c.a;
        switch (c.op) {
        case Add: kvOffsetAdd(&r.high, &r.low, c.b.high, c.b.low); break;
        case Sub: kvOffsetSubtract(&r.high, &r.low, c.b.high, c.b.low); break;
        case Inc: kvOffsetIncrement(&r.high, &r.low); break;
        case Dec: kvOffsetDecrement(&r.high, &r.low); break;
        case Mul: kvOffsetMultiply(&r.high, &r.low, c.b.low); break;
        case Div: kvOffsetDivide(&r.high, &r.low, c.b.low); break;
        }
        EXPECT_EQ(r, c.expected) << "op " << c.op << " on " << c.a << " with " << c.b;
    }
    EXPECT_EQ(kvOffsetRemainder(1, 0, 3), 1u);
    EXPECT_EQ(kvOffsetRemainder(0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF), 3u);
}

// Division and remainder agree with 128-bit arithmetic of the joined value.
TEST(OffsetPair, DivisionIsExactForRandomValues)
{
    ScratchInstance scratch("kvOFFSET", false);
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t v = rng() >> (rng() % 64);
        const uint32_t d = static_cast<uint32_t>((rng() >> (rng() % 64)) & 0x7FFFFFFF) | 1;
        Pair q{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
        kvOffsetDivide(&q.high, &q.low, d);
        const unsigned __int128 back =
            static_cast<unsigned __int128>(kvJoinOffset(q.high, q.low)) * d +
            kvOffsetRemainder(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v), d);
        ASSERT_EQ(static_cast<uint64_t>(back), v) << v << " / " << d;
        ASSERT_LT(kvOffsetRemainder(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v), d), d);
    }
}

TEST(OffsetPair, HighWordCellIsTakenOnce)
{
    ScratchInstance scratch("kvHIGHWORD", false);
    EXPECT_EQ(kvSetHighWord(0xABCD), 0);
    EXPECT_EQ(kvPeekHighWord(), 0xABCDu);
    EXPECT_EQ(kvTakeHighWord(), 0xABCDu);
    EXPECT_EQ(kvTakeHighWord(), 0u);
    kvPutHighWord(5);
    EXPECT_EQ(kvTakeHighWord2(), 5u);
    EXPECT_EQ(scratch.state().high_word, 0u);
}

// Every operation on every pair of boundary values (and random ones),
// against 128-bit arithmetic cut to 64 bits.
TEST(OffsetPair, BoundaryValuesAgainstWideArithmetic)
{
    ScratchInstance scratch("kvOFFSETB", false);
    using Wide = unsigned __int128;
    const Wide mod = static_cast<Wide>(1) << 64;
    std::vector<uint64_t> values = {0,           1,           2,           0x7FFFFFFFull,
                                    0xFFFFFFFFull, 0x100000000ull, 0x100000001ull,
                                    0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull,
                                    0xFFFFFFFF00000000ull, 0x00000001FFFFFFFFull};
    std::mt19937_64 rng(1234);
    for (int i = 0; i < 24; ++i)
        values.push_back(rng() >> (rng() % 64));
    std::vector<uint32_t> factors = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000};
    for (int i = 0; i < 8; ++i)
        factors.push_back(static_cast<uint32_t>(rng()));

    auto split = [](uint64_t v) { return Pair{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; };
    auto cut = [&](Wide w) { return split(static_cast<uint64_t>(w % mod)); };
    for (uint64_t a : values) {
        const Pair pa = split(a);
        for (uint64_t b : values) {
            const Pair pb = split(b);
            ASSERT_EQ(kvOffsetCompare(pa.high, pa.low, pb.high, pb.low), a < b ? -1 : (a > b ? 1 : 0));
            Pair r = pa;
            kvOffsetAdd(&r.high, &r.low, pb.high, pb.low);
            ASSERT_EQ(r, cut(static_cast<Wide>(a) + b)) << a << " + " << b;
            r = pa;
            kvOffsetSubtract(&r.high, &r.low, pb.high, pb.low);
            ASSERT_EQ(r, cut(static_cast<Wide>(a) + (mod - b))) << a << " - " << b;
        }
        Pair r = pa;
        kvOffsetIncrement(&r.high, &r.low);
        ASSERT_EQ(r, cut(static_cast<Wide>(a) + 1));
        r = pa;
        kvOffsetDecrement(&r.high, &r.low);
        ASSERT_EQ(r, cut(static_cast<Wide>(a) + mod - 1));
        for (uint32_t f : factors) {
            r = pa;
            kvOffsetMultiply(&r.high, &r.low, f);
            ASSERT_EQ(r, cut(static_cast<Wide>(a) * f)) << a << " * " << f;
            if (f == 0)
                continue;
            r = pa;
            kvOffsetDivide(&r.high, &r.low, f);
            ASSERT_EQ(r, cut(static_cast<Wide>(a) / f)) << a << " / " << f;
            if (f <= 0x7FFFFFFF) {
                ASSERT_EQ(kvOffsetRemainder(pa.high, pa.low, f), static_cast<uint32_t>(a % f))
                    << a << " % " << f;
            }
        }
    }
    EXPECT_EQ(kvPeekHighWord(), 0u) << "the arithmetic leaves the cell alone";
}
