// Field defaults: the table's count of fields with a default, and the
// binary form of each type's default, checked against values written out
// by hand (and the needed size every type reports for a size query).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "definition_fixture.h"
#include "expr/host.h"
#include "tableapi/codes.h"

namespace {

using FieldDefaults = DefinitionTest;

void set_text(kvdbField* f, const std::string& text)
{
    // the stored length counts the terminator
    ASSERT_EQ(kvdbFieldSetDefault(f, reinterpret_cast<const uint8_t*>(text.c_str()),
                                  int32_t(text.size() + 1)), 0);
}

std::vector<uint8_t> bytes_of(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

template <typename T>
std::vector<uint8_t> le(T value)
{
    return bytes_of(&value, sizeof value);
}

TEST_F(FieldDefaults, TheTableCountsFieldsWithADefault)
{
    kvdbField* a = field("a");
    kvdbField* b = field("b");
    set_text(a, "1");
    set_text(a, "2");
    EXPECT_EQ(table_->defaultCount, 1u);
    EXPECT_EQ(kvdbFieldSetDefaultKind(a, KVDB_DEFAULT_EMPTY), 0);
    EXPECT_EQ(table_->defaultCount, 1u);
    uint32_t length = 99;
    EXPECT_EQ(kvdbFieldGetDefault(a, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kvdbFieldSetDefaultKind(b, 2), 0);
    EXPECT_EQ(table_->defaultCount, 2u);
    EXPECT_EQ(kvdbFieldClearDefault(a), 0);
    EXPECT_EQ(kvdbFieldClearDefault(a), 0);
    EXPECT_EQ(table_->defaultCount, 1u);
    table_->defaultCount = 0;   // as an open leaves it
    EXPECT_EQ(kvdbFieldClearDefault(b), 0);
    EXPECT_EQ(table_->defaultCount, 0u);
    EXPECT_EQ(kvdbFieldHasDefault(b), 0);
    EXPECT_EQ(kvdbFieldGetDefaultDateType(b), 1u);
    EXPECT_EQ(kvdbFieldGetDefaultTimeType(b), 3u);
}

TEST_F(FieldDefaults, RefusedDefaultsChangeNothing)
{
    kvdbField* a = field("a");
    const uint8_t byte = '1';
    struct Row {
        void* handle;
        const uint8_t* bytes;
        int32_t length;
        int32_t code;
    };
    const Row rows[] = {{table_, &byte, 1, 4017}, {a, nullptr, 1, 4007}, {a, &byte, 0, 4004},
                        {a, &byte, -5, 4004}};
    for (const Row& row : rows) {
        clear_error();
        EXPECT_EQ(kvdbFieldSetDefault(row.handle, row.bytes, row.length), row.code);
        EXPECT_EQ(last_error(), uint32_t(row.code));
    }
    EXPECT_EQ(kvdbFieldSetDefaultKind(a, 0), KVDBRET_BADARG);
    EXPECT_EQ(kvdbFieldHasDefault(a), 0);
    EXPECT_EQ(table_->defaultCount, 0u);
    kvdbField loose{};
    loose.kind = KVDB_KIND_FIELD;
    EXPECT_EQ(kvdbFieldSetDefault(&loose, &byte, 1), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbTableClearDefaults(table_), 0);
}

TEST_F(FieldDefaults, BinaryFormsByType)
{
    struct Row {
        uint32_t type;
        int64_t length;
        std::string text;
        int32_t code;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {KV_BOOL, 1, "yes", 0, {1}},
        {KV_BOOL, 1, "False", 0, {0}},
        {KV_BOOL, 1, "1", 0, {1}},
        {KV_BOOL, 1, "Y", 4042, {}},
        {KV_CHAR, 1, "-128", 0, {0x80}},
        {KV_CHAR, 1, "128", 4038, {}},
        {KV_INT2, 2, "  -2", 0, le<int16_t>(-2)},
        {KV_INT4, 4, "+123456", 0, le<int32_t>(123456)},
        {KV_INT4U, 4, "4294967295", 0, le<uint32_t>(4294967295u)},
        {KV_INT4U, 4, "-1", 4039, {}},
        {KV_INT8, 8, "-9000000000", 0, le<int64_t>(-9000000000LL)},
        {KV_INT8U, 8, "-1", 4004, {}},
        {KV_SFLOAT, 4, "1.5", 0, le<float>(1.5f)},
        {KV_SFLOAT, 4, "1e300", 4038, {}},
        {KV_DFLOAT, 8, "-0.25", 0, le<double>(-0.25)},
        {KV_STRING, 10, "abc", 0, {'a', 'b', 'c', 0}},
        {KV_ARRAY, 10, "ab", 0, {'a', 'b', 0}},
        {KV_FSTRING, 10, "abc", 0, {'a', 'b', 'c'}},
        {KV_PSTRING, 10, "ab", 0, {2, 'a', 'b'}},
        {KV_FPSTRING, 255, std::string(256, 'x'), 4038, {}},
        {KV_2STRING, 10, "ab", 0, {2, 0, 'a', 'b'}},
        {KV_4STRING, 10, "ab", 0, {2, 0, 0, 0, 'a', 'b'}},
        {KV_JSON, 10, "{}", 0, {2, 0, 0, 0, '{', '}'}},
        {7, 4, "1", 4054, {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        kvdbField* f = field(("d" + std::to_string(n++)).c_str(), row.type, row.length);
        set_text(f, row.text);
        uint8_t buffer[400] = {};
        uint32_t size = sizeof buffer;
        clear_error();
        EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), row.code) << row.type << " " << row.text;
        if (row.code != 0) {
            EXPECT_EQ(last_error(), uint32_t(row.code));
            continue;
        }
        EXPECT_EQ(size, row.bytes.size()) << row.type;
        EXPECT_EQ(bytes_of(buffer, size), row.bytes) << row.type << " " << row.text;
    }
}

TEST_F(FieldDefaults, EveryTypeReportsTheSizeItNeeds)
{
    struct Row {
        uint32_t type;
        const char* text;
        uint32_t need;
    };
    const Row rows[] = {{KV_BOOL, "1", 1},      {KV_CHAR, "1", 1},       {KV_INT2, "1", 2},
                        {KV_INT4, "1", 4},      {KV_INT4U, "1", 4},      {KV_MONEY, "1.00", 4},
                        {KV_DATE, "01/02/2020", 4}, {KV_TIME, "10:00:00", 4}, {KV_TIME_MS, "10:00:00", 4},
                        {KV_SFLOAT, "1", 4},    {KV_DFLOAT, "1", 8},     {KV_NUMBER, "1.5", 20},
                        {KV_TIMES, "01/02/2020 10:00:00", 8}, {KV_CURRENCY, "1", 8},
                        {KV_INT8, "1", 8},      {KV_INT8U, "1", 8},      {KV_STRING, "abc", 4},
                        {KV_FSTRING, "abc", 3}, {KV_PSTRING, "abc", 4},  {KV_2STRING, "abc", 5},
                        {KV_4STRING, "abc", 7}};
    int n = 0;
    for (const Row& row : rows) {
        kvdbField* f = field(("n" + std::to_string(n++)).c_str(), row.type, 20);
        set_text(f, row.text);
        uint32_t size = 0;
        EXPECT_EQ(kvdbFieldDefaultToBinary(f, nullptr, &size), KVDBRET_SMALLBUF) << row.type;
        EXPECT_EQ(size, row.need) << row.type;
        std::vector<uint8_t> buffer(size);
        EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer.data(), &size), 0) << row.type;
        EXPECT_EQ(size, row.need) << row.type;
    }
}

// An empty fixed string needs no byte at all: the size query (a null
// buffer of size 0) answers 0 without writing through the null buffer.
TEST_F(FieldDefaults, AnEmptyFixedStringNeedsNothing)
{
    kvdbField* literal = field("lit", KV_FSTRING, 10);
    set_text(literal, "");
    kvdbField* user = field("usr", KV_FSTRING, 10);
    ASSERT_EQ(kvdbFieldSetDefaultKind(user, KVDB_DEFAULT_USER), 0);   // no user name yet: ""
    for (kvdbField* f : {literal, user}) {
        uint32_t size = 0;
        EXPECT_EQ(kvdbFieldDefaultToBinary(f, nullptr, &size), 0) << f->name;
        EXPECT_EQ(size, 0u) << f->name;
        uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        size = sizeof buffer;
        EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), 0) << f->name;
        EXPECT_EQ(size, 0u) << f->name;
        EXPECT_EQ(buffer[0], 0xEE) << f->name;
    }
}

TEST_F(FieldDefaults, KindsWithoutALiteral)
{
    kvdbField* f = field("s", KV_STRING, 40);
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(last_error(), uint32_t(KVDBRET_NOTSUPPORTED));
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, nullptr, nullptr), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, nullptr, &size), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbFieldDefaultToBinary(table_, buffer, &size), KVDBRET_NOSUCHFIELD);
    ASSERT_EQ(kvdbFieldSetDefaultKind(f, KVDB_DEFAULT_EMPTY), 0);
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(kvdbFieldSetDefaultKind(f, 9), 0);
    size = sizeof buffer;
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), KVDBRET_NOTSUPPORTED);
}

TEST_F(FieldDefaults, CurrentTimeOnAFixedClock)
{
    ExprHostGuard guard;
    exprHost().local_time_parts = [](int32_t* y, int32_t* mo, int32_t* d, int32_t* h, int32_t* mi,
                                     int32_t* s) -> int32_t {
        *y = 2024, *mo = 2, *d = 29, *h = 13, *mi = 5, *s = 9;
        return 0;
    };
    for (uint32_t kind : {4u, 5u, 6u}) {
        kvdbField* f = field(("t" + std::to_string(kind)).c_str(), KV_STRING, 40);
        ASSERT_EQ(kvdbFieldSetDefaultKind(f, kind), 0);
        uint8_t buffer[64] = {};
        uint32_t size = sizeof buffer;
        ASSERT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), 0) << kind;
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "02/29/2024 13:05:09");
        EXPECT_EQ(size, 20u);
        // another pair of formats: CCYYMMDD and "%02d%02d"
        ASSERT_EQ(kvdbFieldSetDefaultDateTimeTypes(f, 5, 5), 0);
        size = sizeof buffer;
        ASSERT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "20240229 1305");
    }
    kvdbField* ts = field("ts", KV_TIMES, 8);
    ASSERT_EQ(kvdbFieldSetDefaultKind(ts, 4), 0);
    double value = 0;
    uint32_t size = sizeof value;
    ASSERT_EQ(kvdbFieldDefaultToBinary(ts, reinterpret_cast<uint8_t*>(&value), &size), 0);
    // 2024-02-29 is day 45351 after 1899-12-30
    EXPECT_NEAR(value, 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, 1e-6);
}

TEST_F(FieldDefaults, UserNameKindReadsTheSession)
{
    kvdbField* f = field("u", KV_STRING, 40);
    ASSERT_EQ(kvdbFieldSetDefaultKind(f, KVDB_DEFAULT_USER), 0);
    uint8_t buffer[8] = {0xFF};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(kvdbFieldDefaultToBinary(f, buffer, &size), 0);
    EXPECT_EQ(size, 1u);   // no user name yet: the empty text
    EXPECT_EQ(buffer[0], 0);
}

} // namespace
