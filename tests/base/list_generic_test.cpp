// The generic list against a std::vector model, and its error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/genlist.h"
#include "platform/seam.h"

namespace {

int same_int(const void* key, const void* bytes)
{
    int a, b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, bytes, sizeof b);
    return a == b;
}

std::vector<int> walk(GenericList* list)
{
    std::vector<int> seen;
    void* bytes = nullptr;
    EXPECT_EQ(kvListFirst(list, &bytes), 0);
    while (bytes != nullptr) {
        int v;
        std::memcpy(&v, bytes, sizeof v);
        seen.push_back(v);
        EXPECT_EQ(kvListNext(list, &bytes), 0);
    }
    return seen;
}

void* no_memory(size_t, size_t) { return nullptr; }
void* no_memory1(size_t) { return nullptr; }

} // namespace

TEST(GenericList, WalkRemoveAndAppendAgainstAModel)
{
    GenericList* list = nullptr;
    ASSERT_EQ(kvListCreate(&list), 0);
    std::vector<int> model;
    std::mt19937 rng(1234);
    for (int step = 0; step < 2000; ++step) {
        int op = static_cast<int>(rng() % 3);
        int value = static_cast<int>(rng() % 50);
        if (op < 2) {
            ASSERT_EQ(kvListAppend(list, &value, sizeof value), 0);
            model.push_back(value);
        } else {
            auto it = std::find(model.begin(), model.end(), value);
            int16_t rc = kvListRemove(list, &value, same_int);
            if (it == model.end()) {
                EXPECT_EQ(rc, 101);
            } else {
                EXPECT_EQ(rc, 0);
                model.erase(it);
            }
        }
        ASSERT_EQ(list->count, model.size());
        if (step % 50 == 0) {
            ASSERT_EQ(walk(list), model) << "step " << step;
        }
    }
    EXPECT_EQ(walk(list), model);
    EXPECT_EQ(kvListFree(list), 0);
}

TEST(GenericList, RemovingTheLastNodeThenAppendingKeepsTheEarlierNodes)
{
    GenericList* list = nullptr;
    ASSERT_EQ(kvListCreate(&list), 0);
    for (int v : {1, 2, 3})
        ASSERT_EQ(kvListAppend(list, &v, sizeof v), 0);
    int three = 3;
    ASSERT_EQ(kvListRemove(list, &three, same_int), 0);
    int four = 4;
    ASSERT_EQ(kvListAppend(list, &four, sizeof four), 0);
    EXPECT_EQ(walk(list), (std::vector<int>{1, 2, 4}));

    // Removing the node under the cursor ends the walk.
    void* bytes = nullptr;
    kvListFirst(list, &bytes);
    int one = 1;
    ASSERT_EQ(kvListRemove(list, &one, same_int), 0);
    ASSERT_EQ(kvListNext(list, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    // Remove everything: the list is empty and usable again.
    int two = 2;
    ASSERT_EQ(kvListRemove(list, &two, same_int), 0);
    ASSERT_EQ(kvListRemove(list, &four, same_int), 0);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(walk(list), std::vector<int>{});
    ASSERT_EQ(kvListAppend(list, &two, sizeof two), 0);
    EXPECT_EQ(walk(list), std::vector<int>{2});
    kvListFree(list);
}

TEST(GenericList, CopiesTheBytesAndReportsErrors)
{
    GenericList* list = nullptr;
    ASSERT_EQ(kvListCreate(&list), 0);
    std::string text = "hello";
    ASSERT_EQ(kvListAppend(list, text.data(), 6), 0);
    text[0] = 'J';
    void* bytes = nullptr;
    kvListFirst(list, &bytes);
    EXPECT_STREQ(static_cast<char*>(bytes), "hello");

    EXPECT_EQ(kvListAppend(list, "x", 0), 634);
    EXPECT_EQ(kvListAppend(list, "x", -1), 634);
    EXPECT_EQ(kvListRemove(list, "x", nullptr), 540);
    EXPECT_EQ(kvListRemove(nullptr, "x", same_int), 540);
    EXPECT_EQ(kvListFirst(nullptr, &bytes), 540);
    EXPECT_EQ(kvListNext(nullptr, &bytes), 540);
    EXPECT_EQ(kvListFree(nullptr), 540);
    EXPECT_EQ(kvListCreate(nullptr), 540);
    {
        SeamGuard guard;
        plat().base.mem_alloc = no_memory1;
        plat().base.mem_calloc = no_memory;
        GenericList* other = nullptr;
        EXPECT_EQ(kvListCreate(&other), 82);
        EXPECT_EQ(kvListAppend(list, "y", 2), 82);
    }
    EXPECT_EQ(list->count, 1u);
    kvListFree(list);
}
