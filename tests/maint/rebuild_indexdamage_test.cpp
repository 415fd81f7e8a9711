// Index files damaged in what the rebuild is about to replace: the rebuild
// sets the old file aside, re-creates it and carries over the resources that
// read back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/resources.h"
#include "maint/compact.h"
#include "rebuild_driver_fixture.h"
#include "support/damage_injector.h"
#include "support/resource_decoder.h"
#include "support/verify_clean.h"

namespace rbdrv {
namespace {

class RebuildIndexDamage : public RebuildDriverTest {
protected:
    // A user resource in the unique index's file, then the set closed.
    void make_with_resources()
    {
        make(24);
        ASSERT_FALSE(HasFatalFailure());
        ifil().tfilno = -1;
        ASSERT_EQ(kvOpenIfil(&ifil()), 0) << inst().isamerr_cod;
        for (uint32_t n = 1; n <= 2; ++n) {
            std::vector<uint8_t> r(16 + 40 * n, static_cast<uint8_t>('a' + n));
            const uint32_t type = 3000;
            std::memcpy(r.data(), &type, 4);
            std::memcpy(r.data() + 4, &n, 4);
            std::memcpy(r.data() + 8, "IDXRES\0", 8);
            ASSERT_EQ(kvAddResource(static_cast<int16_t>(ifil().tfilno + 1), r.data(), static_cast<uint32_t>(r.size())), 0)
                << inst().uerr_cod;
        }
        ASSERT_EQ(kvCloseIfil(&ifil()), 0);
        ifil().tfilno = -1;
    }
public:
    std::vector<resdec::Resource> chain(const std::string& file) const
    {
        damage::FileImage f(file);
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(file), f.get(damage::kFirstResource),
                                                    f.layout().huge);
        return c.resources;
    }
};

using Spoil = std::function<void(RebuildIndexDamage&, damage::FileImage&)>;

// Damage to an index file's header or resources that the rebuild is about
// to replace: it sets the old file aside under a logged name, re-creates the
// index, carries over the resources that read back and answers 1137 (rebuilt,
// resources lost). No allocation follows a damaged body length.
TEST_F(RebuildIndexDamage, ResourcesThatDoNotReadBackStayInTheKeptOldFile)
{
    struct Row {
        const char* what;
        Spoil spoil;
        bool body;   // only the second resource is lost
        int16_t result = kRebuildResourcesLost;
        const char* logged = "Old index file kept under a temporary name: some of its resources could not be carried over";
    };
    const auto body_length = [](uint32_t length) {
        return [length](RebuildIndexDamage& t, damage::FileImage& f) {
            const auto c = t.chain(f.path());
            ASSERT_GE(c.size(), 2u);
            for (int i = 0; i < 4; ++i) f.bytes()[c[1].pos + 6 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        };
    };
    const Row rows[] = {
        {"the 8-byte position bit of the extended mode", [](RebuildIndexDamage&, damage::FileImage& f) { f.bytes()[98] ^= 0x40; },
         false},
        {"a body length of 0", body_length(0), true},
        {"a body length of 3.4 GB", body_length(0xCCCC0000u), true},
        // an old file that does not open is set aside before the save
        {"the file cut to 256 bytes", [](RebuildIndexDamage&, damage::FileImage& f) { f.bytes().resize(256); }, false,
         0, "Unreadable index file renamed before its rebuild"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_directory();
        make_with_resources();
        ASSERT_FALSE(HasFatalFailure());
        damage::FileImage f(idx("rb_u"));
        const auto before = chain(f.path());
        r.spoil(*this, f);
        ASSERT_TRUE(f.save());
        const std::set<std::string> files = files_on_disk();
        EXPECT_EQ(rebuild(0), r.result) << inst().isamerr_cod;
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_EQ(verify_file_findings(dat(), 0x1F), "");
        EXPECT_TRUE(logged(r.logged));
        // the old file is beside the set under a new name
        std::set<std::string> strays = files_on_disk();
        for (const std::string& n : files) strays.erase(n);
        EXPECT_EQ(strays.size(), 1u) << listing();
        if (r.body) {
            std::set<std::pair<uint32_t, uint32_t>> want, got;
            for (size_t i = 0; i < before.size(); ++i)
                if (i != 1 && before[i].type >= 3000) want.insert({before[i].type, before[i].number});
            for (const auto& x : chain(idx("rb_u")))
                if (x.type >= 3000) got.insert({x.type, x.number});
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
    }
}

// A compaction re-creates the index files as the rebuild does: resources of
// an old index file that do not read back are left in it, kept under a
// logged name, and the result says so (1137) instead of 0.
TEST_F(RebuildIndexDamage, ACompactionSaysResourcesWereLost)
{
    make_with_resources();
    ASSERT_FALSE(HasFatalFailure());
    damage::FileImage f(idx("rb_u"));
    const auto c = chain(f.path());
    ASSERT_GE(c.size(), 2u);
    for (int i = 0; i < 4; ++i) f.bytes()[c[1].pos + 6 + static_cast<size_t>(i)] = 0;   // body length 0
    ASSERT_TRUE(f.save());
    const std::set<std::string> files = files_on_disk();
    ifil().tfilno = -1;
    EXPECT_EQ(kvCompactIfilDefaults(&ifil()), kRebuildResourcesLost) << inst().isamerr_cod;
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(logged("Old index file kept under a temporary name: some of its resources could not be carried over"));
    std::set<std::string> strays = files_on_disk();
    for (const std::string& n : files) strays.erase(n);
    EXPECT_EQ(strays.size(), 1u) << listing();
    EXPECT_EQ(verify_file_findings(dat(), 0x1F), "");
}

// Damage to the data file's header that the normal close refuses (a member
// number) or that contradicts the caller's definition (the variable-length
// mode bit on a fixed-length file): the rebuild repairs both, and a rebuild
// or compaction that fails leaves no file open.
TEST_F(RebuildIndexDamage, EveryRunClosesWhatItOpened)
{
    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool repaired;
    };
    const Row rows[] = {
        {"member number 0xbb and the variable mode bit", [](std::vector<uint8_t>& b) { b[70] = 0xbb; b[48] |= 0x4; }, true},
        {"the variable mode bit", [](std::vector<uint8_t>& b) { b[48] |= 0x4; }, true},
        {"member number 0xbb", [](std::vector<uint8_t>& b) { b[70] = 0xbb; }, true},
        {"record length 0 and member number 0xbb", [](std::vector<uint8_t>& b) { b[70] = 0xbb; b[44] = b[45] = 0; }, false},
        {"the header cut", [](std::vector<uint8_t>& b) { b.resize(60); }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_directory();
        make(24);
        ASSERT_FALSE(HasFatalFailure());
        damage::FileImage d(dat());
        r.spoil(d.bytes());
        ASSERT_TRUE(d.save());
        ifil().tfilno = -1;
        const int16_t compacted = kvCompactIfilDefaults(&ifil());
        EXPECT_TRUE(open_numbers().empty()) << "after the compaction, which answered " << compacted;
        const int16_t rc = rebuild(0);
        EXPECT_TRUE(open_numbers().empty()) << "after the rebuild";
        if (r.repaired) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(verify_file_findings(dat(), 0x1F), "");
            EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
        } else {
            EXPECT_NE(rc, 0);
        }
    }
}

}  // namespace
}  // namespace rbdrv
