// The getters' values: the edge cases of the conversions, the common
// failures and where they are stored, the partial field list, the type and
// read hooks, and the rules where the getters depart from a literal
// reading (milliseconds from text, the unsigned range, the float format,
// doubles beyond an integer's range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tableapi/field_get_fixture.h"
#include "tableapi/fieldset.h"
#include "tableapi/session.h"
#include "tableapi/tableopen.h"

namespace {

using getfix::FieldGetTest;

class FieldGet : public FieldGetTest {
protected:
    std::string text(uint32_t type, int32_t size = 144)
    {
        std::string out(size_t(std::max(size, 1)), '\x7f');
        code_ = kvdbRecordGetFieldAsString(r_, col(type), out.data(), size);
        return code_ == 0 ? std::string(out.c_str()) : "<" + std::to_string(code_) + ">";
    }
    int32_t code_ = 0;
};

std::string printed(const char* format, long long value)
{
    char area[64];
    std::snprintf(area, sizeof area, format, value);
    return area;
}

TEST_F(FieldGet, MoneyThroughSixGetters)
{
    ASSERT_EQ(kvdbSlotPutSigned(slot(KV_MONEY), 1234), 0);
    const int32_t n = col(KV_MONEY);
    int32_t s = 0;
    uint32_t u = 0;
    MoneyValue m = 0;
    double d = 0;
    int64_t b = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, n, &s), 0);
    EXPECT_EQ(s, 1234);
    EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, n, &u), 0);
    EXPECT_EQ(u, 1234u);
    EXPECT_EQ(kvdbRecordGetFieldAsMoney(r_, n, &m), 0);
    EXPECT_EQ(m, 1234);
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, n, &d), 0);
    EXPECT_DOUBLE_EQ(d, 12.34);
    EXPECT_EQ(kvdbRecordGetFieldAsBigInt(r_, n, &b), 0);
    EXPECT_EQ(b, 12);
    EXPECT_EQ(text(KV_MONEY), "12.34");
    // money text: whole units and hundredths of the magnitude behind a '-'
    for (int32_t cents : {-150, -5, 0, 7, 100, 2147483647}) {
        ASSERT_EQ(kvdbSlotPutSigned(slot(KV_MONEY), cents), 0);
        const long long magnitude = std::llabs(cents);
        const std::string expected = std::string(cents < 0 ? "-" : "") + printed("%lld", magnitude / 100) + "." +
                                     printed("%02lld", magnitude % 100);
        EXPECT_EQ(text(KV_MONEY), expected) << cents;
    }
}

TEST_F(FieldGet, IntegerTextsAndWordsBitForBit)
{
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_INT4U), 3000000000u), 0);
    int32_t s = 0;
    double d = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_INT4U), &s), 0);
    EXPECT_EQ(s, int32_t(3000000000u - 4294967296ll));
    EXPECT_EQ(text(KV_INT4U), "3000000000");
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, col(KV_INT4U), &d), 0);
    EXPECT_EQ(d, 3000000000.0);
    // the "%d" and "%u" texts of each integer width
    const struct {
        uint32_t type;
        int64_t value;
        const char* format;
    } rows[] = {
        {KV_CHAR, -128, "%lld"}, {KV_CHARU, 200, "%lld"},     {KV_INT2, -32768, "%lld"},
        {KV_INT2U, 65535, "%lld"}, {KV_INT4, -2147483647 - 1, "%lld"}, {KV_INT4U, 4294967295, "%lld"},
    };
    for (const auto& row : rows) {
        RecordFieldSlot* sl = slot(row.type);
        const bool isSigned = row.type == KV_CHAR || row.type == KV_INT2 || row.type == KV_INT4;
        ASSERT_EQ(isSigned ? kvdbSlotPutSigned(sl, int32_t(row.value)) : kvdbSlotPutUnsigned(sl, uint32_t(row.value)), 0);
        EXPECT_EQ(text(row.type), printed(row.format, row.value)) << row.type;
    }
}

TEST_F(FieldGet, TextsReadAsIntegersNumbersAndDoubles)
{
    struct Row {
        const char* stored;
        int32_t signedCode;
        int32_t signedValue;
        int32_t floatCode;
        double floatValue;
    };
    const Row rows[] = {
        {"2147483648", 4038, 0, 0, 2147483648.0},
        {"-2147483649", 4038, 0, 0, -2147483649.0},
        {"2147483647", 0, 2147483647, 0, 2147483647.0},
        {"12abc", 0, 12, 0, 12.0},
        {"  -7.9", 0, -7, 0, -7.9},
        {"abc", 0, 0, 0, 0.0},
        {"1e999", 0, 1, 4038, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        put_text(KV_PSTRING, row.stored);
        int32_t s = -1;
        double d = -1;
        EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_PSTRING), &s), row.signedCode);
        if (row.signedCode == 0) {
            // the reference reading: strtol, base 10
            EXPECT_EQ(s, row.signedValue);
            EXPECT_EQ(s, int32_t(std::strtol(row.stored, nullptr, 10)));
        }
        EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, col(KV_PSTRING), &d), row.floatCode);
        if (row.floatCode == 0) {
            EXPECT_EQ(d, row.floatValue);
        }
    }
}

TEST_F(FieldGet, AnEmptyTextReadsAsZeroEverywhere)
{
    put_text(KV_PSTRING, "");
    const int32_t n = col(KV_PSTRING);
    int32_t s = 9;
    uint32_t u = 9, date = 9, time = 9;
    MoneyValue m = 9;
    double d = 9, stamp = 9;
    int64_t b = 9;
    CurrencyValue c = 9;
    NumberValue num{};
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, n, &s), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, n, &u), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsDate(r_, n, &date), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsTime(r_, n, &time), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsMoney(r_, n, &m), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, n, &d), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r_, n, &stamp), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsBigInt(r_, n, &b), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsCurrency(r_, n, &c), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsNumber(r_, n, &num), 0);
    EXPECT_EQ(s | int32_t(u) | int32_t(date) | int32_t(time) | m, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(stamp, 0.0);
    EXPECT_EQ(b | c, 0);
    EXPECT_TRUE(kvdbNumberIsZero(&num));
    EXPECT_EQ(text(KV_PSTRING), "");
    uint32_t flag = 9;
    EXPECT_EQ(kvdbRecordGetFieldAsBool(r_, n, &flag), 0);
    EXPECT_EQ(flag, 0u);
}

TEST_F(FieldGet, TimesIntoTimestampsAndAsText)
{
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME), 3600), 0);
    double stamp = 0.0;
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r_, col(KV_TIME), &stamp), KVDBRET_NOTIMESTAMP);
    stamp = getfix::some_day();
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r_, col(KV_TIME), &stamp), 0);
    int32_t y = 0, mo = 0, dd = 0;
    uint32_t h = 9, mi = 9, se = 9;
    EXPECT_EQ(kvdbDateTimeUnpack(stamp, &y, &mo, &dd, &h, &mi, &se), 0);
    EXPECT_EQ(std::vector<int64_t>({y, mo, dd, h, mi, se}), std::vector<int64_t>({2020, 1, 2, 1, 0, 0}));
    // a date keeps the caller's time of day; 0.0 gives midnight
    DateValue day = 0;
    ASSERT_EQ(kvdbDatePack(&day, 2024, 2, 29), 0);
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_DATE), day), 0);
    stamp = getfix::some_day();
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r_, col(KV_DATE), &stamp), 0);
    EXPECT_EQ(kvdbDateTimeUnpack(stamp, &y, &mo, &dd, &h, &mi, &se), 0);
    EXPECT_EQ(std::vector<int64_t>({y, mo, dd, h, mi, se}), std::vector<int64_t>({2024, 2, 29, 3, 4, 5}));

    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME_MS), 45296789), 0);
    EXPECT_EQ(text(KV_TIME_MS), "<4059>");
    TimeValue t = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsTime(r_, col(KV_TIME_MS), &t), 0);
    EXPECT_EQ(t, 45296u);
    TimeMsValue ms = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsTimeMs(r_, col(KV_TIME), &ms), 0);
    EXPECT_EQ(ms, 3600000u);

    // dates and times as text, against strftime in the C locale
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 13;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    char expected[64];
    std::strftime(expected, sizeof expected, "%m/%d/%Y", &tm);
    EXPECT_EQ(text(KV_DATE), expected);
    ASSERT_EQ(kvdbSetDefTimeType(session_, 3), 0);
    ASSERT_EQ(kvdbSlotPutUnsigned(slot(KV_TIME), 13 * 3600 + 5 * 60 + 9), 0);
    std::strftime(expected, sizeof expected, "%H:%M:%S", &tm);
    EXPECT_EQ(text(KV_TIME), expected);
    ASSERT_EQ(kvdbDateTimePack(&stamp, 2024, 2, 29, 13, 5, 9), 0);
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_TIMES), stamp), 0);
    std::strftime(expected, sizeof expected, "%m/%d/%Y %H:%M:%S", &tm);
    EXPECT_EQ(text(KV_TIMES), expected);
}

TEST_F(FieldGet, BoolTextsAndShortBuffers)
{
    ASSERT_EQ(kvdbSlotPutBool(slot(KV_BOOL), 1), 0);
    EXPECT_EQ(text(KV_BOOL, 3), "<4006>");
    EXPECT_EQ(text(KV_BOOL, 4), "<4006>");
    EXPECT_EQ(text(KV_BOOL, 5), "True");
    EXPECT_EQ(text(KV_BOOL, 0), "<4006>");
    ASSERT_EQ(kvdbSlotPutBool(slot(KV_BOOL), 0), 0);
    EXPECT_EQ(text(KV_BOOL), "False");
    // a text field cut by the caller's size
    put_text(KV_PSTRING, "abcdef");
    EXPECT_EQ(text(KV_PSTRING, 7), "abcdef");
    EXPECT_EQ(text(KV_PSTRING, 6), "<4052>");
    // the bool of a text is its first byte
    const struct {
        const char* stored;
        uint32_t flag;
    } bools[] = {{"yes", 1}, {"1", 1}, {" 1", 1}, {"Y", 1}, {"0", 1}, {"", 0}};
    for (const auto& row : bools) {
        put_text(KV_PSTRING, row.stored);
        uint32_t flag = 9;
        EXPECT_EQ(kvdbRecordGetFieldAsBool(r_, col(KV_PSTRING), &flag), 0);
        EXPECT_EQ(flag, row.flag) << row.stored;
    }
}

TEST_F(FieldGet, ImagesThroughTheBufferAndBinaryGetters)
{
    store_matrix_values();
    ByteBuffer* image = ByteBufferCreate(0);
    auto image_of = [&](uint32_t type) {
        EXPECT_EQ(kvdbRecordGetFieldAsBuffer(r_, col(type), image), 0) << type;
        return std::vector<uint8_t>(ByteBufferData(image), ByteBufferData(image) + ByteBufferLength(image));
    };
    NumberValue number{};
    ASSERT_EQ(kvdbLongToNumber(42, &number), 0);
    const auto* numberBytes = reinterpret_cast<const uint8_t*>(&number);
    EXPECT_EQ(image_of(KV_NUMBER), std::vector<uint8_t>(numberBytes, numberBytes + 20));
    const double widened = 2.5;
    const auto* wide = reinterpret_cast<const uint8_t*>(&widened);
    EXPECT_EQ(image_of(KV_SFLOAT), std::vector<uint8_t>(wide, wide + 8));
    EXPECT_EQ(image_of(KV_INT2), std::vector<uint8_t>({0xD4, 0xFE}));   // -300
    EXPECT_EQ(image_of(KV_CHARU), std::vector<uint8_t>({200}));
    EXPECT_EQ(image_of(KV_MONEY), std::vector<uint8_t>({0xD2, 0x04, 0, 0}));
    EXPECT_EQ(image_of(KV_INT8), std::vector<uint8_t>({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(image_of(KV_STRING).size(), 3u);   // "12" and its terminating byte
    EXPECT_EQ(image_of(KV_PSTRING), std::vector<uint8_t>({'1', '2'}));
    put_text(KV_PSTRING, "");
    EXPECT_EQ(image_of(KV_PSTRING).size(), 0u);
    ByteBufferFree(image);

    uint8_t out[20] = {};
    EXPECT_EQ(kvdbRecordGetFieldAsBinary(r_, col(KV_NUMBER), out, 20), 0);
    EXPECT_EQ(std::memcmp(out, numberBytes, 20), 0);
    ASSERT_EQ(kvdbSetError(session_, 0), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsBinary(r_, col(KV_NUMBER), out, 19), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbRecordGetFieldAsBinary(r_, col(KV_NUMBER), out, 0), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbRecordGetFieldAsBinary(r_, col(KV_NUMBER), nullptr, 20), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbGetError(session_), 0) << "the binary getter's own codes are not stored";
    // a 3-byte buffer cannot take an INT4
    EXPECT_EQ(kvdbRecordGetFieldAsBinary(r_, col(KV_INT4), out, 3), KVDBRET_SMALLBUF);
}

// A counted value reads as its counted bytes, whole, through the string,
// buffer and numeric getters; a JSON text cut by the caller's
// size; a stored decimal image longer than 17.
TEST_F(FieldGet, CountedValuesJsonTextsAndLongDecimals)
{
    slot(KV_2STRING)->field->option = 2;
    put_text(KV_2STRING, "31415");
    ASSERT_EQ(slot(KV_2STRING)->currentLength, 9);
    EXPECT_EQ(text(KV_2STRING), "31415");
    ByteBuffer* image = ByteBufferCreate(0);
    ASSERT_EQ(kvdbRecordGetFieldAsBuffer(r_, col(KV_2STRING), image), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ByteBufferData(image)), size_t(ByteBufferLength(image))), "31415");
    ByteBufferFree(image);
    int32_t s = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_2STRING), &s), 0);
    EXPECT_EQ(s, 31415);
    EXPECT_EQ(text(KV_2STRING, 5), "<4052>");

    put_text(KV_JSON, "{\"a\":1}");
    char json[7];
    EXPECT_EQ(kvdbRecordGetFieldAsJson(r_, col(KV_JSON), json, 7), KVDBRET_TRUNCATED);
    char whole[8];
    EXPECT_EQ(kvdbRecordGetFieldAsJson(r_, col(KV_JSON), whole, 8), 0);
    EXPECT_STREQ(whole, "{\"a\":1}");

    NumberValue wide{};
    ASSERT_EQ(kvdbLongToNumber(5, &wide), 0);
    wide.length = 18;
    std::memcpy(slot(KV_NUMBER)->data, &wide, sizeof wide);
    NumberValue out{};
    EXPECT_EQ(kvdbRecordGetFieldAsNumber(r_, col(KV_NUMBER), &out), KVDBRET_NUMBERSIZE);
}

TEST_F(FieldGet, CommonFailuresAndTheirStore)
{
    struct Row {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
    };
    int32_t s = 0;
    DateValue d = 0;
    const Row rows[] = {
        {"not a record", [&] { return kvdbRecordGetFieldAsSigned(t_, 0, &s); }, KVDBRET_NOTRECORD},
        {"no such field", [&] { return kvdbRecordGetFieldAsSigned(r_, 999, &s); }, KVDBRET_NOSUCHFIELD},
        {"null output", [&] { return kvdbRecordGetFieldAsSigned(r_, 0, nullptr); }, KVDBRET_NULLVALUE},
        {"null date output", [&] { return kvdbRecordGetFieldAsDate(r_, 0, nullptr); }, KVDBRET_NULLARG},
        {"null time output", [&] { return kvdbRecordGetFieldAsTimeMs(r_, 0, nullptr); }, KVDBRET_NULLARG},
        {"null text buffer", [&] { return kvdbRecordGetFieldAsString(r_, 0, nullptr, 5); }, KVDBRET_NULLVALUE},
        {"null byte buffer", [&] { return kvdbRecordGetFieldAsBuffer(r_, 0, nullptr); }, KVDBRET_NULLVALUE},
        {"a bool is no date", [&] { return kvdbRecordGetFieldAsDate(r_, col(KV_BOOL), &d); }, KVDBRET_INVALIDVALUE},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(kvdbSetError(session_, 0), 0);
        EXPECT_EQ(row.call(), row.code) << row.name;
        if (row.code != KVDBRET_NOTRECORD) {
            EXPECT_EQ(kvdbGetError(session_), row.code) << row.name;
        }
    }
    ASSERT_EQ(kvdbCloseTable(t_), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, 0, &s), KVDBRET_NOTACTIVE);
}

TEST_F(FieldGet, ThePartialFieldListLeavesOnlyItsFieldsAndTwoHiddenOnes)
{
    ASSERT_EQ(kvdbSlotPutSigned(slot(KV_INT4), 77), 0);
    r_->partialFields = PtrArrayCreate();
    ASSERT_EQ(PtrArrayAppend(r_->partialFields, reinterpret_cast<void*>(intptr_t(col(KV_INT4)) + 1)), 0);
    int32_t s = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_INT4), &s), 0);
    EXPECT_EQ(s, 77);
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_INT2), &s), KVDBRET_PARTIALRECORD);
    EXPECT_EQ(kvdbGetError(session_), KVDBRET_PARTIALRECORD);
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, KVDB_SLOT_DELFLD, &s), KVDBRET_PARTIALRECORD);
    ByteBuffer* image = ByteBufferCreate(0);
    for (int32_t hidden : {KVDB_SLOT_NULFLD, KVDB_SLOT_ROWID}) {
        const int32_t code = kvdbRecordGetFieldAsBuffer(r_, hidden, image);
        EXPECT_EQ(code, kvdbRecordSlot(r_, hidden) != nullptr ? 0 : KVDBRET_NOSUCHFIELD) << hidden;
    }
    ByteBufferFree(image);
    r_->partialFields = PtrArrayFree(r_->partialFields);
}

// The type hook: a field whose hook names KV_MONEY over its KV_INT4 slot
// converts as money; a virtual text's bool comes from its read hook.
TEST_F(FieldGet, TheTypeHookDrivesTheConversionAndAVirtualTextAsksItsReadHook)
{
    ASSERT_EQ(kvdbSlotPutSigned(slot(KV_INT4), 1234), 0);
    kvdbField* field = slot(KV_INT4)->field;
    field->hooks[FieldHookType] = [](void*, void* type, intptr_t, intptr_t) {
        *static_cast<uint32_t*>(type) = KV_MONEY;
        return 0;
    };
    EXPECT_EQ(text(KV_INT4), "12.34");
    field->hooks[FieldHookType] = nullptr;
    EXPECT_EQ(text(KV_INT4), "1234");

    static std::string answer;
    static int32_t selector = 0;
    kvdbField* textField = slot(KV_FSTRING)->field;
    textField->hooks[FieldHookVirtual] = [](void*, void*, intptr_t, intptr_t) { return 1; };
    uint32_t flag = 9;
    EXPECT_EQ(kvdbRecordGetFieldAsBool(r_, col(KV_FSTRING), &flag), KVDBRET_NOREADHOOK);
    textField->hooks[FieldHookRead] = [](void*, void* out, intptr_t size, intptr_t which) {
        selector = int32_t(which);
        auto* room = reinterpret_cast<int32_t*>(size);
        std::memcpy(out, answer.data(), answer.size());
        *room = int32_t(answer.size());
        return 0;
    };
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, uint32_t>>{
             {"1", 1}, {std::string(1, '\0'), 0}, {"", 0}}) {
        answer = stored;
        flag = 9;
        EXPECT_EQ(kvdbRecordGetFieldAsBool(r_, col(KV_FSTRING), &flag), 0);
        EXPECT_EQ(flag, expected);
        EXPECT_EQ(selector, kvdbHookGetString);
    }
    textField->hooks[FieldHookRead] = nullptr;
    textField->hooks[FieldHookVirtual] = nullptr;
}

// Milliseconds from a text: formats 10 and 11 keep them, the others read
// whole seconds, and both come back as milliseconds.
TEST_F(FieldGet, TimeTextsReadAsMilliseconds)
{
    const struct {
        int32_t format;
        const char* stored;
        uint32_t ms;
        uint32_t seconds;
    } rows[] = {
        {10, "12:34:56.789", 45296789, 45296},
        {11, "02:00:00.005", 7200005, 7200},
        {3, "12:34:56", 45296000, 45296},
        {2, " 1:00 PM", 46800000, 46800},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        ASSERT_EQ(kvdbSetDefTimeType(session_, row.format), 0);
        put_text(KV_PSTRING, row.stored);
        TimeMsValue ms = 0;
        TimeValue seconds = 0;
        EXPECT_EQ(kvdbRecordGetFieldAsTimeMs(r_, col(KV_PSTRING), &ms), 0);
        EXPECT_EQ(ms, row.ms);
        EXPECT_EQ(kvdbRecordGetFieldAsTime(r_, col(KV_PSTRING), &seconds), 0);
        EXPECT_EQ(seconds, row.seconds);
    }
}

// The unsigned getter reaches 4294967295 from texts and 64-bit integers;
// negative values keep their signed word.
TEST_F(FieldGet, TheUnsignedRangeReachesTheTopWord)
{
    const struct {
        const char* stored;
        int32_t code;
        uint32_t value;
    } texts[] = {
        {"3000000000", 0, 3000000000u}, {"4294967295", 0, 4294967295u}, {"4294967296", 4038, 0},
        {"-5", 0, 4294967291u},         {"-2147483648", 0, 0x80000000u}, {"-2147483649", 4038, 0},
    };
    for (const auto& row : texts) {
        put_text(KV_PSTRING, row.stored);
        uint32_t u = 1;
        EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, col(KV_PSTRING), &u), row.code) << row.stored;
        if (row.code == 0) {
            EXPECT_EQ(u, row.value) << row.stored;
        }
    }
    const struct {
        int64_t stored;
        int32_t code;
        uint32_t value;
    } wide[] = {
        {3000000000, 0, 3000000000u}, {-5, 0, 4294967291u}, {4294967296, 4038, 0}, {-2147483649, 4039, 0},
    };
    for (const auto& row : wide) {
        ASSERT_EQ(kvdbSlotPutBigInt(slot(KV_INT8), row.stored), 0);
        ASSERT_EQ(kvdbSlotPutUBigInt(slot(KV_INT8U), uint64_t(row.stored)), 0);
        uint32_t u = 1;
        EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, col(KV_INT8), &u), row.code) << row.stored;
        if (row.code == 0) {
            EXPECT_EQ(u, row.value) << row.stored;
        }
        if (row.stored >= 0 && row.code == 0) {
            EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, col(KV_INT8U), &u), 0) << row.stored;
            EXPECT_EQ(u, row.value);
        }
    }
    // the signed getter keeps the signed range
    put_text(KV_PSTRING, "3000000000");
    int32_t s = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_PSTRING), &s), KVDBRET_OVERFLOW);
}

TEST_F(FieldGet, TheSessionFloatFormatIsOneFloatingConversion)
{
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), 2.5), 0);
    EXPECT_EQ(text(KV_DFLOAT), "2.5");
    const struct {
        const char* format;
        std::string expected;
    } rows[] = {
        {"%.3f", "2.500"},   {"[%8.2e]%%", "[2.50e+00]%"}, {"%s", "<4004>"},
        {"%n", "<4004>"},    {"%d%f", "<4004>"},           {"%200f", "<4006>"},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(kvdbSessionSetFloatFormat(session_, row.format), 0);
        EXPECT_EQ(text(KV_DFLOAT), row.expected) << row.format;
    }
    // a text that fits the work area but not the caller's buffer
    ASSERT_EQ(kvdbSessionSetFloatFormat(session_, "%.3f"), 0);
    EXPECT_EQ(text(KV_DFLOAT, 5), "<4006>");
    EXPECT_EQ(text(KV_DFLOAT, 6), "2.500");
    // the test's session is freed without its texts
    EXPECT_EQ(kvdbSessionSetFloatFormat(session_, nullptr), 0);
}

// Doubles beyond an integer target: NaN 4042, above 4038, below 4039 for
// the cuts the getters make; the value routines' own refusals elsewhere.
TEST_F(FieldGet, DoublesBeyondEveryIntegerTarget)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int32_t code;
    } rows[] = {{std::nan(""), 4042}, {inf, 4038}, {-inf, 4039}, {1e300, 4038}, {-1e300, 4039}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), row.value), 0);
        const int32_t n = col(KV_DFLOAT);
        int32_t s = 0;
        uint32_t u = 0;
        EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, n, &s), row.code);
        EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, n, &u), row.code);
        EXPECT_EQ(kvdbRecordGetFieldAsDate(r_, n, &u), row.code);
        EXPECT_EQ(kvdbRecordGetFieldAsTime(r_, n, &u), row.code);
        EXPECT_EQ(kvdbRecordGetFieldAsTimeMs(r_, n, &u), row.code);
        MoneyValue m = 0;
        int64_t b = 0;
        CurrencyValue c = 0;
        NumberValue num{};
        EXPECT_NE(kvdbRecordGetFieldAsMoney(r_, n, &m), 0);
        EXPECT_NE(kvdbRecordGetFieldAsBigInt(r_, n, &b), 0);
        EXPECT_NE(kvdbRecordGetFieldAsCurrency(r_, n, &c), 0);
        if (!std::isfinite(row.value)) {
            EXPECT_NE(kvdbRecordGetFieldAsNumber(r_, n, &num), 0);
        }
    }
    // inside the range the cut is toward zero
    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), -2.9), 0);
    int32_t s = 0;
    uint32_t u = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r_, col(KV_DFLOAT), &s), 0);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r_, col(KV_DFLOAT), &u), 0);
    EXPECT_EQ(u, 0xFFFFFFFEu);
}

// Numbers cross between doubles, decimals and texts in the C locale: a
// process whose locale writes ',' for the decimal point reads and writes
// the same values as any other.
TEST_F(FieldGet, NumbersCrossInTheCLocaleWhateverTheProcessLocale)
{
    getfix::CommaDecimals comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with ',' decimals is installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");

    ASSERT_EQ(kvdbSlotPutFloat(slot(KV_DFLOAT), 2.5), 0);
    EXPECT_EQ(text(KV_DFLOAT), "2.5");
    NumberValue number{};
    ASSERT_EQ(kvdbRecordGetFieldAsNumber(r_, col(KV_DFLOAT), &number), 0);
    ASSERT_EQ(kvdbSlotPutNumber(slot(KV_NUMBER), &number), 0);
    EXPECT_EQ(text(KV_NUMBER), "2.5");

    // a decimal 12.75 made from its text, read as a double and a timestamp
    ASSERT_EQ(kvdbStringToNumber("12.75", &number), 0);
    ASSERT_EQ(kvdbSlotPutNumber(slot(KV_NUMBER), &number), 0);
    double d = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, col(KV_NUMBER), &d), 0);
    EXPECT_EQ(d, 12.75);
    d = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r_, col(KV_NUMBER), &d), 0);
    EXPECT_EQ(d, 12.75);

    // the setters cross the same way
    ASSERT_EQ(kvdbRecordSetFieldAsFloat(r_, col(KV_NUMBER), 0.75), 0);
    EXPECT_EQ(text(KV_NUMBER), "0.75");
    ASSERT_EQ(kvdbRecordSetFieldAsNumber(r_, col(KV_DFLOAT), &number), 0);
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, col(KV_DFLOAT), &d), 0);
    EXPECT_EQ(d, 12.75);

    put_text(KV_PSTRING, "-7.25");
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(r_, col(KV_PSTRING), &d), 0);
    EXPECT_EQ(d, -7.25);
    ASSERT_EQ(kvdbRecordGetFieldAsNumber(r_, col(KV_PSTRING), &number), 0);
    EXPECT_EQ(kvdbNumberToFloat(&number, &d), 0);
    EXPECT_EQ(d, -7.25);
}

} // namespace
