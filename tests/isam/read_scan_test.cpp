// Reads in physical order over a data file made with the file layer's calls
// (tests/isam/read_fixture.h): walks forward and backward passing deleted
// records, a run of deleted records skipped in one step by the distance its
// first record carries behind the 0xFE 0xFE mark (records inside the run
// still hold active images, so a record-by-record scan would return them),
// distances too short to move the scan on, the resources an engine-made file
// holds at its start, the remember-position flag and the adjacent position.
#include "files/keynav.h"
#include "tests/isam/read_fixture.h"

namespace {

using namespace readfix;

class ScanReads : public ReadSet {
protected:
    // The positions a walk visits: forward from the first, or backward from
    // the last record.
    std::vector<uint32_t> walk(bool forward, int16_t* end_code = nullptr)
    {
        std::vector<uint32_t> seen;
        uint8_t buffer[kRecLen] = {};
        int16_t rc = forward ? kvReadFirst(kDat, buffer) : kvReadLast(kDat, buffer);
        while (rc == 0) {
            seen.push_back(current_pos());
            EXPECT_EQ(rec_of(buffer), model_.at(seen.back()));
            if (seen.size() > 100) break;
            rc = forward ? kvReadNext(kDat, buffer) : kvReadPrev(kDat, buffer);
        }
        if (end_code != nullptr) *end_code = rc;
        return seen;
    }
    std::vector<uint32_t> model_positions() const
    {
        std::vector<uint32_t> p;
        for (const auto& [pos, r] : model_) p.push_back(pos);
        return p;
    }
    std::vector<uint32_t> add_many(int n)
    {
        std::vector<uint32_t> p;
        for (int i = 0; i < n; ++i) p.push_back(add({static_cast<uint32_t>(100 + i), i % 3, "r" + std::to_string(i)}));
        return p;
    }
    // Marks the record at pos as the head of a deleted run whose next
    // position to examine lies distance bytes on; the model forgets the
    // records the run covers.
    void skip_run(uint32_t pos, uint32_t distance)
    {
        Bytes lead = {0xFE, 0xFE};
        const Bytes d = keyenc::le(distance, 4);
        lead.insert(lead.end(), d.begin(), d.end());
        overwrite(pos, lead);
        for (auto it = model_.lower_bound(pos); it != model_.end() && it->first < pos + distance;)
            it = model_.erase(it);
    }
};

TEST_F(ScanReads, WalksPassDeletedRecordsBothWays)
{
    make(false);
    const std::vector<uint32_t> p = add_many(12);
    for (size_t i : {0u, 5u, 6u, 11u}) remove(p[i]);
    int16_t end = 0;
    EXPECT_EQ(walk(true, &end), model_positions());
    EXPECT_EQ(end, 101);
    std::vector<uint32_t> back = model_positions();
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk(false, &end), back);
    EXPECT_EQ(end, 101);

    // a key that still names a deleted record finds it deleted
    uint8_t buffer[kRecLen] = {};
    inst().high_word = 0;
    ASSERT_EQ(ADDKEYPOS(kUnique, unique_key(900).data(), p[5], 0), 0);
    Bytes target = keyenc::le(900, 4);
    EXPECT_EQ(kvReadEqual(kUnique, target.data(), buffer), 114);

    // everything deleted: no record either way
    for (uint32_t pos : model_positions()) remove(pos);
    EXPECT_EQ(kvReadFirst(kDat, buffer), 101);
    EXPECT_EQ(kvReadLast(kDat, buffer), 101);
}

TEST_F(ScanReads, DeletedRunIsSkippedByItsDistanceInOneStep)
{
    struct Case {
        size_t head;        // record marked as the run's head
        uint32_t records;   // the run's length in records
    } cases[] = {{1, 4}, {1, 1}, {0, 3}, {5, 3}, {6, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.head) + " / " + std::to_string(c.records));
        model_.clear();
        make(false);
        const std::vector<uint32_t> p = add_many(8);
        skip_run(p[c.head], c.records * kRecLen);
        int16_t end = 0;
        EXPECT_EQ(walk(true, &end), model_positions());
        EXPECT_EQ(end, 101);
        TearDown();
    }
}

// A distance shorter than one record cannot move a scan on: the record
// header is damaged (123) and the scan ends.
TEST_F(ScanReads, DistanceShorterThanARecordEndsTheScan)
{
    for (uint32_t distance : {0u, 8u, 15u}) {
        SCOPED_TRACE(distance);
        model_.clear();
        make(false);
        const std::vector<uint32_t> p = add_many(4);
        skip_run(p[1], distance);
        uint8_t buffer[kRecLen] = {};
        ASSERT_EQ(kvReadFirst(kDat, buffer), 0);
        EXPECT_EQ(kvReadNext(kDat, buffer), 123);
        EXPECT_EQ(inst().isamerr_fil, kDat);
        EXPECT_EQ(current_pos(), p[0]) << "the current record stays";
        TearDown();
    }
}

// An engine-made file with a layout holds its resources where records would
// lie: a forward walk passes them by their distances.
TEST_F(ScanReads, ForwardWalkPassesTheFilesResources)
{
    make(true);
    const std::vector<uint32_t> p = add_many(6);
    remove(p[2]);
    EXPECT_LT(hget32(fcb(kDat), hdroff::kResAnchor), p[0]) << "the resources lie before the records";
    EXPECT_EQ(walk(true), model_positions());
    uint8_t buffer[kRecLen] = {};
    EXPECT_EQ(kvReadLast(kDat, buffer), 48);
}

TEST_F(ScanReads, FailedScanRemembersItsPositionWhenAsked)
{
    make(false);
    const std::vector<uint32_t> p = add_many(3);
    uint8_t buffer[kRecLen] = {};
    ASSERT_EQ(kvReadLast(kDat, buffer), 0);
    EXPECT_EQ(kvReadNext(kDat, buffer), 101);
    EXPECT_EQ(current_pos(), p[2]);
    inst().opflags2 |= 0x80000;
    EXPECT_EQ(kvReadNext(kDat, buffer), 101);
    EXPECT_EQ(current_pos(), p[2] + kRecLen);
    inst().opflags2 &= ~0x80000u;
}

TEST_F(ScanReads, AdjacentPosition)
{
    make(false);
    const std::vector<uint32_t> p = add_many(2);
    struct Case {
        uint32_t high, low;
        int32_t direction;
        uint64_t want;
    } cases[] = {
        {0, p[0], 1, p[1]}, {0, p[1], 2, p[0]}, {0, 8, 2, 0}, {1, 0xFFFFFFF8u, 1, 0x200000008ull},
    };
    for (const Case& c : cases) {
        inst().high_word = 77;
        const uint32_t low = kvadjrecpos(fcb(kDat), c.high, c.low, nullptr, c.direction);
        EXPECT_EQ((static_cast<uint64_t>(inst().high_word) << 32) | low, c.want) << c.low;
    }
}

}  // namespace
