// Setters then getters: seeded random values of each type through its own
// setter and getter, in the record and after a write and a reread, and
// values across types against a reference written
// from the rules (integer texts with snprintf and strtol, money texts from
// the value, dates and times with strftime in the C locale), not from the
// table interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "expr/date.h"
#include "expr/time.h"
#include "record_fixture.h"
#include "tableapi/fieldget.h"
#include "tableapi/fieldset.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"

namespace {

using recfix::Column;
using Check = std::function<void(kvdbRecord*)>;

uint32_t rounds()
{
    const char* env = std::getenv("KV_FIELD_ROUNDTRIP_ROUNDS");
    return env != nullptr ? uint32_t(std::atoi(env)) : 200;
}

// A type, its field and a step that sets a random value through the type's
// own setter and hands back the check of the value through its own getter.
struct OwnType {
    const char* name;
    Column column;
    std::function<Check(std::mt19937_64&, kvdbRecord*, int32_t)> set;
};

template <typename T, typename Get>
Check expect_read(int32_t n, T value, Get get)
{
    return [=](kvdbRecord* r) {
        T read{};
        ASSERT_EQ(get(r, n, &read), 0);
        EXPECT_EQ(read, value);
    };
}

std::string random_text(std::mt19937_64& rng, size_t most)
{
    std::string s(size_t(rng() % (most + 1)), ' ');
    for (char& c : s)
        c = char(' ' + rng() % 95);
    return s;
}

const std::vector<OwnType>& own_types()
{
    static const std::vector<OwnType> all = {
        {"bool", {"b", KV_BOOL, 1}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const uint32_t v = uint32_t(g() % 2);
             EXPECT_EQ(kvdbRecordSetFieldAsBool(r, n, int32_t(v)), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsBool);
         }},
        {"signed", {"i4", KV_INT4, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const int32_t v = int32_t(uint32_t(g()));
             EXPECT_EQ(kvdbRecordSetFieldAsSigned(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsSigned);
         }},
        {"unsigned", {"u4", KV_INT4U, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const uint32_t v = uint32_t(g());
             EXPECT_EQ(kvdbRecordSetFieldAsUnsigned(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsUnsigned);
         }},
        {"date", {"d", KV_DATE, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const DateValue v = DateValue(1 + g() % kvvalue::kLastDay);
             EXPECT_EQ(kvdbRecordSetFieldAsDate(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsDate);
         }},
        {"time", {"t", KV_TIME, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const TimeValue v = TimeValue(g() % 86400);
             EXPECT_EQ(kvdbRecordSetFieldAsTime(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsTime);
         }},
        {"time ms", {"tm", KV_TIME_MS, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const TimeMsValue v = TimeMsValue(g() % 86400000);
             EXPECT_EQ(kvdbRecordSetFieldAsTimeMs(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsTimeMs);
         }},
        {"money", {"m", KV_MONEY, 4}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const MoneyValue v = MoneyValue(uint32_t(g()));
             EXPECT_EQ(kvdbRecordSetFieldAsMoney(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsMoney);
         }},
        {"double", {"df", KV_DFLOAT, 8}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const double v = std::ldexp(double(int64_t(g() >> 11)) - double(1LL << 52), int(g() % 200) - 100);
             EXPECT_EQ(kvdbRecordSetFieldAsFloat(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsFloat);
         }},
        {"timestamp", {"ts", KV_TIMES, 8}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const double v = double(1 + g() % 100000) + double(g() % 86400000) / 86400000.0;
             EXPECT_EQ(kvdbRecordSetFieldAsDateTime(r, n, v), 0);
             return expect_read(n, v, [](kvdbRecord* x, int32_t k, double* out) {
                 *out = 1.0;   // the caller's value is replaced whole
                 return kvdbRecordGetFieldAsDateTime(x, k, out);
             });
         }},
        {"text", {"p", KV_PSTRING, 200}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const std::string v = random_text(g, 200);
             EXPECT_EQ(kvdbRecordSetFieldAsString(r, n, v.c_str()), 0);
             return Check([=](kvdbRecord* x) {
                 char out[256];
                 ASSERT_EQ(kvdbRecordGetFieldAsString(x, n, out, sizeof out), 0);
                 EXPECT_EQ(std::string(out), v);
             });
         }},
        {"json", {"j", KV_JSON, 100}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const std::string v = "{\"k\":\"" + random_text(g, 60) + "\"}";
             EXPECT_EQ(kvdbRecordSetFieldAsJson(r, n, v.c_str()), 0);
             return Check([=](kvdbRecord* x) {
                 char out[256];
                 ASSERT_EQ(kvdbRecordGetFieldAsJson(x, n, out, sizeof out), 0);
                 EXPECT_EQ(std::string(out), v);
             });
         }},
        {"bytes", {"a", KV_4STRING, 64}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             std::vector<uint8_t> v(g() % 65);
             for (uint8_t& b : v)
                 b = uint8_t(g());
             EXPECT_EQ(kvdbRecordSetFieldAsBinary(r, n, v.data(), int32_t(v.size())), 0);
             return Check([=](kvdbRecord* x) {
                 ByteBuffer* out = ByteBufferCreate(0);
                 ASSERT_EQ(kvdbRecordGetFieldAsBuffer(x, n, out), 0);
                 EXPECT_EQ(std::vector<uint8_t>(ByteBufferData(out), ByteBufferData(out) + ByteBufferLength(out)), v);
                 ByteBufferFree(out);
             });
         }},
        {"64-bit", {"i8", KV_INT8, 8}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const int64_t v = int64_t(g());
             EXPECT_EQ(kvdbRecordSetFieldAsBigInt(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsBigInt);
         }},
        {"currency", {"cur", KV_CURRENCY, 8}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const int64_t v = int64_t(g());
             EXPECT_EQ(kvdbRecordSetFieldAsCurrency(r, n, v), 0);
             return expect_read(n, v, kvdbRecordGetFieldAsCurrency);
         }},
        {"number", {"num", KV_NUMBER, 20}, [](std::mt19937_64& g, kvdbRecord* r, int32_t n) {
             const std::string text = std::to_string(int64_t(g() % 2000000001) - 1000000000) + "." +
                                      std::to_string(g() % 1000);
             NumberValue v{};
             EXPECT_EQ(kvdbStringToNumber(text.c_str(), &v), 0);
             EXPECT_EQ(kvdbRecordSetFieldAsNumber(r, n, &v), 0);
             return Check([=](kvdbRecord* x) {
                 NumberValue read{};
                 ASSERT_EQ(kvdbRecordGetFieldAsNumber(x, n, &read), 0);
                 EXPECT_EQ(kvdbNumberCompare(&read, &v), 0) << text;
             });
         }},
    };
    return all;
}

class FieldRoundTrip : public recfix::RecordTest {};

TEST_F(FieldRoundTrip, EachTypeThroughItsOwnSetterAndGetter)
{
    std::vector<Column> columns;
    for (const OwnType& o : own_types())
        columns.push_back(o.column);
    kvdbTable* t = open_table("own", columns, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    std::mt19937_64 rng(20261218);
    for (uint32_t round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<Check> checks;
        for (size_t i = 0; i < own_types().size(); ++i)
            checks.push_back(own_types()[i].set(rng, r, int32_t(i)));
        // in the record, then stored (an add, then rewrites) and read again
        for (const char* stage : {"set", "written and reread"}) {
            for (size_t i = 0; i < checks.size(); ++i) {
                SCOPED_TRACE(testing::Message() << own_types()[i].name << " " << stage);
                checks[i](r);
            }
            ASSERT_EQ(kvdbRecordWrite(r), 0);
            ASSERT_EQ(kvdbRecordClear(r), 0);
            ASSERT_EQ(kvdbRecordFirst(r), 0);
        }
    }
}

// The civil date of a day number (1 is 1700-03-01), from the calendar
// library rather than the engine's own packing.
std::tm civil(DateValue day, uint32_t seconds = 0)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{1700} / March / 1} + days{day - 1}};
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    tm.tm_hour = int(seconds / 3600);
    tm.tm_min = int(seconds / 60 % 60);
    tm.tm_sec = int(seconds % 60);
    return tm;
}

std::string strftime_text(const char* format, const std::tm& tm)
{
    char out[64];
    return std::string(out, std::strftime(out, sizeof out, format, &tm));
}

std::string read_text(kvdbRecord* r, int32_t n)
{
    char out[200];
    EXPECT_EQ(kvdbRecordGetFieldAsString(r, n, out, sizeof out), 0);
    return out;
}

TEST_F(FieldRoundTrip, AcrossTypesAgainstTheRules)
{
    const std::vector<Column> columns = {{"id", KV_INT4, 4}, {"txt", KV_STRING, 60}, {"fix", KV_FSTRING, 30},
                                         {"m", KV_MONEY, 4}, {"u", KV_INT4U, 4}};
    enum : int32_t { TXT = 1, FIX, M, U };
    kvdbTable* t = open_table("cross", columns, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    ASSERT_EQ(kvdbSetDefTimeType(session_, 3), 0);   // "%2d:%02d:%02d"
    std::mt19937_64 rng(1218);
    char ref[64];
    for (uint32_t round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(round);
        // integers as text: snprintf out, strtol back
        const int32_t i = int32_t(uint32_t(rng()));
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, TXT, i), 0);
        std::snprintf(ref, sizeof ref, "%d", i);
        EXPECT_EQ(read_text(r, TXT), ref);
        const uint32_t u = uint32_t(rng());
        std::snprintf(ref, sizeof ref, "%u", u);
        ASSERT_EQ(kvdbRecordSetFieldAsUnsigned(r, TXT, u), 0);
        EXPECT_EQ(read_text(r, TXT), ref);
        uint32_t fromText = 0;   // above 2^31 too: the unsigned range
        ASSERT_EQ(kvdbRecordGetFieldAsUnsigned(r, TXT, &fromText), 0);
        EXPECT_EQ(fromText, u);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, U, ref), 0);
        uint32_t backU = 0;
        ASSERT_EQ(kvdbRecordGetFieldAsUnsigned(r, U, &backU), 0);
        EXPECT_EQ(backU, uint32_t(std::strtoul(ref, nullptr, 10)));
        double asDouble = 0;
        ASSERT_EQ(kvdbRecordGetFieldAsFloat(r, U, &asDouble), 0);
        EXPECT_EQ(asDouble, double(u));
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, FIX, ref), 0);
        int32_t backI = 0;
        ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, FIX, i), 0);
        ASSERT_EQ(kvdbRecordGetFieldAsSigned(r, FIX, &backI), 0);
        EXPECT_EQ(backI, int32_t(std::strtol(std::to_string(i).c_str(), nullptr, 10)));
        // money: its text from the value, and a double of two decimals back
        const int32_t cents = int32_t(uint32_t(rng())) / 2;
        ASSERT_EQ(kvdbRecordSetFieldAsMoney(r, TXT, cents), 0);
        const int64_t whole = std::llabs(int64_t(cents)) / 100, part = std::llabs(int64_t(cents)) % 100;
        std::snprintf(ref, sizeof ref, "%s%lld.%02lld", cents < 0 ? "-" : "", (long long)whole, (long long)part);
        EXPECT_EQ(read_text(r, TXT), ref);
        ASSERT_EQ(kvdbRecordSetFieldAsFloat(r, M, std::strtod(ref, nullptr)), 0);
        MoneyValue money = 0;
        ASSERT_EQ(kvdbRecordGetFieldAsMoney(r, M, &money), 0);
        EXPECT_EQ(money, cents) << ref;
        // dates and times: strftime of the civil date
        const DateValue day = DateValue(1 + rng() % 109572);   // to 1999-12-31
        const uint32_t seconds = uint32_t(rng() % 86400);
        ASSERT_EQ(kvdbSetDefDateType(session_, 1), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsDate(r, TXT, day), 0);
        EXPECT_EQ(read_text(r, TXT), strftime_text("%m/%d/%Y", civil(day)));
        ASSERT_EQ(kvdbSetDefDateType(session_, 5), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, FIX, strftime_text("%Y%m%d", civil(day)).c_str()), 0);
        DateValue backDay = 0;
        ASSERT_EQ(kvdbRecordGetFieldAsDate(r, FIX, &backDay), 0);
        EXPECT_EQ(backDay, day);
        ASSERT_EQ(kvdbRecordSetFieldAsTime(r, TXT, seconds), 0);
        EXPECT_EQ(read_text(r, TXT), strftime_text("%k:%M:%S", civil(day, seconds)));
        ASSERT_EQ(kvdbRecordSetFieldAsTimeMs(r, TXT, seconds * 1000 + 999), 0);
        EXPECT_EQ(read_text(r, TXT), strftime_text("%k:%M:%S", civil(day, seconds)));
    }
}

// Milliseconds through a text come back whole in the formats that keep them
// and to the second in the others.
TEST_F(FieldRoundTrip, MillisecondsThroughText)
{
    kvdbTable* t = open_table("ms", {{"id", KV_INT4, 4}, {"txt", KV_PSTRING, 30}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordClear(r), 0);
    const struct {
        int32_t format;
        TimeMsValue back;
    } rows[] = {{10, 45296789}, {11, 45296789}, {3, 45296000}, {1, 45296000}, {4, 45240000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        ASSERT_EQ(kvdbSetDefTimeType(session_, row.format), 0);
        ASSERT_EQ(kvdbRecordSetFieldAsTimeMs(r, 1, 45296789), 0);
        TimeMsValue back = 0;
        ASSERT_EQ(kvdbRecordGetFieldAsTimeMs(r, 1, &back), 0);
        EXPECT_EQ(back, row.back);
    }
}

} // namespace
