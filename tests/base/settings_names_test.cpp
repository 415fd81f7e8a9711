// Per-file-name settings: every action of kvFileNameSettings over names and
// patterns as one script, read back through the readers; slot reuse and
// growth against a model of the array; a heap that cannot grow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "base/file_settings.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "platform/seam.h"
#include "support/instance_guard.h"

namespace {

class Settings : public ::testing::Test {
protected:
    ScratchInstance scratch_{"kvTEST_SETTINGS"};
    EngineInstanceState& s = scratch_.state();

    void SetUp() override
    {
        s.page_size = 2048;
        s.data_buffer_share = 5;
    }

    int16_t call(const std::string& name, uint32_t* a, uint32_t* b, int32_t type, int32_t action)
    {
        std::string text = name;
        text.resize(std::max<size_t>(text.size(), 300) + 1, '\0');
        const int16_t rc = kvFileNameSettings(text.data(), a, b, nullptr, type, action);
        last_name = text.c_str();
        return rc;
    }

    std::string last_name;
};

// One step of the script: the call, its result, and A and B after it.
struct Step {
    int32_t action;
    const char* name;
    int32_t type;
    uint32_t a, b;          // in
    int16_t rc;
    uint32_t a_out, b_out;  // out (for the finds)
    const char* name_out;   // name written back (enumerate, find by A), or null
};

TEST_F(Settings, EveryActionOverNamesAndPatterns)
{
    const std::string long254(250, 'n');
    const Step steps[] = {
        // adds: plain names, patterns, 64 refuses a pattern but not a plain name
        {1, "data/orders.dat", 12, 1, 7, 0, 1, 7, nullptr},
        {3, "*.dat", 1, 8192, 0, 0, 8192, 0, nullptr},
        {65, "*.idx", 3, 1, 0, 749, 1, 0, nullptr},
        {67, "^x", 3, 1, 0, 749, 1, 0, nullptr},
        {65, "a\x01?b", 3, 1, 0, 749, 1, 0, nullptr},
        {65, "plain.dat", 3, 1, 0, 0, 1, 0, nullptr},
        {1, "^*.tmp", 19, 0, 0, 0, 0, 0, nullptr},
        {1, "host.dat!memb?", 20, 0, 0, 0, 0, 0, nullptr},
        {1, "cut.dat|mirror.dat", 9, 0, 4, 0, 0, 4, nullptr},
        // finds: case-blind, '\' for '/', a mirror part left out
        {4, "DATA\\ORDERS.DAT|m.dat", 12, 0, 0, 0, 1, 7, nullptr},
        {4, "orders.dat", 12, 0, 0, 101, 0, 0, nullptr},
        {4, "data/orders.dat", 13, 0, 0, 101, 0, 0, nullptr},
        {4, "cut.dat", 9, 0, 0, 0, 0, 4, nullptr},
        {4, "mirror.dat", 9, 0, 0, 101, 0, 0, nullptr},
        // stores
        {0x804, "data/orders.dat", 12, 0, 99, 0, 0, 99, nullptr},
        {4, "data/orders.dat", 12, 0, 0, 0, 0, 7, nullptr},
        {0x1004, "data/orders.dat", 12, 99, 9, 0, 99, 9, nullptr},
        {4, "data/orders.dat", 12, 0, 0, 0, 0, 9, nullptr},
        {12, "data/orders.dat", 12, 5, 6, 0, 5, 6, nullptr},
        {4, "data/orders.dat", 12, 0, 0, 0, 5, 6, nullptr},
        {12, "none.idx", 12, 5, 6, 101, 5, 6, nullptr},
        // enumerate type 12 from 0 and on; find a name by its A
        {32, "", 12, 0, 0, 0, 0, 5, "data/orders.dat"},
        {32, "", 12, 1, 0, 101, 1, 0, nullptr},
        {32, "", 1, 0, 0, 0, 1, 8192, "*.dat"},
        {512, "", 1, 8192, 0, 0, 8192, 0, "*.dat"},
        {512, "", 1, 8193, 0, 101, 8193, 0, nullptr},
        // actions that do nothing
        {0, "data/orders.dat", 12, 0, 0, 0, 0, 0, nullptr},
        {2, "data/orders.dat", 12, 0, 0, 0, 0, 0, nullptr},
        // delete (any other action with 0x4), then it is gone
        {0x14, "data/orders.dat", 12, 0, 0, 0, 0, 0, nullptr},
        {4, "data/orders.dat", 12, 0, 0, 101, 0, 0, nullptr},
        {5, "data/orders.dat", 12, 0, 0, 101, 0, 0, nullptr},
        // names that do not fit: 254 characters are kept, 255 refused
        {1, nullptr, 15, 3, 0, 0, 3, 0, nullptr},   // the 254-character name (below)
        {1, "", 15, 3, 0, 749, 3, 0, nullptr},       // 255 characters (below)
        // retype every .dat pattern entry of type 1 to 15
        {1024, "x.dat", 1, 15, 0, 0, 15, 0, nullptr},
        {1024, "x.dat", 1, 15, 0, 101, 15, 0, nullptr},
        {4, "x.dat", 15, 0, 0, 0, 8192, 0, nullptr},
    };
    for (const Step& st : steps) {
        std::string name = st.name != nullptr ? st.name : long254 + ".dat";
        if (st.name != nullptr && st.rc == 749 && name.empty()) name = long254 + "5.dat";
        uint32_t a = st.a, b = st.b;
        const std::string label = "action " + std::to_string(st.action) + " " + name.substr(0, 30);
        ASSERT_EQ(call(name, &a, &b, st.type, st.action), st.rc) << label;
        EXPECT_EQ(a, st.a_out) << label;
        EXPECT_EQ(b, st.b_out) << label;
        if (st.name_out != nullptr) {
            EXPECT_EQ(last_name, st.name_out) << label;
        }
    }
    EXPECT_EQ(s.file_settings_free, 1u);

    // the readers see what is left
    auto index = std::make_unique<FCB>();
    hset16(index.get(), hdroff::kFileType, 1);
    uint32_t out = 77;
    EXPECT_EQ(kvFileSettingPages(nullptr, "any.dat"), 0);      // retyped away
    EXPECT_EQ(kvFileSetting15("deep/dir/any.dat"), 2);
    EXPECT_EQ(kvFileSetting15((long254 + ".dat").c_str()), 2);
    EXPECT_EQ(kvFileSetting3(nullptr, "PLAIN.DAT"), 1);
    EXPECT_EQ(kvFileSetting3(index.get(), "plain.dat"), 0);
    EXPECT_EQ(kvFileSetting3(nullptr, "plain.idx"), 0);
    EXPECT_EQ(kvFileSetting9("cut.dat", &out), 0xFFFFFFFFu);  // A = 0
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(kvFileSetting9("other.dat", &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(kvFileSetting19("a.dat"), 1);                    // not .tmp
    EXPECT_EQ(kvFileSetting19("A.TMP"), 0);
    EXPECT_EQ(kvFileSetting20("HOST.DAT!membX"), 1);           // host case-blind
    EXPECT_EQ(kvFileSetting20("host.dat!MEMBX"), 0);           // member exact
    EXPECT_EQ(kvFileSetting20("host.dat"), 0);
    EXPECT_EQ(kvFileSetting12("data/orders.dat"), 0);
}

TEST_F(Settings, PointerValueAndLockedSettings)
{
    uint32_t a = 3, b = 4;
    ASSERT_EQ(call("p.dat", &a, &b, 7, 1), 0);
    uint64_t cell_value = 0;
    auto* marker = reinterpret_cast<uint32_t*>(&cell_value);
    ASSERT_EQ(call("P.DAT", marker, nullptr, 7, 0x84), 0);   // the pointer itself is kept
    uint64_t cell = 0;
    b = 0;
    ASSERT_EQ(call("p.dat", reinterpret_cast<uint32_t*>(&cell), &b, 7, 0x104), 0);
    EXPECT_EQ(cell, reinterpret_cast<uintptr_t>(marker));
    EXPECT_EQ(b, 3u);

    // with the settings locked every action with 0x4 finds nothing; others work
    s.runflags |= kSettingsLocked;
    a = 0;
    EXPECT_EQ(call("p.dat", &a, &b, 7, 4), 101);
    EXPECT_EQ(call("p.dat", &a, &b, 7, 0x14), 101);
    a = 0;
    EXPECT_EQ(call("", &a, &b, 7, 32), 0);
    EXPECT_EQ(kvFileSetting19("p.dat"), 0);
    s.runflags &= ~kSettingsLocked;
    EXPECT_EQ(call("p.dat", &a, &b, 7, 4), 0);

    // null name, null A and B
    EXPECT_EQ(kvFileNameSettings(nullptr, &a, &b, nullptr, 7, 4), 540);
    char name[] = "q.dat";
    EXPECT_EQ(kvAddFileSetting(name, nullptr, nullptr, 7, 1), 0);
    a = b = 9;
    EXPECT_EQ(call("q.dat", &a, &b, 7, 4), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
}

// The page quota from a type-1 setting: bytes over the page size, nothing
// for an index file, a setting below 1 or without dedicated pages.
TEST_F(Settings, PageQuotaReader)
{
    struct Case {
        const char* pattern;
        int32_t bytes;
        uint32_t share;
        bool index;
        int32_t pages;
    } cases[] = {
        {"*.dat", 8192, 5, false, 4},  {"*.dat", 8191, 5, false, 3}, {"*.dat", 2047, 5, false, 0},
        {"*.dat", 0, 5, false, 0},     {"*.dat", -4096, 5, false, 0}, {"*.dat", 8192, 0, false, 0},
        {"*.dat", 8192, 5, true, 0},   {"*.idx", 8192, 5, false, 0},
    };
    for (const Case& c : cases) {
        kvReleaseInstanceSettings(&s);
        s.data_buffer_share = c.share;
        uint32_t a = static_cast<uint32_t>(c.bytes);
        ASSERT_EQ(call(c.pattern, &a, nullptr, 1, 1), 0);
        auto f = std::make_unique<FCB>();
        hset16(f.get(), hdroff::kFileType, c.index ? 1 : 0);
        EXPECT_EQ(kvFileSettingPages(f.get(), "dir/file.dat"), c.pages) << c.pattern << " " << c.bytes;
    }
}

// Adds and deletes at random against a model: the array grows by 8, a free
// slot is reused only when the array is full and more than a tenth of it
// is free, and every live entry stays findable by its own name.
TEST_F(Settings, SlotReuseAndGrowthFollowAModel)
{
    std::mt19937 rng(105);
    std::map<std::string, uint32_t> live;
    uint32_t capacity = 0, count = 0, free_slots = 0;
    for (int step = 0; step < 600; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            std::string name = "f" + std::to_string(step) + ".dat";
            uint32_t a = static_cast<uint32_t>(step) + 1;
            ASSERT_EQ(call(name, &a, nullptr, 12, 1), 0);
            live[name] = a;
            if (count == capacity && free_slots * 10 > capacity) {
                --free_slots;
            } else {
                if (count == capacity) capacity += kSettingGrowth;
                ++count;
            }
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_EQ(call(it->first, nullptr, nullptr, 12, 0x14), 0);
            live.erase(it);
            ++free_slots;
        }
        ASSERT_EQ(s.file_settings_capacity, capacity) << step;
        ASSERT_EQ(s.file_settings_count, count) << step;
        ASSERT_EQ(s.file_settings_free, free_slots) << step;
    }
    for (const auto& [name, a] : live) {
        uint32_t got = 0;
        ASSERT_EQ(call(name, &got, nullptr, 12, 4), 0) << name;
        EXPECT_EQ(got, a) << name;
    }
}

void* no_calloc(size_t, size_t)
{
    return nullptr;
}

TEST_F(Settings, ArrayThatCannotGrowGives10AndKeepsItsEntries)
{
    for (int i = 0; i < 8; ++i) {
        uint32_t a = static_cast<uint32_t>(i);
        ASSERT_EQ(call("g" + std::to_string(i), &a, nullptr, 12, 1), 0);
    }
    {
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        uint32_t a = 1;
        EXPECT_EQ(call("g8", &a, nullptr, 12, 1), 10);
    }
    EXPECT_EQ(s.file_settings_capacity, 8u);
    EXPECT_EQ(s.file_settings_count, 8u);
    for (int i = 0; i < 8; ++i) {
        uint32_t a = 99;
        ASSERT_EQ(call("g" + std::to_string(i), &a, nullptr, 12, 4), 0);
        EXPECT_EQ(a, static_cast<uint32_t>(i));
    }
}

}  // namespace
