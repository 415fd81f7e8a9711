#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/intconv.h"
#include "tableapi/codes.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T>
struct Got {
    int32_t code;
    T value;
    bool operator==(const Got& o) const { return code == o.code && (code != 0 || value == o.value); }
};

template <typename T>
std::ostream& operator<<(std::ostream& os, const Got<T>& g)
{
    return os << "{" << g.code << ", " << g.value << "}";
}

template <typename T, typename F>
Got<T> call(F f)
{
    T out{};
    const int32_t code = f(&out);
    return {code, out};
}

// Text of n bytes: `fill` repeated behind `head`.
std::string longText(const std::string& head, char fill, size_t n)
{
    return head + std::string(n - head.size(), fill);
}

} // namespace

TEST(IntegerConversions, RangeTests)
{
    auto toLong = [](int64_t v) { return call<int32_t>([&](int32_t* o) { return kvdbBigIntToLong(v, o); }); };
    EXPECT_EQ(toLong(-2147483649), (Got<int32_t>{KVDBRET_UNDERFLOW, 0}));
    EXPECT_EQ(toLong(-2147483648), (Got<int32_t>{0, INT32_MIN}));
    EXPECT_EQ(toLong(2147483648), (Got<int32_t>{KVDBRET_OVERFLOW, 0}));
    EXPECT_EQ(toLong(INT64_MIN), (Got<int32_t>{KVDBRET_UNDERFLOW, 0}));
    auto toULong = [](int64_t v) { return call<uint32_t>([&](uint32_t* o) { return kvdbBigIntToULong(v, o); }); };
    EXPECT_EQ(toULong(-1), (Got<uint32_t>{KVDBRET_UNDERFLOW, 0}));
    EXPECT_EQ(toULong(4294967295), (Got<uint32_t>{0, UINT32_MAX}));
    EXPECT_EQ(toULong(4294967296), (Got<uint32_t>{KVDBRET_OVERFLOW, 0}));
    auto uToLong = [](uint64_t v) { return call<int32_t>([&](int32_t* o) { return kvdbUBigIntToLong(v, o); }); };
    EXPECT_EQ(uToLong(2147483647), (Got<int32_t>{0, INT32_MAX}));
    EXPECT_EQ(uToLong(2147483648), (Got<int32_t>{KVDBRET_OVERFLOW, 0}));
    EXPECT_EQ(call<int64_t>([](int64_t* o) { return kvdbLongToBigInt(-5, o); }), (Got<int64_t>{0, -5}));
    EXPECT_EQ(call<int64_t>([](int64_t* o) { return kvdbULongToBigInt(UINT32_MAX, o); }),
              (Got<int64_t>{0, 4294967295}));
    EXPECT_EQ(kvdbBigIntToLong(1, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbULongToBigInt(1, nullptr), KVDBRET_NULLARG);
    double d = 0;
    ASSERT_EQ(kvdbBigIntToFloat(INT64_MIN, &d), 0);
    EXPECT_EQ(d, -9223372036854775808.0);
    ASSERT_EQ(kvdbUBigIntToFloat(UINT64_MAX, &d), 0);
    EXPECT_EQ(d, 18446744073709551616.0);
    ASSERT_EQ(kvdbBigIntToFloat(9007199254740993, &d), 0); // 2^53 + 1: the nearest double
    EXPECT_EQ(d, 9007199254740992.0);
}

TEST(IntegerConversions, FromDoubles)
{
    struct Case {
        double value;
        Got<int64_t> big;
        Got<uint64_t> ubig;
    };
    const Case cases[] = {
        {0.9999999, {0, 1}, {0, 1}},     // "%f" rounds to six decimals first
        {0.9999994, {0, 0}, {0, 0}},
        {-0.0, {0, 0}, {KVDBRET_BADARG, 0}},
        {-0.5, {0, 0}, {KVDBRET_BADARG, 0}},
        {-1.5, {0, -1}, {KVDBRET_BADARG, 0}},
        {kNan, {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {-kNan, {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {kInf, {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {-kInf, {KVDBRET_UNDERFLOW, 0}, {KVDBRET_BADARG, 0}},
        {DBL_MAX, {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {-DBL_MAX, {KVDBRET_UNDERFLOW, 0}, {KVDBRET_BADARG, 0}},
        {9223372036854775808.0, {KVDBRET_OVERFLOW, 0}, {0, 9223372036854775808ULL}},
        {9223372036854774784.0, {0, 9223372036854774784}, {0, 9223372036854774784ULL}},
        {-9223372036854775808.0, {0, INT64_MIN}, {KVDBRET_BADARG, 0}},
        {-9223372036854777856.0, {KVDBRET_UNDERFLOW, 0}, {KVDBRET_BADARG, 0}},
        {18446744073709551616.0, {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {18446744073709549568.0, {KVDBRET_OVERFLOW, 0}, {0, 18446744073709549568ULL}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call<int64_t>([&](int64_t* o) { return kvdbFloatToBigInt(c.value, o); }), c.big) << c.value;
        EXPECT_EQ(call<uint64_t>([&](uint64_t* o) { return kvdbFloatToUBigInt(c.value, o); }), c.ubig) << c.value;
    }
}

TEST(IntegerConversions, TextsBothWays)
{
    struct Case {
        const char* text;
        Got<int64_t> big;
        Got<uint64_t> ubig;
    };
    const Case cases[] = {
        {"  -9223372036854775808", {0, INT64_MIN}, {KVDBRET_BADARG, 0}},
        {"9223372036854775807", {0, INT64_MAX}, {0, 9223372036854775807ULL}},
        {"9223372036854775808", {KVDBRET_OVERFLOW, 0}, {0, 9223372036854775808ULL}},
        {"-9223372036854775809", {KVDBRET_OVERFLOW, 0}, {KVDBRET_BADARG, 0}},
        {"18446744073709551615", {KVDBRET_OVERFLOW, 0}, {0, UINT64_MAX}},
        {"18446744073709551616", {KVDBRET_OVERFLOW, 0}, {KVDBRET_OVERFLOW, 0}},
        {"+12abc", {0, 12}, {0, 12}},
        {"-0", {0, 0}, {KVDBRET_BADARG, 0}},
        {"abc", {0, 0}, {0, 0}},
        {"", {0, 0}, {0, 0}},
        {" - 5", {0, 0}, {KVDBRET_BADARG, 0}},
        {"--5", {0, 0}, {KVDBRET_BADARG, 0}},
        {"\t\n 42.9", {0, 42}, {0, 42}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call<int64_t>([&](int64_t* o) { return kvdbStringToBigInt(c.text, o); }), c.big) << c.text;
        EXPECT_EQ(call<uint64_t>([&](uint64_t* o) { return kvdbStringToUBigInt(c.text, o); }), c.ubig) << c.text;
    }
    int64_t v = 0;
    EXPECT_EQ(kvdbStringToBigInt(nullptr, &v), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbStringToBigInt("1", nullptr), KVDBRET_NULLARG);

    // 1 MiB texts: all digits saturate to the overflow code, leading zeros
    // keep the value.
    const std::string nines = longText("", '9', 1 << 20);
    const std::string zeros = longText("", '0', (1 << 20) - 1) + "7";
    EXPECT_EQ(kvdbStringToBigInt(nines.c_str(), &v), KVDBRET_OVERFLOW);
    uint64_t u = 0;
    EXPECT_EQ(kvdbStringToUBigInt(nines.c_str(), &u), KVDBRET_OVERFLOW);
    ASSERT_EQ(kvdbStringToBigInt(zeros.c_str(), &v), 0);
    EXPECT_EQ(v, 7);

    struct Out {
        int64_t value;
        const char* text;
    };
    const Out outs[] = {{0, "0"}, {-1, "-1"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
    for (const Out& o : outs) {
        char buffer[32];
        ASSERT_EQ(kvdbBigIntToString(o.value, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, o.text);
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(kvdbBigIntToString(o.value, buffer, static_cast<int32_t>(std::strlen(o.text))), KVDBRET_SMALLBUF);
        EXPECT_EQ(buffer[0], 'z');
    }
    char one[1];
    EXPECT_EQ(kvdbBigIntToString(0, one, 1), KVDBRET_SMALLBUF);
    char buffer[32];
    ASSERT_EQ(kvdbUBigIntToString(UINT64_MAX, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "18446744073709551615");
    EXPECT_EQ(kvdbUBigIntToString(1, nullptr, 5), KVDBRET_NULLARG);
}
