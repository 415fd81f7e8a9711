// Damage that a rebuild must leave the set sound after: once the rebuild
// answers 0 (or 650, 651, 652) the set verifies clean, and every record the
// damage missed is where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rebuild_driver_fixture.h"
#include "support/damage_injector.h"
#include "support/verify_clean.h"

namespace rbdrv {
namespace {

bool repaired(int16_t rc)
{
    return rc == 0 || rc == 650 || rc == 651 || rc == 652;
}

class RebuildDamage : public RebuildDriverTest {
protected:
    // The set of shape() with variable-length records and n of them.
    void make_variable(uint32_t n)
    {
        set_ = shape();
        set_.dmode = 0x4;
        built_ = std::make_unique<ifilbuild::Built>(set_);
        IFIL& f = built_->ifil;
        ASSERT_EQ(kvCreateIfil(&f), 0) << inst().isamerr_cod;
        for (uint32_t i = 0; i < n; ++i) {
            Image r = record(i + 1, i % 3, 1000 + i);
            ASSERT_EQ(kvAddVarRecord(f.tfilno, r.data(), kRecLen), 0) << inst().isamerr_cod;
            model_[kvcurvarpos(f.tfilno)] = r;
        }
        ASSERT_EQ(kvCloseIfil(&f), 0);
        f.tfilno = -1;
    }
    // The records of the model that lie wholly below `end` are at their
    // positions with their bytes.
    void expect_records_below(uint64_t end)
    {
        const std::string bytes = slurp(dat());
        for (const auto& [pos, image] : model_) {
            if (pos + kRecLen > end) continue;
            EXPECT_EQ(at(bytes, pos), image) << "record at " << pos;
        }
    }
};

// One flipped header bit raised the logical end far past the file: the
// verification reports it, and the rebuild's data pass sets the logical end
// from the units it finds, taking nothing past the file's bytes for records.
TEST_F(RebuildDamage, ALogicalEndPastTheFileIsSetFromWhatTheDataPassFinds)
{
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable length" : "fixed length");
        clear_directory();
        if (variable) {
            make_variable(40);
        } else {
            make(40);
        }
        ASSERT_FALSE(HasFatalFailure());
        damage::FileImage f(dat());
        const uint64_t size = f.bytes().size();
        f.set(damage::kLogicalEnd, f.get(damage::kLogicalEnd) | 0x08000000u);
        ASSERT_TRUE(f.save());
        EXPECT_NE(verify_file_findings(dat(), 0x1F).find("[1136]"), std::string::npos) << verify_file_findings(dat(), 0x1F);
        EXPECT_EQ(rebuild(0), 0) << inst().isamerr_cod;
        EXPECT_EQ(verify_file_findings(dat(), 0x1F), "");
        EXPECT_EQ(std::filesystem::file_size(dat()), size);
        EXPECT_LT(damage::FileImage(dat()).get(damage::kLogicalEnd), size);
        if (!variable) expect_records_below(size);
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
    }
}

// A fixed-length data file cut inside a slot: the plain rebuild sets the cut
// tail aside as the purge does (a dump file holds its bytes, the slot is
// filler again), so the set it answers 0 for verifies clean.
TEST_F(RebuildDamage, ATruncatedDataFileVerifiesCleanAfterAPlainRebuild)
{
    struct Row {
        const char* what;
        uint64_t keep;   // bytes of the last slot left
    };
    const Row rows[] = {{"one byte of the last slot", 1}, {"all but one", kRecLen - 1}, {"half", kRecLen / 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_directory();
        make(30);
        ASSERT_FALSE(HasFatalFailure());
        const uint64_t last = model_.rbegin()->first;
        std::filesystem::resize_file(dat(), last + r.keep);
        const int16_t rc = rebuild(0);
        EXPECT_TRUE(repaired(rc)) << rc;
        EXPECT_EQ(verify_file_findings(dat(), 0x1F), "");
        EXPECT_TRUE(logged("Temporary file for partial record dump ..."));
        model_.erase(last);
        expect_records_below(last);
        EXPECT_EQ(unique_positions(idx("rb_u")), model_positions());
    }
}

}  // namespace
}  // namespace rbdrv
