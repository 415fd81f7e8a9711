// Opening ISAM file sets that the engine created: from the definition the
// caller holds and from the data file's name, the key maps the open fills
// (checked by assembling keys against the test-side encoder), and the
// checks an open makes of each index file against its definition.
#include <cstring>
#include <memory>

#include "files/close.h"
#include "files/header.h"
#include "files/open.h"
#include "isam/keyasm.h"
#include "ifilset_fixture.h"
#include "support/key_encoder.h"

namespace {

using namespace setfix;
using keyenc::Bytes;

class IfilOpen : public IsamSetTest {
protected:
    // Creates the basic set and closes it again.
    void make_basic()
    {
        ifilbuild::Built b(basic_set(path("cust")));
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
        ASSERT_TRUE(open_numbers().empty());
    }
    // The key of index keyno assembled from a record image.
    Bytes key_of(int16_t keyno, const uint8_t* record, uint32_t pos)
    {
        auto image = std::make_unique<uint8_t[]>(16);
        std::memcpy(image.get(), record, 16);
        uint8_t key[64] = {};
        inst().high_word = 0;
        const int32_t n = kvkeyfromrec(keyno, image.get(), key, pos, 16);
        const int32_t full = hget16(inst().fcb_table[keyno], hdroff::kKeyLen);
        EXPECT_GT(n, 0) << inst().isamerr_cod;
        return Bytes(key, key + full);
    }
    // Every index of the basic set at datno assembles the encoder's key.
    void expect_keys(int16_t datno)
    {
        uint8_t rec[16];
        const Bytes id = keyenc::le(0x01020304, 4);
        const Bytes val = keyenc::le(static_cast<uint32_t>(-5), 4);
        std::memcpy(rec, id.data(), 4);
        std::memcpy(rec + 4, val.data(), 4);
        std::memcpy(rec + 8, "abcdWXyz", 8);
        EXPECT_EQ(key_of(datno + 1, rec, 77), keyenc::unsigned_key(0x01020304, 4));
        Bytes dup = keyenc::signed_key(-5, 4);
        const Bytes suffix = keyenc::position_suffix(77, 4);
        dup.insert(dup.end(), suffix.begin(), suffix.end());
        EXPECT_EQ(key_of(datno + 2, rec, 77), dup);
        EXPECT_EQ(key_of(datno + 3, rec, 77), keyenc::upper_key(Bytes(rec + 8, rec + 16)));
        EXPECT_EQ(key_of(datno + 4, rec, 77), Bytes(rec + 12, rec + 16));
    }
    // The map the open leaves for the basic set at datno, opened with kind.
    void expect_mapped(int16_t datno, uint16_t kind)
    {
        const EngineInstanceState& s = inst();
        EXPECT_EQ(s.key_maps[datno].kv_dtmap, kind);
        EXPECT_EQ(s.key_maps[datno].kv_rvmap, -1);
        for (int i = 0; i < 4; ++i) {
            const IsamKeyMap& m = s.key_maps[datno + 1 + i];
            EXPECT_EQ(m.kv_dtmap, kind) << i;
            EXPECT_EQ(m.kv_rvmap, datno) << i;
            EXPECT_EQ(m.relative_key, i) << i;
        }
        EXPECT_STREQ(s.key_maps[datno + 1].index_name, "byid");
        const std::vector<uint16_t> want = {static_cast<uint16_t>(datno + 1), static_cast<uint16_t>(datno + 2),
                                            static_cast<uint16_t>(datno + 3), static_cast<uint16_t>(datno + 4),
                                            kIndexListEnd, kIndexListEnd};
        EXPECT_EQ(index_list(datno, 6), want);
    }
};

TEST_F(IfilOpen, CreatedSetMapsEveryIndexAndReopensFromItsDefinition)
{
    ifilbuild::Built b(basic_set(path("cust")));
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int16_t datno = b.ifil.tfilno;
    EXPECT_GE(datno, 0);
    expect_mapped(datno, 3);
    expect_keys(datno);
    // the third file holds two indexes: one further member
    EXPECT_EQ(hget16(inst().fcb_table[datno + 3], hdroff::kMembers), 1);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"cust.dat", "cust_u", "cust_d", "cust_t"}));
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    EXPECT_EQ(b.ifil.tfilno, -1);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(mapped_numbers().empty());

    b.ifil.dfilno = 10;
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(b.ifil.tfilno, 10);
    expect_mapped(10, 3);
    expect_keys(10);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
}

TEST_F(IfilOpen, ByNameFindsEveryIndexAndTakesFreshNumbersWhenTheNextOnesAreTaken)
{
    make_basic();
    // the caller's number
    EXPECT_EQ(kvOpenFileIfil(5, path("cust.dat").c_str(), 0), 5) << inst().isamerr_cod;
    expect_mapped(5, 1);
    expect_keys(5);
    ASSERT_EQ(kvCloseIsamFile(5), 0);
    ASSERT_TRUE(open_numbers().empty());

    // -1 where the numbers after the first free one are taken: a plain file
    // holds 1, so a set of five starts at 2 (0 is free but 1 is not)
    ifilbuild::Set other;
    other.data = path("other");
    other.reclen = 8;
    other.filno = 1;
    ifilbuild::Built o(other);
    ASSERT_EQ(kvCreateIfil(&o.ifil), 0);
    const int16_t datno = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    EXPECT_EQ(datno, 2) << inst().isamerr_cod;
    expect_mapped(datno, 3);
    expect_keys(datno);
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    ASSERT_EQ(kvCloseIfil(&o.ifil), 0);
}

}  // namespace
