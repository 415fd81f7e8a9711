// The free-space index the data pass makes for a variable-length file is
// one the file layer goes on working with once the file is open again:
// every record can be freed, the one before the last free unit and the
// free-space index's own node included.
#include <algorithm>

#include "maint/rbldat_fixture.h"
#include "support/record_codec.h"

namespace {

TEST_F(RbldatTest, EveryRecordCanBeFreedAfterTheScan)
{
    SetShape s;
    s.variable = true;
    s.reclen = 100;
    s.records = 300;
    s.delete_every = 7;
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        s.x8mode = huge ? 0x40u : 0x10000u;
        make(s);
        ASSERT_EQ(run(), 0);
        ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0) << inst().uerr_cod;
        // from the last record down: the first frees merge with the free
        // unit the old free-space node became
        for (auto it = model_.rbegin(); it != model_.rend(); ++it) {
            inst().high_word = static_cast<uint32_t>(it->first >> 32);
            ASSERT_EQ(FREEVARREC(kDat, static_cast<uint32_t>(it->first)), 0)
                << "record at " << it->first << ": " << inst().uerr_cod;
        }
        ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
        // and the data pass finds no record left
        ASSERT_EQ(run(), 0);
        EXPECT_TRUE(decode().empty());
    }
}

// A run that failed at a page write while it put a free-space node past the
// end leaves the node's bytes without its unit header (filler): a plain
// pass takes that tail for the filler it was and keeps every record. The
// same stretch with a record after it is damage between records: 1107.
TEST_F(RbldatTest, ExtensionCutShortIsFillerAgainButGarbageBeforeARecordIs1107)
{
    SetShape s;
    s.variable = true;
    s.reclen = 100;
    s.records = 60;
    s.delete_every = 5;
    for (const bool record_after : {false, true}) {
        SCOPED_TRACE(record_after ? "a record after the stretch" : "nothing after the stretch");
        make(s);
        ASSERT_EQ(run(), 0);
        damage::FileImage img = file();
        const damage::FileLayout l = img.layout();
        std::vector<uint8_t> unit;
        for (const damage::Unit& u : img.units())
            if (u.mark == reccodec::kActive && unit.empty())
                unit.assign(img.bytes().begin() + static_cast<std::ptrdiff_t>(u.pos),
                            img.bytes().begin() + static_cast<std::ptrdiff_t>(u.pos + u.space));
        ASSERT_FALSE(unit.empty());
        std::vector<uint8_t>& b = img.bytes();
        b.resize(l.logical_end + 1);
        const size_t stretch = b.size();
        b.insert(b.end(), l.unit_header, 0xFF);
        for (uint32_t i = 0; i < l.node; ++i) b.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0xFF : i));
        if (record_after) b.insert(b.end(), unit.begin(), unit.end());
        ASSERT_TRUE(img.save());
        if (record_after) {
            EXPECT_EQ(run(), 1107);
            continue;
        }
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(decode(), model_);
        const std::vector<uint8_t> after = file().bytes();
        ASSERT_GT(after.size(), stretch);
        EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(stretch) + 1, after.end(),
                                [](uint8_t v) { return v == 0xFF; }) ||
                    file().layout().logical_end + 1 > stretch)
            << "the tail is filler, or units of the new free-space index";
        // and a second pass finds the file sound
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(decode(), model_);
    }
}

}  // namespace
