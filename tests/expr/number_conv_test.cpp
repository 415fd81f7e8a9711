#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/number.h"
#include "tableapi/codes.h"
#include "number_support.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(NumberConversions, FromDoubles)
{
    struct Case {
        double value;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {0.1, 0, "0.10000000000000000555111512312578"},     // 32 significant digits
        {1.0 / 3 * 10, 0, "3.333333333333333037273860099958"},  // 31: the first byte holds one digit
        {-2.5, 0, "-2.5"},
        {0.0, 0, "0"},
        {-0.0, 0, "0"},
        {1e126, 0, ""},  // the double lies just below 10^126: x = 63
        {1e127, KVDBRET_OVERFLOW, ""},
        {DBL_MAX, KVDBRET_OVERFLOW, ""},
        {-DBL_MAX, KVDBRET_OVERFLOW, ""},
        {5e-324, KVDBRET_UNDERFLOW, ""},
        {kNan, KVDBRET_OVERFLOW, ""},
        {kInf, KVDBRET_OVERFLOW, ""},
        {-kInf, KVDBRET_OVERFLOW, ""},
    };
    for (const Case& c : cases) {
        NumberValue n{};
        const int32_t code = kvdbFloatToNumber(c.value, &n);
        EXPECT_EQ(code, c.code) << c.value;
        if (code == 0 && c.code == 0 && !c.text.empty()) {
            EXPECT_EQ(textOf(n), c.text) << c.value;
        }
    }
    NumberValue n{};
    ASSERT_EQ(kvdbFloatToNumber(1e125, &n), 0);
    double back = 0;
    ASSERT_EQ(kvdbNumberToFloat(&n, &back), 0) << "x = 63 converts though its text is refused";
    EXPECT_EQ(back, 1e125);
    EXPECT_EQ(kvdbFloatToNumber(1.0, nullptr), KVDBRET_NULLVALUE);
}

TEST(NumberConversions, ExactFromIntegersMoneyAndCurrency)
{
    NumberValue n{};
    ASSERT_EQ(kvdbLongToNumber(INT32_MIN, &n), 0);
    EXPECT_EQ(textOf(n), "-2147483648");
    ASSERT_EQ(kvdbLongToNumber(0, &n), 0);
    EXPECT_TRUE(sameImage(n, numberOf("0")));
    ASSERT_EQ(kvdbBigIntToNumber(INT64_MIN, &n), 0);
    EXPECT_EQ(textOf(n), "-9223372036854775808");
    ASSERT_EQ(kvdbUBigIntToNumber(UINT64_MAX, &n), 0);
    EXPECT_EQ(textOf(n), "18446744073709551615");
    ASSERT_EQ(kvdbMoneyToNumber(INT32_MIN, &n), 0);
    EXPECT_EQ(textOf(n), "-21474836.48");
    ASSERT_EQ(kvdbCurrencyToNumber(INT64_MIN, &n), 0);
    EXPECT_EQ(textOf(n), "-922337203685477.5808");
    ASSERT_EQ(kvdbCurrencyToNumber(50000, &n), 0);
    EXPECT_TRUE(sameImage(n, numberOf("5")));
    EXPECT_EQ(kvdbLongToNumber(1, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbMoneyToNumber(1, nullptr), KVDBRET_NULLARG);
}

TEST(NumberConversions, ToIntegersMoneyCurrencyAndDoubles)
{
    struct Case {
        std::string text;
        int32_t longValue;
        int32_t bigCode;
        int64_t big;
        int32_t ubigCode;
        uint64_t ubig;
        int32_t moneyCode;
        MoneyValue money;
    };
    const Case cases[] = {
        {"-2.999", -2, 0, -2, KVDBRET_BADARG, 0, 0, -299},
        {"12.3456789", 12, 0, 12, 0, 12, 0, 1234},
        {"-0.5", 0, 0, 0, KVDBRET_BADARG, 0, 0, -50},
        {"99999999999", INT32_MAX, 0, 99999999999, 0, 99999999999, KVDBRET_OVERFLOW, 0},
        {"-99999999999", INT32_MIN, 0, -99999999999, KVDBRET_BADARG, 0, KVDBRET_OVERFLOW, 0},
        {"9223372036854775808", INT32_MAX, KVDBRET_OVERFLOW, 0, 0, 9223372036854775808ULL, KVDBRET_OVERFLOW, 0},
        {"-9223372036854775808.9", INT32_MIN, 0, INT64_MIN, KVDBRET_BADARG, 0, KVDBRET_OVERFLOW, 0},
        {"18446744073709551616", INT32_MAX, KVDBRET_OVERFLOW, 0, KVDBRET_OVERFLOW, 0, KVDBRET_OVERFLOW, 0},
        // Far below 1: the whole part is 0, not the first digit of a
        // scientific text.
        {"1.5E-100", 0, 0, 0, 0, 0, 0, 0},
        {"-1E-129", 0, 0, 0, KVDBRET_BADARG, 0, 0, 0},
        {"1E125", INT32_MAX, KVDBRET_OVERFLOW, 0, KVDBRET_OVERFLOW, 0, KVDBRET_OVERFLOW, 0},
    };
    for (const Case& c : cases) {
        const NumberValue n = numberOf(c.text);
        int32_t l = 0;
        ASSERT_EQ(kvdbNumberToLong(&n, &l), 0) << c.text;
        EXPECT_EQ(l, c.longValue) << c.text;
        int64_t big = 0;
        EXPECT_EQ(kvdbNumberToBigInt(&n, &big), c.bigCode) << c.text;
        if (c.bigCode == 0) {
            EXPECT_EQ(big, c.big) << c.text;
        }
        uint64_t ubig = 0;
        EXPECT_EQ(kvdbNumberToUBigInt(&n, &ubig), c.ubigCode) << c.text;
        if (c.ubigCode == 0) {
            EXPECT_EQ(ubig, c.ubig) << c.text;
        }
        MoneyValue m = 0;
        EXPECT_EQ(kvdbNumberToMoney(&n, &m), c.moneyCode) << c.text;
        if (c.moneyCode == 0) {
            EXPECT_EQ(m, c.money) << c.text;
        }
    }
    CurrencyValue cur = 0;
    const NumberValue n = numberOf("-922337203685477.58089");
    ASSERT_EQ(kvdbNumberToCurrency(&n, &cur), 0);
    EXPECT_EQ(cur, INT64_MIN);
    const NumberValue over = numberOf("922337203685477.5808");
    EXPECT_EQ(kvdbNumberToCurrency(&over, &cur), KVDBRET_OVERFLOW);
    double d = 0;
    const NumberValue third = numberOf("0.333333333333333333333333333333");
    ASSERT_EQ(kvdbNumberToFloat(&third, &d), 0);
    EXPECT_EQ(d, 1.0 / 3);
    const NumberValue tiny = numberOf("-1E-129");
    ASSERT_EQ(kvdbNumberToFloat(&tiny, &d), 0);
    EXPECT_EQ(d, -1e-129);
    EXPECT_EQ(kvdbNumberToFloat(nullptr, &d), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbNumberToLong(&n, nullptr), KVDBRET_NULLARG);
}
