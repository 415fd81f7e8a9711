// Definitions stored in real data files: stripped of their directories,
// read back from the directory the file was moved to, the buffer rules of
// kvGetIfil, the strip option's setter and the store's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/settings.h"
#include "defs_fixture.h"
#include "ifil_fixture.h"

namespace {

using ifilfix::Built;

class IfilStore : public DefsFileTest {
protected:
    // A definition of cust with an index in its own directory, one "+"
    // name, and one in another directory.
    ifilcodec::Def def_of(const std::string& dir)
    {
        ifilcodec::Def d;
        d.data_name = dir + "cust";
        d.reclen = 32;
        d.open_filno = 7;
        d.filno = 3;
        d.index_array = true;
        for (const std::string& name : {dir + "custidx", std::string("+plus"), std::string("/other/oidx")}) {
            ifilcodec::Index x;
            x.keylen = 4;
            x.segs = {{0, 4, 0}};
            x.file = name;
            d.indexes.push_back(x);
        }
        return d;
    }
    // kvGetIfil into an aligned buffer: the definition, or nullopt.
    std::optional<ifilcodec::Def> get_ifil()
    {
        const int32_t needed = kvGetIfil(kNo, 0, nullptr);
        if (needed <= 0) return std::nullopt;
        buffer_.assign(size_t(needed) / 8 + 1, 0);
        if (kvGetIfil(kNo, needed, buffer_.data()) != needed) return std::nullopt;
        const auto* f = reinterpret_cast<const IFIL*>(buffer_.data());
        EXPECT_EQ(f->dfilno, -1);
        EXPECT_EQ(f->tfilno, -1);
        return ifilfix::to_def(*f, "", "");
    }
    std::vector<uint64_t> buffer_;
};

TEST_F(IfilStore, StrippedThenBoundWhereTheFileIsFound)
{
    create_cust();
    Built b(def_of(dir_));
    const IFIL before = b.ifil;
    const IIDX first = b.idx[0];
    EXPECT_EQ(kvPutIfil(kNo, &b.ifil, ".dat", ".idx", 0, -1), 0);
    // the caller's definition is as it was
    EXPECT_EQ(b.ifil.pfilnam, before.pfilnam);
    EXPECT_EQ(b.idx[0].aidxnam, first.aidxnam);
    EXPECT_STREQ(b.idx[0].aidxnam, (dir_ + "custidx").c_str());
    EXPECT_EQ(hget32(fcb(), hdroff::kFeatures) & 0x10000001u, 0x10000001u);
    close_file();

    // on disk: the data file's base name, "*custidx", the rest unchanged
    const auto block = stored_block(0);
    ASSERT_TRUE(block.has_value());
    const auto stored = ifilcodec::decode(*block);
    ASSERT_TRUE(stored.has_value());
    ifilcodec::Def expect = def_of("");
    expect.indexes[0].file = "*custidx";
    expect.data_ext = ".dat";
    expect.index_ext = ".idx";
    EXPECT_EQ(*stored, expect);

    // moved: the relative name binds to the new directory
    move_to("moved");
    const auto got = get_ifil();
    ASSERT_TRUE(got.has_value()) << inst().uerr_cod;
    ifilcodec::Def moved = def_of(dir_);
    moved.filno = moved.open_filno = -1;
    moved.indexes[1].file = "+plus";
    EXPECT_EQ(*got, moved);

    // kvLoadIfil: the name block and the definition apart, with the
    // extensions
    char* names = nullptr;
    char data_ext[9] = {};
    char index_ext[9] = {};
    IFIL* loaded = kvLoadIfil(&names, "/x/y/cust.dat|/m/cust.dat", data_ext, index_ext, kNo);
    ASSERT_NE(loaded, nullptr) << inst().uerr_cod;
    EXPECT_EQ(loaded->pfilnam, names);
    EXPECT_STREQ(names, "/x/y/cust|/m/cust");
    EXPECT_STREQ(loaded->iidxarr[0].aidxnam, "/x/y/custidx");
    EXPECT_STREQ(data_ext, ".dat");
    EXPECT_STREQ(index_ext, ".idx");
    kvFree(loaded);
    kvFree(names);
}

TEST_F(IfilStore, FullNamesMoveOnlyFromTheOldDirectory)
{
    ASSERT_EQ(kvSetDirectoryStrip("maybe"), 749);
    ASSERT_EQ(kvSetDirectoryStrip("NO"), 0);
    create_cust();
    Built b(def_of(dir_));
    EXPECT_EQ(kvPutIfil(kNo, &b.ifil, ".dat", ".idx", 0, 0), 0);
    EXPECT_EQ(hget32(fcb(), hdroff::kFeatures) & 0x10000000u, 0u);
    close_file();
    const auto stored = ifilcodec::decode(*stored_block(0));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data_name, dir_ + "cust");
    EXPECT_EQ(stored->indexes[0].file, dir_ + "custidx");
    ASSERT_EQ(kvSetDirectoryStrip("yes"), 0);

    move_to("other");
    const auto got = get_ifil();
    ASSERT_TRUE(got.has_value()) << inst().uerr_cod;
    EXPECT_EQ(got->data_name, dir_ + "cust");
    EXPECT_EQ(got->indexes[0].file, dir_ + "custidx");
    EXPECT_EQ(got->indexes[1].file, "+plus");
    EXPECT_EQ(got->indexes[2].file, "/other/oidx");
}

// A store that packing refuses leaves every name pointer of the caller's
// definition as it was, also with more indexes than a definition holds.
TEST_F(IfilStore, RefusedStoreKeepsTheCallerNames)
{
    create_cust();
    for (int16_t count : {int16_t(129), int16_t(300)}) {
        SCOPED_TRACE(count);
        ifilcodec::Def d = def_of(dir_);
        d.indexes.resize(size_t(count), d.indexes[0]);
        Built b(d);
        std::vector<char*> before;
        for (const IIDX& x : b.idx) before.push_back(x.aidxnam);
        char* const name = b.ifil.pfilnam;
        EXPECT_EQ(kvPutIfil(kNo, &b.ifil, ".dat", ".idx", 0, 0), 198);
        EXPECT_EQ(b.ifil.pfilnam, name);
        for (size_t i = 0; i < b.idx.size(); ++i) ASSERT_EQ(b.idx[i].aidxnam, before[i]) << i;
        EXPECT_STREQ(b.idx[0].aidxnam, (dir_ + "custidx").c_str());
    }
    EXPECT_EQ(kvGetIfil(kNo, 4096, nullptr), 0);   // nothing was stored
}

TEST_F(IfilStore, GetIfilBufferRulesAndRefusals)
{
    create_cust();
    Built b(ifilfix::golden_def());
    // no definition: the definition resource itself is missing
    EXPECT_EQ(kvGetIfil(kNo, 4096, nullptr), 0);
    EXPECT_EQ(inst().uerr_cod, 408);
    DODA field[1] = {};
    field[0].ftype = KV_INT4;
    ASSERT_EQ(kvPutDoda(kNo, field, 1), 0);
    EXPECT_EQ(kvGetIfil(kNo, 4096, nullptr), 0);
    EXPECT_EQ(inst().uerr_cod, 438);

    EXPECT_EQ(kvPutIfil(kNo, &b.ifil, ".dat", ".idx", 0, 5), 446);
    EXPECT_EQ(inst().isamerr_cod, 446);
    EXPECT_EQ(inst().isamerr_fil, kNo);
    IFIL broken = b.ifil;
    broken.pfilnam = nullptr;
    EXPECT_EQ(kvPutIfil(kNo, &broken, ".dat", ".idx", 0, 0), 198);
    EXPECT_EQ(kvGetIfil(kNo, 4096, nullptr), 0);   // nothing was stored
    ASSERT_EQ(kvPutIfil(kNo, &b.ifil, ".dat", ".idx", 0, 0), 0);

    // the bytes needed: the image without its extension fields + 32 x 3
    const int32_t needed = kvGetIfil(kNo, 0, nullptr);
    ASSERT_GT(needed, 0);
    std::vector<uint64_t> small(size_t(needed) / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
    const std::vector<uint64_t> copy = small;
    EXPECT_EQ(kvGetIfil(kNo, needed - 1, small.data()), needed);
    EXPECT_EQ(small, copy);
    ASSERT_EQ(kvGetIfil(kNo, needed, small.data()), needed);
    const auto* f = reinterpret_cast<const IFIL*>(small.data());
    EXPECT_EQ(f->dfilno, -1);
    EXPECT_EQ(f->tfilno, -1);
    EXPECT_EQ(f->dnumidx, 2);
    // every pointer lies in the buffer
    const char* lo = reinterpret_cast<const char*>(small.data());
    const char* hi = lo + needed;
    for (const void* p : {static_cast<const void*>(f->pfilnam), static_cast<const void*>(f->iidxarr),
                          static_cast<const void*>(f->iidxarr[0].aidxnam), static_cast<const void*>(f->iidxarr[0].ialtcol)})
        EXPECT_TRUE(p >= lo && p < hi);
    // the mirror's data file name is bound to the file's own
    EXPECT_EQ(std::string(f->pfilnam), dir_ + "cust");

    close_file();
    inst().isamerr_cod = 0;
    EXPECT_EQ(kvGetIfil(kNo, needed, small.data()), 0);
    EXPECT_EQ(inst().uerr_cod, 26);
    EXPECT_EQ(inst().isamerr_cod, 26);
}

// A store on a superfile member (opened again by name in its host) sets
// the stored-definition flags on the member's own FCB only: the host, its
// directory index and another member keep theirs. The store stands: a
// member data file keeps its resources in its host.
TEST_F(IfilStore, AStoreOnASuperfileMemberTouchesNoOtherFile)
{
    const std::string host = dir_ + "h.sup";
    constexpr int16_t kHost = 4, kMember = 6, kOther = 7;
    ASSERT_EQ(CREATEDATFIL(kHost, host.c_str(), 0, 0, 0x200), 0) << inst().uerr_cod;
    ASSERT_EQ(CREATEDATFIL(kMember, (host + "!cust").c_str(), 32, 0, 0), 0) << inst().uerr_cod;
    ASSERT_EQ(CREATEDATFIL(kOther, (host + "!more").c_str(), 32, 0, 0), 0) << inst().uerr_cod;
    for (int16_t n : {kMember, kOther, kHost}) ASSERT_EQ(CLOSEFILE(n, 0), 0);
    ASSERT_EQ(OPENFILE(kHost, host.c_str(), 0), 0) << inst().uerr_cod;
    ASSERT_EQ(OPENFILE(kMember, (host + "!cust").c_str(), 0), 0) << inst().uerr_cod;
    ASSERT_EQ(OPENFILE(kOther, (host + "!more").c_str(), 0), 0) << inst().uerr_cod;
    auto features = [this] {
        std::vector<uint32_t> out;
        for (int n = 0; n < inst().file_table_size; ++n)
            out.push_back(inst().fcb_table[n] != nullptr ? hget32(inst().fcb_table[n], hdroff::kFeatures) : 0u);
        return out;
    };
    const std::vector<uint32_t> before = features();
    ASSERT_EQ(before[kMember] & 0x10000000u, 0u);
    Built b(def_of(dir_));
    const int16_t rc = kvPutIfil(kMember, &b.ifil, ".dat", ".idx", 0, 0);
    EXPECT_EQ(rc, 0) << inst().isamerr_cod;
    std::vector<uint32_t> want = before;
    want[kMember] |= 0x10000001u;
    EXPECT_EQ(features(), want);
}

}  // namespace
