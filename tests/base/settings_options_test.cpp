// Run-time settings: the operation-flag word, YES/NO switches, the keyword
// option and leaf percentage, the temporary directory, the format word,
// the counters and the hexadecimal text.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "base/instance.h"
#include "base/file_settings.h"
#include "base/registry.h"
#include "base/settings.h"
#include "base/startup.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "support/instance_guard.h"

namespace {

class Options : public ::testing::Test {
protected:
    ScratchInstance scratch_{"kvTEST_OPTIONS"};
    EngineInstanceState& s = scratch_.state();
};

TEST_F(Options, OperationFlagsTable)
{
    struct Case {
        uint32_t word_before;
        uint32_t bits;
        int32_t action;
        uint32_t result;
        uint32_t word_after;
        uint16_t uerr;
        uint32_t second_after;
    } cases[] = {
        {0x0001, 0x0002, 2, 0x0003, 0x0003, 0, 0},            // set
        {0x0003, 0x0002, 0, 0x0001, 0x0001, 0, 0},            // clear
        {0x106013, 0x0100, 1, 0x106110, 0x106110, 0, 0},      // replace, keeping 0x106010
        {0x0101, 0x0000, 3, 0x0101, 0x0101, 0, 0},            // read
        {0x0101, 0x0020, 1, 0x0121, 0x0121, 0, 0},            // a group bit: 1 acts as 2
        {0x0101, 0x0080, 0, 0x0101, 0x0101, 0, 0},            // group bit cleared (was clear)
        {0x0181, 0x0080, 0, 0x0101, 0x0101, 0, 0},
        {0x0101, 0x0024, 2, 0x0101, 0x0101, 116, 0},          // two group bits
        {0x0101, 0x0021, 2, 0x0101, 0x0101, 116, 0},          // a group bit with another
        {0x0101, 0x0004, 4, 0x0101, 0x0101, 116, 0},          // group bit, action above 3
        {0x0101, 0x0010, 2, 0x0101, 0x0101, 116, 0},          // outside 0x7E3FD1EF
        {0x0101, 0x80000000u, 2, 0x0101, 0x0101, 116, 0},
        {0x0101, 0x0002, 9, 0x0101, 0x0101, 116, 0},          // unknown action
        {0x0001, 0x0008, 5, 0x0009, 0x0009, 0, 5},            // bit 8: action to the second word, set
        {0x0009, 0x0008, 0, 0x0001, 0x0001, 0, 0},            // ... zero: clear
        {0x20000001, 0x0002, 3, 0x0001, 0x0001, 0, 0},        // 0x20000000 never returned
        {0x20000001, 0x0010, 2, 0x0001, 0x0001, 116, 0},
    };
    for (const Case& c : cases) {
        s.opflags = c.word_before;
        s.opflags3 = 0;
        s.uerr_cod = 77;
        EXPECT_EQ(kvSetOperationFlags(c.bits, c.action), c.result) << std::hex << c.bits << " " << c.action;
        EXPECT_EQ(s.opflags, c.word_after) << std::hex << c.bits << " " << c.action;
        EXPECT_EQ(s.uerr_cod, c.uerr) << std::hex << c.bits << " " << c.action;
        EXPECT_EQ(s.opflags3, c.second_after) << std::hex << c.bits << " " << c.action;
    }
    s.opflags = 0x20000001;
    s.opflags3 = 1234;
    EXPECT_EQ(kvSetOperationFlags(0, 4), 1234u);
    s.opflags = 0x1A5;
    EXPECT_EQ(kvClearOperationBits(), 0xA4u);
    EXPECT_EQ(s.opflags, 0x101u);
    EXPECT_EQ(kvClearOperationFlags(0x102), 0x100u);
    EXPECT_EQ(s.opflags, 0x1u);
}

TEST(OptionsNoInstance, SettersWithoutAnInstanceGive47)
{
    EngineInstanceState* was = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    char name[] = "a.dat";
    uint32_t a = 0;
    const uint8_t bytes[2] = {' ', ','};
    const int32_t results[] = {
        static_cast<int32_t>(kvSetOperationFlags(2, 2)), kvSetTempDirectory("/tmp"),
        kvSetYesNoOption("YES"), kvSetLeafPercent(5), kvSetPadDelimiter(1, bytes),
        kvFileNameSettings(name, &a, nullptr, nullptr, 1, 1), kvFileSetting12("a.dat")};
    kvSetCurrentInstance(was);
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], i + 1 == std::size(results) ? 0 : 47) << i;
}

TEST_F(Options, YesNoSwitchesAndKeywordOption)
{
    uint32_t v = 7;
    struct Case {
        const char* text;
        int16_t rc;
        uint32_t value;
    } cases[] = {{"YES", 0, 1}, {"yEs", 0, 1}, {"no", 0, 0}, {"NO ", 749, 7}, {"", 749, 7}, {"Y", 749, 7}, {nullptr, 540, 7}};
    for (const Case& c : cases) {
        v = 7;
        EXPECT_EQ(kvParseYesNo(c.text, &v), c.rc) << (c.text ? c.text : "null");
        EXPECT_EQ(v, c.value) << (c.text ? c.text : "null");
    }
    EXPECT_EQ(kvSetYesNoOption("yes"), 0);
    EXPECT_EQ(s.aws_open_option, 1u);
    EXPECT_EQ(kvSetYesNoOption("maybe"), 749);
    EXPECT_EQ(s.aws_open_option, 1u);
    const uint32_t names = kvDirectoryNamesFlag();
    EXPECT_EQ(kvSetDirectoryNames("No"), 0);
    EXPECT_EQ(kvDirectoryNamesFlag(), 0u);
    EXPECT_EQ(kvSetDirectoryNames("YES"), 0);
    EXPECT_EQ(kvDirectoryNamesFlag(), 1u);
    kvSetDirectoryNamesFlag(names);

    struct Opt {
        int32_t kind;
        const char* text;
        int16_t rc;
        uint8_t percent;
    } opts[] = {
        {11, "loadkey_leaf_pct_full 80", 0, 80},
        {11, "  LOADKEY_LEAF_PCT_FULL\t 100", 0, 100},
        {11, "LOADKEY_LEAF_PCT_FULL 101", 749, 100},
        {11, "LOADKEY_LEAF_PCT_FULL -1", 749, 100},
        {11, "LOADKEY_LEAF_PCT_FULL", 749, 100},
        {11, "LOADKEY_LEAF_PCT_FULL ", 0, 0},
        {11, "OTHER_KEY 5", 749, 0},
        {11, "", 749, 0},
        {11, nullptr, 540, 0},
        {10, "LOADKEY_LEAF_PCT_FULL 5", 749, 0},
        {10, nullptr, 540, 0},
        {12, nullptr, 749, 0},
        {12, "LOADKEY_LEAF_PCT_FULL 5", 749, 0},
    };
    for (const Opt& o : opts) {
        std::string text = o.text ? o.text : "";
        EXPECT_EQ(kvSetConfigOption(o.kind, o.text ? text.data() : nullptr), o.rc) << o.kind << " " << text;
        EXPECT_EQ(s.load_key_fill_percent, o.percent) << o.kind << " " << text;
    }
    EXPECT_EQ(kvSetLeafPercent(101), 749);
    EXPECT_EQ(kvSetLeafPercent(55), 0);
    EXPECT_EQ(s.load_key_fill_percent, 55);

    char text[] = "  key\tvalue here";
    char* keyword = nullptr;
    char* value = nullptr;
    ASSERT_EQ(kvSplitKeywordValue(text, &keyword, &value), 0);
    EXPECT_STREQ(keyword, "KEY");
    EXPECT_STREQ(value, "value here");
    EXPECT_EQ(kvSplitKeywordValue(nullptr, &keyword, &value), 540);
    char blanks[] = "   ";
    EXPECT_EQ(kvSplitKeywordValue(blanks, &keyword, &value), 749);
}

TEST_F(Options, TemporaryDirectoryEndsWithASeparator)
{
    EXPECT_EQ(kvSetTempDirectory(nullptr), 540);
    EXPECT_EQ(kvSetTempDirectory(""), 540);
    for (const auto& [in, out] : {std::pair<const char*, const char*>{"C:\\tmp", "C:\\tmp\\"},
                                  {"C:\\tmp\\", "C:\\tmp\\"},
                                  {"/var/tmp/", "/var/tmp/"},
                                  {"work", "work\\"}}) {
        ASSERT_EQ(kvSetTempDirectory(in), 0);
        EXPECT_STREQ(s.temp_directory, out);
        EXPECT_EQ(s.temp_directory_owned, 1u);
    }
}

TEST_F(Options, FormatWordsOfTheThreeHeaderKinds)
{
    s.std_header_format = 0x81;
    s.ext_header_format = 0x91;
    s.ext_header_format_a1 = 0xA1;
    struct Case {
        uint16_t xmode_bits;
        uint32_t xmode;
        uint16_t word;
    } cases[] = {{0, 0x20000000, 0x81}, {0x02, 0, 0x91}, {0x40, 0x1, 0x91}, {0x08, 0x20000000, 0xA1}};
    for (const Case& c : cases) {
        auto f = std::make_unique<FCB>();
        hset16(f.get(), hdroff::kXModeBits, c.xmode_bits);
        xset32(f.get(), xhdroff::kXMode, c.xmode);
        EXPECT_EQ(kvFileFormatWord(f.get()), c.word) << c.xmode_bits;
        hset16(f.get(), hdroff::kFormat, c.word);
        EXPECT_EQ(kvCheckFileFormat(f->hdr, f->xhdr), 0);
        hset16(f.get(), hdroff::kFormat, c.word == 0x81 ? 0x91 : 0x81);
        EXPECT_EQ(kvCheckFileFormat(f->hdr, f->xhdr), 43);
    }
}

TEST_F(Options, CountersAndHexText)
{
    s.data_cache_lookups = 1;
    s.data_cache_hits = 2;
    s.node_requests = 3;
    s.node_hits = 4;
    s.read_calls = 5;
    s.bytes_read = 6;
    s.write_calls = 7;
    s.bytes_written = 0x01020304;
    s.flush_counts[0] = 11;
    s.flush_counts[1] = 12;
    s.flush_counts[2] = 13;
    uint8_t counters[32];
    ASSERT_EQ(kvGetCacheCounters(counters), 0);
    uint8_t stats[128];
    std::memset(stats, 0xEE, sizeof stats);
    ASSERT_EQ(kvGetIoStatistics(stats), 0);
    EXPECT_EQ(std::memcmp(stats, counters, 32), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rd32(counters + 4 * i), i == 7 ? 0x01020304u : uint32_t(i + 1));
    for (int at = 32; at < 72; at += 4) EXPECT_EQ(rd32(stats + at), 0u) << at;
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    EXPECT_LE(now - rd32(stats + 72), 5u);
    EXPECT_EQ(rd32(stats + 76), 11u);
    EXPECT_EQ(rd32(stats + 80), 12u);
    EXPECT_EQ(rd32(stats + 84), 13u);
    for (int at = 88; at < 128; ++at) EXPECT_EQ(stats[at], 0) << at;

    const uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    char text[16];
    std::memset(text, 'x', sizeof text);
    char* end = kvHexText(bytes, text, 4);
    EXPECT_STREQ(text, "009fa0ff");
    EXPECT_EQ(end, text + 9);
    EXPECT_EQ(kvHexText(bytes, text, 0), text + 1);
    EXPECT_STREQ(text, "");
}

}  // namespace
