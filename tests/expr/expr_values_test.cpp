// The value stack and the conversion matrix between value types.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "expr/date.h"
#include "expr/timestamp.h"
#include "expr/value_stack.h"
#include "platform/seam.h"
#include "record_builder.h"
#include "support/instance_guard.h"

namespace {

class ExprValuesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stack_.ready()); }
    void TearDown() override { ExprStackReset(); }
    ScratchInstance inst_;
    exprtest::StackScope stack_;
};

ExprValue integer(int64_t v)
{
    ExprValue e{};
    e.valueType = PT_INTEGER;
    e.value.integer = v;
    return e;
}
ExprValue u32(uint32_t type, uint32_t v)
{
    ExprValue e{};
    e.valueType = type;
    e.value.u32 = v;
    return e;
}
ExprValue stamp(double v)
{
    ExprValue e{};
    e.valueType = PT_STAMP;
    e.value.stamp = v;
    return e;
}
ExprValue number(const char* text)
{
    ExprValue e{};
    e.valueType = PT_NUMBER;
    EXPECT_EQ(kvdbStringToNumber(text, &e.value.number), 0);
    return e;
}
ExprValue text(const char* s, bool fixed = false)
{
    ExprValue e{};
    e.valueType = PT_TEXT;
    e.value.text = reinterpret_cast<const uint8_t*>(s);
    e.textLength = uint32_t(std::strlen(s));
    e.borrowed = 1;
    e.fixedText = fixed;
    return e;
}
ExprValue of_type(uint32_t type)
{
    ExprValue e{};
    e.valueType = type;
    return e;
}

enum Target { kInt, kDate, kTime, kTimeMs, kStamp, kNumber, kDouble, kText };

// The conversion's result as text, and its code.
std::string convert(const ExprValue& v, Target t, int32_t* code)
{
    char out[300] = "";
    switch (t) {
    case kInt: {
        int64_t r = -99;
        *code = ExprValueToInteger(&v, &r);
        std::snprintf(out, sizeof out, "%" PRId64, r);
        break;
    }
    case kDate: case kTime: case kTimeMs: {
        uint32_t r = 99;
        *code = t == kDate ? ExprValueToDate(&v, &r)
                : t == kTime ? ExprValueToTime(&v, &r) : ExprValueToTimeMs(&v, &r);
        std::snprintf(out, sizeof out, "%u", r);
        break;
    }
    case kStamp: case kDouble: {
        double r = -99;
        *code = t == kStamp ? ExprValueToTimestamp(&v, &r) : ExprValueToDouble(&v, &r);
        std::snprintf(out, sizeof out, "%.6f", r);
        break;
    }
    case kNumber: {
        NumberValue n;
        *code = ExprValueToNumber(&v, &n);
        kvdbNumberToString(&n, out, sizeof out);
        break;
    }
    case kText: {
        int32_t length = 256;
        *code = ExprValueToText(&v, out, &length);
        break;
    }
    }
    return out;
}

struct Cell {
    const char* source;
    ExprValue value;
    Target target;
    std::string result;
    int32_t code;
};

TEST_F(ExprValuesTest, ConversionMatrix)
{
    DateValue d = 0;
    ASSERT_EQ(kvdbDatePack(&d, 2001, 2, 3), 0);
    TimestampValue s = 0, midnight = 0;
    ASSERT_EQ(kvdbDateTimePack(&s, 2001, 2, 3, 10, 20, 30), 0);
    ASSERT_EQ(kvdbDateTimePack(&midnight, 2001, 2, 3, 0, 0, 0), 0);
    auto dbl = [](double x) {
        char b[64];
        std::snprintf(b, sizeof b, "%.6f", x);
        return std::string(b);
    };
    std::string ds = std::to_string(d);
    const Cell cells[] = {
        // NULL: 16 and a zero result everywhere
        {"null", of_type(PT_NULL), kInt, "0", 16},
        {"null", of_type(PT_NULL), kDate, "0", 16},
        {"null", of_type(PT_NULL), kTime, "0", 16},
        {"null", of_type(PT_NULL), kTimeMs, "0", 16},
        {"null", of_type(PT_NULL), kStamp, dbl(0), 16},
        {"null", of_type(PT_NULL), kNumber, "0", 16},
        {"null", of_type(PT_NULL), kDouble, dbl(0), 16},
        {"null", of_type(PT_NULL), kText, "", 16},
        // an integer
        {"int 12", integer(12), kInt, "12", 0},
        {"int 12", integer(12), kDate, "12", 0},
        {"int 0", integer(0), kDate, "0", 0},
        {"int 50000000", integer(50000000), kDate, "0", 0},
        {"int 12", integer(12), kTime, "12", 0},
        {"int 90000", integer(90000), kTime, "0", 0},
        {"int 12", integer(12), kTimeMs, "12", 0},
        {"int day", integer(d), kStamp, dbl(midnight), 0},
        {"int 12", integer(12), kStamp, dbl(0), 0},   // before 1900: refused
        {"int 12", integer(12), kNumber, "12", 0},
        {"int -5", integer(-5), kDouble, dbl(-5), 0},
        {"int min", integer(INT64_MIN), kText, "-9223372036854775808", 0},
        // a date
        {"date", u32(PT_DATE, d), kInt, ds, 0},
        {"date", u32(PT_DATE, d), kDate, ds, 0},
        {"date", u32(PT_DATE, d), kTime, "0", 0},     // no time of day
        {"date", u32(PT_DATE, d), kTimeMs, "0", 0},
        {"date", u32(PT_DATE, d), kStamp, dbl(midnight), 0},
        {"date", u32(PT_DATE, d), kNumber, ds, 0},
        {"date", u32(PT_DATE, d), kDouble, dbl(d), 0},
        {"date", u32(PT_DATE, d), kText, "02/03/2001", 0},
        // a time of 3600 seconds
        {"time", u32(PT_TIME, 3600), kInt, "3600", 0},
        {"time", u32(PT_TIME, 3600), kDate, "3600", 0},
        {"time", u32(PT_TIME, 3600), kTime, "3600", 0},
        {"time", u32(PT_TIME, 3600), kTimeMs, "3600000", 0},
        {"time", u32(PT_TIME, 3600), kStamp, dbl(0), 0},
        {"time", u32(PT_TIME, 3600), kNumber, "3600", 0},
        {"time", u32(PT_TIME, 3600), kDouble, dbl(3600), 0},
        {"time", u32(PT_TIME, 3600), kText, " 1:00:00", 0},
        // a millisecond time of 1500
        {"timems", u32(PT_TIMEMS, 1500), kInt, "1500", 0},
        {"timems", u32(PT_TIMEMS, 1500), kDate, "1500", 0},
        {"timems", u32(PT_TIMEMS, 1500), kTime, "1", 0},
        {"timems", u32(PT_TIMEMS, 1500), kTimeMs, "1500", 0},
        {"timems", u32(PT_TIMEMS, 1500), kStamp, dbl(0), 0},
        {"timems", u32(PT_TIMEMS, 1500), kNumber, "1500", 0},
        {"timems", u32(PT_TIMEMS, 1500), kDouble, dbl(1500), 0},
        {"timems", u32(PT_TIMEMS, 1500), kText, " 0:00:01", 0},
        // a timestamp
        {"stamp", stamp(s), kInt, std::to_string(int64_t(s)), 0},
        {"stamp", stamp(s), kDate, ds, 0},
        {"stamp", stamp(s), kTime, "37230", 0},
        {"stamp", stamp(s), kTimeMs, "37230000", 0},
        {"stamp", stamp(s), kStamp, dbl(s), 0},
        {"stamp 2.5", stamp(2.5), kNumber, "2.5", 0},
        {"stamp", stamp(s), kDouble, dbl(s), 0},
        {"stamp", stamp(s), kText, "02/03/2001 10:20:30", 0},
        {"stamp -1e12", stamp(-1e12), kInt, "-2147483648", 0},
        {"stamp nan", stamp(NAN), kInt, "-2147483648", 0},
        {"stamp inf", stamp(INFINITY), kInt, "-2147483648", 0},
        // a decimal number
        {"number", number("12.5"), kInt, "12", 0},
        {"number", number("12.5"), kDate, "12", 0},
        {"number", number("12.5"), kTime, "12", 0},
        {"number", number("12.5"), kTimeMs, "12", 0},
        {"number", number("12.5"), kStamp, dbl(12.5), 0},
        {"number", number("12.5"), kNumber, "12.5", 0},
        {"number", number("12.5"), kDouble, dbl(12.5), 0},
        {"number", number("-0.05"), kText, "-0.05", 0},
        // texts
        {"text", text("  -12x"), kInt, "-12", 0},
        {"text", text("99999999999"), kInt, "2147483647", 4038},
        {"text", text("-99999999999"), kInt, "-2147483648", 4038},
        {"text", text("x"), kInt, "0", 0},
        {"text", text("02/03/2001"), kDate, ds, 0},
        {"text", text("nonsense"), kDate, "0", 0},
        {"text", text("10:20:30"), kTime, "37230", 0},
        {"text", text("10:20:30"), kTimeMs, "37230000", 0},
        {"text", text("02/03/2001"), kStamp, dbl(0), 0},  // never read as a date
        {"text", text("12.5"), kStamp, dbl(12.5), 0},
        {"text", text("12.5x"), kNumber, "0", 0},
        {"text", text("12.5"), kNumber, "12.5", 0},
        {"text", text(" 2.5e1"), kDouble, dbl(25), 0},
        {"text", text("1e999"), kDouble, dbl(0), 4038},
        // only the decimal form is read: no hex, infinity or NaN words
        {"text", text("0x10"), kDouble, dbl(0), 0},
        {"text", text(" -inf"), kDouble, dbl(0), 0},
        {"text", text("nan"), kDouble, dbl(0), 0},
        {"text", text("-.5e+1x"), kDouble, dbl(-5), 0},
        {"text", text("2e"), kDouble, dbl(2), 0},
        {"text", text("abc"), kText, "abc", 0},
        // a value set converts to nothing
        {"vset", of_type(PT_VSET), kInt, "0", 4},
        {"vset", of_type(PT_VSET), kDate, "0", 4},
        {"vset", of_type(PT_VSET), kTime, "0", 4},
        {"vset", of_type(PT_VSET), kTimeMs, "0", 4},
        {"vset", of_type(PT_VSET), kStamp, dbl(0), 4},
        {"vset", of_type(PT_VSET), kNumber, "0", 4},
        {"vset", of_type(PT_VSET), kDouble, dbl(0), 4},
        {"vset", of_type(PT_VSET), kText, "", 4},
    };
    for (const Cell& c : cells) {
        int32_t code = -1;
        EXPECT_EQ(convert(c.value, c.target, &code), c.result) << c.source << " to " << c.target;
        EXPECT_EQ(code, c.code) << c.source << " to " << c.target;
    }
    // a text is cut to 255 bytes before it is read
    std::string longer = std::string(255, ' ') + "7";
    int32_t code = -1;
    EXPECT_EQ(convert(text(longer.c_str()), kInt, &code), "0");
}

TEST_F(ExprValuesTest, PopTextHonoursTheCapacityInEveryBranch)
{
    struct Case {
        ExprValue v;
        int32_t capacity;
        const char* text;
    } cases[] = {
        {integer(12345), 3, "12"},
        {integer(-7), 21, "-7"},
        {u32(PT_DATE, 0), 1, ""},          // "0" fallback in one byte
        {u32(PT_DATE, 0), 5, "0"},
        {number("12.5"), 3, "12"},
        {text("abcdef"), 4, "abc"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, 'Z', sizeof buf);
        int32_t length = c.capacity;
        ASSERT_EQ(ExprStackPushValue(&c.v), 0);
        EXPECT_EQ(ExprPopText(buf, &length), 0);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(length, int32_t(std::strlen(c.text)));
        EXPECT_EQ(buf[c.capacity], 'Z') << "wrote past the capacity";
    }
    // capacity 0: nothing written
    char one = 'Z';
    int32_t length = 0;
    ExprStackPushInteger(5);
    EXPECT_EQ(ExprPopText(&one, &length), 0);
    EXPECT_EQ(one, 'Z');
    // an empty stack leaves the buffer alone
    length = 1;
    EXPECT_EQ(ExprPopText(&one, &length), 7);
    EXPECT_EQ(one, 'Z');
}

TEST_F(ExprValuesTest, StackBoundsAndOwnedTexts)
{
    for (int i = 0; i < kExprStackEntries; ++i) ASSERT_EQ(ExprStackPushInteger(i), 0);
    EXPECT_EQ(ExprStackPushNull(), 6);
    EXPECT_EQ(ExprStackCount(), kExprStackEntries);
    EXPECT_EQ(ExprStackPop(kExprStackEntries + 1), 7);
    EXPECT_EQ(ExprStackCount(), kExprStackEntries);
    EXPECT_EQ(ExprStackPop(0), 0);
    EXPECT_EQ(ExprStackPop(kExprStackEntries), 0);
    int64_t v = 5;
    EXPECT_EQ(ExprPopInteger(&v), 7);
    EXPECT_EQ(v, 0);

    // an owned text is copied; one that cannot be copied pushes nothing
    std::string big(10000, 'q');
    ASSERT_EQ(ExprStackPushText(reinterpret_cast<const uint8_t*>(big.data()), 10000, 0, 0), 0);
    EXPECT_NE(ExprStackTop()->value.text, reinterpret_cast<const uint8_t*>(big.data()));
    {
        SeamGuard guard;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(ExprStackPushText(reinterpret_cast<const uint8_t*>(big.data()), 10000, 0, 0), 5);
    }
    EXPECT_EQ(ExprStackCount(), 1);
    // a length below 1 gives no bytes
    EXPECT_EQ(ExprStackPushText(reinterpret_cast<const uint8_t*>("x"), 0, 0, 0), 0);
    EXPECT_EQ(ExprStackTop()->value.text, nullptr);
    EXPECT_EQ(ExprStackPop(2), 0);
}

TEST_F(ExprValuesTest, Comparisons)
{
    auto cmp = [](uint32_t type, ExprValue l, ExprValue r, int32_t* result) {
        return ExprCompareValues(type, &l, &r, result, 0, 0);
    };
    int32_t r = 9;
    EXPECT_EQ(cmp(PT_INTEGER, of_type(PT_NULL), integer(1), &r), 16);
    EXPECT_EQ(cmp(PT_INTEGER, integer(1), of_type(PT_NULL), &r), 16);
    // the right's 4038 is not reported: it compares with 2147483647
    EXPECT_EQ(cmp(PT_INTEGER, integer(2147483647), text("99999999999"), &r), 0);
    EXPECT_EQ(r, 0);
    // no wrap of the difference: the smallest integer is below 1
    EXPECT_EQ(cmp(PT_INTEGER, integer(INT64_MIN), integer(1), &r), 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(cmp(PT_INTEGER, integer(INT64_MAX), integer(-1), &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cmp(PT_DATE, u32(PT_DATE, 0x80000000u), u32(PT_DATE, 1), &r), 0);
    EXPECT_EQ(cmp(PT_VSET, integer(1), integer(1), &r), 15);
    EXPECT_EQ(cmp(8, integer(1), integer(1), &r), 15);
    // texts
    EXPECT_EQ(cmp(PT_TEXT, text("ab", true), text("abcd"), &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(cmp(PT_TEXT, text("12"), integer(12), &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(cmp(PT_TEXT, text("12"), of_type(PT_NULL), &r), 16);
    EXPECT_EQ(cmp(PT_TEXT, text("12"), of_type(PT_VSET), &r), 4);

    auto tc = [](const char* a, const char* b, int ic, int pad) {
        return ExprTextCompare(reinterpret_cast<const uint8_t*>(a), int32_t(std::strlen(a)),
                               reinterpret_cast<const uint8_t*>(b), int32_t(std::strlen(b)), ic,
                               pad);
    };
    EXPECT_EQ(tc("abc", "abc  ", 0, 0), -1);
    EXPECT_EQ(tc("abc", "abc  ", 0, 1), 0);
    EXPECT_EQ(tc("abc  x", "abc", 0, 1), 1);
    EXPECT_EQ(tc("ABC", "abc", 0, 0), -1);
    EXPECT_EQ(tc("ABC", "abc", 1, 0), 0);
    EXPECT_EQ(tc("\xff", "a", 0, 0), 1);   // unsigned bytes
    EXPECT_EQ(ExprTextCompare(nullptr, 1, reinterpret_cast<const uint8_t*>("a"), 1, 0, 0), -1);
    EXPECT_EQ(ExprTextCompare(nullptr, 0, nullptr, 0, 0, 0), 0);
    const auto* ab = reinterpret_cast<const uint8_t*>("ab");
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    EXPECT_EQ(ExprTextCompareN(ab, 2, abc, 3, 3, 0), -1);
    EXPECT_EQ(ExprTextCompareN(ab, 2, abc, 3, 2, 0), 0);
    EXPECT_EQ(ExprTextCompareN(abc, 3, ab, 2, 3, 0), 1);
    EXPECT_EQ(ExprTextCompareN(abc, 3, ab, 2, 0, 0), 0);
}

}  // namespace

namespace {

// The integer-to-decimal conversion keeps its last result: a run of equal
// and changing integers (the same one again after others, the extremes)
// must each give what the conversion itself gives.
TEST_F(ExprValuesTest, IntegerToNumberRepeatsAndChanges)
{
    const int64_t run[] = {2, 2, 3, 2, 0, -1, INT64_MIN, INT64_MAX, INT64_MIN, 2, 2};
    for (int64_t x : run) {
        ExprValue v = integer(x);
        NumberValue got, want;
        ASSERT_EQ(ExprValueToNumber(&v, &got), 0) << x;
        ASSERT_EQ(kvdbBigIntToNumber(x, &want), 0) << x;
        char a[64], b[64];
        kvdbNumberToString(&got, a, sizeof a);
        kvdbNumberToString(&want, b, sizeof b);
        EXPECT_STREQ(a, b) << x;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x;
    }
}

// A date value is kept exactly when its day number splits into a date that
// the date check accepts: every day number from 0 to past the last day.
TEST_F(ExprValuesTest, DateConversionKeepsExactlyTheValidDays)
{
    uint64_t wrong = 0;
    uint32_t first_wrong = 0;
    for (uint32_t day = 0; day <= kvvalue::kLastDay + 2; ++day) {
        int32_t y = 0, m = 0, d = 0;
        const bool valid = kvdbDateUnpack(day, &y, &m, &d) == 0 && kvdbDateCheck(y, m, d) == 0;
        ExprValue v = u32(PT_DATE, day);
        uint32_t r = 1;
        ASSERT_EQ(ExprValueToDate(&v, &r), 0);
        if (r != (valid ? day : 0u) && wrong++ == 0) first_wrong = day;
    }
    EXPECT_EQ(wrong, 0u) << "first at day " << first_wrong;
}

}  // namespace
