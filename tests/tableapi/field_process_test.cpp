// A program run as a user runs it: a child process sets one field of every
// type through that type's own setter, writes the record, closes the table
// and exits; the parent opens the table again and reads the stored record
// through all sixteen getters, which must answer exactly as they did on the
// same values set in memory before any write, and give each value back
// through its own getter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expr/date.h"
#include "expr/timestamp.h"
#include "support/in_child.h"
#include "record_fixture.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/tableopen.h"

namespace {

using recfix::Column;

const std::vector<Column> kColumns = {
    {"id", KV_INT4, 4},        {"b", KV_BOOL, 1},         {"c", KV_CHAR, 1},        {"cu", KV_CHARU, 1},
    {"i2", KV_INT2, 2},        {"u2", KV_INT2U, 2},       {"u4", KV_INT4U, 4},      {"m", KV_MONEY, 4},
    {"d", KV_DATE, 4},         {"t", KV_TIME, 4},         {"sf", KV_SFLOAT, 4},     {"df", KV_DFLOAT, 8},
    {"n", KV_NUMBER, 20},      {"ts", KV_TIMES, 8},       {"a", KV_ARRAY, 6},       {"cur", KV_CURRENCY, 8},
    {"fs", KV_FSTRING, 12},    {"fp", KV_FPSTRING, 12},   {"f2", KV_F2STRING, 14},  {"f4", KV_F4STRING, 12},
    {"i8", KV_INT8, 8},        {"u8", KV_INT8U, 8},       {"tms", KV_TIMES_MS, 8},  {"tm", KV_TIME_MS, 4},
    {"s", KV_STRING, 20},      {"p", KV_PSTRING, 20},     {"q", KV_2STRING, 20},    {"w", KV_4STRING, 20},
    {"j", KV_JSON, 20},
};

double stamp(uint32_t ms)
{
    double t = 0;
    kvdbDateTimePackMsec(&t, 2026, 12, 14, 12, 34, 56, ms);
    return t;
}

DateValue day()
{
    DateValue d = 0;
    kvdbDatePack(&d, 2026, 12, 14);
    return d;
}

// Sets every field through its type's own setter: 0 or the first failure
// (the child has no test assertions to report through).
int32_t set_all(kvdbRecord* r)
{
    NumberValue number{};
    kvdbStringToNumber("42.5", &number);
    const uint8_t raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
    const int32_t codes[] = {
        kvdbRecordSetFieldAsSigned(r, 0, 7),
        kvdbRecordSetFieldAsBool(r, 1, 1),
        kvdbRecordSetFieldAsSigned(r, 2, -5),
        kvdbRecordSetFieldAsUnsigned(r, 3, 200),
        kvdbRecordSetFieldAsSigned(r, 4, -300),
        kvdbRecordSetFieldAsUnsigned(r, 5, 60000),
        kvdbRecordSetFieldAsUnsigned(r, 6, 3000000000u),
        kvdbRecordSetFieldAsMoney(r, 7, 1234),
        kvdbRecordSetFieldAsDate(r, 8, day()),
        kvdbRecordSetFieldAsTime(r, 9, 45296),
        kvdbRecordSetFieldAsFloat(r, 10, 2.5),
        kvdbRecordSetFieldAsFloat(r, 11, 12.75),
        kvdbRecordSetFieldAsNumber(r, 12, &number),
        kvdbRecordSetFieldAsDateTime(r, 13, stamp(0)),
        kvdbRecordSetFieldAsBinary(r, 14, raw, 4),
        kvdbRecordSetFieldAsCurrency(r, 15, 123456),
        kvdbRecordSetFieldAsString(r, 16, "12"),
        kvdbRecordSetFieldAsString(r, 17, "3.25"),
        kvdbRecordSetFieldAsString(r, 18, "12/14/2026"),
        kvdbRecordSetFieldAsString(r, 19, "abc"),
        kvdbRecordSetFieldAsBigInt(r, 20, -9000000000000000LL),
        kvdbRecordSetFieldAsBigInt(r, 21, -1),
        kvdbRecordSetFieldAsDateTime(r, 22, stamp(789)),
        kvdbRecordSetFieldAsTimeMs(r, 23, 45296789),
        kvdbRecordSetFieldAsString(r, 24, "12:34 PM"),
        kvdbRecordSetFieldAsString(r, 25, "-77"),
        kvdbRecordSetFieldAsString(r, 26, "12.34"),
        kvdbRecordSetFieldAsString(r, 27, "yes"),
        kvdbRecordSetFieldAsJson(r, 28, "{\"a\":1}"),
    };
    for (int32_t code : codes) {
        if (code != 0)
            return code;
    }
    return 0;
}

template <typename T>
std::string as_bytes(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// What one getter answers: its code and its output's bytes.
struct Reading {
    int32_t code;
    std::string out;
    bool operator==(const Reading&) const = default;
};

const std::vector<std::function<Reading(kvdbRecord*, int32_t)>>& getters()
{
    static const std::vector<std::function<Reading(kvdbRecord*, int32_t)>> all = {
        [](kvdbRecord* r, int32_t n) { uint32_t v = 0; int32_t c = kvdbRecordGetFieldAsBool(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { int32_t v = 0; int32_t c = kvdbRecordGetFieldAsSigned(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { uint32_t v = 0; int32_t c = kvdbRecordGetFieldAsUnsigned(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { DateValue v = 0; int32_t c = kvdbRecordGetFieldAsDate(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { TimeValue v = 0; int32_t c = kvdbRecordGetFieldAsTime(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { TimeMsValue v = 0; int32_t c = kvdbRecordGetFieldAsTimeMs(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { MoneyValue v = 0; int32_t c = kvdbRecordGetFieldAsMoney(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { double v = 0; int32_t c = kvdbRecordGetFieldAsFloat(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { double v = stamp(0); int32_t c = kvdbRecordGetFieldAsDateTime(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { char v[144] = {}; int32_t c = kvdbRecordGetFieldAsString(r, n, v, sizeof v); return Reading{c, v}; },
        [](kvdbRecord* r, int32_t n) { char v[144] = {}; int32_t c = kvdbRecordGetFieldAsJson(r, n, v, sizeof v); return Reading{c, v}; },
        [](kvdbRecord* r, int32_t n) { uint8_t v[64] = {}; int32_t c = kvdbRecordGetFieldAsBinary(r, n, v, sizeof v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) {
            ByteBuffer* v = ByteBufferCreate(0);
            const int32_t c = kvdbRecordGetFieldAsBuffer(r, n, v);
            Reading out{c, std::string(reinterpret_cast<char*>(ByteBufferData(v)), size_t(ByteBufferLength(v)))};
            ByteBufferFree(v);
            return out;
        },
        [](kvdbRecord* r, int32_t n) { int64_t v = 0; int32_t c = kvdbRecordGetFieldAsBigInt(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { CurrencyValue v = 0; int32_t c = kvdbRecordGetFieldAsCurrency(r, n, &v); return Reading{c, as_bytes(v)}; },
        [](kvdbRecord* r, int32_t n) { NumberValue v{}; int32_t c = kvdbRecordGetFieldAsNumber(r, n, &v); return Reading{c, as_bytes(v)}; },
    };
    return all;
}

std::vector<std::vector<Reading>> read_all(kvdbRecord* r)
{
    std::vector<std::vector<Reading>> out;
    for (int32_t n = 0; n < int32_t(kColumns.size()); ++n) {
        out.emplace_back();
        for (const auto& get : getters())
            out.back().push_back(get(r, n));
    }
    return out;
}

class FieldProcess : public recfix::RecordTest {};

TEST_F(FieldProcess, ChildSetsEveryTypeAndWritesParentReadsThroughEveryGetter)
{
    kvdbTable* t = open_table("proc", kColumns, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* memory = kvdbRecordAlloc(t);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(kvdbRecordClear(memory), 0);
    ASSERT_EQ(set_all(memory), 0);
    const std::vector<std::vector<Reading>> expected = read_all(memory);
    kvdbRecordFree(memory);
    ASSERT_EQ(kvdbCloseTable(t), 0);

    const int status = in_child([&] {
        kvdbTable* c = table("proc");
        if (kvdbTableOpenInternal(c, 0) != 0)
            return 10;
        kvdbRecord* r = kvdbRecordAlloc(c);
        if (r == nullptr || kvdbRecordClear(r) != 0)
            return 11;
        if (set_all(r) != 0)
            return 12;
        if (kvdbRecordWrite(r) != 0)
            return 13;
        kvdbRecordFree(r);
        return kvdbCloseTable(c) == 0 ? 0 : 14;
    });
    ASSERT_EQ(status, 0);

    kvdbTable* again = table("proc");
    ASSERT_EQ(kvdbTableOpenInternal(again, 0), 0);
    kvdbRecord* r = kvdbRecordAlloc(again);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordFirst(r), 0);
    const std::vector<std::vector<Reading>> stored = read_all(r);
    int32_t readable = 0;
    for (size_t n = 0; n < kColumns.size(); ++n) {
        for (size_t g = 0; g < getters().size(); ++g) {
            SCOPED_TRACE(testing::Message() << kColumns[n].name << " getter " << g);
            EXPECT_EQ(stored[n][g], expected[n][g]);
            readable += stored[n][g].code == 0 ? 1 : 0;
        }
    }
    EXPECT_GT(readable, 250);   // most cells of the matrix read
    // each value back through its own getter
    int32_t i = 0;
    uint32_t u = 0;
    double d = 0;
    char text[64];
    EXPECT_EQ(kvdbRecordGetFieldAsUnsigned(r, 6, &u), 0);
    EXPECT_EQ(u, 3000000000u);
    EXPECT_EQ(kvdbRecordGetFieldAsSigned(r, 4, &i), 0);
    EXPECT_EQ(i, -300);
    EXPECT_EQ(kvdbRecordGetFieldAsMoney(r, 7, &i), 0);
    EXPECT_EQ(i, 1234);
    EXPECT_EQ(kvdbRecordGetFieldAsDate(r, 8, &u), 0);
    EXPECT_EQ(u, day());
    EXPECT_EQ(kvdbRecordGetFieldAsTimeMs(r, 23, &u), 0);
    EXPECT_EQ(u, 45296789u);
    d = 1.0;
    EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r, 22, &d), 0);
    EXPECT_EQ(d, stamp(789));
    EXPECT_EQ(kvdbRecordGetFieldAsString(r, 24, text, sizeof text), 0);
    EXPECT_STREQ(text, "12:34 PM");
    EXPECT_EQ(kvdbRecordGetFieldAsJson(r, 28, text, sizeof text), 0);
    EXPECT_STREQ(text, "{\"a\":1}");
    int64_t big = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsBigInt(r, 21, &big), 0);
    EXPECT_EQ(big, -1);
    EXPECT_EQ(kvdbRecordNext(r), 101);   // the one record the child wrote
}

} // namespace
