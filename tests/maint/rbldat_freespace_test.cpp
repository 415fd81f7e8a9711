// The free-space index the data pass makes for a variable-length file is
// one the file layer goes on working with once the file is open again:
// every record can be freed, the one before the last free unit and the
// free-space index's own node included.
#include <algorithm>

#include "crypto/file_keys.h"
#include "maint/rbldat_fixture.h"
#include "support/master_password.h"
#include "support/record_codec.h"

namespace {

// A variable-length set of 100-byte records, every n-th deleted again.
SetShape variable_set(int records, int delete_every)
{
    SetShape s;
    s.variable = true;
    s.reclen = 100;
    s.records = records;
    s.delete_every = delete_every;
    return s;
}

TEST_F(RbldatTest, EveryRecordCanBeFreedAfterTheScan)
{
    SetShape s = variable_set(300, 7);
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
// same stretch with a record after it is damage between records (1107), and
// so is a stretch after a header of filler that is not a node of the file's
// free-space index: its bytes stay.
TEST_F(RbldatTest, ExtensionCutShortIsFillerAgainButGarbageBeforeARecordIs1107)
{
    SetShape s = variable_set(60, 5);
    struct Case {
        const char* what;
        bool node;           // the stretch holds a node of the index, else garbage
        bool record_after;
        int16_t result;
    };
    const Case cases[] = {
        {"a node, nothing after it", true, false, 0},
        {"a node, a record after it", true, true, 1107},
        {"garbage, nothing after it", false, false, 1107},
    };
    for (const bool huge : {false, true}) {
        s.x8mode = huge ? 0x40u : 0x10000u;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (huge ? ", 8-byte positions" : ""));
            make(s);
            ASSERT_EQ(run(), 0);
            damage::FileImage img = file();
            const damage::FileLayout l = img.layout();
            std::vector<uint8_t> unit;
            std::vector<uint8_t> node;
            for (const damage::Unit& u : img.units()) {
                const auto at = img.bytes().begin() + static_cast<std::ptrdiff_t>(u.pos);
                if (u.mark == reccodec::kActive && unit.empty()) unit.assign(at, at + u.space);
                if (u.mark == reccodec::kNode && node.empty()) node.assign(at + l.unit_header, at + u.space);
            }
            ASSERT_FALSE(unit.empty());
            ASSERT_EQ(node.size(), l.node) << "the free-space index's node";
            std::vector<uint8_t>& b = img.bytes();
            b.resize(l.logical_end + 1);
            const size_t stretch = b.size();
            b.insert(b.end(), l.unit_header, 0xFF);
            for (uint32_t i = 0; i < l.node; ++i)
                b.push_back(k.node ? node[i] : static_cast<uint8_t>(i % 7 == 0 ? 0xFF : i));
            if (k.record_after) b.insert(b.end(), unit.begin(), unit.end());
            const std::vector<uint8_t> damaged = b;
            ASSERT_TRUE(img.save());
            ASSERT_EQ(run(), k.result);
            const std::vector<uint8_t> after = file().bytes();
            if (k.result != 0) {
                ASSERT_EQ(after.size(), damaged.size());
                EXPECT_TRUE(std::equal(damaged.begin() + static_cast<std::ptrdiff_t>(stretch), damaged.end(),
                                       after.begin() + static_cast<std::ptrdiff_t>(stretch)))
                    << "the stretch is kept";
                continue;
            }
            EXPECT_EQ(decode(), model_);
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
}

// A stretch after a filler unit header whose node claims more key bytes
// than a node holds, in a file whose header's key room per node is damaged
// too: the check reads no byte past the node, and the stretch is damage,
// its bytes kept.
TEST_F(RbldatTest, ANodeClaimingMoreKeysThanItHoldsIsNotTakenForTheFreeSpaceIndex)
{
    SetShape s = variable_set(60, 5);
    s.x8mode = 0x10000u;
    make(s);
    ASSERT_EQ(run(), 0);
    damage::FileImage img = file();
    const damage::FileLayout l = img.layout();
    std::vector<uint8_t> node;
    for (const damage::Unit& u : img.units()) {
        const auto at = img.bytes().begin() + static_cast<std::ptrdiff_t>(u.pos);
        if (u.mark == reccodec::kNode && node.empty()) node.assign(at + l.unit_header, at + u.space);
    }
    ASSERT_EQ(node.size(), l.node);
    constexpr uint32_t kHeader = 18, kKey = 12;
    const uint32_t count = (l.node - kHeader) / kKey + 8;
    node[8] = static_cast<uint8_t>(count);
    node[9] = static_cast<uint8_t>(count >> 8);
    node[10] = static_cast<uint8_t>(count * kKey);
    node[11] = static_cast<uint8_t>((count * kKey) >> 8);
    node[12] = node[13] = node[16] = 0;
    node[17] = 1;
    // keys as the index writes them, ascending, to the node's last byte
    for (uint32_t i = 0, at = kHeader; at < l.node; ++i, at += kKey) {
        uint8_t key[kKey] = {0, 0, 0, 0, 0, 0, static_cast<uint8_t>((i + 1) >> 8), static_cast<uint8_t>(i + 1),
                             0, 0, static_cast<uint8_t>(l.node >> 8), static_cast<uint8_t>(l.node)};
        std::copy_n(key, std::min(kKey, l.node - at), node.begin() + at);
    }
    std::vector<uint8_t>& b = img.bytes();
    b[hdroff::kKeyBytesPerNode] = 0xFF;
    b[hdroff::kKeyBytesPerNode + 1] = 0xFF;
    b.resize(l.logical_end + 1);
    const size_t stretch = b.size();
    b.insert(b.end(), l.unit_header, 0xFF);
    b.insert(b.end(), node.begin(), node.end());
    const std::vector<uint8_t> damaged = b;
    ASSERT_TRUE(img.save());
    EXPECT_EQ(run(), 1107);
    const std::vector<uint8_t> after = file().bytes();
    ASSERT_EQ(after.size(), damaged.size());
    EXPECT_TRUE(std::equal(damaged.begin() + static_cast<std::ptrdiff_t>(stretch), damaged.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(stretch)))
        << "the stretch is kept";
}

// A record at the end of the file whose unit header damage turned into
// 0xFF bytes looks like the start of the filler, but its bytes are a
// user's record: the pass must not blank them. Without freebadIFIL it is
// damage (1107) and the bytes stay; with it the stretch becomes free space
// (the bytes still there), never filler.
TEST_F(RbldatTest, ARecordWhoseHeaderBecameFillerAtTheEndIsNeverBlanked)
{
    SetShape s = variable_set(40, 6);
    for (const bool filler_after : {false, true}) {
        for (const uint16_t purge : {uint16_t{0}, kRebuildFreeBad}) {
            SCOPED_TRACE(std::string(filler_after ? "filler after the record" : "the record ends the file") +
                         (purge != 0 ? ", freebadIFIL" : ""));
            make(s);
            ASSERT_EQ(run(), 0);
            damage::FileImage img = file();
            const damage::FileLayout l = img.layout();
            const auto& [pos, record] = *model_.rbegin();
            std::vector<uint8_t>& b = img.bytes();
            if (!filler_after) b.resize(pos + l.unit_header + record.size());
            ASSERT_GE(b.size(), pos + l.unit_header + record.size());
            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(pos), l.unit_header, 0xFF);
            ASSERT_TRUE(img.save());
            const int16_t rc = run(purge);
            EXPECT_EQ(rc, purge != 0 ? 0 : 1107);
            const std::vector<uint8_t> after = file().bytes();
            ASSERT_GE(after.size(), pos + l.unit_header + record.size());
            EXPECT_TRUE(std::equal(record.begin(), record.end(),
                                   after.begin() + static_cast<std::ptrdiff_t>(pos + l.unit_header)))
                << "the record's bytes are kept";
            RecordModel others = model_;
            others.erase(pos);
            EXPECT_EQ(decode(), others);
        }
    }
}

// An encrypted variable-length file: the free-space index's old nodes are
// listed and taken again under the cipher, so a second pass leaves the
// file as it was (but for the header's update counters, close time and
// split count), the records read back through the normal open, and every
// record can be freed into the rebuilt index, which a further pass finds
// sound.
TEST_F(RbldatTest, AnEncryptedVariableFileTakesItsOldNodesAgain)
{
    const MasterKeyScope keys;
    ASSERT_TRUE(start_encryption("correct horse"));
    ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0);
    make(variable_set(400, 2));
    ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0);
    ASSERT_TRUE(apply(damage::header_field(damage::kCount, 99)));
    ASSERT_EQ(run(), 0);
    std::vector<uint8_t> before = file().bytes();
    ASSERT_EQ(run(), 0);
    std::vector<uint8_t> after = file().bytes();
    // the update counter, the close time (a clock's second apart, the two
    // closes write different ones), the counter's copy and the split count
    for (size_t from : {108u, 112u, 236u, 268u}) {
        for (size_t at = from; at < from + 4; ++at) {
            if (at < before.size()) before[at] = 0;
            if (at < after.size()) after[at] = 0;
        }
    }
    EXPECT_TRUE(before == after) << "a second pass changes nothing";
    ASSERT_EQ(OPENFILE(kDat, name_.c_str(), 0), 0) << inst().uerr_cod;
    for (const auto& [pos, image] : model_) {
        Image r(image.size());
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        ASSERT_EQ(READVARREC(kDat, static_cast<uint32_t>(pos), r.data(), static_cast<uint32_t>(r.size())), 0);
        EXPECT_EQ(r, image);
    }
    for (auto it = model_.rbegin(); it != model_.rend(); ++it) {
        inst().high_word = static_cast<uint32_t>(it->first >> 32);
        ASSERT_EQ(FREEVARREC(kDat, static_cast<uint32_t>(it->first)), 0) << it->first << ": " << inst().uerr_cod;
    }
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    EXPECT_EQ(run(), 0);
}

}  // namespace
