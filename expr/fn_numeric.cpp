// The rules of the numeric functions. Doubles are computed with the C
// library's mathematical functions and pushed as decimal numbers (a value
// that is not finite becomes the number 0). No rule overflows: LABS and ABS
// of -2147483648 and MOD by -1 are settled before any negation or division.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "expr/number.h"
#include "expr/rules.h"
#include "expr/rule_result.h"
#include "expr/value_stack.h"

namespace {

using exprrule::arg;
using exprrule::fail;
using exprrule::push_int;

constexpr uint16_t kOutOfRange = 4038;


uint16_t push_double(int32_t n, double v)
{
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushDouble(v));
}


// Argument i of n (0 the first), where it lies on the stack.

template <double (*F)(double)>
uint16_t unary(int32_t n)
{
    double x = 0;
    if (int32_t rc = ExprValueToDouble(arg(n, 0), &x)) return fail(n, rc);
    return push_double(n, F(x));
}

// The absolute value of the low 32 bits as a signed number; -2147483648
// has none and stays as it is.
int64_t abs_low32(int64_t v)
{
    auto x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    if (x == INT32_MIN) return x;
    return x < 0 ? -x : x;
}

// The text of ATOF, ATOI and ATOL: the argument's text form, at most 255
// bytes, NUL-terminated.
int32_t text_of(int32_t n, char (&buffer)[256])
{
    int32_t length = static_cast<int32_t>(sizeof buffer);
    return ExprValueToText(arg(n, 0), buffer, &length);
}

uint16_t whole_number(int32_t n)
{
    char text[256];
    if (int32_t rc = text_of(n, text)) return fail(n, rc);
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return fail(n, kOutOfRange);
    return push_int(n, v);
}

// The C library's generator sequence, in a state of its own per thread.
thread_local uint32_t t_rand_state = 1;

}  // namespace

uint16_t ExprFn_ACOS(ExprRecordInfo*, int32_t n) { return unary<std::acos>(n); }
uint16_t ExprFn_ASIN(ExprRecordInfo*, int32_t n) { return unary<std::asin>(n); }
uint16_t ExprFn_ATAN(ExprRecordInfo*, int32_t n) { return unary<std::atan>(n); }
uint16_t ExprFn_COS(ExprRecordInfo*, int32_t n) { return unary<std::cos>(n); }
uint16_t ExprFn_SIN(ExprRecordInfo*, int32_t n) { return unary<std::sin>(n); }
uint16_t ExprFn_TAN(ExprRecordInfo*, int32_t n) { return unary<std::tan>(n); }
uint16_t ExprFn_EXP(ExprRecordInfo*, int32_t n) { return unary<std::exp>(n); }
uint16_t ExprFn_LOG10(ExprRecordInfo*, int32_t n) { return unary<std::log10>(n); }
uint16_t ExprFn_SQRT(ExprRecordInfo*, int32_t n) { return unary<std::sqrt>(n); }
uint16_t ExprFn_CEIL(ExprRecordInfo*, int32_t n) { return unary<std::ceil>(n); }
uint16_t ExprFn_CEILING(ExprRecordInfo*, int32_t n) { return unary<std::ceil>(n); }
uint16_t ExprFn_FLOOR(ExprRecordInfo*, int32_t n) { return unary<std::floor>(n); }
uint16_t ExprFn_FABS(ExprRecordInfo*, int32_t n) { return unary<std::fabs>(n); }

uint16_t ExprFn_ABS(ExprRecordInfo*, int32_t n)
{
    if (ExprUnaryType() == PT_INTEGER) {
        int64_t v = 0;
        if (int32_t rc = ExprValueToInteger(arg(n, 0), &v)) return fail(n, rc);
        return push_int(n, abs_low32(v));
    }
    NumberValue x{};
    NumberValue result{};
    if (int32_t rc = ExprValueToNumber(arg(n, 0), &x)) return fail(n, rc);
    if (kvdbNumberAbs(&x, &result) != 0) kvdbNumberZero(&result);
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushNumber(&result));
}

uint16_t ExprFn_LABS(ExprRecordInfo*, int32_t n)
{
    int64_t v = 0;
    if (int32_t rc = ExprValueToInteger(arg(n, 0), &v)) return fail(n, rc);
    return push_int(n, abs_low32(v));
}

uint16_t ExprFn_POWER(ExprRecordInfo*, int32_t n)
{
    double x = 0, y = 0;
    int32_t rc = ExprValueToDouble(arg(n, 0), &x);
    if (rc == 0) rc = ExprValueToDouble(arg(n, 1), &y);
    if (rc != 0) return fail(n, rc);
    return push_double(n, std::pow(x, y));
}

uint16_t ExprFn_FMOD(ExprRecordInfo*, int32_t n)
{
    double a = 0, b = 0;
    int32_t rc = ExprValueToDouble(arg(n, 0), &a);
    if (rc == 0) rc = ExprValueToDouble(arg(n, 1), &b);
    if (rc != 0) return fail(n, rc);
    if (b == 0.0) return fail(n, 9);
    return push_double(n, std::fmod(a, b));
}

uint16_t ExprFn_MOD(ExprRecordInfo*, int32_t n)
{
    int64_t a = 0, b = 0;
    int32_t rc = ExprValueToInteger(arg(n, 0), &a);
    if (rc == 0) rc = ExprValueToInteger(arg(n, 1), &b);
    if (rc != 0) return fail(n, rc);
    if (b == 0) return fail(n, 9);
    return push_int(n, b == -1 ? 0 : a % b);  // INT64_MIN % -1 would trap
}

uint16_t ExprFn_PI(ExprRecordInfo*, int32_t n)
{
    return push_double(n, 3.141592653589793);
}

uint16_t ExprFn_RAND(ExprRecordInfo*, int32_t n)
{
    if (n >= 1) {
        int64_t seed = 0;
        if (int32_t rc = ExprValueToInteger(arg(n, 0), &seed)) return fail(n, rc);
        t_rand_state = static_cast<uint32_t>(static_cast<uint64_t>(seed));
    }
    t_rand_state = t_rand_state * 214013u + 2531011u;
    return push_int(n, (t_rand_state >> 16) & 32767);
}

uint16_t ExprFn_SIGN(ExprRecordInfo*, int32_t n)
{
    const ExprValue* x = arg(n, 0);
    switch (x->valueType) {
    case PT_INTEGER: case PT_DATE: case PT_TIME: case PT_TIMEMS: {
        int64_t v = 0;
        ExprValueToInteger(x, &v);
        return push_int(n, v < 0 ? -1 : v > 0 ? 1 : 0);
    }
    case PT_STAMP:
        return push_int(n, x->value.stamp > 0.0 ? 1 : x->value.stamp == 0.0 ? 0 : -1);
    case PT_NUMBER: {
        NumberValue zero{};
        kvdbNumberZero(&zero);
        int c = kvdbNumberCompare(&x->value.number, &zero);
        return push_int(n, c < 0 ? -1 : c > 0 ? 1 : 0);
    }
    case PT_TEXT:
        return push_int(n, x->textLength > 0 ? 1 : 0);
    default:
        return fail(n, 4);
    }
}

uint16_t ExprFn_ATOF(ExprRecordInfo*, int32_t n)
{
    char text[256];
    if (int32_t rc = text_of(n, text)) return fail(n, rc);
    if (text[0] == 0) return push_double(n, 0.0);
    errno = 0;
    double v = std::strtod(text, nullptr);
    // Beyond the range of a double; a value too small to hold is 0.
    if (errno == ERANGE && std::isinf(v)) return fail(n, kOutOfRange);
    return push_double(n, v);
}

uint16_t ExprFn_ATOI(ExprRecordInfo*, int32_t n)
{
    return whole_number(n);
}

uint16_t ExprFn_ATOL(ExprRecordInfo*, int32_t n)
{
    return whole_number(n);
}
