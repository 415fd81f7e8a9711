// Decimal products against exact integer arithmetic: a = A / 10^ea and
// b = B / 10^eb with A, B below 10^15 multiply to A * B / 10^(ea + eb),
// which 128-bit integers hold exactly and the product's 32 digits hold
// without a cut. Small and large digit counts take different roads in the
// multiplication; both must give the exact product.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "expr/number.h"

namespace {

// The plain text of v / 10^scale: "-0.05", "100", "2.25".
std::string plain(__int128 v, int scale)
{
    const bool negative = v < 0;
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    if (int(digits.size()) <= scale) digits.insert(0, size_t(scale + 1 - int(digits.size())), '0');
    std::string whole = digits.substr(0, digits.size() - size_t(scale));
    std::string fraction = digits.substr(digits.size() - size_t(scale));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string out = whole + (fraction.empty() ? "" : "." + fraction);
    if (out == "0") return out;
    return negative ? "-" + out : out;
}

TEST(NumberProductModel, ProductsAreExact)
{
    std::mt19937_64 rng(1216);
    for (int round = 0; round < 20000; ++round) {
        // digit counts from 1 to 15, so that both roads are taken
        auto operand = [&](int* scale) {
            int64_t limit = 1;
            for (int d = 1 + int(rng() % 15); d > 0; --d) limit *= 10;
            int64_t v = int64_t(rng() % uint64_t(limit));
            if (rng() % 2 != 0) v = -v;
            *scale = int(rng() % 7);
            return v;
        };
        int sa = 0, sb = 0;
        const int64_t a = operand(&sa), b = operand(&sb);
        const std::string ta = plain(a, sa), tb = plain(b, sb);
        NumberValue na, nb, product;
        ASSERT_EQ(kvdbStringToNumber(ta.c_str(), &na), 0) << ta;
        ASSERT_EQ(kvdbStringToNumber(tb.c_str(), &nb), 0) << tb;
        ASSERT_EQ(kvdbNumberMul(&na, &nb, &product), 0) << ta << " * " << tb;
        char text[200];
        ASSERT_EQ(kvdbNumberToString(&product, text, sizeof text), 0);
        EXPECT_EQ(text, plain(__int128(a) * b, sa + sb)) << ta << " * " << tb;
    }
}

}  // namespace
