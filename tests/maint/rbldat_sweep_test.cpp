// A seeded sweep: sets of printable records made by the engine, one flipped
// byte, garbage run or cut at a random offset past the header, then the data
// pass with and without kRebuildFreeBad and kRebuildPurge. Whatever the
// damage, the pass ends (no crash, no hang) either with an error and every
// record's bytes as they were, or with every record the damage missed
// present and unchanged.
#include <random>

#include "maint/rbldat_fixture.h"

namespace {

constexpr int kSeeds = 36;

class RbldatSweepTest : public RbldatTest {
protected:
    // Whether the record at pos (of the model) lies clear of [from, to).
    bool missed(uint64_t pos, const Image& r, uint64_t from, uint64_t to) const
    {
        const uint64_t start = pos;
        const uint64_t end = pos + r.size() + (shape_.variable ? 10 : 0);
        return end <= from || start >= to;
    }
};

TEST_F(RbldatSweepTest, EveryRecordTheDamageMissedSurvives)
{
    for (int seed = 1; seed <= kSeeds; ++seed) {
        std::mt19937 gen(static_cast<uint32_t>(seed));
        SetShape s;
        s.variable = seed % 2 == 0;
        s.reclen = s.variable ? 24 : 48;
        s.records = 10 + seed % 7;
        s.delete_every = seed % 3 == 0 ? 0 : 3 + seed % 4;
        s.resources = seed % 4;
        make(s);
        const damage::FileImage img = file();
        const damage::FileLayout l = img.layout();
        const uint64_t first = l.first;
        const uint64_t size = img.bytes().size();
        std::uniform_int_distribution<uint64_t> where(first, size - 1);
        const uint64_t at = where(gen);
        damage::Damage d;
        uint64_t to = at + 1;
        switch (seed % 3) {
        case 0:
            d = damage::flip(at, static_cast<uint8_t>(1u << (seed % 8)));
            break;
        case 1: {
            const uint64_t length = std::min<uint64_t>(size - at, 1 + gen() % 90);
            d = damage::garbage(at, length, static_cast<uint32_t>(seed));
            to = at + length;
            break;
        }
        default:
            d = damage::cut_at(at);
            to = ~0ull;
            break;
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << d.name << (s.variable ? " variable" : " fixed"));
        ASSERT_TRUE(apply(d));
        const uint16_t purge = static_cast<uint16_t>((seed / 3) % 4);   // all four combinations
        const int16_t rc = run(purge);
        const damage::FileImage after = file();
        if (rc != 0) {
            // an error: the records' bytes as they were
            for (const auto& [pos, r] : model_) {
                if (!missed(pos, r, at, to)) continue;
                const uint64_t data = pos + (s.variable ? 10 : 0);
                ASSERT_LE(data + r.size(), after.bytes().size());
                EXPECT_TRUE(std::equal(r.begin(), r.end(), after.bytes().begin() + static_cast<std::ptrdiff_t>(data)))
                    << "record at " << pos << " changed by a failing pass (" << rc << ")";
            }
        } else {
            const RecordModel now = decode();
            for (const auto& [pos, r] : model_) {
                if (!missed(pos, r, at, to)) continue;
                const auto found = now.find(pos);
                ASSERT_NE(found, now.end()) << "record at " << pos << " lost";
                EXPECT_EQ(found->second, r) << "record at " << pos;
            }
        }
        EXPECT_EQ(kvgetfcb(kDat), nullptr);
        std::set<std::string> dumps;
        if (partial_ < 0) {
            for (const auto& e : std::filesystem::directory_iterator(log_->dir().path())) {
                if (e.path().filename().string()[0] == 'Z') dumps.insert(e.path().filename().string());
            }
        }
        EXPECT_EQ(strays(dumps), std::vector<std::string>{});
        for (const std::string& n : dumps) std::filesystem::remove(log_->dir().file(n));
    }
}

}  // namespace
