// Variable-length records: splitting on write, merging on release, best-fit
// reuse, the stale-entry repair, the codes of the readers and writers.
#include <gtest/gtest.h>

#include "files/records.h"
#include "varrec_fixture.h"

namespace {

using reccodec::UnitHeader;

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class VarEdgesTest : public VarRecordTest {};

TEST_F(VarEdgesTest, AWriteSplitsOffARemainderOnlyWhenItIsLargeEnough)
{
    // a 200-byte unit at 1024, then the end
    struct Case {
        uint16_t fixed;
        uint32_t length;
        uint32_t record_space;   // the record's unit after the write
    };
    for (const Case c : {Case{20, 10, 20}, Case{180, 10, 200}, Case{0, 126, 200}, Case{0, 125, 135},
                         Case{0, 190, 200}}) {
        SCOPED_TRACE(std::to_string(c.fixed) + "/" + std::to_string(c.length));
        UnitHeader u{reccodec::kActive, 200, 1, 0, 0};
        var_file(rec_layouts()[0], c.fixed, kNode + 200, {{kNode, u}});
        FCB* f = inst().fcb_table[1];
        ASSERT_EQ(write_at(kNode, bytes(c.length, 1)), 0);
        bool tiled = false;
        const auto us = units(f, &tiled);
        ASSERT_TRUE(tiled);
        EXPECT_EQ(us[0].h.space, c.record_space);
        EXPECT_EQ(us[0].h.record, c.length);
        if (c.record_space != 200) {
            ASSERT_EQ(us.size(), 2u + (us.size() > 2 ? 1u : 0u));
            EXPECT_EQ(us[1].h.mark, reccodec::kFree);
            EXPECT_EQ(us[1].h.space, 200 - c.record_space);
            EXPECT_EQ(listed(f), (std::vector<std::pair<uint32_t, uint64_t>>{{200 - c.record_space, kNode + c.record_space}}));
        } else {
            EXPECT_TRUE(listed(f).empty());
        }
        std::vector<uint8_t> out(c.length);
        if (c.length >= c.fixed) {
            EXPECT_EQ(read_at(kNode, out), 0);
            EXPECT_EQ(out, bytes(c.length, 1));
            set_cell(kNode);
            EXPECT_EQ(VARRECLEN(1, kNode), c.length);
        } else {
            set_cell(kNode);
            EXPECT_EQ(VARRECLEN(1, kNode), 0u);
            EXPECT_EQ(inst().uerr_cod, 149);
        }
    }
}

TEST_F(VarEdgesTest, AllocationIsBestFitLowestPositionFirst)
{
    for (const RecLayout& l : rec_layouts()) {
        SCOPED_TRACE(l.name);
        FCB* f = var_file(l, 0);
        // units of 300, 100, 200, 100, 400 bytes: free all but the last
        std::vector<uint64_t> at;
        for (uint32_t space : {300u, 100u, 200u, 100u, 400u}) at.push_back(add(bytes(space - 10, 3)));
        for (size_t i = 0; i < 4; i += 2) ASSERT_EQ(free_at(at[i]), 0);   // 300 and 200: not adjacent
        ASSERT_EQ(free_at(at[3]), 0);                                       // 100 at[3]
        EXPECT_EQ(new_unit(80), at[3]);     // 90 bytes: the 100-byte unit
        EXPECT_EQ(new_unit(150), at[2]);    // the 200-byte unit
        EXPECT_EQ(new_unit(150), at[0]);    // the 300-byte unit
        const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
        EXPECT_EQ(new_unit(150), end);      // nothing listed fits: the end
        EXPECT_TRUE(listed(f).empty());
        // two equal units: the lower position first
        FCB* g = var_file(l, 0);
        (void)g;
        std::vector<uint64_t> eq;
        for (int i = 0; i < 4; ++i) eq.push_back(add(bytes(90, 5)));
        ASSERT_EQ(free_at(eq[2]), 0);
        ASSERT_EQ(free_at(eq[0]), 0);
        EXPECT_EQ(new_unit(90), eq[0]);
        EXPECT_EQ(new_unit(90), eq[2]);
    }
}

TEST_F(VarEdgesTest, ReleaseMergesTheFollowingUnitAndThePrecedingOnlyWithAPositionIndex)
{
    for (const bool with_index : {false, true}) {
        for (const RecLayout& l : rec_layouts()) {
            SCOPED_TRACE(std::string(l.name) + (with_index ? " indexed" : ""));
            FCB* f = var_file(l, 0);
            FCB* x = with_index ? position_index(f) : nullptr;
            std::vector<uint64_t> at;
            for (int i = 0; i < 4; ++i) {
                at.push_back(add(bytes(90, static_cast<uint8_t>(i))));
                if (x) {
                    ASSERT_EQ(index_position(x, at.back(), true), 0);
                }
            }
            // the record-position index lists live records only
            auto release = [&](uint64_t pos) {
                if (x) {
                    EXPECT_EQ(index_position(x, pos, false), 0);
                }
                return free_at(pos);
            };
            // free the third, then the second: the following unit is free
            ASSERT_EQ(release(at[2]), 0);
            ASSERT_EQ(release(at[1]), 0);
            EXPECT_EQ(listed(f), (std::vector<std::pair<uint32_t, uint64_t>>{{200, at[1]}}));
            // free the first: its following unit is free too
            ASSERT_EQ(release(at[0]), 0);
            EXPECT_EQ(listed(f), (std::vector<std::pair<uint32_t, uint64_t>>{{300, at[0]}}));
            // now the fourth: its predecessor is free
            ASSERT_EQ(release(at[3]), 0);
            if (with_index) {
                EXPECT_EQ(listed(f), (std::vector<std::pair<uint32_t, uint64_t>>{{400, at[0]}}));
            } else {
                EXPECT_EQ(listed(f), (std::vector<std::pair<uint32_t, uint64_t>>{{100, at[3]}, {300, at[0]}}));
            }
            bool tiled = false;
            units(f, &tiled);
            EXPECT_TRUE(tiled);
        }
    }
}

TEST_F(VarEdgesTest, AStaleEntryIsDeletedLoggedAndNeverHandedOut)
{
    for (const RecLayout& l : rec_layouts()) {
        SCOPED_TRACE(l.name);
        FCB* f = var_file(l, 0);
        const uint64_t a = add(bytes(190, 1));
        const uint64_t b = add(bytes(190, 2));
        ASSERT_EQ(free_at(a), 0);
        // the unit becomes active again behind the index's back
        UnitHeader u{reccodec::kActive, 200, 190, 0, 0};
        ASSERT_EQ(kvwrtrecat(0, static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), 10, 0,
                             reccodec::encode_unit(u, false, l.huge()).data(), f), 0);
        const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
        EXPECT_EQ(new_unit(100), end);
        EXPECT_TRUE(log_has("mark=fafax"));
        EXPECT_TRUE(listed(f).empty());
        // a free unit listed under another length is stale as well
        ASSERT_EQ(free_at(b), 0);
        u = {reccodec::kFree, 150, 0, 0, 0};
        ASSERT_EQ(kvwrtrecat(0, static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), 10, 0,
                             reccodec::encode_unit(u, false, l.huge()).data(), f), 0);
        const uint64_t end2 = hget64(f, hdroff::kNumrec) + 1;
        EXPECT_EQ(new_unit(100), end2);
        EXPECT_TRUE(listed(f).empty());
        std::vector<uint8_t> out(190);
        EXPECT_EQ(read_at(a, out), 0);
        EXPECT_EQ(out, bytes(190, 1));
    }
}

TEST_F(VarEdgesTest, CodesOfTheRecordRoutines)
{
    FCB* f = var_file(rec_layouts()[1], 16);
    const uint64_t a = add(bytes(40, 1));
    std::vector<uint8_t> out(40);
    EXPECT_EQ(write_at(a, bytes(41, 1)), 148);                  // does not fit its unit
    EXPECT_EQ(WRITEVARREC(1, 0, out.data(), 4), 159);
    EXPECT_EQ(WRITEVARREC(1, static_cast<uint32_t>(a), nullptr, 4), 33);
    EXPECT_EQ(WRITEVARREC(1, static_cast<uint32_t>(a + 1), out.data(), 4), 123);
    EXPECT_EQ(READVARREC(1, 0, out.data(), 40), 29);
    EXPECT_EQ(READVARREC(1, static_cast<uint32_t>(a), nullptr, 40), 33);
    EXPECT_EQ(READVARREC(1, static_cast<uint32_t>(a), out.data(), 39), 153);
    uint32_t stored = 0;
    EXPECT_EQ(kvvrecfetch(1, 0, static_cast<uint32_t>(a), out.data(), 39, 39, 2, &stored, nullptr, nullptr,
                          nullptr, nullptr), 40u);
    EXPECT_EQ(stored, 40u);
    EXPECT_EQ(kvvrecfetch(1, 0, static_cast<uint32_t>(a), out.data(), -1, 39, 2, &stored, nullptr, nullptr,
                          nullptr, nullptr), 0u);
    EXPECT_EQ(inst().uerr_cod, 634);
    EXPECT_EQ(NEWVARREC(1, 0xFFFFFFFFu - 5), 0u);
    EXPECT_EQ(inst().uerr_cod, 140);
    // a unit allocated but never written is free-marked and unlisted: it
    // reads as empty, and a free gives it back
    const uint64_t b = new_unit(30);
    EXPECT_EQ(read_at(b, out), 154);
    EXPECT_EQ(free_at(b), 0);
    EXPECT_EQ(free_at(b), 158);                                  // never listed twice
    ASSERT_EQ(listed(f).size(), 1u);
    EXPECT_EQ(read_at(b, out), 154);
    // records of a fixed-length file are not units
    FCB* fixed = fixed_file(rec_layouts()[0], 100, 200);
    VarRecHeader h;
    EXPECT_EQ(kvvhdrread(fixed, 0, 200, &h), 48);
    EXPECT_EQ(NEWVARREC(1, 10), 0u);
    EXPECT_EQ(inst().uerr_cod, 48);
    // a file whose records carry the version word takes units and stored
    // images (words first) like any other; one shorter than its words is no
    // stored image
    f = var_file(rec_layouts()[1], 16);
    xset32(f, xhdroff::kFileFeatures, 0x8000);
    const uint64_t v = new_unit(10);
    EXPECT_NE(v, 0u);
    EXPECT_EQ(write_at(v, bytes(3, 0)), 749);
    xset32(f, xhdroff::kFileFeatures, 0x200);
    EXPECT_EQ(write_at(kNode, bytes(10, 1)), 939);
}

TEST_F(VarEdgesTest, NodesAndResourcesAreNeverOverwrittenOrFreedAsRecords)
{
    FCB* f = var_file(rec_layouts()[0], 0);
    std::vector<uint64_t> at;
    for (int i = 0; i < 3; ++i) at.push_back(add(bytes(50, 1)));
    ASSERT_EQ(free_at(at[1]), 0);        // the first free unit: the index takes a node
    bool tiled = false;
    const auto us = units(f, &tiled);
    ASSERT_TRUE(tiled);
    auto node = std::find_if(us.begin(), us.end(), [](const Unit& u) { return u.h.mark == reccodec::kNode; });
    ASSERT_NE(node, us.end());
    EXPECT_EQ(write_at(node->pos, bytes(20, 1)), 123);
    EXPECT_EQ(free_at(node->pos), 158);
    EXPECT_EQ(listed(f).size(), 1u);
}

TEST_F(VarEdgesTest, SuperfileMembersReuseOnlyTheirOwnUnitsBelowTwiceTheNeed)
{
    FCB* f = var_file(rec_layouts()[1], 0);
    struct Case {
        uint16_t role;
        bool position_index;
        uint32_t unit_space, unit_member, total;
        int usable;
    };
    FCB other{};
    for (const Case c : {Case{0, false, 1000, 0, 100, 1}, Case{0, false, 99, 0, 100, 0},
                         Case{2, false, 199, 7, 100, 1}, Case{2, false, 200, 7, 100, 0},
                         Case{2, false, 150, 8, 100, 0}, Case{2, true, 299, 7, 100, 1},
                         Case{2, true, 300, 7, 100, 0}}) {
        hset16(f, hdroff::kSuperRole, c.role);
        other.status = kFcbOpen;
        other.spacelink = f;
        f->spacelink = c.position_index ? &other : nullptr;
        EXPECT_EQ(kvspcusable(f, 7, c.unit_space, c.unit_member, c.total), c.usable)
            << c.role << " " << c.unit_space << " " << c.unit_member;
    }
    f->spacelink = nullptr;
    hset16(f, hdroff::kSuperRole, 0);
}

}  // namespace
