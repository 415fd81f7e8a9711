// The layer's allocation helpers, and a failure sweep over the calls that
// allocate (every k-th heap allocation refused): each failure is reported,
// nothing is half-made, and nothing leaks (LSan in the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/support.h"

namespace {

TEST(Alloc, BoundsOfTheZeroingAllocator)
{
    struct Row {
        int32_t count;
        int32_t size;
        bool made;
    };
    const Row rows[] = {{0, 8, false},      {8, 0, false},          {-1, 8, false},
                        {65536, 65536, false}, {65536, 32767, true}, {1, 1, true},
                        {2, INT32_MAX / 2, true}};
    for (const Row& row : rows) {
        void* block = kvdbAllocZero(row.count, row.size);
        EXPECT_EQ(block != nullptr, row.made) << row.count << " x " << row.size;
        if (block != nullptr && row.count * int64_t(row.size) < 4096) {
            auto* bytes = static_cast<uint8_t*>(block);
            for (int64_t i = 0; i < row.count * int64_t(row.size); ++i)
                ASSERT_EQ(bytes[i], 0);
        }
        EXPECT_EQ(kvdbFree(block), nullptr);
    }
    void* tagged = kvdbAllocZeroEx(3, 4, 77);
    ASSERT_NE(tagged, nullptr);
    kvdbFree(tagged);
}

TEST(Alloc, StringsAndMarkers)
{
    EXPECT_EQ(kvdbAllocString(-1), nullptr);
    char* empty = kvdbAllocString(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    kvdbFree(empty);
    uint16_t* wide = kvdbAllocWideString(3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[3], 0);
    kvdbFree(wide);
    EXPECT_EQ(kvdbAllocWideString(-1), nullptr);

    // the marker 1 is never freed with mode 2 (freeing it would crash)
    EXPECT_EQ(kvdbFreeOrMarker(reinterpret_cast<void*>(1), 2), 0);
    EXPECT_EQ(kvdbFreeOrMarker(nullptr, 0), 0);
    EXPECT_EQ(kvdbFreeOrMarker(kvdbAllocZero(1, 4), 2), 0);   // a real block is freed (LSan)

    char* copy = kvdbStrDup("orders");
    EXPECT_STREQ(copy, "orders");
    kvdbFree(copy);
    EXPECT_EQ(kvdbStrDup(nullptr), nullptr);

    const char* text = "ab c \t\r\n";
    EXPECT_EQ(kvdbLastNonSpace(text), text + 3);
    EXPECT_EQ(kvdbLastNonSpace(" \t "), nullptr);
    EXPECT_EQ(kvdbLastNonSpace(""), nullptr);
    EXPECT_EQ(kvdbLastNonSpace(nullptr), nullptr);
}

TEST(Alloc, ReallocKeepsShrinksAndGrows)
{
    EXPECT_EQ(kvdbRealloc(nullptr, 0, 0, 4), nullptr);
    EXPECT_EQ(kvdbRealloc(nullptr, 4, 0, 0), nullptr);
    auto* block = static_cast<int32_t*>(kvdbRealloc(nullptr, 4, 0, 2));
    ASSERT_NE(block, nullptr);
    block[0] = 7;
    block[1] = 8;
    EXPECT_EQ(kvdbRealloc(block, 4, 2, 1), block);
    auto* grown = static_cast<int32_t*>(kvdbRealloc(block, 4, 2, 5));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 7);
    EXPECT_EQ(grown[1], 8);
    EXPECT_EQ(grown[4], 0);
    EXPECT_EQ(kvdbRealloc(grown, 4, 0, 9), nullptr);   // from a count of 0: refused, block kept
    kvdbFree(grown);
}

// The allocating calls of the lists and texts with the k-th heap allocation
// refused: a refusal gives its code and leaves what was there whole.
int run_allocating_calls()
{
    int failures = 0;
    PtrArray* array = PtrArrayCreate();
    if (array == nullptr)
        return 1;
    static int items[70];
    for (int& item : items) {
        if (PtrArrayAppend(array, &item) != KVDBRET_OK)
            ++failures;
    }
    for (int32_t i = 0; i < array->count; ++i)
        EXPECT_NE(array->items[i], nullptr);
    PtrArray* copy = PtrArrayCopy(array);
    failures += copy == nullptr;
    PtrArrayFree(copy);
    PtrArrayFree(array);

    ByteBuffer* buffer = ByteBufferCreate(4);
    if (buffer == nullptr)
        return failures + 1;
    uint8_t bytes[100] = {1, 2, 3};
    if (ByteBufferSet(buffer, bytes, 100) != KVDBRET_OK) {
        ++failures;
        EXPECT_EQ(buffer->data, nullptr);
        EXPECT_EQ(buffer->length, 0);
    }
    ByteBufferFree(buffer);

    kvdbSessionAux aux{};
    aux.kind = 3516;
    char* text = nullptr;
    if (kvdbSessionAuxText(&aux, &text) != KVDBRET_OK)
        ++failures;
    kvdbFree(text);
    return failures;
}

TEST(Alloc, FailureSweepOverTheAllocatingCalls)
{
    for (int k = 1;; ++k) {
        SeamGuard guard;
        countdown_fault::install_calloc();
        countdown_fault::arm(k, false);
        int failures = run_allocating_calls();
        if (!countdown_fault::fired) {
            EXPECT_EQ(failures, 0);
            break;
        }
        EXPECT_GE(failures, 1) << "allocation " << k;
        ASSERT_LT(k, 100);
    }
}

} // namespace
