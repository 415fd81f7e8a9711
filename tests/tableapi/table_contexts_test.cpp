// The table's pool of engine contexts against a model: a stand-in engine at
// the engine-call seam that knows which contexts are live and fails chosen
// closes (the context then stays live), and a list of the records that hold
// each slot. After every step no live context sits in two slots, none is
// lost, every use count equals its holders and the in-use count follows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/table.h"

namespace {

// The stand-in engine's contexts.
struct FakeContexts {
    static inline std::set<int32_t> live;
    static inline int32_t next = 0;
    static inline bool failOpen = false;
    static inline bool failClose = false;
    static inline int16_t filterAnswer = 0;

    static int32_t open(uint32_t, int16_t, uint16_t)
    {
        if (failOpen)
            return -1;
        live.insert(next);
        return next++;
    }
    static uint16_t close(int16_t id)
    {
        if (live.count(id) == 0)
            return 590;
        if (failClose)
            return 77;
        live.erase(id);
        return 0;
    }
    static uint16_t swap(int16_t id) { return live.count(id) != 0 ? 0 : 590; }
    static int16_t filter(int16_t, const char* text)
    {
        EXPECT_STREQ(text, "");
        return filterAnswer;
    }
    static void install()
    {
        live.clear();
        next = 0;
        failOpen = failClose = false;
        filterAnswer = 0;
        g_kvdbEngineCalls.IsamContextOpen = open;
        g_kvdbEngineCalls.IsamContextClose = close;
        g_kvdbEngineCalls.IsamContextSwitch = swap;
        g_kvdbEngineCalls.SETRECFILTER = filter;
    }
};

class ContextPoolTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        FakeContexts::install();
        table_ = kvdbTableAlloc(handles_.session());
        ASSERT_NE(table_, nullptr);
        table_->isOpen = 1;
        table_->dataFile = 3;
    }
    void TearDown() override
    {
        FakeContexts::failClose = false;
        // no engine file behind the made-up number: the close stops at the
        // contexts
        table_->dataFile = -1;
        kvdbTableFree(table_);
        EXPECT_TRUE(FakeContexts::live.empty()) << "contexts left open by the table's release";
        SessionTest::TearDown();
    }
    kvdbIsamContextPool* pool() const
    {
        return static_cast<kvdbIsamContextPool*>(table_->contextPool);
    }

    HandleBuilder handles_;
    kvdbTable* table_ = nullptr;
};

TEST_F(ContextPoolTest, AFullPoolGrowsByThirtyTwo)
{
    ASSERT_EQ(pool()->capacity, 32);
    for (int32_t i = 0; i < 32; ++i) {
        int32_t slot = -1;
        ASSERT_EQ(kvdbTableContextNew(table_, &slot), 0);
        EXPECT_EQ(slot, i);
    }
    EXPECT_EQ(pool()->inUse, 32);
    int32_t slot = -1;
    ASSERT_EQ(kvdbTableContextUse(table_, &slot), 0);
    EXPECT_EQ(slot, 32);
    EXPECT_EQ(pool()->capacity, 64);
    EXPECT_EQ(pool()->inUse, 33);
    EXPECT_EQ(pool()->current, 32);
    EXPECT_EQ(FakeContexts::live.size(), 33u);
}

TEST_F(ContextPoolTest, ArgumentsAndEngineAnswers)
{
    int32_t slot = -1;
    EXPECT_EQ(kvdbTableContextNew(table_, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbTableContextUse(table_, nullptr), KVDBRET_NULLARG);
    slot = 32;
    EXPECT_EQ(kvdbTableContextUse(table_, &slot), KVDBRET_BADSLOT);
    EXPECT_EQ(kvdbTableContextRelease(table_, 32), KVDBRET_BADSLOT);
    EXPECT_EQ(kvdbTableContextRelease(table_, -1), KVDBRET_BADSLOT);
    EXPECT_EQ(kvdbTableContextAddRef(table_, 40), KVDBRET_BADSLOT);
    EXPECT_EQ(kvdbTableContextNew(nullptr, &slot), KVDBRET_NOTABLE);

    // the filter's "nothing to clear" is no failure; any other closes the
    // context again
    FakeContexts::filterAnswer = 979;
    slot = -1;
    EXPECT_EQ(kvdbTableContextNew(table_, &slot), 0);
    FakeContexts::filterAnswer = 12;
    int32_t other = -1;
    EXPECT_EQ(kvdbTableContextNew(table_, &other), 12);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(FakeContexts::live.size(), 1u);
    FakeContexts::filterAnswer = 0;
    FakeContexts::failOpen = true;
    EXPECT_NE(kvdbTableContextNew(table_, &other), 0);
    EXPECT_EQ(pool()->inUse, 1);

    // without a pool
    FakeContexts::failOpen = false;
    ASSERT_EQ(kvdbTableContextPoolFree(table_), 0);
    EXPECT_EQ(kvdbTableContextNew(table_, &slot), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableContextRelease(table_, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableContextAddRef(table_, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableContextPoolCreate(table_), 0);
    EXPECT_EQ(pool()->capacity, 32);
}

// The faults the pool had: after a failed close the slot kept a live id
// with no use and the next New took it (one context lost, two records on
// one position); after a close of all the next New opened a context and
// then found no slot.
TEST_F(ContextPoolTest, AFailedCloseKeepsItsSlotFromNewRecords)
{
    int32_t first = -1;
    ASSERT_EQ(kvdbTableContextNew(table_, &first), 0);
    FakeContexts::failClose = true;
    EXPECT_EQ(kvdbTableContextRelease(table_, first), 77);
    EXPECT_EQ(pool()->slots[first].id, 0);
    EXPECT_EQ(pool()->inUse, 0);
    FakeContexts::failClose = false;
    int32_t second = -1;
    ASSERT_EQ(kvdbTableContextNew(table_, &second), 0);
    EXPECT_NE(second, first);
    // a later release closes the kept context
    EXPECT_EQ(kvdbTableContextRelease(table_, first), 0);
    EXPECT_EQ(FakeContexts::live.size(), 1u);

    for (int32_t i = 0; i < 31; ++i) {
        int32_t slot = -1;
        ASSERT_EQ(kvdbTableContextNew(table_, &slot), 0);
    }
    ASSERT_EQ(kvdbTableContextCloseAll(table_), 0);
    EXPECT_EQ(FakeContexts::live.size(), 0u);
    int32_t after = -1;
    EXPECT_EQ(kvdbTableContextNew(table_, &after), 0);
    EXPECT_EQ(after, 32);
    EXPECT_EQ(FakeContexts::live.size(), 1u);
}

TEST_F(ContextPoolTest, ModelOverRandomOperations)
{
    const char* env = std::getenv("KV_CONTEXT_POOL_SEEDS");
    const int seeds = env != nullptr ? std::atoi(env) : 6;
    for (int seed = 1; seed <= seeds; ++seed) {
        ASSERT_EQ(kvdbTableContextPoolCreate(table_), 0);
        FakeContexts::live.clear();
        std::mt19937 rng{uint32_t(seed)};
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        std::vector<int32_t> holders;   // the slot each record holds
        std::string log;
        for (int step = 0; step < 400; ++step) {
            FakeContexts::failClose = pick(5) == 0;
            int32_t code = 0;
            std::string what;
            switch (pick(7)) {
            case 0:
            case 1: {
                int32_t slot = -1;
                code = pick(2) == 0 ? kvdbTableContextNew(table_, &slot)
                                    : kvdbTableContextUse(table_, &slot);
                what = "new -> " + std::to_string(slot);
                if (code == 0) {
                    for (int32_t held : holders)
                        ASSERT_NE(held, slot) << log << what;
                    holders.push_back(slot);
                }
                break;
            }
            case 2: {
                int32_t slot = pick(pool()->capacity);
                const bool unused = pool()->slots[slot].uses == 0;
                code = kvdbTableContextUse(table_, &slot);
                what = "use " + std::to_string(slot);
                if (code == 0 && unused)
                    holders.push_back(slot);
                break;
            }
            case 3:
                if (!holders.empty()) {
                    int32_t slot = holders[size_t(pick(int(holders.size())))];
                    code = kvdbTableContextAddRef(table_, slot);
                    holders.push_back(slot);
                    what = "addref " + std::to_string(slot);
                }
                break;
            case 4:
            case 5:
                if (!holders.empty()) {
                    size_t i = size_t(pick(int(holders.size())));
                    code = kvdbTableContextRelease(table_, holders[i]);
                    what = "release " + std::to_string(holders[i]);
                    holders.erase(holders.begin() + long(i));
                    if (code != 0) {
                        ASSERT_EQ(code, 77) << log << what;
                    }
                }
                break;
            default:
                code = kvdbTableContextCloseAll(table_);
                what = "close all";
                break;
            }
            log += what + (FakeContexts::failClose ? " (close fails)" : "") + " = " +
                   std::to_string(code) + "\n";

            std::map<int32_t, int32_t> uses;
            for (int32_t held : holders)
                ++uses[held];
            std::set<int32_t> seen;
            int32_t inUse = 0;
            for (int32_t i = 0; i < pool()->capacity; ++i) {
                const kvdbIsamContextSlot& slot = pool()->slots[i];
                ASSERT_EQ(slot.uses, uses[i]) << log << "slot " << i;
                inUse += slot.uses > 0 ? 1 : 0;
                if (slot.id != -1) {
                    ASSERT_TRUE(FakeContexts::live.count(slot.id)) << log << "slot " << i;
                    ASSERT_TRUE(seen.insert(slot.id).second) << log << "id in two slots";
                }
            }
            ASSERT_EQ(pool()->inUse, inUse) << log;
            ASSERT_EQ(seen.size(), FakeContexts::live.size()) << log << "a context was lost";
        }
        FakeContexts::failClose = false;
        ASSERT_EQ(kvdbTableContextPoolFree(table_), 0);
        ASSERT_TRUE(FakeContexts::live.empty()) << log;
    }
    ASSERT_EQ(kvdbTableContextPoolCreate(table_), 0);
}

} // namespace
