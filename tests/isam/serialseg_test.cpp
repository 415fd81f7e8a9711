// Serial-number segments: locating the field over data files the engine
// created (layouts stored with the engine's own definition call), the
// refusals, the shared-file rule, and stamping the serial number into
// record images allocated at exactly their length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "isam/isam.h"
#include "support/defblock_codec.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

using defcodec::LayoutField;

EngineInstanceState& inst()
{
    return kvCur();
}

constexpr int16_t kDat = 1;
constexpr int16_t kIdx = 2;

class SerialSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 33), 0);
        name_ = log_.dir().file("s.dat");
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr && inst().engine_started) kvstopfiles();
        drop_all_instances();
    }
    FCB* fcb() { return inst().fcb_table[kDat]; }
    void create(bool extended, const std::vector<LayoutField>& layout = {})
    {
        XCREblk x{};
        if (!extended) x.x8mode |= 0x10000u;
        ASSERT_EQ(CREATEDATFILX(kDat, name_.c_str(), 64, 4096, 0, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        if (layout.empty()) return;
        std::vector<uint8_t> wide = defcodec::wide_layout(layout);
        DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
        ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
    }
    // kvsersegpos over the FCB's own words with a given segment.
    uint16_t locate(int16_t offset, int16_t length, int16_t mode)
    {
        const IsamKeySeg seg{offset, length, mode, -1};
        return kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 0, &seg);
    }
    void expect_words(uint16_t word, int16_t length)
    {
        EXPECT_EQ(fcb()->serial_seg_offset, word);
        EXPECT_EQ(fcb()->serial_seg_length, length);
    }
    LogCapture log_;
    std::string name_;
};

// INT2 at 0, INT4 at 4 (aligned), a 10-byte KV_STRING, INT4, INT8.
const std::vector<LayoutField> kWithString = {
    {2, KV_INT2, 0}, {4, KV_INT4, 0}, {10, KV_STRING, 0}, {4, KV_INT4, 0}, {8, KV_INT8, 0}};

TEST_F(SerialSegments, FieldAndOffsetSegments)
{
    struct Case {
        int16_t offset, length, mode;
        uint16_t code;
        uint16_t word;      // recorded after the call
        int16_t recorded;   // length recorded after the call
    };
    // each case on a fresh file with the layout above
    const Case cases[] = {
        {8, 4, 3, 0, 9, 4},               // by offset
        {8, 4, 3 | 0x10, 0, 9, 4},        // modifier bits above the base mode
        {1, 4, 257, 0, 5, 4},             // field 1 after the padding
        {0, 2, 257, 0, 1, 2},
        {1, 2, 257, 528, 0, 0},           // not the field's length
        {1, -4, 257, 528, 0, 0},
        {3, 4, 257, 116, 0, 0},           // after the KV_STRING field
        {5, 4, 257, 433, 0, 0},           // beyond the field count
        {0x7FFF, 4, 257, 433, 0, 0},
        {8, 4, 8, 454, 0, 0},             // not a serial segment
        {8, 4, 256, 454, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "/" << c.length << "/" << c.mode);
        create(true, kWithString);
        EXPECT_EQ(locate(c.offset, c.length, c.mode), c.code);
        expect_words(c.word, c.recorded);
        EXPECT_EQ(xget16(fcb(), xhdroff::kSerialSeg), c.word);   // the extended header's copy
        ASSERT_EQ(kvDeleteOpenFile(kDat), 0) << inst().uerr_cod;
    }
}

TEST_F(SerialSegments, OneSerialSegmentPerDataFile)
{
    create(true, kWithString);
    ASSERT_EQ(locate(8, 4, 3), 0);
    EXPECT_EQ(locate(8, 4, 3), 0);         // a second index with the same segment
    EXPECT_EQ(locate(1, 4, 257), 554);     // field 1 lies at offset 4: another segment
    EXPECT_EQ(locate(8, 2, 3), 554);       // same offset, other length
    expect_words(9, 4);

    // given through the key map of an index
    EXPECT_EQ(kvsegset(kIdx, 1, 8, 4, 3), 3);
    EXPECT_EQ(kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 1, nullptr), 0);
    kvsegset(kIdx, 2, 12, 4, 3);
    EXPECT_EQ(kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 2, nullptr), 554);
    EXPECT_EQ(kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 16, nullptr), 22);
    EXPECT_EQ(kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, 99, 0, nullptr), 22);
    EXPECT_EQ(kvsersegpos(nullptr, &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 1, nullptr), 61);
    EXPECT_EQ(kvsersegpos(fcb(), nullptr, &fcb()->serial_seg_length, kIdx, 1, nullptr), 540);
    expect_words(9, 4);
}

// A field-number segment recorded before the layout was known is resolved
// once the layout is there; only the same field resolves it.
TEST_F(SerialSegments, FieldNumberWithoutLayoutIsResolvedLater)
{
    create(false);
    ASSERT_EQ(locate(2, 8, 257), 0);
    expect_words(3, -8);                   // field 2 + 1, the length negated
    EXPECT_EQ(locate(2, 8, 257), 0);
    EXPECT_EQ(locate(3, 8, 257), 554);

    // INT2 at 0, INT4 at 4, INT8 at 8
    std::vector<uint8_t> wide = defcodec::wide_layout({{2, KV_INT2, 0}, {4, KV_INT4, 0}, {8, KV_INT8, 0}});
    DefBlockDescriptor d{wide.data(), static_cast<uint32_t>(wide.size()), 0, 1, 1};
    ASSERT_EQ(kvputdef(kDat, &d, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(locate(1, 4, 257), 554);     // another field than the recorded one
    EXPECT_EQ(locate(2, 4, 257), 528);
    expect_words(3, -8);
    EXPECT_EQ(locate(2, 8, 257), 0);
    expect_words(9, 8);
    EXPECT_EQ(locate(8, 8, 3), 0);         // the same field by offset
    EXPECT_EQ(locate(2, 8, 3), 554);
}

// A shared or read-only file may not record a serial segment its header
// does not record; an exclusive open records it in the extended header.
TEST_F(SerialSegments, SharedFileKeepsTheHeadersSegment)
{
    create(true);
    uint16_t word = 0;
    int16_t length = 0;
    const IsamKeySeg a{8, 4, 3, -1}, b{12, 4, 3, -1};
    ASSERT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &a), 0);
    EXPECT_EQ(word, 9);
    EXPECT_EQ(xget16(fcb(), xhdroff::kSerialSeg), 9);
    EXPECT_EQ(xget16(fcb(), xhdroff::kSerialSegLen), 4);
    ASSERT_EQ(kvwritehdr(fcb()), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);

    for (uint16_t mode : {uint16_t{0x1}, uint16_t{0x8}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), mode), 0) << inst().uerr_cod;
        expect_words(9, 4);                // from the header at open
        word = 0;
        length = 0;
        EXPECT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &b), 62);
        EXPECT_EQ(word, 0);
        EXPECT_EQ(xget16(fcb(), xhdroff::kSerialSeg), 9);
        EXPECT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &a), 0);
        EXPECT_EQ(word, 9);
        EXPECT_EQ(length, 4);
        // the mark "to be set again" takes the FCB's words on a shared file
        word = 0xFFFF;
        EXPECT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &b), 62);
        EXPECT_EQ(word, 0xFFFF);
        EXPECT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &a), 0);
        EXPECT_EQ(word, 9);
        EXPECT_EQ(kvsersegpos(fcb(), &fcb()->serial_seg_offset, &fcb()->serial_seg_length, kIdx, 0, &b), 554);
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    }

    // exclusively the mark takes any segment, into the FCB too
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0);
    word = 0xFFFF;
    EXPECT_EQ(kvsersegpos(fcb(), &word, &length, kIdx, 0, &b), 0);
    EXPECT_EQ(word, 13);
    expect_words(13, 4);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
}

// The serial number written into a record image of exactly the record's
// length: only the field's bytes change.
TEST_F(SerialSegments, StampingTheSerialNumber)
{
    struct Case {
        bool extended;
        uint16_t offset;
        int16_t length;
        uint64_t keep;           // isam_flagword
        std::vector<uint8_t> field;   // the bytes at offset afterwards
    };
    const std::vector<uint8_t> untouched(8, 0xEE);
    const Case cases[] = {
        {false, 4, 4, 0, {0x02, 0x01, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}},
        {false, 4, 8, 0, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},   // no high half
        {true, 4, 8, 0, {0x02, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {true, 4, 6, 0, {0x02, 0x01, 0x00, 0x00, 0x07, 0x00, 0xEE, 0xEE}},
        {true, 4, 2, 0, {0x02, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {true, 56, 8, 0, {0x02, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},  // the last 8 bytes
        {true, 4, 4, kIsamKeepSerial, untouched},
    };
    constexpr size_t kRecord = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.extended << " " << c.offset << " " << c.length);
        create(c.extended);
        const IsamKeySeg seg{static_cast<int16_t>(c.offset), c.length, 3, -1};
        ASSERT_EQ(locate(seg.offset, seg.length, seg.mode), 0);
        fcb()->isam_flagword = c.keep;
        inst().serial_taken_low = 0x102;
        inst().serial_taken_high = 7;
        std::unique_ptr<uint8_t[]> image(new uint8_t[kRecord]);
        std::memset(image.get(), 0xEE, kRecord);
        kvputsernum(fcb(), image.get(), kRecord);
        for (size_t i = 0; i < kRecord; ++i) {
            const bool in_field = i >= c.offset && i < c.offset + 8u;
            const uint8_t want = in_field ? c.field[i - c.offset] : 0xEE;
            ASSERT_EQ(image[i], want) << i;
        }
        fcb()->isam_flagword = 0;
        ASSERT_EQ(kvDeleteOpenFile(kDat), 0) << inst().uerr_cod;
    }

    // nothing without a located segment, or with one by field number only
    create(false);
    std::unique_ptr<uint8_t[]> image(new uint8_t[kRecord]);
    std::memset(image.get(), 0xEE, kRecord);
    for (auto words : {std::pair<uint16_t, int16_t>{0, 4}, {0xFFFF, 4}, {3, -4}}) {
        fcb()->serial_seg_offset = words.first;
        fcb()->serial_seg_length = words.second;
        kvputsernum(fcb(), image.get(), kRecord);
        for (size_t i = 0; i < kRecord; ++i) ASSERT_EQ(image[i], 0xEE) << i;
    }
    fcb()->serial_seg_offset = 0;
    fcb()->serial_seg_length = 0;

    // a field beyond a shorter image (a short variable-length record) is
    // left alone: its bytes are not the caller's; one that ends with the
    // image is stamped
    const IsamKeySeg seg{40, 4, 3, -1};
    ASSERT_EQ(locate(seg.offset, seg.length, seg.mode), 0);
    inst().serial_taken_low = 0x0A0B0C0D;
    for (const uint32_t length : {40u, 43u, 44u}) {
        std::memset(image.get(), 0xEE, kRecord);
        kvputsernum(fcb(), image.get(), length);
        const uint8_t want = length == 44 ? 0x0D : 0xEE;
        EXPECT_EQ(image[40], want) << length;
        for (size_t i = 44; i < kRecord; ++i) ASSERT_EQ(image[i], 0xEE) << i;
    }
}

}  // namespace
