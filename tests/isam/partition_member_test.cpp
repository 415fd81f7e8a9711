// Partition members: their names against an independent calendar, the
// limits of member numbers, the generation check, failures injected into
// every step of a member's creation, and the changes of a host that reach
// its members (close, delete, rename, indexes added and dropped).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "ifilset_fixture.h"
#include "isam/idxadd.h"
#include "isam/partition.h"
#include "isam/range.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;

// ---- names --------------------------------------------------------------------

// The civil date of a day count since 1970-01-01, by the era arithmetic of
// the proleptic Gregorian calendar (not the Julian-day inversion).
void civil_from_days(int64_t days, int* y, int* m, int* d)
{
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

std::string dated_suffix(uint32_t day)
{
    int y = 0;
    int m = 0;
    int d = 0;
    civil_from_days(day, &y, &m, &d);
    char out[64];
    std::snprintf(out, sizeof out, ".%04d%02d%02d.%06u", y, m, d, day);
    return out;
}

struct NameHost {
    FCB fcb{};
    PartitionRule rule{};
    explicit NameHost(bool with_rule) { fcb.pt_rule = with_rule ? &rule : nullptr; }
};

class PartNames : public IsamSetTest {};

TEST_F(PartNames, DatedNamesFollowTheCalendar)
{
    NameHost none(false);
    char out[255];
    ASSERT_EQ(kvpartmbrname(&none.fcb, "/d/cust", 0, 19723, out), 0);
    EXPECT_STREQ(out, "/d/cust.20240101.019723");
    ASSERT_EQ(kvpartmbrname(&none.fcb, "/d/cust_a", 0, 19723, out), 0);
    EXPECT_STREQ(out, "/d/cust_a.20240101.019723");
    // leap days, century years, the first days, and a spread up to year 9999
    std::vector<uint32_t> days = {1, 2, 58, 59, 789, 10956, 11016, 11017, 47540, 47541, 65536, 2932896};
    for (uint32_t d = 3; d < 2932896; d += 9973) days.push_back(d);
    for (uint32_t day : days) {
        SCOPED_TRACE(day);
        ASSERT_EQ(kvpartmbrname(&none.fcb, "x", 0, day, out), 0);
        EXPECT_EQ(std::string(out), "x" + dated_suffix(day));
        // and the C library's own calendar agrees
        const time_t t = static_cast<time_t>(day) * 86400;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char lib[32];
        std::strftime(lib, sizeof lib, "%Y%m%d", &tm);
        EXPECT_EQ(std::string(out).substr(2, 8), lib);
    }
}

TEST_F(PartNames, RuleNamesAndNamesThatDoNotFit)
{
    NameHost rule(true);
    NameHost none(false);
    char out[255];
    ASSERT_EQ(kvpartmbrname(&rule.fcb, "cust", 0, 7, out), 0);
    EXPECT_STREQ(out, "cust.007");
    ASSERT_EQ(kvpartmbrname(&rule.fcb, "cust", 0, 1234, out), 0);
    EXPECT_STREQ(out, "cust.1234");
    // a name fits with its NUL in 255 bytes, or is refused whole
    struct Case {
        NameHost* host;
        size_t base;
        uint32_t partition;
        int16_t rc;
    };
    const Case cases[] = {
        {&rule, 250, 7, 0},          // 250 + ".007" = 254
        {&rule, 251, 7, 418},
        {&rule, 249, 1234, 0},       // ".1234" is one character more than its check counted
        {&rule, 250, 1234, 418},
        {&rule, 243, 2147483647, 0},
        {&rule, 244, 2147483647, 418},
        {&none, 238, 19723, 0},      // + 16 = 254
        {&none, 239, 19723, 418},
        {&none, 236, 2932897, 0},    // year 10000, a 7-digit day: two more
        {&none, 237, 2932897, 418},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + " + partition " + std::to_string(c.partition));
        std::memset(out, 'z', sizeof out);
        const std::string base(c.base, 'b');
        EXPECT_EQ(kvpartmbrname(&c.host->fcb, base.c_str(), 0, c.partition, out), c.rc);
        if (c.rc == 0) {
            EXPECT_LT(std::strlen(out), sizeof out);
        } else {
            EXPECT_EQ(out[0], 'z');   // nothing written
        }
    }
}

// ---- a host and its members -----------------------------------------------------

// A record: an 8-byte stamp at 0 (the partition key), a group at 8, a tag at 12.
Bytes record(uint64_t stamp, int32_t group, uint32_t tag)
{
    Bytes r(16, 0);
    std::memcpy(r.data(), &stamp, 8);
    std::memcpy(r.data() + 8, &group, 4);
    std::memcpy(r.data() + 12, &tag, 4);
    return r;
}

class PartMember : public IsamSetTest {
protected:
    // A partitioned host under the rule "NONE": the partition index on the
    // stamp (unique) and an index on the group (duplicates), each in a
    // file of its own.
    ifilbuild::Set host_set(const std::string& name)
    {
        ifilbuild::Set s;
        s.data = path(name);
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 8, 0}}, 0, path(name + "_a")));
        s.indexes.push_back(ifilbuild::index({{8, 4, 1}}, 1, path(name + "_b")));
        return s;
    }
    // Every test starts with the host "cust", opened again as every later
    // open finds it.
    void SetUp() override
    {
        IsamSetTest::SetUp();
        built_ = std::make_unique<ifilbuild::Built>(host_set("cust"));
        XCREblk blocks[3] = {};
        blocks[0].x8mode = 0x400000;
        blocks[0].partparam = 0;
        const int16_t rc = kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks);
        ASSERT_EQ(rc, 0) << inst().isamerr_fil;
        host_ = built_->ifil.tfilno;
        name_ = "cust";
        reopen_host();
    }
    // Closes the host set and opens it by its data file's name.
    void reopen_host()
    {
        ASSERT_EQ(kvCloseIsamFile(host_), 0) << inst().isamerr_cod;
        host_ = kvOpenFileIfil(-1, path(name_ + ".dat").c_str(), 0);
        ASSERT_GE(host_, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    }
    FCB* host_fcb() const { return kvgetfcb(host_); }
    PartitionMember* row(uint32_t partition) const { return kvpartrow(host_fcb(), partition); }
    // The files on disk whose names carry the member suffix of a day.
    std::vector<std::string> member_files(uint32_t day) const
    {
        std::vector<std::string> out;
        for (const std::string& n : files_on_disk())
            if (n.find(dated_suffix(day)) != std::string::npos) out.push_back(n);
        return out;
    }
    // The file numbers of a member set's index list.
    std::vector<uint16_t> indexes_of(int16_t datno) const
    {
        std::vector<uint16_t> out;
        const uint16_t* l = inst().index_lists[datno];
        for (int s = 0; s < 128 && l[s] != 0xFFFF; ++s) out.push_back(l[s]);
        return out;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    std::string name_;
    int16_t host_ = -1;
};

TEST_F(PartMember, MemberNumbersInsideTheirLimits)
{
    EXPECT_EQ(kvpartmbr(host_, -1, 0, 1), -1);
    EXPECT_EQ(inst().uerr_cod, 712);
    EXPECT_EQ(kvpartmbr(host_, -1, 5, 0), -1);
    EXPECT_EQ(inst().uerr_cod, 715);
    EXPECT_TRUE(member_files(5).empty());
    EXPECT_EQ(kvpartmbr(host_, -1, 1 + 65336, 1), -1);
    EXPECT_EQ(inst().uerr_cod, 730);
    const int16_t last = kvpartmbr(host_, -1, 1 + 65335, 1);
    ASSERT_GE(last, 0) << inst().uerr_cod;
    EXPECT_EQ(member_files(65336).size(), 3u);
    EXPECT_EQ(host_fcb()->ptcur, 65336);
    EXPECT_EQ(kvpartmbr(host_, -1, 1 + 65335, 0), last);   // open: the same file
}

TEST_F(PartMember, CreatedMemberIsTheHostsSetUnderItsOwnNames)
{
    const int16_t m = kvpartmbr(host_, -1, 19723, 1);
    ASSERT_GE(m, 0) << inst().uerr_cod;
    const std::vector<std::string> expect = {"cust.20240101.019723.dat", "cust_a.20240101.019723",
                                             "cust_b.20240101.019723"};
    EXPECT_EQ(member_files(19723), expect);
    EXPECT_EQ(row(19723)->state, kMemberOpen);
    EXPECT_EQ(row(19723)->filno, m);
    EXPECT_EQ(std::string(row(19723)->name), path("cust.20240101.019723.dat"));
    const FCB* mf = kvgetfcb(m);
    EXPECT_EQ(mf->pt_host, host_fcb());
    EXPECT_NE(mf->pt_flags & kPtOpenedAsMember, 0u);
    EXPECT_NE(hdr_xmode(mf) & 0x1000000u, 0u);
    EXPECT_EQ(hdr_xmode(mf) & 0xC00000u, 0u);
    EXPECT_EQ(xget32(mf, xhdroff::kPartBits), 19723u);
    EXPECT_EQ(indexes_of(m).size(), 2u);
    // records go into the member as into any set
    Bytes r = record(7, 1, 1);
    EXPECT_EQ(kvAddRecord(m, r.data()), 0) << inst().isamerr_cod;
    // the list keeps the member: reopened, the row is closed and opens again
    reopen_host();
    EXPECT_EQ(row(19723)->state, kMemberClosed);
    const int16_t again = kvpartmbr(host_, -1, 19723, 0);
    ASSERT_GE(again, 0) << inst().uerr_cod;
    uint8_t back[16];
    EXPECT_EQ(kvReadFirst(static_cast<int16_t>(again + 1), back), 0);
    EXPECT_EQ(Bytes(back, back + 16), r);
}

TEST_F(PartMember, MemberOfAnotherGenerationIsRefusedAndLeftClosed)
{
    ASSERT_GE(kvpartmbr(host_, -1, 3, 1), 0) << inst().uerr_cod;
    ASSERT_EQ(kvCloseIsamFile(host_), 0);
    // the member's header is given another generation
    const std::string member = path("cust.19700104.000003.dat");
    ASSERT_EQ(OPENFILE(30, member.c_str(), 0), 0) << inst().uerr_cod;
    FCB* f = kvgetfcb(30);
    xset32(f, xhdroff::kPartMemberParam, xget32(f, xhdroff::kPartMemberParam) + 1);
    ASSERT_EQ(kvwritehdr(f), 0);
    ASSERT_EQ(CLOSEFILE(30, 0), 0);
    host_ = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(host_, 0) << inst().isamerr_cod;
    const std::vector<int> before = open_numbers();
    EXPECT_EQ(kvpartmbr(host_, -1, 3, 0), -1);
    EXPECT_EQ(inst().uerr_cod, 927);
    EXPECT_EQ(open_numbers(), before);
    EXPECT_EQ(row(3)->state, kMemberClosed);
}

TEST_F(PartMember, FailureAtEveryStepOfACreationLeavesNoMemberFile)
{
    const std::set<std::string> host_files = files_on_disk();
    int failures = 0;
    for (int k = 1; k < 1000; ++k) {
        SCOPED_TRACE(k);
        const auto day = static_cast<uint32_t>(100 + k);
        int16_t m = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            m = kvpartmbr(host_, -1, day, 1);
            countdown_fault::countdown = 0;
        }
        if (m < 0) {
            ++failures;
            if (row(day)->state == kMemberClosed) {
                // the member was made and listed; only its last open failed
                EXPECT_EQ(member_files(day).size(), 3u);
            } else {
                EXPECT_EQ(row(day)->state, kMemberFree);
                EXPECT_EQ(row(day)->generation, 0u);
                EXPECT_TRUE(member_files(day).empty()) << member_files(day).front();
            }
            EXPECT_EQ(inst().opflags & 0x2000000u, 0u);
            EXPECT_EQ(inst().optflags & 0x8000u, 0u);
        }
        // the next add creates or opens it
        m = kvpartmbr(host_, -1, day, 1);
        ASSERT_GE(m, 0) << inst().uerr_cod;
        EXPECT_EQ(member_files(day).size(), 3u);
        reopen_host();   // members closed again, their numbers free
        if (HasFailure()) return;
        if (!countdown_fault::fired) break;
    }
    EXPECT_GT(failures, 10);
}

// A closed row's file number is not its member's: a read at a position
// handed out before the reopen opens the member instead of reading the
// file that holds that number now.
TEST_F(PartMember, ReadAtAPositionAfterAReopenOpensItsMember)
{
    const uint64_t noon = (13348540800ull + 43200) * 10000000ull;   // 2024-01-01 12:00 in ticks
    Bytes r = record(noon, 4, 9);
    ASSERT_EQ(kvAddRecord(host_, r.data()), 0) << inst().isamerr_cod;
    const uint32_t partition = host_fcb()->isam_member;
    ASSERT_EQ(partition, 19723u);
    const auto low = static_cast<uint32_t>(host_fcb()->isam_curpos);
    auto high = static_cast<uint32_t>(host_fcb()->isam_curpos >> 32);
    ASSERT_EQ(kvfoldpartno(host_fcb(), &high, partition), 0);
    reopen_host();
    ASSERT_EQ(row(partition)->state, kMemberClosed);
    // the number the row holds now names another file of the set
    row(partition)->filno = kvpartidxfile(host_);
    Bytes got(16, 0);
    inst().high_word = high;
    ASSERT_EQ(kvReadAt(host_, low, got.data()), 0) << inst().isamerr_cod;
    EXPECT_EQ(got, r);
    EXPECT_EQ(row(partition)->state, kMemberOpen);
    EXPECT_NE(row(partition)->filno, kvpartidxfile(host_));
}

TEST_F(PartMember, ClosingTheHostClosesOnlyTheMembersItOpened)
{
    ASSERT_GE(kvpartmbr(host_, -1, 3, 1), 0);
    ASSERT_GE(kvpartmbr(host_, -1, 5, 1), 0);
    reopen_host();
    const std::vector<int> host_only = open_numbers();
    const int16_t via_host = kvpartmbr(host_, -1, 3, 0);
    ASSERT_GE(via_host, 0);
    // member 5 opened by name, as any set
    const int16_t by_name = kvOpenFileIfil(-1, path("cust.19700106.000005.dat").c_str(), 0);
    ASSERT_GE(by_name, 0) << inst().isamerr_cod;
    ASSERT_EQ(kvCloseIsamFile(host_), 0);
    std::vector<int> open = open_numbers();
    EXPECT_EQ(open, (std::vector<int>{by_name, by_name + 1, by_name + 2}));
    EXPECT_EQ(kvCloseIsamFile(by_name), 0);
    EXPECT_TRUE(open_numbers().empty());
    (void)host_only;
}

TEST_F(PartMember, RangesOnAHostIndexEmptyTheMembersSearchCaches)
{
    // two open members whose group index holds a cached key
    std::vector<PartitionSearchCache*> caches;
    for (uint32_t number : {3u, 5u}) {
        const int16_t m = kvpartmbr(host_, -1, number, 1);
        ASSERT_GE(m, 0);
        FCB* index = kvgetfcb(static_cast<int16_t>(inst().index_lists[m][1]));
        ASSERT_NE(index, nullptr);
        auto* cache = static_cast<PartitionSearchCache*>(kvAlloc(sizeof(PartitionSearchCache) + 4));
        cache->state = 1;
        index->pt_range = cache;   // the index's close frees it
        caches.push_back(cache);
    }
    const auto keyno = static_cast<int16_t>(inst().index_lists[host_][1]);
    uint8_t lower[4] = {};
    uint32_t ops[1] = {OP_GREATER_EQUAL};
    ASSERT_EQ(kvrangeDefine(keyno, 1, lower, nullptr, ops), 0) << inst().isamerr_cod;
    for (PartitionSearchCache* c : caches) EXPECT_EQ(c->state, 0);
    caches[0]->state = 2;
    EXPECT_EQ(kvrangeFree(keyno), 0);
    EXPECT_EQ(caches[0]->state, 0);
}

TEST_F(PartMember, RenameAndDeleteOfTheSetCarryTheMembers)
{
    ASSERT_GE(kvpartmbr(host_, -1, 3, 1), 0);
    ASSERT_GE(kvpartmbr(host_, -1, 19723, 1), 0);
    reopen_host();   // one member closed, one open at the rename
    ASSERT_GE(kvpartmbr(host_, -1, 3, 0), 0);
    ifilbuild::Built renamed(host_set("acct"));
    renamed.ifil.tfilno = host_;
    ASSERT_EQ(kvRenameIfil(&renamed.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const std::set<std::string> expect = {
        "acct.dat", "acct_a", "acct_b",
        "acct.19700104.000003.dat", "acct_a.19700104.000003", "acct_b.19700104.000003",
        "acct.20240101.019723.dat", "acct_a.20240101.019723", "acct_b.20240101.019723"};
    EXPECT_EQ(files_on_disk(), expect);
    // the list names the new files: reopened by its new name, the host finds them
    name_ = "acct";
    reopen_host();
    EXPECT_GE(kvpartmbr(host_, -1, 19723, 0), 0) << inst().uerr_cod;
    ASSERT_EQ(kvDeleteIsamFile(host_), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_TRUE(files_on_disk().empty());
    EXPECT_TRUE(open_numbers().empty());
}

// ---- indexes added and dropped on the host ----------------------------------------

class PartMemberIndexes : public PartMember {
protected:
    // Members 3 and 4 with records; member 4 holds two records of tag 9.
    void fill_members()
    {
            const int16_t m3 = kvpartmbr(host_, -1, 3, 1);
        const int16_t m4 = kvpartmbr(host_, -1, 4, 1);
        ASSERT_GE(m3, 0);
        ASSERT_GE(m4, 0);
        for (uint32_t i = 0; i < 5; ++i) {
            Bytes a = record(10 + i, 1, i);
            Bytes b = record(20 + i, 2, i < 2 ? 9 : i);
            ASSERT_EQ(kvAddRecord(m3, a.data()), 0);
            ASSERT_EQ(kvAddRecord(m4, b.data()), 0);
        }
    }
    ifilbuild::Set tag_index(int16_t dup)
    {
        ifilbuild::Set s;
        s.data = "unused";
        s.filno = host_;
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{12, 4, 1}}, dup, path("cust_t")));
        return s;
    }
    int16_t member(uint32_t p) const { return static_cast<int16_t>(row(p)->filno); }
};

TEST_F(PartMemberIndexes, AddedAndDroppedInEveryActiveMember)
{
    fill_members();
    ifilbuild::Built add(tag_index(1));
    ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    for (uint32_t p : {3u, 4u}) {
        SCOPED_TRACE(p);
        const std::vector<uint16_t> list = indexes_of(member(p));
        ASSERT_EQ(list.size(), 3u);
        uint8_t r[16];
        int n = 0;
        for (int16_t rc = kvReadFirst(static_cast<int16_t>(list[2]), r); rc == 0;
             rc = kvReadNext(static_cast<int16_t>(list[2]), r))
            ++n;
        EXPECT_EQ(n, 5);
        EXPECT_EQ(member_files(p).size(), 4u);
    }
    // the members open with the new index after a reopen too
    reopen_host();
    ASSERT_GE(kvpartmbr(host_, -1, 4, 0), 0);
    EXPECT_EQ(indexes_of(member(4)).size(), 3u);
    ASSERT_EQ(kvDropIndex(static_cast<int16_t>(inst().index_lists[host_][2])), 0) << inst().isamerr_cod;
    EXPECT_EQ(indexes_of(member(4)).size(), 2u);
    EXPECT_EQ(member_files(3).size(), 3u);   // closed members are opened for the drop
    EXPECT_EQ(member_files(4).size(), 3u);
    EXPECT_EQ(files_on_disk().count("cust_t"), 0u);
}

TEST_F(PartMemberIndexes, FailedAddLeavesNoMemberWithTheNewIndex)
{
    fill_members();
    const std::set<std::string> files = files_on_disk();
    int failures = 0;
    for (int k = 1; k < 3000; ++k) {
        SCOPED_TRACE(k);
        ifilbuild::Built add(tag_index(1));
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k);
            rc = kvAddPermIndex(&add.ifil, nullptr);
            countdown_fault::countdown = 0;
        }
        if (rc == 0) {
            ASSERT_EQ(indexes_of(member(3)).size(), 3u);
            ASSERT_EQ(indexes_of(member(4)).size(), 3u);
            ASSERT_EQ(kvDropIndex(add.ifil.tfilno), 0) << inst().isamerr_cod;
            ASSERT_EQ(files_on_disk(), files);
            if (!countdown_fault::fired) break;
            continue;
        }
        ++failures;
        EXPECT_EQ(add.ifil.tfilno, -1);
        EXPECT_EQ(indexes_of(host_).size(), 2u);
        EXPECT_EQ(indexes_of(member(3)).size(), 2u);
        EXPECT_EQ(indexes_of(member(4)).size(), 2u);
        EXPECT_EQ(files_on_disk(), files);
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 10);
}

TEST_F(PartMemberIndexes, FileSettingsReachEveryActiveMember)
{
    fill_members();
    reopen_host();
    ASSERT_GE(kvpartmbr(host_, -1, 3, 0), 0);   // 4 stays closed
    ASSERT_EQ(kvSetFileInfo(static_cast<uint16_t>(host_), 0x200, 20), 0) << inst().uerr_cod;
    ASSERT_EQ(kvSetFileMode(host_, 0x10), 0) << inst().uerr_cod;
    for (uint32_t p : {3u, 4u}) {
        SCOPED_TRACE(p);
        ASSERT_GE(kvpartmbr(host_, -1, p, 0), 0);
        const FCB* data = kvgetfcb(member(p));
        EXPECT_NE(hdr_xmodebits(data) & 0x200, 0);
        EXPECT_EQ(hget16(data, hdroff::kFileMode) & 0x10, 0x10);
    }
}

}  // namespace
