// The data pass over a member of a partitioned host inside a partition
// rebuild: the generation it is given reaches the member's header, the
// host's member table and the host's member list, so the member opens
// through its host again afterwards with the records it had.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "isam/isam.h"
#include "isam/ifilset_fixture.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/rebuild.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kMemberNo = 30;        // the file number the pass opens the member under
constexpr uint32_t kPartition = 3;
constexpr uint32_t kGeneration = 7;

class RbldatMember : public IsamSetTest {
protected:
    // A partitioned host "cust" under the rule "NONE": the partition index
    // on an 8-byte stamp, reopened by name as every later open finds it,
    // and its member of partition 3 holding two records.
    void SetUp() override
    {
        IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("cust");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 8, 0}}, 0, path("cust_a")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        XCREblk blocks[2] = {};
        blocks[0].x8mode = 0x400000;
        ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_fil;
        host_ = built_->ifil.tfilno;
        before_members();
        if (HasFatalFailure()) return;
        const int16_t m = kvpartmbr(host_, -1, kPartition, 1);
        ASSERT_GE(m, 0) << inst().uerr_cod;
        for (uint64_t stamp : {11u, 12u}) {
            Bytes r(16, 'q');
            std::memcpy(r.data(), &stamp, 8);
            ASSERT_EQ(kvAddRecord(m, r.data()), 0) << inst().isamerr_cod;
            records_.push_back(r);
        }
        reopen_host();
    }
    // What the host holds before its member is made.
    virtual void before_members() {}
    void TearDown() override
    {
        inst().partition_rebuild = 0;
        inst().partition_rebuild_host = nullptr;
        inst().partition_rebuild_member = 0;
        IsamSetTest::TearDown();
    }
    void reopen_host()
    {
        ASSERT_EQ(kvCloseIsamFile(host_), 0) << inst().isamerr_cod;
        host_ = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
        ASSERT_GE(host_, 0) << inst().isamerr_cod;
    }
    PartitionMember* row() const { return kvpartrow(kvgetfcb(host_), kPartition); }
    std::string member_name() const { return path("cust.19700104.000003.dat"); }
    uint32_t member_header_generation()
    {
        EXPECT_EQ(OPENFILE(kMemberNo, member_name().c_str(), 0), 0) << inst().uerr_cod;
        const uint32_t g = kvpartgen(kvgetfcb(kMemberNo));
        EXPECT_EQ(CLOSEFILE(kMemberNo, 0), 0);
        return g;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t host_ = -1;
    std::vector<Bytes> records_;
};

TEST_F(RbldatMember, GenerationReachesHeaderTableAndList)
{
    ASSERT_NE(row(), nullptr);
    ASSERT_EQ(row()->state, kMemberClosed);
    ASSERT_EQ(row()->generation, 0u);
    ASSERT_EQ(member_header_generation(), 0u);

    inst().partition_rebuild = 1;
    inst().partition_rebuild_host = kvgetfcb(host_);
    inst().partition_rebuild_member = static_cast<int32_t>(kPartition);
    inst().rebuild_scanning = 1;
    int32_t partial = 0;
    const int16_t rc = rbldat(kMemberNo, member_name().c_str(), 16, 4096, 0, nullptr, kGeneration, 0, &partial);
    inst().rebuild_scanning = 0;
    inst().partition_rebuild = 0;
    inst().partition_rebuild_host = nullptr;
    inst().partition_rebuild_member = 0;
    ASSERT_EQ(rc, 0) << inst().uerr_cod;

    EXPECT_EQ(row()->generation, kGeneration);
    EXPECT_EQ(member_header_generation(), kGeneration);
    // the list on disk says so too: reopened, the host's table has it, and
    // the member opens through the host (another generation would be 927)
    reopen_host();
    ASSERT_NE(row(), nullptr);
    EXPECT_EQ(row()->generation, kGeneration);
    const int16_t m = kvpartmbr(host_, -1, kPartition, 0);
    ASSERT_GE(m, 0) << inst().uerr_cod;
    uint8_t back[16];
    ASSERT_EQ(kvReadFirst(static_cast<int16_t>(m + 1), back), 0) << inst().isamerr_cod;
    EXPECT_EQ(Bytes(back, back + 16), records_[0]);
}

// Outside a partition rebuild the generation given is no business of the
// pass: the member's header keeps its own.
TEST_F(RbldatMember, OutsideAPartitionRebuildTheGenerationStays)
{
    inst().rebuild_scanning = 1;
    int32_t partial = 0;
    EXPECT_EQ(rbldat(kMemberNo, member_name().c_str(), 16, 4096, 0, nullptr, kGeneration, 0, &partial), 0)
        << inst().uerr_cod;
    inst().rebuild_scanning = 0;
    EXPECT_EQ(member_header_generation(), 0u);
    EXPECT_EQ(row()->generation, 0u);
}

// A host with an identity field over its records' word at 8: a member
// keeps no descriptor of its own (the host hands out the values).
class RbldatMemberIdentity : public RbldatMember {
protected:
    void before_members() override
    {
        char stamp[] = "stamp", id[] = "id", rest[] = "rest";
        DODA doda[3] = {};
        doda[0] = {stamp, 0, KV_FSTRING, 8, 0, {}};
        doda[1] = {id, 0, KV_INT4, 0, 0, {}};
        doda[2] = {rest, 0, KV_FSTRING, 4, 0, {}};
        ASSERT_EQ(kvPutDoda(host_, doda, 3), 0) << inst().uerr_cod;
        ASSERT_EQ(kvAddIdentityField(host_, 20, 5, 1), 0) << inst().uerr_cod;
    }
};

// Inside a partition rebuild the data pass over a member raises its host's
// identity value past the member's records, whether the walk computes it
// or a pass of its own does (the set has indexes: the key pass would).
TEST_F(RbldatMemberIdentity, MemberRaisesItsHostsIdentityValue)
{
    // the value must lie past the highest the member's records hold
    int64_t want = 0;
    for (const Bytes& r : records_) {
        int32_t v = 0;
        std::memcpy(&v, r.data() + 8, 4);
        want = std::max<int64_t>(want, int64_t{v} + 5);
    }
    int64_t next = 0;
    ASSERT_EQ(kvGetIdentityValue(host_, 2, &next), 0) << inst().uerr_cod;
    ASSERT_LT(next, want);
    ASSERT_NE(kvIdentityDescriptor(kvgetfcb(host_)), nullptr);
    for (const uint32_t has_indexes : {0u, 1u}) {
        SCOPED_TRACE(has_indexes != 0 ? "pending for the key pass" : "in the walk");
        ASSERT_EQ(kvSetIdentityValue(host_, 1), 0) << inst().uerr_cod;   // as a damaged descriptor would say
        inst().partition_rebuild = 1;
        inst().partition_rebuild_host = kvgetfcb(host_);
        inst().partition_rebuild_member = static_cast<int32_t>(kPartition);
        inst().rebuild_scanning = 1;
        inst().rebuild_has_indexes = has_indexes;
        inst().identity_pending = 0;
        int32_t partial = 0;
        const int16_t rc = rbldat(kMemberNo, member_name().c_str(), 16, 4096, 0, nullptr, 0, 0, &partial);
        inst().rebuild_scanning = 0;
        inst().rebuild_has_indexes = 0;
        inst().partition_rebuild = 0;
        inst().partition_rebuild_host = nullptr;
        inst().partition_rebuild_member = 0;
        ASSERT_EQ(rc, 0) << inst().uerr_cod;
        ASSERT_EQ(kvGetIdentityValue(host_, 2, &next), 0);
        if (has_indexes != 0) {
            EXPECT_EQ(inst().identity_pending, 1u);
            EXPECT_EQ(next, 1);
            inst().identity_pending = 0;
        } else {
            EXPECT_EQ(inst().identity_pending, 0u);
            EXPECT_EQ(next, want);
        }
    }
    // the raised value is the host's on disk too
    ASSERT_EQ(kvSetIdentityValue(host_, 1), 0);
    inst().partition_rebuild_host = kvgetfcb(host_);
    inst().partition_rebuild_member = static_cast<int32_t>(kPartition);
    inst().rebuild_scanning = 1;
    int32_t partial = 0;
    ASSERT_EQ(rbldat(kMemberNo, member_name().c_str(), 16, 4096, 0, nullptr, 0, 0, &partial), 0);
    inst().rebuild_scanning = 0;
    inst().partition_rebuild_host = nullptr;
    inst().partition_rebuild_member = 0;
    reopen_host();
    ASSERT_EQ(kvGetIdentityValue(host_, 2, &next), 0);
    EXPECT_EQ(next, want);
}

}  // namespace
