#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "expr/host.h"
#include "platform/seam.h"
#include "tableapi/codes.h"
#include "support/scoped_zone.h"

TEST(HostSupport, AllocZeroRefusesBadSizesAndZeroFills)
{
    struct Case {
        int32_t count, size;
        bool ok;
    } cases[] = {{0, 8, false},      {8, 0, false},         {-1, 4, false},
                 {4, -1, false},     {65536, 65536, false}, {1, INT32_MAX, true},
                 {3, 5, true}};
    SeamGuard guard;
    size_t asked = 0;
    static size_t* asked_p;
    asked_p = &asked;
    plat().base.mem_calloc = [](size_t count, size_t size) -> void* {
        *asked_p = count * size;
        return count * size > 1024 ? nullptr : std::calloc(count, size);   // no 2 GB blocks here
    };
    for (const Case& c : cases) {
        asked = 0;
        void* block = kvdbAllocZero(c.count, c.size);
        if (!c.ok) {
            EXPECT_EQ(block, nullptr) << c.count << " x " << c.size;
            EXPECT_EQ(asked, 0u) << "refused before asking the heap";
            continue;
        }
        EXPECT_EQ(asked, static_cast<size_t>(c.count) * static_cast<size_t>(c.size));
        if (block != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            for (size_t i = 0; i < asked; ++i)
                ASSERT_EQ(bytes[i], 0);
        }
        EXPECT_EQ(kvdbFree(block), nullptr);
    }
    EXPECT_EQ(kvdbFree(nullptr), nullptr);
}

TEST(HostSupport, StrDupAndStrReverse)
{
    EXPECT_EQ(kvdbStrDup(nullptr), nullptr);
    const char* text = "12/31/2020";
    char* copy = kvdbStrDup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    kvdbFree(copy);

    EXPECT_EQ(kvdbStrReverse(nullptr), nullptr);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
    for (const Case& c : cases) {
        char buffer[8];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(kvdbStrReverse(buffer), buffer);
        EXPECT_STREQ(buffer, c.out);
    }

    SeamGuard guard;
    plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
    EXPECT_EQ(kvdbStrDup("x"), nullptr);
}

TEST(HostSupport, CurrentTimeSplitsTheFileTime)
{
    SeamGuard guard;
    static uint64_t units;
    plat().base.precise_time = [](uint64_t* out) {
        *out = units;
        return true;
    };
    struct Case {
        uint64_t units;
        int64_t seconds;
        int32_t nanoseconds;
    } cases[] = {
        {116444736000000000ULL, 0, 0},
        {116444736000000000ULL + 12345678901ULL, 1234, 567890100},
        {116444736000000000ULL - 1ULL, -1, 999999900},
        {0, -11644473600LL, 0},
    };
    for (const Case& c : cases) {
        units = c.units;
        kvdbTimeValue tv{-7, -7};
        EXPECT_EQ(kvdbCurrentTime(&tv), 0);
        EXPECT_EQ(tv.seconds, c.seconds) << c.units;
        EXPECT_EQ(tv.nanoseconds, c.nanoseconds) << c.units;
    }
}

TEST(HostSupport, TimePartsInALocalZone)
{
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // 2026-03-29 01:59:59 UTC is 03:59:59 summer time.
    EXPECT_EQ(kvdbTimeParts(1774749599, &y, &mo, &d, &h, &mi, &s), 0);
    EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, s}),
              std::vector<int32_t>({2026, 3, 29, 3, 59, 59}));
    EXPECT_EQ(kvdbTimeParts(0, nullptr, nullptr, &d, nullptr, nullptr, &h), 0);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 0);   // the seconds of 1970-01-01 01:00:00

    SeamGuard guard;
    plat().base.now = []() -> time_t { return 1798758000; };   // 2027-01-01 00:00 local
    EXPECT_EQ(kvdbLocalTimeParts(&y, &mo, &d, &h, &mi, &s), 0);
    EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, s}),
              std::vector<int32_t>({2027, 1, 1, 0, 0, 0}));
    EXPECT_EQ(kvdbLocalTimeParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    plat().base.local_time = [](time_t, struct tm*) { return false; };
    y = -5;
    EXPECT_EQ(kvdbLocalTimeParts(&y, &mo, &d, &h, &mi, &s), KVDBRET_BADTIME);
    EXPECT_EQ(kvdbTimeParts(0, &y, &mo, &d, &h, &mi, &s), KVDBRET_BADTIME);
    EXPECT_EQ(y, -5) << "nothing written on failure";
}

TEST(HostSeam, BoundByNameAndRestoredByTheGuard)
{
    EXPECT_EQ(exprHost().alloc_zero, &kvdbAllocZero);
    EXPECT_EQ(exprHost().free_block, &kvdbFree);
    EXPECT_EQ(exprHost().str_dup, &kvdbStrDup);
    EXPECT_EQ(exprHost().str_reverse, &kvdbStrReverse);
    EXPECT_EQ(exprHost().local_time_parts, &kvdbLocalTimeParts);
    EXPECT_EQ(exprHost().time_parts, &kvdbTimeParts);
    EXPECT_EQ(exprHost().current_time, &kvdbCurrentTime);
    EXPECT_EQ(exprHost().get_session, &kvdbGetSession);

    int handle = 0;
    EXPECT_EQ(exprHost().get_session(&handle), nullptr) << "no interface objects exist yet";
    {
        ExprHostGuard guard;
        static kvdbSession session{KVDB_KIND_SESSION, kvdbDefaultDateFormat,
                                   kvdbDefaultTimeFormat};
        exprHost().get_session = [](void*) { return &session; };
        exprHost().alloc_zero = [](int32_t, int32_t) -> void* { return nullptr; };
        EXPECT_EQ(exprHost().get_session(&handle)->defaultTimeFormat, 2);
        EXPECT_EQ(exprHost().alloc_zero(1, 1), nullptr);
    }
    EXPECT_EQ(exprHost().get_session, &kvdbGetSession);
    EXPECT_EQ(exprHost().alloc_zero, &kvdbAllocZero);
}
