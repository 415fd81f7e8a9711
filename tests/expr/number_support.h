// Helpers of the decimal number tests: numbers from texts and back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expr/number.h"

inline NumberValue numberOf(const std::string& text)
{
    NumberValue n{};
    EXPECT_EQ(kvdbStringToNumber(text.c_str(), &n), 0) << text;
    return n;
}

// The full text of a number (its plain form fits 200 bytes).
inline std::string textOf(const NumberValue& n)
{
    char buffer[200];
    if (kvdbNumberToString(&n, buffer, sizeof buffer) != 0)
        return "<refused>";
    return buffer;
}

inline bool sameImage(const NumberValue& a, const NumberValue& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
