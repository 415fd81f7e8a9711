// Heap blocks taken from the platform seam's allocator while a watch stands
// and not yet given back, with an optional failure of one allocation: each
// allocation counts in calls; countdown k fails the allocation k calls
// from now (0: the next one), -1 never. Allocations go on to whatever the
// seam held when the watch began (another fault hook stays in place);
// frees go to the platform's own.
#pragma once

#include <cstddef>
#include <set>

#include "platform/seam.h"

struct HeapWatch {
    static inline std::set<void*> live;
    static inline long countdown = -1;
    static inline long calls = 0;
    static inline void* (*next)(size_t, size_t) = nullptr;
    static void* calloc_hook(size_t n, size_t size)
    {
        ++calls;
        if (countdown == 0) {
            countdown = -1;
            return nullptr;
        }
        if (countdown > 0)
            --countdown;
        void* p = next(n, size);
        if (p != nullptr)
            live.insert(p);
        return p;
    }
    static void free_hook(void* p)
    {
        live.erase(p);
        plat_defaults().base.mem_free(p);
    }
    SeamGuard guard;
    HeapWatch()
    {
        live.clear();
        countdown = -1;
        calls = 0;
        next = plat().base.mem_calloc;
        plat().base.mem_calloc = calloc_hook;
        plat().base.mem_free = free_hook;
    }
    ~HeapWatch() { live.clear(); }
};
