// The stack discipline every built-in function rule keeps: a call of n
// arguments leaves exactly one result in their place, also on failure.
#pragma once

#include <cstdint>

#include "expr/value_stack.h"

namespace exprrule {

// Argument i of a call of n arguments (0 the first).
inline const ExprValue* arg(int32_t n, int32_t i)
{
    return ExprStackTop(n - 1 - i);
}

// A failed rule: the arguments go, the integer 0 stands in, the status is
// returned.
inline uint16_t fail(int32_t n, int32_t rc)
{
    ExprStackPop(n);
    ExprStackPushInteger(0);
    return static_cast<uint16_t>(rc);
}

// The arguments replaced by an integer result.
inline uint16_t push_int(int32_t n, int64_t v)
{
    ExprStackPop(n);
    return static_cast<uint16_t>(ExprStackPushInteger(v));
}

}  // namespace exprrule
