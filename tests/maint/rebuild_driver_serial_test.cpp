// The serial-number field of a set whose serial segment names a field
// (the data file records it as field + 1 with the length negated): an IIDX
// that disagrees gives 608 on its own file number, updateIFIL skips the
// check, and the record the run cleared is put back when a later step
// fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/xcreblk.h"
#include "maint/rebuild_driver_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/file_bytes.h"

namespace rbdrv {
namespace {

class RebuildSerial : public RebuildDriverTest {
protected:
    // Data file "sr" (extended header) with a unique index over the id and
    // a serial-number index over field 2, 8 bytes, in "sr_s".
    void SetUp() override
    {
        RebuildDriverTest::SetUp();
        ifilbuild::Set s;
        s.data = path("sr");
        s.reclen = 24;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("sr_u")));
        s.indexes.push_back(ifilbuild::index({{2, 8, 257}}, 0, path("sr_s")));
        s.indexes.back().keylen = 8;
        set_ = s;
        built_ = std::make_unique<ifilbuild::Built>(s);
        XCREblk blocks[3] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x2;
        ASSERT_EQ(kvCreateIfilXcre(&ifil(), nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod << " on " << inst().isamerr_fil;
        ASSERT_EQ(kvCloseIfil(&ifil()), 0);
        ifil().tfilno = -1;
    }
    // The data file's serial-field record: the field word and the length.
    std::pair<uint16_t, int16_t> recorded() const
    {
        const std::string f = slurp(path("sr.dat"));
        return {static_cast<uint16_t>(filebytes::le(f, 128 + 128, 2)),
                static_cast<int16_t>(filebytes::le(f, 128 + 130, 2))};
    }
    ISEG& serial_segment() { return ifil().iidxarr[1].isegarr[0]; }
};

TEST_F(RebuildSerial, RecordedAsFieldAndLength)
{
    EXPECT_EQ(recorded(), std::make_pair(uint16_t{3}, int16_t{-8}));
    EXPECT_EQ(rebuild(0), 0) << log_.text();
    EXPECT_EQ(recorded(), std::make_pair(uint16_t{3}, int16_t{-8}));
}

TEST_F(RebuildSerial, DisagreeingSegment)
{
    struct Case {
        int16_t offset, length;
        int16_t options;
        int16_t result;
    };
    const Case cases[] = {
        {3, 8, 0, 608},    // another field
        {2, 4, 0, 608},    // another length
        {3, 8, -99, 0},    // updateIFIL: not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.length) + " " + std::to_string(c.options));
        serial_segment().soffset = c.offset;
        serial_segment().slength = c.length;
        ifil().iidxarr[1].ikeylen = c.length;
        ifil().dfilno = 5;
        const auto before = recorded();
        EXPECT_EQ(rebuild(c.options), c.result);
        if (c.result == 608) {
            EXPECT_EQ(inst().isamerr_fil, 5 + 1 + 1) << "the data file's number + index 1 + 1";
            EXPECT_EQ(recorded(), before) << "the cleared record is put back";
        }
        EXPECT_EQ(ifil().tfilno, c.options);
        EXPECT_EQ(ifil().dfilno, 5);
        serial_segment().soffset = 2;
        serial_segment().slength = 8;
        ifil().iidxarr[1].ikeylen = 8;
    }
}

// With updateIFIL a definition whose serial segment names another field
// is not refused: the index set-up records the definition's field, which
// the data file keeps when the run succeeds. A run that fails after the
// data file was closed with the new record (the first key pass cancelled)
// puts the old record back.
void cancel_keys(uint32_t, uint8_t code, const char*)
{
    if (code == kRebuildEventKeys && kvGetRebuildState() != nullptr) kvGetRebuildState()->stop = 1;
}

TEST_F(RebuildSerial, UpdatedRecordStaysOnlyWhenTheRunSucceeds)
{
    serial_segment().soffset = 3;
    EXPECT_EQ(rebuild(-99), 0);
    EXPECT_EQ(recorded(), std::make_pair(uint16_t{4}, int16_t{-8}));

    for (uint32_t id = 1; id <= 3; ++id) {
        Image r(24, 'x');
        r[0] = static_cast<uint8_t>(id);
        slip(r);
    }
    serial_segment().soffset = 2;
    kvSetRebuildCallback(cancel_keys, 1);
    EXPECT_EQ(rebuild(-99), kRebuildStopped);
    kvSetRebuildCallback(nullptr, 0);
    EXPECT_EQ(recorded(), std::make_pair(uint16_t{4}, int16_t{-8}));
    EXPECT_EQ(ifil().tfilno, -99);
}

// A definition without the serial index: the data file's record is
// cleared for the index set-up and nothing records it again. Without
// updateIFIL that is refused (608, the record as it was); with it the
// record goes.
TEST_F(RebuildSerial, DefinitionWithoutTheSerialIndex)
{
    const auto before = recorded();
    ifil().dnumidx = 1;
    ifil().dfilno = 5;
    EXPECT_EQ(rebuild(0), 608);
    EXPECT_EQ(inst().isamerr_fil, 5);
    EXPECT_EQ(recorded(), before);
    EXPECT_EQ(ifil().dnumidx, 1);
    EXPECT_EQ(rebuild(-99), 0);
    EXPECT_EQ(recorded(), std::make_pair(uint16_t{0}, int16_t{0}));
    ifil().dnumidx = 2;
}

// The check passes and the record is cleared for the index set-up; when
// any later write of the run fails, the record on disk is as it was, and a
// rebuild without faults keeps it.
TEST_F(RebuildSerial, PutBackWhenALaterStepFails)
{
    const auto before = recorded();
    int failed = 0;
    for (int k = 1; k < 200; ++k) {
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(k);
            rc = rebuild(0);
            if (!countdown_fault::fired) break;
        }
        SCOPED_TRACE("write " + std::to_string(k) + ", result " + std::to_string(rc));
        failed += rc != 0 ? 1 : 0;
        EXPECT_EQ(recorded(), before);
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(rebuild(0), 0);
    EXPECT_EQ(recorded(), before);
}

}  // namespace
}  // namespace rbdrv
