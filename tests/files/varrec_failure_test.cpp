// Variable-length record calls whose reads or writes fail at the platform
// seam: an allocation that cannot write its new unit takes the extension
// back, a release whose key cannot be added leaves the unit as it was (a
// split-off remainder goes back into its record), and a space index that
// cannot be read fails the allocation instead of being passed over.
#include <gtest/gtest.h>

#include "files/open.h"
#include "files/records.h"
#include "support/tree_checker.h"
#include "varrec_fixture.h"

namespace {

constexpr uint32_t kPage = 2048;
constexpr size_t kLen = 900;

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class VarFailureTest : public VarRecordTest {
protected:
    // Closed and opened again: no page or node of the file is cached.
    FCB* reopen()
    {
        EXPECT_EQ(CLOSEFILE(1, 0), 0);
        created_.erase(1);
        EXPECT_EQ(OPENFILE(1, path("v.dat").c_str(), 0), 0) << inst().uerr_cod;
        created_.insert(1);
        FCB* f = inst().fcb_table[1];
        EXPECT_EQ(kvflushcache(f, 0), 0);   // what the open read is not kept either
        return f;
    }
    // Six records of kLen bytes; the second is freed, so the space index has
    // a node, which lies after the records.
    FCB* six_records(const RecForm& form)
    {
        FCB* f = created_var(form.x8mode, 8);
        if (f == nullptr) return nullptr;
        recs_.clear();
        for (uint8_t i = 0; i < 6; ++i) {
            const uint64_t pos = add(bytes(kLen, i));
            EXPECT_NE(pos, 0u);
            recs_.push_back(pos);
        }
        EXPECT_EQ(free_at(recs_[1]), 0);
        return reopen();
    }
    void expect_records(const std::vector<size_t>& live, size_t changed = SIZE_MAX,
                        const std::vector<uint8_t>& image = {})
    {
        for (size_t i : live) {
            const std::vector<uint8_t> want = i == changed ? image : bytes(kLen, static_cast<uint8_t>(i));
            std::vector<uint8_t> out(want.size());
            EXPECT_EQ(read_at(recs_[i], out), 0) << i;
            EXPECT_EQ(out, want) << i;
        }
    }
    // The space index's entries (space, position) as the file on disk holds
    // them, read by the tree checker.
    std::vector<std::pair<uint32_t, uint64_t>> disk_listed(FCB* f)
    {
        sync_all(f);
        const treecheck::Result r = treecheck::check_index(read_file(path("v.dat")));
        EXPECT_TRUE(r.ok()) << r.faults.front();
        std::vector<std::pair<uint32_t, uint64_t>> out;
        for (const treecheck::KeyRec& k : r.keys) {
            const reccodec::SpaceKey key = reccodec::decode_space_key(k.key.data(), huge_);
            out.emplace_back(key.space, key.pos);
        }
        return out;
    }
    std::vector<uint64_t> recs_;
};

TEST_F(VarFailureTest, AllocationThatCannotWriteItsUnitTakesTheExtensionBack)
{
    for (const RecForm& form : rec_forms()) {
        if (!form.created) continue;
        SCOPED_TRACE(form.name);
        FCB* f = created_var(form.x8mode, 8);
        ASSERT_NE(f, nullptr);
        std::vector<uint64_t> pos;
        for (uint8_t i = 0; i < 3; ++i) pos.push_back(add(bytes(100, i)));
        f = reopen();
        const uint64_t end = hget64(f, hdroff::kNumrec) + 1;
        IoRecorder& rec = record_io();
        rec.fail_reads_at(end / kPage * kPage);   // the page the new unit's header goes to
        inst().uerr_cod = 0;
        EXPECT_EQ(new_unit(100), 0u);
        EXPECT_NE(inst().uerr_cod, 0);
        ASSERT_GE(rec.failed(), 1);
        rec.fail_reads_at(0, false);
        EXPECT_EQ(hget64(f, hdroff::kNumrec) + 1, end);
        bool tiled = false;
        units(f, &tiled);
        EXPECT_TRUE(tiled);
        EXPECT_EQ(add(bytes(100, 9)), end);
        for (uint8_t i = 0; i < 3; ++i) {
            std::vector<uint8_t> out(100);
            EXPECT_EQ(read_at(pos[i], out), 0);
            EXPECT_EQ(out, bytes(100, i));
        }
    }
}

// The free of the fourth record and a rewrite of it that splits: the node
// the key would go into cannot be read.
TEST_F(VarFailureTest, AReleaseWhoseKeyCannotBeAddedLeavesTheUnitAsItWas)
{
    for (const RecForm& form : rec_forms()) {
        if (!form.created) continue;
        for (const bool rewrite : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (rewrite ? " rewrite" : " free"));
            FCB* f = six_records(form);
            ASSERT_NE(f, nullptr);
            const uint64_t node = hget64(f, hdroff::kRoot);
            ASSERT_NE(node / kPage, (recs_[3] + 10) / kPage);
            ASSERT_NE(node / kPage, recs_[4] / kPage);
            const auto before = disk_listed(f);
            ASSERT_EQ(before.size(), 1u);
            IoRecorder& rec = record_io();
            rec.fail_reads_at(node / kPage * kPage);
            inst().uerr_cod = 0;
            const std::vector<uint8_t> small = bytes(20, 77);
            const int16_t rc = rewrite ? write_at(recs_[3], small) : free_at(recs_[3]);
            EXPECT_NE(rc, 0);
            EXPECT_EQ(inst().uerr_cod, rc);
            ASSERT_GE(rec.failed(), 1);
            rec.fail_reads_at(0, false);
            bool tiled = false;
            const std::vector<Unit> us = units(f, &tiled);
            EXPECT_TRUE(tiled);
            for (const Unit& u : us) {
                if (u.h.mark != reccodec::kFree) continue;
                EXPECT_NE(std::find(before.begin(), before.end(), std::make_pair(u.h.space, u.pos)), before.end())
                    << "a free unit the index does not list at " << u.pos;
            }
            EXPECT_EQ(disk_listed(f), before);
            // the record keeps its whole unit, with the new image when it was
            // a rewrite
            const auto subject = std::find_if(us.begin(), us.end(), [&](const Unit& u) { return u.pos == recs_[3]; });
            ASSERT_NE(subject, us.end());
            EXPECT_EQ(subject->h.mark, reccodec::kActive);
            EXPECT_EQ(subject->pos + subject->h.space, recs_[4]);
            expect_records({0, 2, 3, 4, 5}, rewrite ? 3 : SIZE_MAX, small);
        }
    }
}

TEST_F(VarFailureTest, ASpaceIndexThatCannotBeReadFailsTheAllocation)
{
    for (const RecForm& form : rec_forms()) {
        if (!form.created) continue;
        SCOPED_TRACE(form.name);
        FCB* f = six_records(form);
        ASSERT_NE(f, nullptr);
        const uint64_t node = hget64(f, hdroff::kRoot);
        const uint64_t end = hget64(f, hdroff::kNumrec);
        IoRecorder& rec = record_io();
        rec.fail_reads_at(node / kPage * kPage);
        inst().uerr_cod = 0;
        EXPECT_EQ(new_unit(40), 0u);
        EXPECT_NE(inst().uerr_cod, 0);
        rec.fail_reads_at(0, false);
        EXPECT_EQ(hget64(f, hdroff::kNumrec), end);
        EXPECT_EQ(add(bytes(40, 5)), recs_[1]);   // the listed unit is still there to take
        expect_records({0, 2, 3, 4, 5});
    }
}

}  // namespace
