#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/currency.h"
#include "expr/money.h"
#include "tableapi/codes.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Result {
    int32_t code;
    int64_t value;
};

std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{" << r.code << ", " << r.value << "}";
}

bool operator==(const Result& a, const Result& b)
{
    return a.code == b.code && (a.code != 0 || a.value == b.value);
}

template <typename T, typename F>
Result run(F f)
{
    T out{};
    const int32_t code = f(&out);
    return {code, static_cast<int64_t>(out)};
}

Result money(int32_t code, int64_t value) { return {code, value}; }

} // namespace

TEST(Money, ConversionsFromThePartsEdgeList)
{
    auto longToMoney = [](int32_t v) { return run<MoneyValue>([&](MoneyValue* o) { return kvdbLongToMoney(v, o); }); };
    EXPECT_EQ(longToMoney(21474836), money(0, 2147483600));
    EXPECT_EQ(longToMoney(-21474836), money(0, -2147483600));
    EXPECT_EQ(longToMoney(21474837).code, KVDBRET_OVERFLOW);
    EXPECT_EQ(longToMoney(INT32_MIN).code, KVDBRET_OVERFLOW);

    struct FloatCase {
        double value;
        Result want;
    };
    const FloatCase floats[] = {
        {1.005, {0, 100}},       // the double lies slightly below 1.005
        {-0.125, {0, -13}},      // halves away from zero
        {0.125, {0, 13}},
        {21474836.47, {0, 2147483647}},
        {-21474836.47, {0, -2147483647}},
        {21474836.48, {KVDBRET_OVERFLOW, 0}},
        {-21474836.48, {KVDBRET_OVERFLOW, 0}},
        {kNan, {KVDBRET_OVERFLOW, 0}},
        {kInf, {KVDBRET_OVERFLOW, 0}},
        {-kInf, {KVDBRET_OVERFLOW, 0}},
        {DBL_MAX, {KVDBRET_OVERFLOW, 0}},
    };
    for (const FloatCase& c : floats)
        EXPECT_EQ(run<MoneyValue>([&](MoneyValue* o) { return kvdbFloatToMoney(c.value, o); }), c.want)
            << c.value;

    struct TextCase {
        const char* text;
        Result want;
    };
    const TextCase texts[] = {
        {"  -12.345", {0, -1234}}, {".5", {0, 50}}, {"12.", {0, 1200}}, {"abc", {0, 0}},
        {"21474836.48", {KVDBRET_OVERFLOW, 0}}, {"21474836.47", {0, 2147483647}},
        {"-21474836.48", {0, INT32_MIN}}, {"-21474836.49", {KVDBRET_OVERFLOW, 0}},
        {"-+7.1", {0, -710}}, {"+3", {0, 300}}, {"1.2.3", {0, 120}},
        {"99999999999999999999999999999", {KVDBRET_OVERFLOW, 0}},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(run<MoneyValue>([&](MoneyValue* o) { return kvdbStringToMoney(c.text, o); }), c.want)
            << c.text;
    // 1 MiB texts: the whole part saturates, leading zeros keep the value.
    const std::string nines(1 << 20, '9');
    const std::string zeros = std::string(1 << 20, '0') + "1.5";
    EXPECT_EQ(run<MoneyValue>([&](MoneyValue* o) { return kvdbStringToMoney(nines.c_str(), o); }).code,
              KVDBRET_OVERFLOW);
    EXPECT_EQ(run<MoneyValue>([&](MoneyValue* o) { return kvdbStringToMoney(zeros.c_str(), o); }), money(0, 150));
    EXPECT_EQ(run<CurrencyValue>([&](CurrencyValue* o) { return kvdbStringToCurrency(nines.c_str(), o); }).code,
              KVDBRET_OVERFLOW);
    EXPECT_EQ(run<CurrencyValue>([&](CurrencyValue* o) { return kvdbStringToCurrency(zeros.c_str(), o); }),
              money(0, 15000));
    MoneyValue m = 0;
    EXPECT_EQ(kvdbStringToMoney(nullptr, &m), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbStringToMoney("1", nullptr), KVDBRET_NULLARG);

    auto fromCurrency = [](CurrencyValue c) {
        return run<MoneyValue>([&](MoneyValue* o) { return kvdbCurrencyToMoney(c, o); });
    };
    EXPECT_EQ(fromCurrency(214748364799), money(0, 2147483647));
    EXPECT_EQ(fromCurrency(-214748364799), money(0, -2147483647));
    EXPECT_EQ(fromCurrency(214748364800).code, KVDBRET_OVERFLOW);
    EXPECT_EQ(fromCurrency(-214748364800).code, KVDBRET_UNDERFLOW);
    EXPECT_EQ(fromCurrency(INT64_MIN).code, KVDBRET_UNDERFLOW);
    EXPECT_EQ(fromCurrency(-199), money(0, -1));

    int32_t whole = 0;
    ASSERT_EQ(kvdbMoneyToLong(-199, &whole), 0);
    EXPECT_EQ(whole, -1);
    double d = 0;
    ASSERT_EQ(kvdbMoneyToFloat(-150, &d), 0);
    EXPECT_EQ(d, -1.5);
    CurrencyValue c = 0;
    ASSERT_EQ(kvdbMoneyToCurrency(INT32_MIN, &c), 0);
    EXPECT_EQ(c, static_cast<CurrencyValue>(INT32_MIN) * 100);
}

TEST(Money, TextFormAndItsBuffer)
{
    struct Case {
        MoneyValue value;
        const char* text;
    };
    const Case cases[] = {{0, "0.00"}, {5, "0.05"}, {-150, "-1.50"}, {INT32_MIN, "-21474836.48"},
                          {INT32_MAX, "21474836.47"}};
    for (const Case& c : cases) {
        char buffer[32];
        ASSERT_EQ(kvdbMoneyToString(c.value, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.text);
        // Exactly the text and its zero fit; one byte less is refused and
        // leaves the buffer as it was.
        const int32_t exact = static_cast<int32_t>(std::strlen(c.text)) + 1;
        char tight[32];
        ASSERT_EQ(kvdbMoneyToString(c.value, tight, exact), 0);
        EXPECT_STREQ(tight, c.text);
        std::memset(tight, 'z', sizeof tight);
        EXPECT_EQ(kvdbMoneyToString(c.value, tight, exact - 1), KVDBRET_SMALLBUF);
        EXPECT_EQ(tight[0], 'z');
    }
    char b[8];
    EXPECT_EQ(kvdbMoneyToString(1, b, 0), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbMoneyToString(1, b, -3), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbMoneyToString(1, nullptr, 8), KVDBRET_NULLARG);
}

TEST(Money, ArithmeticWithRangeCodes)
{
    using Op = int32_t (*)(MoneyValue, MoneyValue, MoneyValue*);
    struct Case {
        Op op;
        MoneyValue a, b;
        Result want;
    };
    const Case cases[] = {
        {kvdbMoneyAdd, INT32_MAX, 1, {KVDBRET_OVERFLOW, 0}},
        {kvdbMoneyAdd, INT32_MIN, -1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbMoneyAdd, INT32_MIN, INT32_MAX, {0, -1}},
        {kvdbMoneySub, INT32_MIN, 1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbMoneySub, 0, INT32_MIN, {KVDBRET_OVERFLOW, 0}},
        {kvdbMoneyMul, -200, 300, {0, -600}},
        {kvdbMoneyMul, INT32_MIN, 100, {0, INT32_MIN}},  // -21474836.48 x 1.00
        {kvdbMoneyMul, INT32_MIN, -100, {KVDBRET_OVERFLOW, 0}},
        {kvdbMoneyMul, INT32_MAX, -200, {KVDBRET_UNDERFLOW, 0}},
        {kvdbMoneyMul, 199, 199, {0, 396}},               // 1.99 x 1.99 = 3.9601
        {kvdbMoneyDiv, 100, 300, {0, 33}},
        {kvdbMoneyDiv, 100, 0, {KVDBRET_DIVBYZERO, 0}},
        {kvdbMoneyDiv, INT32_MIN, 100, {0, INT32_MIN}},
        {kvdbMoneyDiv, INT32_MIN, -100, {KVDBRET_OVERFLOW, 0}},
        {kvdbMoneyDiv, INT32_MAX, 1, {KVDBRET_OVERFLOW, 0}},   // x 100
        {kvdbMoneyDiv, INT32_MAX, -1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbMoneyDiv, -1, 300, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run<MoneyValue>([&](MoneyValue* o) { return c.op(c.a, c.b, o); }), c.want)
            << c.a << ", " << c.b;
        EXPECT_EQ(c.op(c.a, c.b, nullptr), KVDBRET_NULLARG);
    }
    EXPECT_EQ(kvdbMoneyAbs(INT32_MIN), INT32_MAX);
    EXPECT_EQ(kvdbMoneyAbs(-5), 5);
    EXPECT_EQ(kvdbMoneyCmp(INT32_MIN, INT32_MAX), -1);
    EXPECT_EQ(kvdbMoneyCmp(7, 7), 0);
    EXPECT_EQ(kvdbMoneyCmp(8, 7), 1);
}

TEST(Currency, ConversionsAndTexts)
{
    struct TextCase {
        const char* text;
        Result want;
    };
    const TextCase texts[] = {
        {"1.23456", {0, 12345}}, {"-0.0001", {0, -1}}, {"  7.5", {0, 75000}}, {"abc", {0, 0}},
        {"922337203685477.5807", {0, INT64_MAX}}, {"922337203685477.5808", {KVDBRET_OVERFLOW, 0}},
        {"-922337203685477.5808", {0, INT64_MIN}}, {"-922337203685477.5809", {KVDBRET_OVERFLOW, 0}},
        {"-+.01", {0, -100}},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(run<CurrencyValue>([&](CurrencyValue* o) { return kvdbStringToCurrency(c.text, o); }), c.want)
            << c.text;

    struct StringCase {
        CurrencyValue value;
        const char* text;
    };
    const StringCase strings[] = {{0, "0.0000"}, {5, "0.0005"}, {-123456, "-12.3456"},
                                  {INT64_MIN, "-922337203685477.5808"}, {INT64_MAX, "922337203685477.5807"}};
    for (const StringCase& c : strings) {
        char buffer[32];
        ASSERT_EQ(kvdbCurrencyToString(c.value, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(kvdbCurrencyToString(c.value, buffer, static_cast<int32_t>(std::strlen(c.text))),
                  KVDBRET_SMALLBUF);
    }

    auto toLong = [](CurrencyValue c) { return run<int32_t>([&](int32_t* o) { return kvdbCurrencyToLong(c, o); }); };
    EXPECT_EQ(toLong(-19999), money(0, -1));
    EXPECT_EQ(toLong(21474836479999), money(0, INT32_MAX));
    EXPECT_EQ(toLong(21474836480000).code, KVDBRET_OVERFLOW);
    EXPECT_EQ(toLong(-21474836489999), money(0, INT32_MIN));
    EXPECT_EQ(toLong(-21474836490000).code, KVDBRET_UNDERFLOW);

    auto toBig = [](CurrencyValue c) { return run<int64_t>([&](int64_t* o) { return kvdbCurrencyToBigInt(c, o); }); };
    EXPECT_EQ(toBig(50000000000000000), money(0, 5000000000000));
    EXPECT_EQ(toBig(INT64_MIN), money(0, INT64_MIN / 10000));
    uint64_t u = 0;
    EXPECT_EQ(kvdbCurrencyToUBigInt(-1, &u), KVDBRET_BADARG);
    ASSERT_EQ(kvdbCurrencyToUBigInt(INT64_MAX, &u), 0);
    EXPECT_EQ(u, static_cast<uint64_t>(INT64_MAX / 10000));

    auto fromBig = [](int64_t v) { return run<CurrencyValue>([&](CurrencyValue* o) { return kvdbBigIntToCurrency(v, o); }); };
    EXPECT_EQ(fromBig(922337203685477), money(0, 9223372036854770000));
    EXPECT_EQ(fromBig(922337203685478).code, KVDBRET_OVERFLOW);
    EXPECT_EQ(fromBig(-922337203685477), money(0, -9223372036854770000));
    EXPECT_EQ(fromBig(-922337203685478).code, KVDBRET_UNDERFLOW);
    EXPECT_EQ(fromBig(INT64_MIN).code, KVDBRET_UNDERFLOW);
    auto fromUBig = [](uint64_t v) { return run<CurrencyValue>([&](CurrencyValue* o) { return kvdbUBigIntToCurrency(v, o); }); };
    EXPECT_EQ(fromUBig(922337203685477), money(0, 9223372036854770000));
    EXPECT_EQ(fromUBig(UINT64_MAX).code, KVDBRET_OVERFLOW);
    EXPECT_EQ(run<CurrencyValue>([](CurrencyValue* o) { return kvdbLongToCurrency(INT32_MIN, o); }),
              money(0, static_cast<int64_t>(INT32_MIN) * 10000));

    struct FloatCase {
        double value;
        Result want;
    };
    const FloatCase floats[] = {
        {1.00005, {0, 10001}}, {-0.00005, {0, -1}}, {0.5, {0, 5000}},
        {kNan, {KVDBRET_OVERFLOW, 0}}, {kInf, {KVDBRET_OVERFLOW, 0}}, {-kInf, {KVDBRET_UNDERFLOW, 0}},
        {DBL_MAX, {KVDBRET_OVERFLOW, 0}}, {-DBL_MAX, {KVDBRET_UNDERFLOW, 0}},
        {900000000000000.0, {0, 9000000000000000000}},
        {922337203685478.0, {KVDBRET_OVERFLOW, 0}}, {-922337203685478.0, {KVDBRET_UNDERFLOW, 0}},
    };
    for (const FloatCase& c : floats)
        EXPECT_EQ(run<CurrencyValue>([&](CurrencyValue* o) { return kvdbFloatToCurrency(c.value, o); }), c.want)
            << c.value;
    double d = 0;
    ASSERT_EQ(kvdbCurrencyToFloat(-123456, &d), 0);
    EXPECT_EQ(d, -12.3456);
}

TEST(Currency, ArithmeticRoundingAndRangeCodes)
{
    using Op = int32_t (*)(CurrencyValue, CurrencyValue, CurrencyValue*);
    struct Case {
        Op op;
        CurrencyValue a, b;
        Result want;
    };
    const Case cases[] = {
        {kvdbCurrencyMul, -20000, 30000, {0, -60000}},
        {kvdbCurrencyMul, 12345, 12345, {0, 15239}},  // 1.2345^2 = 1.52399025
        {kvdbCurrencyMul, INT64_MIN, 10000, {0, INT64_MIN}},
        {kvdbCurrencyMul, INT64_MIN, -10000, {KVDBRET_OVERFLOW, 0}},
        {kvdbCurrencyMul, INT64_MAX, -20000, {KVDBRET_UNDERFLOW, 0}},
        {kvdbCurrencyMul, INT64_MAX, INT64_MAX, {KVDBRET_OVERFLOW, 0}},
        {kvdbCurrencyDiv, 10000, 30000, {0, 3333}},
        {kvdbCurrencyDiv, 10000, 0, {KVDBRET_DIVBYZERO, 0}},
        {kvdbCurrencyDiv, INT64_MIN, 10000, {0, INT64_MIN}},
        {kvdbCurrencyDiv, INT64_MIN, -10000, {KVDBRET_OVERFLOW, 0}},
        {kvdbCurrencyDiv, INT64_MAX, 1, {KVDBRET_OVERFLOW, 0}},
        {kvdbCurrencyDiv, INT64_MIN, 1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbCurrencyAdd, INT64_MAX, 1, {KVDBRET_OVERFLOW, 0}},
        {kvdbCurrencyAdd, INT64_MIN, -1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbCurrencySub, INT64_MIN, 1, {KVDBRET_UNDERFLOW, 0}},
        {kvdbCurrencySub, -1, INT64_MIN, {0, INT64_MAX}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run<CurrencyValue>([&](CurrencyValue* o) { return c.op(c.a, c.b, o); }), c.want)
            << c.a << ", " << c.b;
        EXPECT_EQ(c.op(c.a, c.b, nullptr), KVDBRET_NULLARG);
    }
    EXPECT_EQ(kvdbCurrencyAbs(INT64_MIN), INT64_MAX);
    EXPECT_EQ(kvdbCurrencyCmp(INT64_MIN, 0), -1);

    struct RoundCase {
        CurrencyValue value;
        int32_t places;
        Result want;
    };
    const RoundCase rounds[] = {
        {12345, 2, {0, 12300}}, {-12345, 2, {0, -12300}}, {12345, 0, {0, 10000}},
        {12345, 3, {0, 12340}}, {12345, 4, {0, 12345}}, {12345, 99, {0, 12345}},
        {INT64_MIN, 0, {0, INT64_MIN + 5808}}, {1, -1, {KVDBRET_BADPRECISION, 0}},
    };
    for (const RoundCase& r : rounds) {
        CurrencyValue v = r.value;
        const int32_t code = kvdbCurrencyRound(&v, r.places);
        EXPECT_EQ((Result{code, v}), r.want) << r.value << " @" << r.places;
    }
    EXPECT_EQ(kvdbCurrencyRound(nullptr, 1), KVDBRET_NULLARG);
}
