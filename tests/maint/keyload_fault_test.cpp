// A 100000-key load whose k-th file call fails: the error comes back, the
// loader is set idle as an abandoned load is, and the next load on a fresh
// index is sound.
#include <gtest/gtest.h>

#include "keyload_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

class LoaderFaults : public KeyLoadTest {};

TEST_F(LoaderFaults, AFailedFileCallComesBackAndTheNextLoadIsSound)
{
    begin(2048, 6);
    LoadShape s;
    s.key_len = 10;
    s.compressed = true;
    shape_ = s;
    const auto keys = make_keys(100000, 5);
    const auto small = make_keys(3000, 6);
    std::map<Key, uint64_t> small_model;
    for (const auto& [k, p] : small) small_model[stored(k, p)] = p;

    // the calls of a whole load
    constexpr int kLots = 1 << 30;
    int calls = 0;
    {
        const int16_t n = create(s, kIdx, "all.idx");
        ASSERT_GE(n, 0);
        SeamGuard guard;
        countdown_fault::install_files();
        countdown_fault::arm(kLots);
        ASSERT_EQ(load_all(n, keys), 0);
        calls = kLots - countdown_fault::countdown;
        countdown_fault::countdown = 0;
    }
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    ASSERT_GT(calls, 100);

    std::mt19937 rng(11);
    std::vector<int> ks = {1, 2, 3, 4, 5, calls};
    while (ks.size() < 24) ks.push_back(1 + static_cast<int>(rng() % static_cast<uint32_t>(calls)));
    int failed = 0;
    for (size_t i = 0; i < ks.size(); ++i) {
        const int k = ks[i];
        SCOPED_TRACE(k);
        const std::string a = "a" + std::to_string(i) + ".idx";
        const std::string b = "b" + std::to_string(i) + ".idx";
        const int16_t n = create(s, kIdx, a.c_str());
        ASSERT_GE(n, 0);
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            rc = load_all(n, keys);
            countdown_fault::countdown = 0;
        }
        if (rc != 0) {
            ++failed;
            EXPECT_EQ(inst().uerr_cod, rc);
            kvloadreset();
        } else {
            // a failure the file layer absorbed: the tree is whole
            const treewalk::Result r = walk(n);
            EXPECT_TRUE(r.ok()) << r.faults.front();
            EXPECT_EQ(r.keys.size(), keys.size());
        }
        EXPECT_EQ(inst().rebuild_word, -1);
        CLOSEFILE(n, 0);

        const int16_t m = create(s, 2, b.c_str());
        ASSERT_GE(m, 0);
        ASSERT_EQ(load_all(m, small), 0) << inst().uerr_cod;
        const treewalk::Result r = walk(m);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(keys_of(r), as_walked(small_model));
        ASSERT_EQ(CLOSEFILE(m, 0), 0);
    }
    EXPECT_GT(failed, 10);
}

}  // namespace
