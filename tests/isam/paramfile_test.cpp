// The ISAM parameter file read from text streams: the start-up counts, data
// file, index and member lines into the key maps, and the line errors,
// over-long words included.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/param.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

EngineInstanceState& inst() { return kvCur(); }

// A stream over a text, closed with the object.
class Text {
public:
    explicit Text(const std::string& text) : text_(text)
    {
        stream_ = fmemopen(text_.data(), text_.size(), "r");
    }
    ~Text()
    {
        if (stream_ != nullptr) std::fclose(stream_);
    }
    FILE* get() const { return stream_; }

private:
    std::string text_;
    FILE* stream_ = nullptr;
};

class ParamFile : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
    }
    // The ISAM level for eight files, started from a counts line.
    void start()
    {
        Text t("6 8 2 0\n");
        int16_t b = 0, f = 0, s = 0, x = 0;
        ASSERT_EQ(kvparamcounts(t.get(), &b, &f, &s, &x, 33), 0);
    }
    int16_t datline(const std::string& text, int16_t* indexes = nullptr)
    {
        Text t(text);
        int16_t datno = -1, reclen = 0, n = 0, xtd = 0, mode = 0;
        char name[kParamWordBytes];
        const int16_t rc = kvparamdatline(t.get(), &datno, name, &reclen, &n, &xtd, &mode);
        if (indexes != nullptr) *indexes = n;
        return rc;
    }
    int16_t idxline(const std::string& text, int16_t relkey = 0, int16_t data_mode = 0)
    {
        Text t(text);
        int16_t keyno = -1, keylen = 0, type = 0, dup = 0, members = 0, v1 = 0, v2 = 0;
        char name[kParamWordBytes];
        return kvparamidxline(t.get(), 0, data_mode, relkey, &keyno, name, &keylen, &type, &dup, &members, &v1, &v2);
    }

    // The ISAM level started again and data file 0 ("cust.dat", 16 bytes,
    // one index) read from its line, then created anew in the given mode
    // and left open.
    void fresh_data_file(int16_t mode)
    {
        TearDown();
        start();
        ASSERT_EQ(datline("0 cust.dat 16 4096 0 1\nf l\n"), 0);
        const std::string name = log_.dir().file("cust.dat");
        std::remove(name.c_str());
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(0, name.c_str(), 16, 4096, mode, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    }

    LogCapture log_;
};

TEST_F(ParamFile, CountsStartTheIsamLevel)
{
    Text t("6 2 2 0\n");
    int16_t b = 0, f = 0, s = 0, x = 0;
    ASSERT_EQ(kvparamcounts(t.get(), &b, &f, &s, &x, 33), 0);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(f, 2);
    EXPECT_EQ(inst().key_map_slots, 5);
    kvIsamShutdown();
    drop_all_instances();

    Text bad("6 2 two 0\n");
    EXPECT_EQ(kvparamcounts(bad.get(), &b, &f, &s, &x, 33), 103);
}

TEST_F(ParamFile, DataIndexAndMemberLinesFillTheKeyMaps)
{
    start();
    int16_t indexes = 0;
    ASSERT_EQ(datline("0 cust.dat 16 4096 0 2\nfirstf lastf\n", &indexes), 0);
    EXPECT_EQ(indexes, 2);
    EXPECT_EQ(inst().key_maps[0].kv_dtmap, 1);
    EXPECT_STREQ(inst().key_maps[0].first_field, "firstf");
    EXPECT_STREQ(inst().key_maps[0].last_field, "lastf");

    // an index of one member further: 10 = 6 + the 4-byte position
    ASSERT_EQ(idxline("1 cust.idx 10 0 1 1 7 8 1 46 1\nbyqty\n4 6 0\n"), 0);
    EXPECT_EQ(inst().index_lists[0][0], 1);
    EXPECT_EQ(inst().key_maps[1].kv_rvmap, 0);
    EXPECT_EQ(inst().key_maps[1].relative_key, 0);
    EXPECT_EQ(inst().key_maps[1].pad_byte, 46);
    EXPECT_EQ(inst().key_maps[1].key_flags, 1);
    EXPECT_STREQ(inst().key_maps[1].index_name, "byqty");
    EXPECT_EQ(inst().key_segs[1][0].length, 6);
    EXPECT_EQ(static_cast<uint16_t>(inst().key_segs[1][1].offset), 0xFFFF);
    EXPECT_EQ(inst().key_maps[2].kv_dtmap, 1);   // the member's number is reserved

    Text member("2 4 0 0 0 32 1\nbyid\n0 4 1\n");
    int16_t keylen = 0, type = 0, dup = 0;
    ASSERT_EQ(kvparammbrline(member.get(), 0, 0, 1, 2, &keylen, &type, &dup), 0);
    EXPECT_EQ(inst().index_lists[0][1], 2);
    EXPECT_STREQ(inst().key_maps[2].index_name, "byid");
    Text wrong("3 4 0 0 0 32 1\nbyid\n0 4 1\n");
    EXPECT_EQ(kvparammbrline(wrong.get(), 0, 0, 1, 2, &keylen, &type, &dup), 108);
}

// Each line's error, and an over-long word (300 characters) in each place
// a word is read.
TEST_F(ParamFile, LineErrors)
{
    const std::string longword(300, 'n');
    struct Case {
        const char* what;
        std::string data;     // a data file line
        std::string index;    // else an index line after a good data line
        uint16_t code;
    };
    const Case cases[] = {
        {"129 indexes", "0 cust.dat 16 4096 0 129\nf l\n", "", 107},
        {"five fields", "0 cust.dat 16 4096 0\n", "", 106},
        {"long data file name", "0 " + longword + " 16 4096 0 1\nf l\n", "", 106},
        {"long name with digits after 255", "0 " + std::string(255, 'n') + "16 16 4096 0 1\nf l\n", "", 106},
        {"long field name", "0 cust.dat 16 4096 0 1\nf " + longword + "\n", "", 183},
        {"one field name", "0 cust.dat 16 4096 0 1\nf\n", "", 183},
        {"key length 8 gives 115", "", "1 cust.idx 10 0 1 0 0 0 0 32 1\nname\n4 8 0\n", 115},
        {"unique key with room left", "", "1 cust.idx 10 0 0 0 0 0 0 32 1\nname\n4 6 0\n", 115},
        {"mode 0x80", "", "1 cust.idx 4 0 0 0 0 0 0 32 1\nname\n4 4 128\n", 694},
        {"rule-only first", "", "1 cust.idx 4 0 0 0 0 0 0 32 1\nname\n4 4 512\n", 895},
        {"17 segments", "", "1 cust.idx 4 0 0 0 0 0 0 32 17\nname\n", 109},
        {"ten fields", "", "1 cust.idx 4 0 0 0 0 0 0 32\n", 111},
        {"long index file name", "", "1 " + longword + " 4 0 0 0 0 0 0 32 1\nname\n4 4 0\n", 111},
        {"long index name", "", "1 cust.idx 4 0 0 0 0 0 0 32 1\n" + longword + "\n4 4 0\n", 180},
        {"short segment line", "", "1 cust.idx 4 0 0 0 0 0 0 32 1\nname\n4 4\n", 110},
    };
    for (const Case& c : cases) {
        TearDown();
        start();
        if (!c.data.empty()) {
            EXPECT_EQ(datline(c.data), c.code) << c.what;
        } else {
            ASSERT_EQ(datline("0 cust.dat 16 4096 0 1\nf l\n"), 0);
            EXPECT_EQ(idxline(c.index), c.code) << c.what;
        }
        EXPECT_EQ(inst().isamerr_cod, c.code) << c.what;
    }
}

// Lines that would map an index where none can be: a negative member
// count, which reserves nothing (the index's number may then be the data
// file's own), and a segment offset outside the record (-1 would end the
// segment list before its first segment). The line is refused, and the
// data file's key map stays as the data line left it.
TEST_F(ParamFile, LinesThatMapAnIndexOutsideTheSetAreRefused)
{
    struct Case {
        const char* what;
        std::string index;
        int16_t relkey;
        uint16_t code;
    };
    const Case cases[] = {
        {"members -1 on the data file's number", "0 cust.idx 6 0 0 -1 0 0 0 32 1\nname\n4 6 0\n", 0, 111},
        {"members -1 on a free number", "1 cust.idx 6 0 0 -1 0 0 0 32 1\nname\n4 6 0\n", 2, 111},
        {"segment offset -1", "1 cust.idx 6 0 0 0 0 0 0 32 1\nname\n-1 6 12\n", 0, 110},
        {"second segment offset -1", "1 cust.idx 8 0 0 0 0 0 0 32 2\nname\n0 2 0\n-1 6 0\n", 0, 110},
        {"segment at the record's end", "1 cust.idx 4 0 0 0 0 0 0 32 1\nname\n16 4 0\n", 0, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_data_file(0));
        EXPECT_EQ(idxline(c.index, c.relkey), c.code);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(inst().key_maps[0].kv_rvmap, -1);
        // a refused index line reserves and lists nothing; segment lines
        // come after the index took its slot, which stays (as do the
        // segments before a refused one)
        if (c.code == 111) {
            EXPECT_EQ(inst().index_lists[0][0], kIndexListEnd);
        }
        EXPECT_STREQ(inst().key_maps[0].first_field, "f");
        EXPECT_EQ(CLOSEFILE(0, 0), 0);
    }
    // the last byte of the record and a field number are inside
    TearDown();
    start();
    ASSERT_EQ(datline("0 cust.dat 16 4096 0 1\nf l\n"), 0);
    ASSERT_EQ(OPENFILE(0, log_.dir().file("cust.dat").c_str(), 0), 0) << inst().uerr_cod;
    EXPECT_EQ(idxline("1 cust.idx 7 0 0 0 0 0 0 32 2\nname\n15 1 0\n3 6 12\n"), 0);
    EXPECT_EQ(inst().key_segs[1][1].offset, 3);
    EXPECT_EQ(inst().index_lists[0][0], 1);
    EXPECT_EQ(CLOSEFILE(0, 0), 0);
}

// A byte slice's offset is unsigned: in a variable-length record it may lie
// past 32767 (the text reads it into a signed word), and only 0xFFFF, the
// end of the segment list, is never an offset. Every fixed-slice mode of
// an open fixed-length data file is held to its record length, those that
// transform the slice's bytes (6 and 7) as well.
TEST_F(ParamFile, SegmentOffsetsAreCheckedAsTheSliceModesReadThem)
{
    constexpr int16_t kVariable = 0x4;   // data file mode: variable-length records
    struct Case {
        const char* what;
        int16_t mode;       // the data file's
        uint16_t offset;
        int length;
        int segmode;
        uint16_t code;
    };
    const Case cases[] = {
        {"variable record, offset 40000", kVariable, 40000, 4, 0, 0},
        {"variable record, offset 65534", kVariable, 65534, 1, 1, 0},
        {"variable record, offset 65535", kVariable, 65535, 4, 0, 110},
        {"fixed record, mode 6 at the record's end", 0, 16, 4, 6, 110},
        {"fixed record, mode 7 far past the end", 0, 40000, 4, 7, 110},
        {"fixed record, mode 6 inside", 0, 12, 4, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(fresh_data_file(c.mode));
        const std::string line = "1 cust.idx " + std::to_string(c.length) + " 0 0 0 0 0 0 32 1\nname\n" +
                                 std::to_string(c.offset) + " " + std::to_string(c.length) + " " +
                                 std::to_string(c.segmode) + "\n";
        EXPECT_EQ(idxline(line, 0, c.mode), c.code);
        if (c.code == 0) {
            EXPECT_EQ(static_cast<uint16_t>(inst().key_segs[1][0].offset), c.offset);
        } else {
            EXPECT_EQ(inst().isamerr_cod, c.code);
        }
        EXPECT_EQ(CLOSEFILE(0, 0), 0);
    }
}

}  // namespace
