// Closing and deleting file sets, and the start and shutdown of the ISAM
// level: what stays open or on disk, the key maps released, the entry
// logged for a borrowed index that is still open, superfile members and
// their host at shutdown.
#include <cstring>

#include "base/registry.h"
#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/records.h"
#include "ifilset_fixture.h"

namespace {

using namespace setfix;

class IfilClose : public IsamSetTest {};

TEST_F(IfilClose, DeleteWithAnIndexOpenedSharedRemovesNothing)
{
    ifilbuild::Built b(basic_set(path("cust")));
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    const std::set<std::string> files = files_on_disk();
    b.ifil.ifilmod = 0x1;   // index files shared
    b.ifil.dfilno = 2;
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod;
    const std::vector<int> open = open_numbers();
    EXPECT_EQ(kvDeleteIfil(&b.ifil), 56);
    EXPECT_EQ(inst().isamerr_fil, 3);
    EXPECT_EQ(b.ifil.tfilno, 2);
    EXPECT_EQ(open_numbers(), open);
    EXPECT_EQ(files_on_disk(), files);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);

    b.ifil.ifilmod = 0;
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0);
    EXPECT_EQ(kvDeleteIfil(&b.ifil), 0);
    EXPECT_EQ(b.ifil.tfilno, -1);
    EXPECT_TRUE(files_on_disk().empty());
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(mapped_numbers().empty());
}

TEST_F(IfilClose, MultiIndexFileClosesOnceAndReleasesEveryMember)
{
    ifilbuild::Set s = basic_set(path("cust"));
    s.indexes.push_back(ifilbuild::index({{0, 2, 0}}));   // a second member of the third file
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    const int16_t d = b.ifil.tfilno;
    EXPECT_EQ(inst().key_maps[d + 5].kv_rvmap, d);
    EXPECT_EQ(kvCloseIsamFile(d), 0);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(mapped_numbers().empty());
    EXPECT_EQ(inst().index_lists[d][0], kIndexListEnd);
    // and it opens again by name with both members
    const int16_t again = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(again, 0) << inst().isamerr_cod;
    EXPECT_EQ(inst().key_maps[again + 5].kv_rvmap, again);
    EXPECT_EQ(inst().key_maps[again + 5].relative_key, 4);
    EXPECT_EQ(kvDeleteIsamFile(again), 0);
    EXPECT_TRUE(files_on_disk().empty());
}

TEST_F(IfilClose, BorrowedIndexStillOpenIsLoggedAndLeftOpen)
{
    ifilbuild::Built a(basic_set(path("cust")));
    a.ifil.dfilno = 1;
    ASSERT_EQ(kvCreateIfil(&a.ifil), 0);
    ifilbuild::Set plain;
    plain.data = path("plain");
    plain.reclen = 8;
    plain.filno = 10;
    ifilbuild::Built p(plain);
    ASSERT_EQ(kvCreateIfil(&p.ifil), 0);
    // the plain set borrows a number that is not open at slot 0 and cust's
    // third index file (two members) at slot 1
    uint16_t* list = inst().index_lists[10];
    uint16_t* phys = inst().phys_lists[10];
    list[0] = kIndexListMember;
    phys[0] = 30;
    list[1] = kIndexListMember;
    phys[1] = 4;
    list[2] = kIndexListMember;
    phys[2] = 5;
    list[3] = kIndexListEnd;
    const auto before = log_.entries().size();
    EXPECT_EQ(kvCloseIfil(&p.ifil), 0);
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before].message, "Unexpected status for kvDOR index...");
    EXPECT_TRUE(entries[before].has_code);
    EXPECT_EQ(entries[before].code, 1);
    EXPECT_EQ(entries[before + 1].message, path("cust_t"));
    EXPECT_FALSE(entries[before + 1].has_code);
    // cust is untouched
    EXPECT_EQ(open_numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(inst().key_maps[4].kv_rvmap, 1);
    EXPECT_EQ(inst().key_maps[5].kv_rvmap, 1);
    EXPECT_EQ(kvCloseIfil(&a.ifil), 0);
}

TEST_F(IfilClose, CloseOfANumberThatIsNotOpenFailsAndKeepsTfilno)
{
    ifilbuild::Built b(basic_set(path("cust")));
    b.ifil.tfilno = 12;
    EXPECT_EQ(kvCloseIfil(&b.ifil), 26);
    EXPECT_EQ(inst().isamerr_fil, 12);
    EXPECT_EQ(b.ifil.tfilno, 12);
    EXPECT_EQ(kvDeleteIsamFile(12), 26);
}

class IsamStart : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
    }
    LogCapture log_;
};

TEST_F(IsamStart, WithoutAnInstanceStartsTheDefaultOneAndRefusesASecondStart)
{
    ASSERT_EQ(kvGetCurrentInstance(), nullptr);
    ASSERT_EQ(kvIsamStartShort(6, 10, 16), 0);
    ASSERT_NE(kvGetCurrentInstance(), nullptr);
    EXPECT_STREQ(kvCur().name, kDefaultInstanceName);
    EXPECT_EQ(kvCur().key_map_slots, 13);
    EXPECT_EQ(kvCur().data_buffers, 6u);
    EXPECT_EQ(kvCur().user_profile, 33);

    kvCur().isamerr_fil = 9;
    EXPECT_EQ(kvIsamStart(6, 10, 16, 6, 33), 125);
    EXPECT_EQ(kvCur().isamerr_cod, 125);
    EXPECT_EQ(kvCur().isamerr_fil, 0);

    EXPECT_EQ(kvIsamShutdown(), 0);
    // the default instance went with the engine: a second shutdown finds none
    EXPECT_EQ(kvIsamShutdown(), 0);
    EXPECT_EQ(kvGetCurrentInstance(), nullptr);
}

TEST_F(IsamStart, ShutdownClosesSuperfileMembersBeforeTheirHost)
{
    ASSERT_EQ(kvIsamStart(8, 20, 16, 8, 33), 0);
    // the host: a set of no indexes whose mode makes a superfile host with
    // its directory index on the number after it
    ifilbuild::Set hs;
    hs.data = log_.dir().file("host.sup");
    hs.dmode = 0x200;
    ifilbuild::Built host(hs);
    ASSERT_EQ(kvCreateIfil(&host.ifil), 0) << kvCur().isamerr_cod;
    const int16_t h = host.ifil.tfilno;
    EXPECT_EQ(kvCur().key_maps[h + 1].kv_dtmap, 3);
    ifilbuild::Set ms = basic_set(hs.data + "!cust");
    for (auto& x : ms.indexes)
        if (x.file) *x.file = hs.data + "!" + x.file->substr(hs.data.size() + 1);
    // a bare member data file: no resources, so no definition is stored
    ms.dmode = 0x800;
    ifilbuild::Built member(ms);
    ASSERT_EQ(kvCreateIfil(&member.ifil), 0) << kvCur().isamerr_cod << " on " << kvCur().isamerr_fil;
    const int16_t d = member.ifil.tfilno;
    kvCur().high_word = 0;
    const uint32_t pos = NEWREC(d);
    ASSERT_NE(pos, 0u);
    const char rec[17] = "0123456789abcdef";
    kvCur().high_word = 0;
    ASSERT_EQ(WRITEREC(d, pos, rec), 0);

    EXPECT_EQ(kvIsamShutdown(), 0);
    EXPECT_EQ(kvGetCurrentInstance(), nullptr);

    // everything reached the disk: the member set opens by name in the host
    ASSERT_EQ(kvIsamStart(8, 20, 16, 8, 33), 0);
    ASSERT_EQ(kvOpenIfil(&host.ifil), 0) << kvCur().isamerr_cod;
    member.ifil.dfilno = -1;
    ASSERT_EQ(kvOpenIfil(&member.ifil), 0) << kvCur().isamerr_cod << " on " << kvCur().isamerr_fil;
    const int16_t again = member.ifil.tfilno;
    char back[16] = {};
    kvCur().high_word = 0;
    ASSERT_EQ(READREC(again, pos, back), 0);
    EXPECT_EQ(std::memcmp(back, rec, 16), 0);
    EXPECT_EQ(kvIsamShutdown(), 0);
}

}  // namespace
