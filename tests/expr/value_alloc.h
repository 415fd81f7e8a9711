// A host allocator that fails from a chosen call on, for the readers'
// no-memory paths.
#pragma once

#include "expr/host.h"

namespace value_alloc {

inline int g_calls_left = 0;

inline void* failing_alloc(int32_t count, int32_t size)
{
    if (g_calls_left <= 0)
        return nullptr;
    --g_calls_left;
    return exprHostDefaults().alloc_zero(count, size);
}

// Lets `calls` allocations succeed, then fails every one.
inline void fail_after(int calls)
{
    g_calls_left = calls;
    exprHost().alloc_zero = failing_alloc;
}

} // namespace value_alloc
