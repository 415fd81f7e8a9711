// Distinct-key statistics switched on and off on the indexes of a file set
// the engine created, then the set closed and opened again by its data
// file's name: the open checks every index file's key kind against the
// stored definition, so the kind a switch leaves in the header must be the
// duplicate rule it stores there. The stored definition is read back with
// the test-side decoder.
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "files/defblocks.h"
#include "files/header.h"
#include "files/keystats.h"
#include "ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/ifil_codec.h"

namespace {

using namespace setfix;

constexpr int kRecords = 60;

class IfilStatistics : public IsamSetTest {
protected:
    // A 16-byte record: a unique u32 at 0 in the data file's own index file,
    // a duplicates 4-byte text at 4 as a further member of that file, and a
    // duplicates key of two 2-byte segments at 8 in a file of its own.
    void make_set()
    {
        ifilbuild::Set s;
        s.data = path("st");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0));
        s.indexes.push_back(ifilbuild::index({{4, 4, 0}}, 1));
        s.indexes.push_back(ifilbuild::index({{8, 2, 0}, {10, 2, 0}}, 1, path("st_own")));
        ifilbuild::Built b(s);
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        const int16_t datno = b.ifil.tfilno;
        for (uint32_t i = 0; i < kRecords; ++i) {
            uint8_t rec[16] = {};
            std::memcpy(rec, &i, 4);
            rec[4] = static_cast<uint8_t>('a' + i % 7);
            std::memcpy(rec + 5, "xyz", 3);
            rec[8] = 'k';
            rec[9] = static_cast<uint8_t>('a' + i % 5);
            rec[10] = static_cast<uint8_t>('a' + i % 3);
            rec[11] = '.';
            ASSERT_EQ(kvAddRecord(datno, rec), 0) << inst().isamerr_cod;
        }
        ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    }
    // Opens the set by its data file's name: the data file number, or -1.
    int16_t open_by_name()
    {
        const int16_t datno = kvOpenFileIfil(-1, path("st.dat").c_str(), 0);
        EXPECT_GE(datno, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        return datno;
    }
    // The stored definition as the test-side decoder reads it.
    ifilcodec::Def stored(int16_t datno)
    {
        uint32_t length = 0;
        uint8_t* image = kvReadSystemResource(datno, &length, 0, 0);
        EXPECT_NE(image, nullptr) << inst().uerr_cod;
        if (image == nullptr) return {};
        std::vector<uint8_t> bytes(image, image + length);
        kvFree(image);
        std::optional<ifilcodec::Def> def = ifilcodec::decode(bytes);
        EXPECT_TRUE(def.has_value());
        return def.value_or(ifilcodec::Def{});
    }
    // Every record read in the order of index keyno.
    int records_through(int16_t keyno)
    {
        uint8_t rec[16];
        int n = 0;
        for (int16_t rc = kvReadFirst(keyno, rec); rc == 0; rc = kvReadNext(keyno, rec)) ++n;
        return n;
    }
    uint8_t key_kind(int16_t keyno) { return inst().fcb_table[keyno]->hdr[hdroff::kKeyKind]; }
};

// On with prefix counts and the kind stored (41), reopen, off with the kind
// stored (24), reopen: each index in turn, the other two untouched. The
// counts are those of the records written: 60 ids, 7 texts, 5 x 3 pairs
// whose first segment takes 5 values.
TEST_F(IfilStatistics, OnAndOffSurviveAReopenByName)
{
    make_set();
    struct Case {
        int index;
        uint8_t on_kind, off_kind;
        uint32_t total;
        int32_t ns;
        uint32_t prefix;   // the count of the first prefix when ns is 1
    };
    const Case cases[] = {
        {0, 4, 0, kRecords, 0, 0},   // unique, the data file's index file
        {1, 3, 1, 7, 0, 0},          // duplicates, a further member of it
        {2, 3, 1, 15, 1, 5},         // duplicates, a file of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        int16_t datno = open_by_name();
        ASSERT_GE(datno, 0);
        auto keyno = static_cast<int16_t>(datno + 1 + c.index);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvupddistinct(keyno, 41, 0, nullptr, nullptr), c.total);
        EXPECT_EQ(inst().uerr_cod, 0);
        ifilcodec::Def def = stored(datno);
        ASSERT_EQ(def.indexes.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const ifilcodec::Index& x = def.indexes[static_cast<size_t>(i)];
            // the key type stays what the set was created with
            EXPECT_EQ(x.keytype, 0);
            EXPECT_EQ(x.keydup, i == c.index ? c.on_kind : (i == 0 ? 0 : 1));
        }
        ASSERT_EQ(kvCloseIsamFile(datno), 0);

        datno = open_by_name();
        ASSERT_GE(datno, 0);
        keyno = static_cast<int16_t>(datno + 1 + c.index);
        EXPECT_EQ(key_kind(keyno), c.on_kind);
        EXPECT_EQ(kvdistinctcount(keyno), c.total);
        KeyPrefixStat st[2] = {};
        int32_t ns = -1;
        EXPECT_EQ(kvgetdistinct(keyno, 2, st, &ns), c.total);
        EXPECT_EQ(ns, c.ns);
        if (c.ns == 1) {
            EXPECT_EQ(st[0].segment, 1u);
            EXPECT_EQ(st[0].prefix_length, 2u);
            EXPECT_EQ(st[0].count_low, c.prefix);
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(records_through(static_cast<int16_t>(datno + 1 + i)), kRecords) << i;
        // the counters are kept up: a record whose keys are above every
        // other is a new value in each index, and its removal takes it out
        uint8_t rec[16] = {};
        const uint32_t id = 1000;
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, "qxyzkzz.", 8);
        ASSERT_EQ(kvAddRecord(datno, rec), 0) << inst().isamerr_cod;
        EXPECT_EQ(kvdistinctcount(keyno), c.total + 1);
        ASSERT_EQ(kvDeleteRecord(datno), 0) << inst().isamerr_cod;
        EXPECT_EQ(kvdistinctcount(keyno), c.total);

        inst().uerr_cod = 0;
        kvupddistinct(keyno, 24, 0, nullptr, nullptr);
        EXPECT_EQ(inst().uerr_cod, 0);
        EXPECT_EQ(stored(datno).indexes[static_cast<size_t>(c.index)].keydup, c.off_kind);
        ASSERT_EQ(kvCloseIsamFile(datno), 0);

        datno = open_by_name();
        ASSERT_GE(datno, 0);
        keyno = static_cast<int16_t>(datno + 1 + c.index);
        EXPECT_EQ(key_kind(keyno), c.off_kind);
        EXPECT_EQ(inst().fcb_table[keyno]->statkind, 0);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvdistinctcount(keyno), c.off_kind == 1 ? 0u : static_cast<uint32_t>(kRecords));
        EXPECT_EQ(inst().uerr_cod, c.off_kind == 1 ? 845 : 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(records_through(static_cast<int16_t>(datno + 1 + i)), kRecords) << i;
        ASSERT_EQ(kvCloseIsamFile(datno), 0);
    }
}

}  // namespace
