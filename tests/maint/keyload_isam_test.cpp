// Indexes the ordered key loader built for a file set (reloaded by a
// rebuild, filled by a permanent index add) taken down to nothing record by
// record and filled again through the ISAM calls: every delete and add
// succeeds, the set opens after each round, and the trees, read by the
// checker that follows every level's right links, stay sound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/instance.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "support/ifil_build.h"
#include "support/instance_guard.h"
#include "support/tree_checker.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRecLen = 64;

// Record i: a big-endian id at 4 (the unique index U), a group at 8 and a
// text at 12 (the duplicates index C), the rest blanks.
Bytes record(uint32_t i)
{
    Bytes r(kRecLen, ' ');
    r[0] = 'R';
    for (int b = 0; b < 4; ++b) r[4 + static_cast<size_t>(b)] = static_cast<uint8_t>((i + 1) >> (8 * (3 - b)));
    const uint32_t group = i % 5;
    for (int b = 0; b < 4; ++b) r[8 + static_cast<size_t>(b)] = static_cast<uint8_t>(group >> (8 * (3 - b)));
    const std::string text = "name" + std::to_string(i * 7 % 13);
    std::memcpy(r.data() + 12, text.data(), text.size());
    return r;
}

std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    const char* what;
    int16_t keytype;        // of both indexes
    bool with_c;            // the duplicates index exists
    bool c_added;           // ... added by kvAddPermIndex to a populated set, not rebuilt
    uint32_t records;
};

// The ISAM level of the set fixture, started again for each case with
// sector factor 1.
class LoadedSet : public setfix::IsamSetTest {
protected:
    static ifilbuild::Index u_index() { return ifilbuild::index({{4, 4, 8}}, 0); }
    ifilbuild::Index c_index(int16_t keytype) const
    {
        ifilbuild::Index c = ifilbuild::index({{8, 4, 8}, {12, 20, 2}}, 1, path("set_c"));
        c.keylen = 28;
        c.keytype = keytype;
        return c;
    }
    ifilbuild::Set set_of(const Case& c) const
    {
        ifilbuild::Set s;
        s.data = path("set");
        s.reclen = kRecLen;
        s.indexes.push_back(u_index());
        s.indexes.back().keytype = c.keytype;
        if (c.with_c) s.indexes.push_back(c_index(c.keytype));
        return s;
    }

    // Every index file of the set, sound by the checker: the keys of each.
    std::vector<size_t> checked(const Case& c, const char* when)
    {
        std::vector<size_t> keys;
        std::vector<std::string> files = {path("set.idx")};
        if (c.with_c) files.push_back(path("set_c"));
        for (const auto& f : files) {
            const treecheck::Result r = treecheck::check_index(slurp(f));
            EXPECT_TRUE(r.ok()) << when << ": " << f << ": " << (r.ok() ? "" : r.faults.front());
            keys.push_back(r.keys.size());
        }
        return keys;
    }

    void run(const Case& c);
};

// The smallest cases of the fault: with sector factor 1 (128-byte nodes),
// a delete that emptied the last leaf under an upper node failed with 527,
// leaving its key out of one index only, and the set then opened with 14.
TEST_F(LoadedSet, LoadedIndexesGoDownToNothingAndFillAgain)
{
    const Case cases[] = {
        {"U and C rebuilt", 0, true, false, 14},
        {"U and C rebuilt, leading compression", 4, true, false, 14},
        {"U alone rebuilt", 0, false, false, 480},
        {"C added to a populated set", 0, true, true, 40},
        {"C added, leading compression", 4, true, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
        run(c);
    }
}

void LoadedSet::run(const Case& c)
{
    for (const char* n : {"set.dat", "set.idx", "set_c"}) std::filesystem::remove(path(n));
    ASSERT_EQ(kvIsamStart(10, 40, 1, 10, 33), 0);
    ifilbuild::Set s = set_of(c);
    if (c.c_added) s.indexes.pop_back();
    ifilbuild::Built b(s);
    IFIL& f = b.ifil;
    ASSERT_EQ(kvCreateIfil(&f), 0) << kvCur().isamerr_cod;
    for (uint32_t i = 0; i < c.records; ++i) {
        Bytes r = record(i);
        ASSERT_EQ(kvAddRecord(f.tfilno, r.data()), 0) << kvCur().isamerr_cod;
    }
    if (c.c_added) {
        ifilbuild::Set a;
        a.data = "unused";
        a.filno = f.tfilno;
        a.reclen = kRecLen;
        a.indexes.push_back(c_index(c.keytype));
        ifilbuild::Built add(a);
        ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << kvCur().isamerr_cod;
    }
    ASSERT_EQ(kvCloseIfil(&f), 0);

    // the full definition from here on; the first round deletes from the
    // first record by U, the second, on indexes a rebuild loaded again, from
    // the last
    ifilbuild::Built full(set_of(c));
    IFIL& g = full.ifil;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1 || !c.c_added) {
            g.tfilno = 0;
            ASSERT_EQ(kvRebuildIfil(&g, nullptr, nullptr, 0, nullptr, nullptr), 0) << kvCur().isamerr_cod;
        }
        checked(c, "loaded");
        g.tfilno = -1;
        ASSERT_EQ(kvOpenIfil(&g), 0) << kvCur().isamerr_cod;
        const auto by_u = static_cast<int16_t>(g.tfilno + 1);
        Bytes r(kRecLen);
        for (uint32_t i = 0; i < c.records; ++i) {
            ASSERT_EQ(round == 0 ? kvReadFirst(by_u, r.data()) : kvReadLast(by_u, r.data()), 0) << i;
            ASSERT_EQ(kvDeleteRecord(g.tfilno), 0) << "delete " << i + 1 << ": " << kvCur().isamerr_cod;
        }
        EXPECT_NE(kvReadFirst(by_u, r.data()), 0);
        ASSERT_EQ(kvCloseIfil(&g), 0);
        for (size_t k : checked(c, "emptied")) EXPECT_EQ(k, 0u);
        g.tfilno = -1;
        ASSERT_EQ(kvOpenIfil(&g), 0) << kvCur().isamerr_cod;
        for (uint32_t i = 0; i < c.records; ++i) {
            Bytes a = record(i);
            ASSERT_EQ(kvAddRecord(g.tfilno, a.data()), 0) << i << ": " << kvCur().isamerr_cod;
        }
        ASSERT_EQ(kvCloseIfil(&g), 0);
        for (size_t k : checked(c, "filled again")) EXPECT_EQ(k, c.records);
    }
}

}  // namespace
