// The rebuild's progress protocol seen by a caller's callback: phase texts
// in order, counting calls per interval with the high word stored first,
// cancel in the data pass and in the key pass, the progress block the run
// allocates and frees (82 when it cannot); and noscanIFIL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maint/rebuild_driver_fixture.h"
#include "platform/seam.h"

namespace rbdrv {
namespace {

struct Seen {
    uint32_t counter;
    uint8_t code;
    std::string text;
    bool block_ok;   // the progress block was there, size 12
};

struct Watch {
    std::vector<Seen> calls;
    uint8_t cancel_on = 0;   // a code whose first call sets the cancel request
    std::string data;        // the data file, read at the first key-pass text
    std::string data_file;
};
Watch* g_watch = nullptr;

void watch(uint32_t counter, uint8_t code, const char* text)
{
    RebuildProgressState* s = kvGetRebuildState();
    g_watch->calls.push_back({counter, code, text != nullptr ? text : "", s != nullptr && s->size == 12});
    if (g_watch->cancel_on == code && s != nullptr) s->stop = 1;
    if (text != nullptr && std::string(text) == "Rebuilding index file." && g_watch->data.empty())
        g_watch->data = slurp(g_watch->data_file);
}

class RebuildProgress : public RebuildDriverTest {
protected:
    void SetUp() override
    {
        RebuildDriverTest::SetUp();
        g_watch = &watch_;
    }
    void TearDown() override
    {
        kvSetRebuildCallback(nullptr, 0);
        g_watch = nullptr;
        RebuildDriverTest::TearDown();
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& c : watch_.calls)
            if (c.code == kRebuildEventPhase) out.push_back(c.text);
        return out;
    }
    size_t count(uint8_t code) const
    {
        size_t n = 0;
        for (const auto& c : watch_.calls) n += c.code == code ? 1 : 0;
        return n;
    }
    Watch watch_;
};

TEST_F(RebuildProgress, TextsInOrderAndCountsPerInterval)
{
    make(20);
    ASSERT_FALSE(HasFatalFailure());
    kvSetRebuildCallback(watch, 5);
    ASSERT_EQ(kvGetRebuildState(), nullptr);
    EXPECT_EQ(rebuild(0), 0);
    EXPECT_EQ(kvGetRebuildState(), nullptr) << "the block this run allocated is freed";
    const std::vector<std::string> t = texts();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "Rebuilding data file...");
    // every index file's pass after the data pass
    const auto data_at = std::find(t.begin(), t.end(), "Rebuilding data file...");
    const auto index_at = std::find(t.begin(), t.end(), "Rebuilding index file.");
    EXPECT_LT(data_at, index_at);
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rebuilding index file."), 2) << "one per index file";
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rebuilding additional index #1."), 1) << "the member";
    // 20 records, every fifth: four record calls; keys of three indexes
    EXPECT_EQ(count(kRebuildEventRecords), 4u);
    EXPECT_GE(count(kRebuildEventKeys), 12u);
    for (const auto& c : watch_.calls) EXPECT_TRUE(c.block_ok) << int(c.code) << " " << c.text;
    for (const auto& c : watch_.calls) {
        if (c.code == kRebuildEventRecords) {
            EXPECT_EQ(c.counter % 5, 0u);
        }
    }
}

TEST_F(RebuildProgress, CancelInTheDataPassAndInTheKeyPass)
{
    for (uint8_t code : {kRebuildEventRecords, kRebuildEventKeys}) {
        SCOPED_TRACE(int(code));
        clear_directory();
        make(10);
        ASSERT_FALSE(HasFatalFailure());
        watch_ = {};
        watch_.cancel_on = code;
        kvSetRebuildCallback(watch, 2);
        EXPECT_EQ(rebuild(0), kRebuildStopped);
        EXPECT_EQ(ifil().tfilno, 0);
        EXPECT_EQ(kvGetRebuildState(), nullptr);
        // a rebuild without the cancel puts the set right
        kvSetRebuildCallback(nullptr, 0);
        EXPECT_EQ(rebuild(0), 0);
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
    }
}

// A progress block the caller put in place serves the run and stays the
// caller's: before every call the driver stores the counter's high word in
// it (the callback spoils the word after each call), and it is not freed.
TEST_F(RebuildProgress, TheCallersBlockServesAndStays)
{
    make(10);
    ASSERT_FALSE(HasFatalFailure());
    RebuildProgressState own{12, 0, 0};
    inst().rebuild_state = &own;
    static int calls = 0, stale = 0;
    calls = stale = 0;
    kvSetRebuildCallback([](uint32_t, uint8_t, const char*) {
        ++calls;
        RebuildProgressState* s = kvGetRebuildState();
        if (s == nullptr || s->count_high != 0) ++stale;
        if (s != nullptr) s->count_high = 0xA5A5A5A5u;
    }, 2);
    EXPECT_EQ(rebuild(0), 0);
    EXPECT_GT(calls, 5);
    EXPECT_EQ(stale, 0) << "the high word is stored before each call";
    EXPECT_EQ(kvGetRebuildState(), &own);
    EXPECT_EQ(own.size, 12u);
    inst().rebuild_state = nullptr;
}

// The progress block of 12 bytes cannot be had: 82, nothing rebuilt.
TEST_F(RebuildProgress, NoProgressBlock)
{
    make(4);
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = slurp(dat());
    kvSetRebuildCallback(watch, 1);
    {
        SeamGuard guard;
        static void* (*zalloc)(size_t, size_t) = nullptr;
        zalloc = plat().base.mem_calloc;
        plat().base.mem_calloc = [](size_t n, size_t size) -> void* {
            return n * size == sizeof(RebuildProgressState) ? nullptr : zalloc(n, size);
        };
        EXPECT_EQ(rebuild(0), 82);
    }
    EXPECT_TRUE(watch_.calls.empty());
    EXPECT_EQ(slurp(dat()), before);
    EXPECT_EQ(ifil().tfilno, 0);
}

// noscanIFIL: the data file is as it was when the key passes begin, and the
// callback hears so with counter 0.
TEST_F(RebuildProgress, NoScanLeavesTheDataFileToTheKeyPasses)
{
    make(8);
    ASSERT_FALSE(HasFatalFailure());
    watch_.data_file = dat();
    const std::string before = slurp(dat());
    kvSetRebuildCallback(watch, 1);
    EXPECT_EQ(rebuild(static_cast<int16_t>(-(0x4000 | 0x100))), 0);
    ASSERT_FALSE(watch_.calls.empty());
    EXPECT_EQ(watch_.calls[0].code, kRebuildEventPhase);
    EXPECT_EQ(watch_.calls[0].text, "Caller requested no scan of data file.");
    EXPECT_EQ(watch_.calls[0].counter, 0u);
    EXPECT_EQ(count(kRebuildEventRecords), 0u);
    EXPECT_EQ(watch_.data, before);
    EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
}

}  // namespace
}  // namespace rbdrv
