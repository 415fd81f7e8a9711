// The setters' edge cases and mends, each checked against the field's
// bytes as the type table lays them (little-endian integers, doubles, text
// with its pads and delimiter), not through the table interface's readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "expr/currency.h"
#include "expr/date.h"
#include "expr/time.h"
#include "record_fixture.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

using recfix::Column;

const std::vector<Column> kColumns = {
    {"id", KV_INT4U, 4},   {"b", KV_BOOL, 1},       {"c", KV_CHAR, 1},       {"i4", KV_INT4, 4},
    {"u4", KV_INT4U, 4},   {"m", KV_MONEY, 4},      {"t", KV_TIME, 4},       {"tms", KV_TIME_MS, 4},
    {"ts", KV_TIMES, 8},   {"f3", KV_FSTRING, 3},   {"f8", KV_FSTRING, 8},   {"f16", KV_FSTRING, 16},
    {"f40", KV_FSTRING, 40}, {"i8", KV_INT8, 8},    {"d", KV_DATE, 4},       {"cur", KV_CURRENCY, 8},
    {"p", KV_PSTRING, 255}, {"s", KV_STRING, 40},
};
enum : int32_t { ID, B, C, I4, U4, M, T, TMS, TS, F3, F8, F16, F40, I8, D, CUR, P, S };

class FieldSet : public recfix::RecordTest {
protected:
    void SetUp() override
    {
        recfix::RecordTest::SetUp();
        t_ = open_table("edges", kColumns, KVDB_CREATE_VARIABLE);
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(kvdbSetTablePadding(t_, '.', '|'), 0);
        r_ = kvdbRecordAlloc(t_);
        ASSERT_NE(r_, nullptr);
        ASSERT_EQ(kvdbRecordClear(r_), 0);
    }
    // The field's stored bytes.
    std::string bytes(int32_t n)
    {
        RecordFieldSlot* slot = kvdbRecordSlot(r_, n);
        return slot->data == nullptr ? std::string()
                                     : std::string(reinterpret_cast<char*>(slot->data), size_t(slot->currentLength));
    }
    int64_t integer(int32_t n)
    {
        const std::string b = bytes(n);
        uint64_t x = 0;
        for (size_t i = 0; i < b.size() && i < 8; ++i)
            x |= uint64_t(uint8_t(b[i])) << (8 * i);
        // sign-extend from the width of the field
        const size_t bits = 8 * std::min<size_t>(b.size(), 8);
        if (bits < 64 && (x >> (bits - 1)) & 1 && kvdbRecordSlot(r_, n)->type != KV_INT4U &&
            kvdbRecordSlot(r_, n)->type != KV_TIME_MS)
            x |= ~uint64_t(0) << bits;
        return int64_t(x);
    }
    double real(int32_t n)
    {
        double d = 0;
        std::memcpy(&d, bytes(n).data(), sizeof d);
        return d;
    }
    kvdbTable* t_ = nullptr;
    kvdbRecord* r_ = nullptr;
};

TEST_F(FieldSet, BoolWords)
{
    const struct {
        const char* text;
        int32_t code;
        int64_t stored;
    } rows[] = {{"yes", 0, 1}, {"1", 0, 1}, {"TRUE", 0, 1}, {"tRuE", 0, 1}, {"No", 0, 0}, {"0", 0, 0},
                {"false", 0, 0}, {" 1", 4042, -1}, {"Y", 4042, -1}, {"01", 4042, -1}, {"", 4042, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r_, B, 9), 0);   // any non-zero stores 1
        ASSERT_EQ(integer(B), 1);
        ASSERT_EQ(kvdbRecordSetFieldAsBool(r_, B, 0), 0);
        EXPECT_EQ(kvdbRecordSetFieldAsString(r_, B, row.text), row.code);
        EXPECT_EQ(integer(B), row.code == 0 ? row.stored : 0);
    }
}

TEST_F(FieldSet, TextsIntoFixedTextFieldsTakeThePadsAndTheDelimiter)
{
    const std::string cleared = bytes(F3);
    EXPECT_EQ(kvdbRecordSetFieldAsBool(r_, F3, 1), KVDBRET_NAMELONG);
    EXPECT_EQ(bytes(F3), cleared);
    EXPECT_EQ(kvdbRecordSetFieldAsBool(r_, F8, 1), 0);
    EXPECT_EQ(bytes(F8), "True...|");
    DateValue day = 0;
    ASSERT_EQ(kvdbDatePack(&day, 2026, 12, 14), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsDate(r_, F16, day), 0);
    EXPECT_EQ(bytes(F16), std::string("12/14/2026\0....|", 16));
    // the string and buffer setters cut, every other setter refuses
    EXPECT_EQ(kvdbRecordSetFieldAsString(r_, F3, "abcdef"), 0);
    EXPECT_EQ(bytes(F3), "abc");
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, F3, 1234), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, F8, -1234), 0);
    EXPECT_EQ(bytes(F8), "-1234..|");
    EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r_, F16, 3000000000u), 0);
    EXPECT_EQ(bytes(F16), "3000000000.....|");
    EXPECT_EQ(kvdbRecordSetFieldAsMoney(r_, F16, -1234), 0);
    EXPECT_EQ(bytes(F16), "-12.34.........|");
}

TEST_F(FieldSet, TimesIntoTimeFieldsAndTimestamps)
{
    EXPECT_EQ(kvdbRecordSetFieldAsTime(r_, TMS, 3600), 0);
    EXPECT_EQ(integer(TMS), 3600000);
    EXPECT_EQ(kvdbRecordSetFieldAsTime(r_, TS, 3600), KVDBRET_BADDATE);
    EXPECT_EQ(kvdbRecordSetFieldAsTime(r_, TS, 86400), 4034);   // 24:00:00
    EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r_, T, 3600), KVDBRET_TIMEPRECISION);
    EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r_, TS, 3600000), KVDBRET_BADDATE);
    EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r_, TS, 86400000), 4034);   // divided by 1000 first
    EXPECT_EQ(real(TS), 0.0);
    EXPECT_EQ(kvdbRecordSetFieldAsDateTime(r_, T, 0.0), KVDBRET_NOTIMESTAMP);
    EXPECT_EQ(kvdbRecordSetFieldAsDateTime(r_, T, 46000.5), 0);
    EXPECT_EQ(integer(T), 43200);
    DateValue day = 0;
    ASSERT_EQ(kvdbDatePack(&day, 1900, 1, 1), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsDate(r_, TS, day), 0);
    EXPECT_EQ(real(TS), 2.0);   // days since 1899-12-30
}

// Milliseconds as text keep them in the formats that show them and whole
// seconds in the others.
TEST_F(FieldSet, MillisecondsAsTextFollowTheSessionTimeFormat)
{
    const struct {
        int32_t format;
        const char* text;
    } rows[] = {{10, "12:34:56.789"}, {11, "12:34:56.789"}, {3, "12:34:56"}, {2, "12:34 PM"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        ASSERT_EQ(kvdbSetDefTimeType(session_, row.format), 0);
        EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r_, S, 45296789), 0);
        EXPECT_EQ(bytes(S), std::string(row.text) + '\0');   // KV_STRING with its terminator
        EXPECT_EQ(kvdbRecordSetFieldAsTime(r_, S, 45296), 0);
        EXPECT_EQ(bytes(S).substr(0, 5), "12:34");
    }
    ASSERT_EQ(kvdbSetDefTimeType(session_, 1), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r_, S, 45296789), 0);
    EXPECT_EQ(bytes(S), std::string("12:34:56 PM") + '\0');
}

TEST_F(FieldSet, SixtyFourBitAndCurrencyIntoThirtyTwoBits)
{
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, U4, -1), KVDBRET_UNDERFLOW);
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, U4, 4294967296), KVDBRET_OVERFLOW);
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, U4, 4294967295), 0);
    EXPECT_EQ(integer(U4), 4294967295);
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, I4, -2147483649), KVDBRET_UNDERFLOW);
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, M, 21474837), KVDBRET_OVERFLOW);   // times 100
    EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r_, M, -21474836), 0);
    EXPECT_EQ(integer(M), -2147483600);
    EXPECT_EQ(kvdbRecordSetFieldAsCurrency(r_, U4, 123456), 0);
    EXPECT_EQ(integer(U4), 12);
    EXPECT_EQ(kvdbRecordSetFieldAsCurrency(r_, M, 123456), 0);
    EXPECT_EQ(integer(M), 1234);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, C, 300), 0);
    EXPECT_EQ(integer(C), 44);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, I8, -5), 0);
    EXPECT_EQ(integer(I8), -5);   // sign-extended
    EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r_, I8, 0xFFFFFFFBu), 0);
    EXPECT_EQ(integer(I8), 0xFFFFFFFB);   // zero-extended
    EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r_, CUR, 0xFFFFFFFFu), 0);
    EXPECT_EQ(integer(CUR), -10000);   // as a signed 32-bit value
}

// Integer texts as strtol and strtoul read base 10, with the 32-bit ranges.
TEST_F(FieldSet, IntegerTexts)
{
    const struct {
        int32_t field;
        const char* text;
        int32_t code;
        int64_t stored;
    } rows[] = {
        {I4, "2147483647", 0, 2147483647},   {I4, "2147483648", 4038, 0},  {I4, "-2147483648", 0, -2147483648LL},
        {I4, "-2147483649", 4038, 0},        {I4, "12abc", 0, 12},         {I4, "", 0, 0},
        {I4, "  \t+42", 0, 42},              {I4, "abc", 0, 0},            {U4, "3000000000", 0, 3000000000LL},
        {U4, "4294967295", 0, 4294967295LL}, {U4, "4294967296", 4038, 0},  {U4, "-1", 4039, 0},
        {U4, " -0", 4039, 0},                {U4, "-", 0, 0},              {C, "300", 0, 44},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r_, row.field, 99), 0);
        EXPECT_EQ(kvdbRecordSetFieldAsString(r_, row.field, row.text), row.code);
        EXPECT_EQ(integer(row.field), row.code == 0 ? row.stored : 99);
    }
}

// A double into money is cut after two decimals of its shortest text, not
// of its binary value times 100.
TEST_F(FieldSet, DoublesIntoMoney)
{
    const struct {
        double value;
        int32_t code;
        int64_t stored;
    } rows[] = {
        {1.5, 0, 150},       {2.999, 0, 299},         {0.29, 0, 29},       {-0.29, 0, -29},
        {1.15, 0, 115},      {4.35, 0, 435},          {0.005, 0, 0},       {1e-300, 0, 0},
        {21474836.47, 0, 2147483647}, {21474836.48, 4038, 0}, {-21474836.48, 0, -2147483648LL},
        {-21474836.49, 4039, 0}, {1e300, 4038, 0},     {-1e300, 4039, 0},
        {std::numeric_limits<double>::infinity(), 4038, 0},
        {-std::numeric_limits<double>::infinity(), 4039, 0},
        {std::nan(""), 4042, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_EQ(kvdbRecordSetFieldAsMoney(r_, M, 0), 0);
        EXPECT_EQ(kvdbRecordSetFieldAsFloat(r_, M, row.value), row.code);
        EXPECT_EQ(integer(M), row.stored);
    }
}

// NaN, the infinities and values beyond every integer target: a code, never
// a cut whose result the language leaves undefined.
TEST_F(FieldSet, DoublesBeyondIntegerTargets)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {std::nan(""), inf, -inf, 1e300, -1e300, 3e9, -3e9};
    const int32_t targets[] = {B, C, I4, U4, M, D, T, TMS, I8, CUR};
    for (int32_t field : targets) {
        for (double v : values) {
            if ((field == I8 || field == CUR) && std::fabs(v) == 3e9)
                continue;   // fits 64 bits
            SCOPED_TRACE(testing::Message() << "field " << field << " value " << v);
            ASSERT_EQ(kvdbRecordSetFieldAsBool(r_, field, 0), 0);
            const int32_t viaFloat = kvdbRecordSetFieldAsFloat(r_, field, v);
            const int32_t viaStamp = kvdbRecordSetFieldAsDateTime(r_, field, v);
            EXPECT_NE(viaFloat, 0);
            EXPECT_NE(viaStamp, 0);
            EXPECT_EQ(integer(field), 0);
            if (field == I4 || (field == M && std::fabs(v) > 1e10)) {
                const int32_t expected = std::isnan(v) ? 4042 : v > 0 ? 4038 : 4039;
                EXPECT_EQ(viaFloat, expected);
                if (field == I4 || std::isnan(v) || std::isinf(v) || std::fabs(v) > 3e9) {
                    EXPECT_EQ(viaStamp, expected);
                }
            }
        }
    }
    // 3e9 / 100 fits a timestamp cut to whole units of money
    EXPECT_EQ(kvdbRecordSetFieldAsDateTime(r_, M, 2147483647.9), 0);
    EXPECT_EQ(integer(M), 2147483647);
}

// The session's float format is used only when it is one floating
// conversion, and a text that does not fit the work area is refused.
TEST_F(FieldSet, SessionFloatFormat)
{
    const struct {
        const char* format;
        int32_t code;
        const char* text;
    } rows[] = {{"%g", 0, "1.5"},           {"%.3f", 0, "1.500"},   {"%+08.2e", 0, "+1.50e+00"},
                {"%g%%", 0, "1.5%"},        {"%s", 4004, nullptr},  {"%n", 4004, nullptr},
                {"%d%f", 4004, nullptr},    {"%f%f", 4004, nullptr}, {"%lf", 4004, nullptr},
                {"%*f", 4004, nullptr},     {"x", 4004, nullptr},   {"%200f", 4043, nullptr},
                {"%80f", 4043, nullptr},    {"%79f", 0, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        ASSERT_EQ(kvdbSessionSetFloatFormat(session_, row.format), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r_, S, "old"), 0);
        EXPECT_EQ(kvdbRecordSetFieldAsFloat(r_, S, 1.5), row.code);
        if (row.code != 0)
            EXPECT_EQ(bytes(S), std::string("old") + '\0');
        else if (row.text != nullptr)
            EXPECT_EQ(bytes(S), std::string(row.text) + '\0');
        else
            EXPECT_EQ(bytes(S).size(), 80u);   // 79 characters and the terminator
    }
    ASSERT_EQ(kvdbSessionSetFloatFormat(session_, nullptr), 0);   // the test's session keeps no text
}

TEST_F(FieldSet, BuffersAndVariableTexts)
{
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(r_, I4, -1), 0);
    const uint8_t three[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, I4, three, 3), 0);
    EXPECT_EQ(integer(I4), 0x332211);
    const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, I4, nine, 9), 0);
    EXPECT_EQ(integer(I4), 0x04030201);
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, I4, nine, 0), 0);
    EXPECT_EQ(integer(I4), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, B, nine + 1, 1), 0);
    EXPECT_EQ(integer(B), 1);
    EXPECT_EQ(kvdbRecordSetFieldAsBuffer(r_, I4, nullptr), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, I4, nullptr, 3), KVDBRET_NULLVALUE);
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(r_, I4, -1), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, I4, nullptr, 0), 0);
    EXPECT_EQ(integer(I4), 0);
    // a KV_STRING drops trailing terminator bytes: the writer adds one back
    const uint8_t text[] = {'a', 'b', 0, 0};
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, S, text, 4), 0);
    EXPECT_EQ(bytes(S), std::string("ab\0", 3));
    EXPECT_EQ(kvdbRecordSetFieldAsBinary(r_, F3, nine, 9), 0);   // cut
    EXPECT_EQ(bytes(F3), "\1\2\3");
    const std::string fits(255, 'x');
    const std::string over(256, 'x');
    EXPECT_EQ(kvdbRecordSetFieldAsString(r_, P, fits.c_str()), 0);
    EXPECT_EQ(bytes(P), fits);
    EXPECT_EQ(kvdbRecordSetFieldAsString(r_, P, over.c_str()), KVDBRET_NAMELONG);
    EXPECT_EQ(bytes(P), fits);
    EXPECT_EQ(kvdbRecordSetFieldAsString(r_, P, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbRecordSetFieldAsJson(r_, P, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbRecordSetFieldAsNumber(r_, P, nullptr), KVDBRET_NULLARG);
}

TEST_F(FieldSet, HandlesAndFieldNumbers)
{
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, -2, 1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, -1, 1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, int32_t(kColumns.size()), 1), KVDBRET_NOSUCHFIELD);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(t_, I4, 1), KVDBRET_NOTRECORD);
    EXPECT_EQ(kvdbRecordSetFieldAsString(nullptr, I4, "1"), KVDBRET_NOTRECORD);
    // the null value is looked at after the field
    EXPECT_EQ(kvdbRecordSetFieldAsString(r_, 99, nullptr), KVDBRET_NOSUCHFIELD);
}

// Marking: with and without a null-flag field, and for virtual fields.
TEST_F(FieldSet, Marking)
{
    kvdbTable* bare = open_table("bare", kColumns, KVDB_CREATE_VARIABLE | KVDB_CREATE_NO_NULFLD);
    ASSERT_NE(bare, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(bare);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    ASSERT_EQ(r->nullSlot, nullptr);
    ASSERT_EQ(kvdbRecordSetChanged(r, 0), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r, I4, 5), 0);
    EXPECT_EQ(kvdbRecordIsChanged(r), 1u);
    EXPECT_EQ(kvdbRecordSlot(r, I4)->changed, 1u);

    // with a null-flag field: only the field's own bit is cleared
    ASSERT_EQ(kvdbRecordClearField(r_, I4), 0);
    ASSERT_EQ(kvdbRecordClearField(r_, U4), 0);
    ASSERT_EQ(kvdbRecordIsFieldNull(r_, I4), 1u);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, I4, 5), 0);
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, I4), 0u);
    EXPECT_EQ(kvdbRecordIsFieldNull(r_, U4), 1u);

    // virtual fields: through the write hook, marked without a bitmap bit
    static int32_t written = 0;
    ASSERT_EQ(kvdbSetVirtualFieldHook(t_, [](void*) { return 0; }), 0);
    kvdbField* hooked = kvdbAddVirtualField(t_, "vh", KV_INT4, 4, [](void*, void*, intptr_t, intptr_t) { return 0; });
    kvdbField* bareVirtual = kvdbAddVirtualField(t_, "vb", KV_INT4, 4, [](void*, void*, intptr_t, intptr_t) { return 0; });
    ASSERT_NE(hooked, nullptr);
    ASSERT_NE(bareVirtual, nullptr);
    hooked->hooks[FieldHookWrite] = [](void*, void* value, intptr_t, intptr_t) {
        written = *static_cast<int32_t*>(value);
        return 0;
    };
    ++t_->layoutStamp;
    ASSERT_EQ(kvdbRecordLayout(r_), 0);
    const int32_t vh = int32_t(kColumns.size()), vb = vh + 1;
    const std::vector<uint8_t> bitmap(kvdbRecordSlot(r_, -2)->data,
                                      kvdbRecordSlot(r_, -2)->data + kvdbRecordSlot(r_, -2)->currentLength);
    ASSERT_EQ(kvdbRecordSetChanged(r_, 0), 0);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, vb, 7), KVDBRET_NOWRITEHOOK);
    EXPECT_EQ(kvdbRecordIsChanged(r_), 0u);
    EXPECT_EQ(kvdbRecordSetFieldAsSigned(r_, vh, 7), 0);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(kvdbRecordIsChanged(r_), 1u);
    EXPECT_EQ(kvdbRecordSlot(r_, vh)->changed, 1u);
    EXPECT_EQ(std::vector<uint8_t>(kvdbRecordSlot(r_, -2)->data,
                                   kvdbRecordSlot(r_, -2)->data + kvdbRecordSlot(r_, -2)->currentLength),
              bitmap);
}

} // namespace
