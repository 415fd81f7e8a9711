// PtrArray against std::vector and ByteBuffer against an optional byte
// vector, driven by the same seeded random operations, plus the listed
// edge cases. KV_TABLEAPI_SEEDS sets how many seeds run (default 4).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"

namespace {

int seeds()
{
    const char* text = std::getenv("KV_TABLEAPI_SEEDS");
    return text != nullptr ? std::atoi(text) : 4;
}

int32_t expected_capacity(size_t most)
{
    return static_cast<int32_t>((most + 31) / 32 * 32);
}

void check_same(const PtrArray* array, const std::vector<void*>& model, size_t most)
{
    ASSERT_EQ(PtrArrayCount(array), static_cast<int32_t>(model.size()));
    ASSERT_EQ(PtrArrayCapacity(array), expected_capacity(most));
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(PtrArrayGet(array, static_cast<int32_t>(i)), model[i]) << i;
    for (int32_t i = array->count; i < array->capacity; ++i)
        ASSERT_EQ(array->items[i], nullptr) << "slot " << i << " past the count";
}

TEST(PtrArrayModel, RandomOperationsAgainstAVector)
{
    static int pool[16];
    for (int seed = 1; seed <= seeds(); ++seed) {
        std::mt19937 rng(seed);
        PtrArray* array = PtrArrayCreate();
        std::vector<void*> model;
        size_t most = 0;
        for (int step = 0; step < 3000; ++step) {
            int n = static_cast<int>(model.size());
            // positions from -1 to n + 1 reach both edges and beyond
            int32_t i = static_cast<int32_t>(rng() % (n + 3)) - 1;
            int32_t j = static_cast<int32_t>(rng() % (n + 3)) - 1;
            void* item = &pool[rng() % 16];
            bool ini = i >= 0 && i < n, inj = j >= 0 && j < n;
            int32_t code = 0, expected = 0;
            switch (rng() % 10) {
            case 0:
            case 1:
                code = PtrArrayAppend(array, item);
                model.push_back(item);
                break;
            case 2:
                code = PtrArrayInsert(array, i, item);
                expected = (ini || i == n) ? 0 : KVDBRET_BADPOS;
                if (expected == 0)
                    model.insert(model.begin() + i, item);
                break;
            case 3:
                code = PtrArraySet(array, i, item);
                expected = ini ? 0 : KVDBRET_BADPOS;
                if (ini)
                    model[i] = item;
                break;
            case 4:
                code = PtrArrayRemoveAt(array, i);
                expected = ini ? 0 : KVDBRET_BADPOS;
                if (ini)
                    model.erase(model.begin() + i);
                break;
            case 5: {
                code = PtrArrayRemove(array, item);
                auto at = std::find(model.begin(), model.end(), item);
                expected = at != model.end() ? 0 : KVDBRET_NOTINLIST;
                if (at != model.end())
                    model.erase(at);
                break;
            }
            case 6:
                code = PtrArraySwap(array, i, j);
                expected = ini && inj ? 0 : KVDBRET_BADPOS;
                if (expected == 0)
                    std::swap(model[i], model[j]);
                break;
            case 7:
                code = PtrArrayMove(array, i, j);
                expected = ini && (inj || j == n) ? 0 : KVDBRET_BADPOS;
                if (expected == 0) {
                    void* moved = model[i];
                    model.erase(model.begin() + i);
                    model.insert(model.begin() + std::min<size_t>(j, model.size()), moved);
                }
                break;
            case 8: {
                auto at = std::find(model.begin(), model.end(), item);
                int32_t where = at == model.end() ? -1 : static_cast<int32_t>(at - model.begin());
                ASSERT_EQ(PtrArrayIndexOf(array, item), where);
                break;
            }
            default:
                if (rng() % 20 == 0) {
                    code = PtrArrayClear(array);
                    model.clear();
                }
                break;
            }
            ASSERT_EQ(code, expected) << "seed " << seed << " step " << step;
            most = std::max(most, model.size());
            check_same(array, model, most);
        }
        PtrArray* copy = PtrArrayCopy(array);
        check_same(copy, model, most);
        EXPECT_NE(copy->items, array->items);
        PtrArrayFree(copy);
        PtrArrayFree(array);
    }
}

TEST(PtrArrayEdges, GrowthInsertRemoveMoveAndNulls)
{
    static int v[40];
    PtrArray* a = PtrArrayCreate();
    EXPECT_EQ(PtrArrayCapacity(a), 0);
    EXPECT_EQ(a->items, nullptr);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(PtrArrayAppend(a, &v[i]), 0);
    EXPECT_EQ(PtrArrayCapacity(a), 32);
    ASSERT_EQ(PtrArrayAppend(a, &v[32]), 0);
    EXPECT_EQ(PtrArrayCapacity(a), 64);
    for (int i = 0; i <= 32; ++i)
        EXPECT_EQ(PtrArrayGet(a, i), &v[i]);
    EXPECT_EQ(PtrArrayGet(a, -1), nullptr);
    EXPECT_EQ(PtrArrayGet(a, 33), nullptr);

    EXPECT_EQ(PtrArrayInsert(a, 34, &v[33]), KVDBRET_BADPOS);
    EXPECT_EQ(PtrArrayInsert(a, 33, &v[33]), 0);   // at count: appends
    EXPECT_EQ(PtrArrayGet(a, 33), &v[33]);
    EXPECT_EQ(PtrArrayAppend(a, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(PtrArraySet(a, 0, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(PtrArrayIndexOf(a, nullptr), -1);
    EXPECT_EQ(PtrArrayIndexOf(nullptr, &v[0]), -1);

    ASSERT_EQ(PtrArrayClear(a), 0);
    EXPECT_EQ(PtrArrayCapacity(a), 64);   // never shrinks
    for (int i : {0, 1, 2, 1, 3})
        ASSERT_EQ(PtrArrayAppend(a, &v[i]), 0);
    EXPECT_EQ(PtrArrayRemove(a, &v[1]), 0);   // only the first of two
    EXPECT_EQ(PtrArrayIndexOf(a, &v[1]), 2);
    EXPECT_EQ(PtrArrayRemove(a, &v[9]), KVDBRET_NOTINLIST);
    // 0 2 1 3
    EXPECT_EQ(PtrArrayMove(a, 2, 2), 0);
    EXPECT_EQ(PtrArrayGet(a, 2), &v[1]);
    EXPECT_EQ(PtrArrayMove(a, 0, PtrArrayCount(a) - 1), 0);   // 2 1 3 0
    EXPECT_EQ(PtrArrayGet(a, 3), &v[0]);
    EXPECT_EQ(PtrArrayGet(a, 0), &v[2]);
    EXPECT_EQ(PtrArrayMove(a, 1, 4), 0);   // to = count: to the end: 2 3 0 1
    EXPECT_EQ(PtrArrayGet(a, 3), &v[1]);
    EXPECT_EQ(PtrArrayMove(a, 1, 5), KVDBRET_BADPOS);

    PtrArraySort(a, [](const void* x, const void* y) {
        auto px = *static_cast<int* const*>(x), py = *static_cast<int* const*>(y);
        return px < py ? -1 : (px > py ? 1 : 0);
    });
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PtrArrayGet(a, i), &v[i]);
    PtrArraySort(nullptr, nullptr);
    PtrArrayFree(a);

    PtrArray* empty = PtrArrayCreate();
    PtrArray* copy = PtrArrayCopy(empty);
    EXPECT_EQ(copy->items, nullptr);
    PtrArrayFree(copy);
    PtrArrayFree(empty);

    for (int32_t code : {PtrArrayAppend(nullptr, &v[0]), PtrArrayInsert(nullptr, 0, &v[0]),
                         PtrArraySet(nullptr, 0, &v[0]), PtrArrayRemoveAt(nullptr, 0),
                         PtrArrayRemove(nullptr, &v[0]), PtrArrayClear(nullptr),
                         PtrArraySwap(nullptr, 0, 0), PtrArrayMove(nullptr, 0, 0), PtrArrayGrow(nullptr)})
        EXPECT_EQ(code, KVDBRET_NULLARG);
    EXPECT_EQ(PtrArrayCopy(nullptr), nullptr);
    EXPECT_EQ(PtrArrayFree(nullptr), nullptr);
    EXPECT_EQ(PtrArrayCount(nullptr), 0);
}

TEST(PtrArrayEdges, AFailedGrowLeavesTheArrayWhole)
{
    static int v[33];
    PtrArray* a = PtrArrayCreate();
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(PtrArrayAppend(a, &v[i]), 0);
    {
        SeamGuard guard;
        countdown_fault::install_calloc();
        countdown_fault::arm(1);
        EXPECT_EQ(PtrArrayAppend(a, &v[32]), KVDBRET_NOMEMORY);
        EXPECT_EQ(PtrArrayInsert(a, 0, &v[32]), KVDBRET_NOMEMORY);
    }
    EXPECT_EQ(PtrArrayCount(a), 32);
    EXPECT_EQ(PtrArrayCapacity(a), 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(PtrArrayGet(a, i), &v[i]);
    PtrArrayFree(a);
}

TEST(ByteBufferModel, RandomSetsAgainstAnOptionalVector)
{
    for (int seed = 1; seed <= seeds(); ++seed) {
        std::mt19937 rng(seed);
        ByteBuffer* buffer = ByteBufferCreate(static_cast<int32_t>(rng() % 8));
        std::optional<std::vector<uint8_t>> model = std::vector<uint8_t>{};
        int32_t capacity = buffer->capacity;
        for (int step = 0; step < 2000; ++step) {
            int32_t length = static_cast<int32_t>(rng() % 40) - 2;
            std::vector<uint8_t> value(std::max(length, 1));
            for (uint8_t& byte : value)
                byte = static_cast<uint8_t>(rng());
            // a third of the sets take their bytes from the buffer's own block
            bool own = rng() % 3 == 0 && buffer->length > 0;
            const uint8_t* source = value.data();
            if (own) {
                int32_t from = static_cast<int32_t>(rng() % buffer->length);
                length = std::min<int32_t>(length, buffer->length - from) + (rng() % 2 ? 20 : 0);
                length = std::max<int32_t>(length, 1);
                // the model reads the same bytes (zero past the used part)
                value.assign(length, 0);
                for (int32_t k = 0; k < length && from + k < buffer->capacity; ++k)
                    value[k] = buffer->data[from + k];
                source = buffer->data + from;
                if (from + length > buffer->capacity)
                    length = buffer->capacity - from;   // never read past the block
                value.resize(length);
            }
            if (rng() % 15 == 0) {
                ASSERT_EQ(ByteBufferClear(buffer), 0);
                model = std::vector<uint8_t>{};
                capacity = 0;
                continue;
            }
            int32_t code = ByteBufferSet(buffer, source, length);
            if (length < 1) {
                ASSERT_EQ(code, KVDBRET_SMALLBUF);
            } else {
                ASSERT_EQ(code, 0);
                model = value;
                if (capacity < length)
                    capacity = length;   // replaced by a block of exactly the length
            }
            ASSERT_EQ(ByteBufferLength(buffer), static_cast<int32_t>(model->size()));
            ASSERT_EQ(buffer->capacity, capacity);
            ASSERT_TRUE(std::equal(model->begin(), model->end(), buffer->data)) << "seed " << seed;
        }
        ByteBufferFree(buffer);
    }
}

TEST(ByteBufferEdges, SetsClearsAndOrder)
{
    ByteBuffer* b = ByteBufferCreate(0);
    EXPECT_EQ(b->data, nullptr);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ByteBufferSet(b, five, 0), KVDBRET_SMALLBUF);
    EXPECT_EQ(ByteBufferSet(b, nullptr, 3), KVDBRET_NULLARG);
    EXPECT_EQ(ByteBufferSet(nullptr, five, 3), KVDBRET_NULLARG);
    ASSERT_EQ(ByteBufferSet(b, five, 5), 0);
    uint8_t* block = b->data;
    ASSERT_EQ(ByteBufferSet(b, five + 3, 2), 0);   // shorter: same block
    EXPECT_EQ(b->data, block);
    EXPECT_EQ(b->capacity, 5);
    EXPECT_EQ(b->length, 2);
    EXPECT_EQ(b->data[0], 4);

    // a set from its own bytes that needs a larger block (ASan: no read
    // from the freed block)
    ASSERT_EQ(ByteBufferSet(b, five, 5), 0);
    ByteBuffer* big = ByteBufferCreate(0);
    ASSERT_EQ(ByteBufferSet(big, b->data, 5), 0);
    ASSERT_EQ(ByteBufferSet(big, big->data + 1, 4), 0);
    EXPECT_EQ(big->data[0], 2);
    EXPECT_EQ(big->data[3], 5);

    {
        SeamGuard guard;
        countdown_fault::install_calloc();
        countdown_fault::arm(1);
        uint8_t longer[9] = {};
        EXPECT_EQ(ByteBufferSet(b, longer, 9), KVDBRET_NOMEMORY);
    }
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(b->capacity, 0);

    ByteBuffer* two = ByteBufferCreate(0);
    ByteBuffer* three = ByteBufferCreate(0);
    const uint8_t high[] = {0xFF, 0xFF}, low[] = {0, 0, 0};
    ByteBufferSet(two, high, 2);
    ByteBufferSet(three, low, 3);
    EXPECT_EQ(ByteBufferCompare(two, three), -1);
    EXPECT_EQ(ByteBufferCompare(three, two), 1);
    EXPECT_EQ(ByteBufferCompare(nullptr, two), -1);
    EXPECT_EQ(ByteBufferCompare(two, nullptr), 1);
    EXPECT_EQ(ByteBufferCompare(nullptr, nullptr), 0);
    ByteBufferSet(three, high, 2);
    EXPECT_EQ(ByteBufferCompare(two, three), 0);
    const uint8_t hi0[] = {0xFF, 0x80};
    ByteBufferSet(three, hi0, 2);
    EXPECT_EQ(ByteBufferCompare(three, two), -1);   // bytes compare unsigned
    EXPECT_EQ(ByteBufferCompare(b, two), -1);        // empty before any bytes
    EXPECT_EQ(ByteBufferClear(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(ByteBufferData(nullptr), nullptr);
    EXPECT_EQ(ByteBufferLength(nullptr), 0);
    for (ByteBuffer* x : {b, big, two, three})
        ByteBufferFree(x);
    ByteBufferFree(nullptr);
}

} // namespace
