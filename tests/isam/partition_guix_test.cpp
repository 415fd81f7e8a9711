// Global unique indexes and host serial numbers of partitioned hosts: the
// host's own index files hold one entry per member record, whose position
// names the member; an add, rewrite or delete in any member keeps them,
// a key held by a live member refuses the operation for the whole file,
// and an entry of a member that is gone or renewed gives way.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/keystats.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/ifil_build.h"
#include "support/key_encoder.h"
#include "isam/partition_model.h"

namespace {

using setfix::inst;
using Bytes = std::vector<uint8_t>;

// The record: a lead byte, an id, the partition field g, two 8-byte codes
// that two global unique indexes hold, a payload word and a serial field.
// The rule puts g into member g % 10 + 1.
constexpr uint16_t kRecLen = 36;
constexpr size_t kId = 4, kG = 8, kCode = 12, kName = 20, kV = 28, kSerial = 32;
constexpr uint16_t kDuplicate = 2;
constexpr int32_t kCodeSlot = 1, kNameSlot = 2;

int32_t rd32le(const Bytes& b, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void wr32le(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

struct HostShape {
    bool huge = false;        // 8-byte positions
    uint32_t generation = 0;  // the host's generation, which its members take
    bool serials = false;     // an index with a serial-number segment: the host numbers the records
};

// A position the host handed out.
struct Pos {
    uint32_t high = 0, low = 0;
    bool operator==(const Pos&) const = default;
};

class GlobalUnique : public setfix::IsamSetTest {
protected:
    // The host: the partition index (g, id), global unique indexes over
    // code and name, a duplicates index over v, and with serials a
    // duplicates index over the serial field.
    void make(const HostShape& shape = {})
    {
        shape_ = shape;
        name_ = path("guix" + std::to_string(++made_));
        ifilbuild::Set s;
        s.data = name_;
        s.reclen = kRecLen;
        s.pos_width = shape.huge ? 8 : 4;
        s.indexes.push_back(ifilbuild::index({{2, 4, 12}, {1, 4, 12}}, 0, name_ + "_p"));
        s.indexes.push_back(ifilbuild::index({{3, 8, 12}}, 0, name_ + "_c"));
        s.indexes.push_back(ifilbuild::index({{4, 8, 12}}, 0, name_ + "_n"));
        s.indexes.push_back(ifilbuild::index({{5, 4, 12}}, 1, name_ + "_v"));
        if (shape.serials) s.indexes.push_back(ifilbuild::index({{static_cast<int16_t>(kSerial), 4, 3}}, 1, name_ + "_s"));
        built_ = std::make_unique<ifilbuild::Built>(s);
        XCREblk blocks[6] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x02 | (shape.huge ? 0x40u : 0u);
        blocks[0].x8mode |= 0x400000;
        blocks[0].partparam = 0;
        blocks[0].partbits = shape.huge ? 16 : 0;
        blocks[0].partmbr = shape.generation;
        ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod << " file " << inst().isamerr_fil;
        host_ = built_->ifil.tfilno;
        char tag[] = "tag", id[] = "id", g[] = "g", code[] = "code", name[] = "name", v[] = "v", ser[] = "ser";
        DODA doda[7] = {};
        doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
        doda[1] = {id, 0, KV_INT4, 0, 0, {}};
        doda[2] = {g, 0, KV_INT4, 0, 0, {}};
        doda[3] = {code, 0, KV_FSTRING, 8, 0, {}};
        doda[4] = {name, 0, KV_FSTRING, 8, 0, {}};
        doda[5] = {v, 0, KV_INT4, 0, 0, {}};
        doda[6] = {ser, 0, KV_INT4, 0, 0, {}};
        ASSERT_EQ(kvPutDoda(host_, doda, 7), 0) << inst().uerr_cod;
        ASSERT_EQ(partmodel::store_rule(host_, "g % 10 + 1"), 0) << inst().uerr_cod;
        reopen();
    }
    void reopen()
    {
        host_ = partmodel::reopen_set(host_, name_);
        ASSERT_GE(host_, 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    }

    FCB* host() const { return kvgetfcb(host_); }
    int16_t index_file(int32_t slot) const { return static_cast<int16_t>(kvCur().index_lists[host_][slot]); }
    FCB* index(int32_t slot) const { return kvgetfcb(index_file(slot)); }

    static Bytes record(int32_t id, int32_t g, const std::string& code, const std::string& name)
    {
        Bytes b(kRecLen, 0);
        b[0] = 'R';
        wr32le(b, kId, id);
        wr32le(b, kG, g);
        std::memcpy(b.data() + kCode, code.data(), std::min<size_t>(code.size(), 8));
        std::memcpy(b.data() + kName, name.data(), std::min<size_t>(name.size(), 8));
        wr32le(b, kV, id * 7);
        return b;
    }
    // An 8-byte code of n (one letter and seven digits): as a global
    // index over an 8-byte text field keeps it.
    static std::string code(const char* letter, int n)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.1s%07d", letter, n % 10000000);
        return std::string(text, 8);
    }

    int16_t add(Bytes& r) { return kvAddRecord(host_, r.data()); }
    int16_t rewrite(Bytes& r) { return kvRewriteRecord(host_, r.data()); }
    Pos current() const
    {
        const uint32_t low = kvGetCurrentPos(host_);
        return {kvCur().high_word, low};
    }
    int16_t read_at(const Pos& p, Bytes* out)
    {
        out->assign(kRecLen, 0);
        kvSetHighWord(p.high);
        return kvReadAt(host_, p.low, out->data());
    }

    // The entry the global index of a list slot holds for an 8-byte key
    // (the index layer's own search): the position, 0/0 for none.
    Pos entry(int32_t slot, const std::string& key) const
    {
        const uint32_t low = kvfcbeqlkey(index(slot), reinterpret_cast<const uint8_t*>(key.data()));
        const uint32_t high = kvCur().high_word;
        kvCur().high_word = 0;
        return {high, low};
    }
    // The entry position of a member of the given partition and generation.
    Pos names(uint32_t partition, uint32_t generation) const
    {
        if (shape_.huge) return {generation, partition + 1};
        return {0, (partition + 1) | (generation << 24)};
    }
    uint64_t entries(int32_t slot) const { return hget64(index(slot), hdroff::kEntries); }
    // The definition of a unique index over v to add to the open host.
    ifilbuild::Set unique_v_index() const
    {
        ifilbuild::Set s;
        s.data = "unused";
        s.filno = host_;
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{5, 4, 12}}, 0, name_ + "_w"));
        return s;
    }

    // The rows of the member table written to the host's list and read
    // back by a reopen: fn changes the row of a partition.
    template <typename Fn>
    void change_row(uint32_t partition, Fn fn)
    {
        reopen();
        FCB* h = host();
        PartitionMember* row = kvpartrow(h, partition);
        ASSERT_NE(row, nullptr);
        fn(*row);
        ASSERT_EQ(kvpartputlist(h, host_), 0);
        reopen();
    }

    HostShape shape_{};
    std::string name_;
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t host_ = -1;
    int made_ = 0;
};

TEST_F(GlobalUnique, CreateFlagsTheHostAndItsClassZeroUniqueIndexes)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    // after a reopen, as stored in the headers
    EXPECT_NE(hdr_xmode(host()) & 0x2000000u, 0u);
    EXPECT_NE(hget32(host(), hdroff::kFeatures) & 0x20000u, 0u) << "the host keeps the entry counts";
    const struct {
        int32_t slot;
        bool global;
    } cases[] = {{0, false}, {kCodeSlot, true}, {kNameSlot, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ((hdr_xmode(index(c.slot)) & 0x8000000u) != 0, c.global);
        EXPECT_EQ((hget32(index(c.slot), hdroff::kFeatures) & 0x20000u) != 0, c.global);
    }
}

// A key another member holds refuses the add with 2 on the index that
// holds it; an add refused by the second global index takes its entry in
// the first back; no member gets the record.
TEST_F(GlobalUnique, AKeyAnotherMemberHoldsIsRefused)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    Bytes a = record(1, 1, code("C", 1), code("N", 1));   // member 2
    ASSERT_EQ(add(a), 0);
    const Pos at = current();
    const struct {
        const char* what;
        Bytes r;
        int32_t slot;   // the index that refuses it
    } cases[] = {
        {"code held by member 2, record for member 3", record(2, 2, code("C", 1), code("N", 2)), kCodeSlot},
        {"code held by member 2, record for member 2", record(3, 11, code("C", 1), code("N", 3)), kCodeSlot},
        {"name held by member 2, new code", record(4, 3, code("C", 4), code("N", 1)), kNameSlot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = c.r;
        EXPECT_EQ(add(r), kDuplicate);
        EXPECT_EQ(inst().isamerr_fil, index_file(c.slot));
        EXPECT_EQ(entry(kCodeSlot, code("C", 4)), Pos{}) << "the first index's new entry stays";
        EXPECT_EQ(entries(kCodeSlot), 1u);
        EXPECT_EQ(entries(kNameSlot), 1u);
        EXPECT_EQ(entry(kCodeSlot, code("C", 1)), names(2, 0));
        EXPECT_EQ(entry(kNameSlot, code("N", 1)), names(2, 0));
    }
    // neither member changed: member 2 holds a, the others nothing
    for (uint32_t p : {2u, 3u, 4u}) {
        const int16_t m = kvpartmbr(host_, -1, p, 0);
        if (m < 0) continue;
        Bytes buf(kRecLen);
        int count = 0;
        for (int16_t rc = kvReadFirst(m, buf.data()); rc == 0; rc = kvReadNext(m, buf.data())) {
            ++count;
            EXPECT_EQ(buf, a);
        }
        EXPECT_EQ(count, p == 2 ? 1 : 0) << "member " << p;
    }
    Bytes got;
    ASSERT_EQ(read_at(at, &got), 0);
    EXPECT_EQ(got, a);
}

// The entry of a member that was purged or given a new generation is
// stale: an add of its key in another member replaces it, except in
// partition maintenance; an archived member's entry stands.
TEST_F(GlobalUnique, AStaleEntryGivesWay)
{
    const struct {
        const char* what;
        PartitionMemberState state;   // kMemberClosed: the generation is raised
        bool maintenance;
        uint16_t code;
    } cases[] = {
        {"purged", kMemberPurged, false, 0},
        {"new generation", kMemberClosed, false, 0},
        {"purged, in maintenance", kMemberPurged, true, kDuplicate},
        {"archived", kMemberArchived, false, kDuplicate},
        {"freed", kMemberFree, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        ASSERT_FALSE(HasFatalFailure());
        Bytes a = record(1, 1, code("C", 1), code("N", 1));   // member 2
        ASSERT_EQ(add(a), 0);
        change_row(2, [&](PartitionMember& row) {
            if (c.state == kMemberClosed) {
                ++row.generation;
            } else {
                row.state = c.state;
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        Bytes b = record(2, 2, code("C", 1), code("N", 1));   // member 3
        inst().partition_override = c.maintenance ? 1 : 0;
        const int16_t rc = add(b);
        inst().partition_override = 0;
        EXPECT_EQ(rc, c.code);
        const Pos held = c.code == 0 ? names(3, 0) : names(2, 0);
        EXPECT_EQ(entry(kCodeSlot, code("C", 1)), held);
        EXPECT_EQ(entry(kNameSlot, code("N", 1)), held);
        EXPECT_EQ(entries(kCodeSlot), 1u);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
    }
}

// A purged member's entries stay counted as purged until adds of their
// keys replace them: each replaced entry leaves the purged count, so the
// live count (the entry count less the archived and purged ones) has the
// new records, also once the purged slot has been freed for reuse.
TEST_F(GlobalUnique, AReplacedEntryOfAPurgedMemberLeavesThePurgedCount)
{
    const struct {
        const char* what;
        bool reused;
    } cases[] = {{"purged", false}, {"purged, then freed for reuse", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t i = 1; i <= 3; ++i) {
            Bytes r = record(i, 1, code("C", i), code("N", i));   // member 2
            ASSERT_EQ(add(r), 0);
        }
        const int16_t m = kvpartmbr(host_, -1, 2, 0);
        ASSERT_GE(m, 0);
        ASSERT_EQ(kvpartidxentadj(host(), kvgetfcb(m), host_, m, 1, 0, kMemberOpen), 0);
        change_row(2, [&](PartitionMember& row) {
            row.state = c.reused ? kMemberFree : kMemberPurged;
            if (c.reused) ++row.generation;
        });
        ASSERT_FALSE(HasFatalFailure());
        auto live = [&](int32_t slot) {
            const uint32_t low = kventries(index_file(slot));
            const uint64_t v = (static_cast<uint64_t>(kvCur().high_word) << 32) | low;
            kvCur().high_word = 0;
            return v;
        };
        EXPECT_EQ(live(kCodeSlot), 0u);
        // two of the purged keys again, in member 3, and a new one
        for (int32_t i : {1, 2, 9}) {
            Bytes r = record(10 + i, 2, code("C", i), code("N", i));
            ASSERT_EQ(add(r), 0) << i;
        }
        for (int32_t slot : {kCodeSlot, kNameSlot}) {
            EXPECT_EQ(entries(slot), 4u) << "slot " << slot;
            EXPECT_EQ(live(slot), 3u) << "slot " << slot;
        }
        // as the headers keep them
        reopen();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(live(kCodeSlot), 3u);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
    }
}

// The index layer's verdict on an equal key of a host's global index,
// from the host's member table alone.
TEST_F(GlobalUnique, TheIndexLayerTellsStaleEntries)
{
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "8-byte positions" : "4-byte positions");
        make({huge, 0, false});
        ASSERT_FALSE(HasFatalFailure());
        FCB* h = host();
        // slots for members 3 .. 7: open gen 2, closed gen 2, archived gen 2, purged, free
        auto* rows = static_cast<PartitionMember*>(kvAlloc(5 * sizeof(PartitionMember)));
        const PartitionMemberState states[] = {kMemberOpen, kMemberClosed, kMemberArchived, kMemberPurged, kMemberFree};
        for (int i = 0; i < 5; ++i) rows[i] = {-1, states[i], 2, nullptr};
        kvpartfreelist(h);
        h->ptmbr = rows;
        h->ptcur = h->pt_capacity = 5;
        h->pt_base = 3;
        const struct {
            uint32_t partition, generation;
            int32_t stale;
        } cases[] = {
            {3, 2, 0}, {4, 2, 0}, {5, 2, 0}, {6, 2, 1}, {7, 2, 1},   // by state
            {3, 1, 1}, {3, 3, 1},                                     // another generation
            {3, 2 + 256, huge ? 1 : 0},   // 4-byte entries keep the generation's low byte only
            {2, 2, 1}, {8, 2, 1}, {0xFFFFFF - 1, 2, 1},               // outside the table
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("partition " + std::to_string(c.partition) + " generation " + std::to_string(c.generation));
            const Pos p = names(c.partition, c.generation);
            EXPECT_EQ(kvguixstale(index(kCodeSlot), p.high, p.low), c.stale);
        }
        // a member now at generation 258: an entry of its generation 2 is
        // stale (with 4-byte positions too, whose entries store one byte)
        rows[0].generation = 2 + 256;
        EXPECT_EQ(kvguixstale(index(kCodeSlot), names(3, 2).high, names(3, 2).low), 1);
        rows[0].generation = 2;
        // a zero partition part, and indexes the rule does not cover
        EXPECT_EQ(kvguixstale(index(kCodeSlot), 0, huge ? 0u : 0x02000000u), 1);
        EXPECT_EQ(kvguixstale(index(0), 0, 4), -1) << "the partition index";
        EXPECT_EQ(kvguixstale(index(3), 0, 4), -1) << "a duplicates index";
        // an add meeting an equal key reports the verdict in sysiocod
        const std::string key = code("K", 1);
        const Pos p = names(6, 2);   // purged
        kvCur().high_word = p.high;
        ASSERT_EQ(ADDKEYPOS(static_cast<uint16_t>(index_file(kCodeSlot)), key.data(), p.low, 0), 0);
        for (const auto& [state, verdict] : {std::pair{kMemberPurged, static_cast<uint16_t>(-726)},
                                             std::pair{kMemberClosed, uint16_t{0}}}) {
            rows[3].state = state;
            inst().sysiocod = 1;
            kvCur().high_word = p.high;
            EXPECT_EQ(ADDKEYPOS(static_cast<uint16_t>(index_file(kCodeSlot)), key.data(), p.low + 1, 0), kDuplicate);
            EXPECT_EQ(inst().sysiocod, verdict);
        }
        kvpartfreelist(h);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
    }
}

TEST_F(GlobalUnique, EntryPositionsNameTheMemberAndItsGeneration)
{
    const struct {
        const char* what;
        bool huge;
        Pos want;
    } cases[] = {
        {"4-byte positions", false, {0, 0x02000006}},
        {"8-byte positions", true, {2, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make({c.huge, 2, false});
        ASSERT_FALSE(HasFatalFailure());
        Bytes r = record(1, 4, code("C", 1), code("N", 1));   // member 5
        ASSERT_EQ(add(r), 0) << inst().isamerr_fil;
        uint32_t high = current().high;
        EXPECT_EQ(kvpartofpos(host(), &high), 5u);
        EXPECT_EQ(entry(kCodeSlot, code("C", 1)), c.want);
        EXPECT_EQ(entry(kNameSlot, code("N", 1)), c.want);
        // kept on disk
        reopen();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(entry(kCodeSlot, code("C", 1)), c.want);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
    }
}

// A rewrite that changes neither key nor member leaves the global indexes
// alone; a changed key moves its entry; a move names the new member; a
// delete removes the entries.
TEST_F(GlobalUnique, RewritesAndDeletesKeepTheEntries)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    Bytes a = record(1, 1, code("C", 1), code("N", 1));   // member 2
    ASSERT_EQ(add(a), 0);
    auto counters = [&] { return std::vector<uint32_t>{index(kCodeSlot)->updcount, index(kNameSlot)->updcount}; };

    const std::vector<uint32_t> before = counters();
    wr32le(a, kV, 99);
    ASSERT_EQ(rewrite(a), 0);
    EXPECT_EQ(counters(), before) << "an unchanged key in the same member touched a global index";

    std::memcpy(a.data() + kCode, code("C", 2).data(), 8);
    ASSERT_EQ(rewrite(a), 0);
    EXPECT_EQ(entry(kCodeSlot, code("C", 1)), Pos{});
    EXPECT_EQ(entry(kCodeSlot, code("C", 2)), names(2, 0));
    EXPECT_EQ(index(kNameSlot)->updcount, before[1]) << "the name did not change";

    wr32le(a, kG, 5);   // member 6
    ASSERT_EQ(rewrite(a), 0) << inst().isamerr_fil;
    EXPECT_EQ(entry(kCodeSlot, code("C", 2)), names(6, 0));
    EXPECT_EQ(entry(kNameSlot, code("N", 1)), names(6, 0));
    EXPECT_EQ(entries(kCodeSlot), 1u);

    // a rewrite onto a key another member holds is refused, both entries stay
    Bytes b = record(2, 2, code("C", 3), code("N", 3));   // member 3
    ASSERT_EQ(add(b), 0);
    std::memcpy(b.data() + kCode, code("C", 2).data(), 8);
    EXPECT_EQ(rewrite(b), kDuplicate);
    EXPECT_EQ(entry(kCodeSlot, code("C", 2)), names(6, 0));
    EXPECT_EQ(entry(kCodeSlot, code("C", 3)), names(3, 0));

    ASSERT_EQ(kvDeleteRecord(host_), 0);
    EXPECT_EQ(entry(kCodeSlot, code("C", 3)), Pos{});
    EXPECT_EQ(entry(kNameSlot, code("N", 3)), Pos{});
    EXPECT_EQ(entries(kCodeSlot), 1u);
}

// Failures of the k-th platform call during adds, rewrites (half of them
// moving) and deletes: after every call, failed or not, each global index
// holds exactly the model's keys, each naming its record's member.
TEST_F(GlobalUnique, FailuresLeaveTheIndexesAsTheModelHasThem)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    struct Held {
        Pos at;
        Bytes r;
    };
    std::map<int32_t, Held> records;   // by id
    std::mt19937 rng{42};
    int32_t next = 1;
    auto member_of = [](const Bytes& r) { return static_cast<uint32_t>(rd32le(r, kG) % 10 + 1); };
    auto expect_model = [&](const std::string& when) {
        SCOPED_TRACE(when);
        std::map<std::string, uint32_t> codes, names_held;
        for (const auto& [id, h] : records) {
            codes[std::string(reinterpret_cast<const char*>(h.r.data() + kCode), 8)] = member_of(h.r);
            names_held[std::string(reinterpret_cast<const char*>(h.r.data() + kName), 8)] = member_of(h.r);
        }
        for (const auto& [slot, model] : {std::pair{kCodeSlot, codes}, std::pair{kNameSlot, names_held}}) {
            EXPECT_EQ(entries(slot), model.size()) << "slot " << slot;
            for (const auto& [key, member] : model) EXPECT_EQ(entry(slot, key), names(member, 0)) << key;
        }
    };
    int misses = 0;   // calls in a row that the fault did not reach
    for (int k = 1; misses < 3 && k < 300 && !HasFatalFailure(); ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        const unsigned what = records.size() < 3 ? 0 : k % 3;
        Bytes r;
        int32_t id = 0;
        if (what == 0) {
            id = next++;
            // now and then a name another record holds: refused by the second index
            const int name = rng() % 4 == 0 && !records.empty() ? 1 : id;
            r = record(id, static_cast<int32_t>(rng() % 1000), code("C", id), code("N", name));
        } else {
            auto it = records.begin();
            std::advance(it, static_cast<long>(rng() % records.size()));
            id = it->first;
            Bytes got;
            ASSERT_EQ(read_at(it->second.at, &got), 0);
            r = it->second.r;
            if (rng() % 2) wr32le(r, kG, (rd32le(r, kG) + 1 + static_cast<int32_t>(rng() % 9)) % 1000);
            if (rng() % 2) std::memcpy(r.data() + kCode, code("D", id + 1000 * k).data(), 8);
        }
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k / 3 + 1);
            rc = what == 0 ? add(r) : what == 1 ? rewrite(r) : kvDeleteRecord(host_);
            misses = countdown_fault::fired ? 0 : misses + 1;
        }
        EXPECT_NE(rc, 105) << "a back-out failed";
        if (rc == 0) {
            if (what == 2) {
                records.erase(id);
            } else {
                records[id] = {current(), r};
            }
        }
        expect_model(rc == 0 ? "after a call that succeeded" : "after a failed call");
    }
}

// A host whose indexes hold a serial-number segment numbers the records
// of all its members from one counter.
TEST_F(GlobalUnique, HostSerialNumbersSpanTheMembers)
{
    make({false, 0, true});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(hdr_xmode(host()) & 0x4000000u, 0u);
    std::vector<Pos> at;
    for (int32_t i = 0; i < 12; ++i) {
        Bytes r = record(i + 1, i % 4, code("C", i), code("N", i));   // members 1 to 4
        ASSERT_EQ(add(r), 0) << inst().isamerr_fil;
        at.push_back(current());
    }
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    Bytes r = record(100, 7, code("C", 100), code("N", 100));
    ASSERT_EQ(add(r), 0);
    at.push_back(current());
    for (size_t i = 0; i < at.size(); ++i) {
        Bytes got;
        ASSERT_EQ(read_at(at[i], &got), 0);
        EXPECT_EQ(rd32le(got, kSerial), static_cast<int32_t>(i + 1)) << "record " << i;
    }
}

// The archived and purged counts of a host's global indexes follow a
// member's change of state; a failure switches counting off and says so.
class GlobalCounts : public GlobalUnique {
protected:
    void SetUp() override
    {
        GlobalUnique::SetUp();
        make();
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t i = 0; i < 3; ++i) {
            Bytes r = record(i + 1, 1, code("C", i), code("N", i));   // member 2
            ASSERT_EQ(add(r), 0);
        }
        member_ = kvpartmbr(host_, -1, 2, 0);
        ASSERT_GE(member_, 0);
    }
    uint64_t count(int32_t slot, int at) const
    {
        const FCB* f = index(slot);
        return (static_cast<uint64_t>(xget32(f, at + 4)) << 32) | xget32(f, at);
    }
    void set(int32_t slot, int at, uint64_t v)
    {
        FCB* f = index(slot);
        xset32(f, at, static_cast<uint32_t>(v));
        xset32(f, at + 4, static_cast<uint32_t>(v >> 32));
    }
    static constexpr int kArchived = 288, kPurged = 296;
    int16_t member_ = -1;
};

TEST_F(GlobalCounts, AMembersEntriesMoveBetweenTheCounts)
{
    const struct {
        const char* what;
        int32_t direction;
        uint32_t previous;
        uint64_t archived, purged;   // from 10 and 20, the member holding 3
    } cases[] = {
        {"purge of an active member", 1, kMemberOpen, 10, 23},
        {"purge of an archived member", 1, kMemberArchived, 7, 23},
        {"archive", 0, kMemberOpen, 13, 20},
        {"reactivation", -1, kMemberArchived, 7, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t slot : {kCodeSlot, kNameSlot}) {
            set(slot, kArchived, 10);
            set(slot, kPurged, 20);
        }
        ASSERT_EQ(kvpartidxentadj(host(), kvgetfcb(member_), host_, member_, c.direction, 0, c.previous), 0);
        for (int32_t slot : {kCodeSlot, kNameSlot}) {
            EXPECT_EQ(count(slot, kArchived), c.archived) << "slot " << slot;
            EXPECT_EQ(count(slot, kPurged), c.purged) << "slot " << slot;
        }
    }
    // the header was written: the counts come back with the file
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count(kCodeSlot, kArchived), 7u);
    EXPECT_EQ(count(kCodeSlot, kPurged), 20u);
    // a count does not go below 0
    ASSERT_EQ(kvpartidxentadj(host(), nullptr, host_, kvpartmbr(host_, -1, 2, 0), -1, 0, kMemberArchived), 0);
    ASSERT_EQ(kvpartidxentadj(host(), nullptr, host_, kvpartmbr(host_, -1, 2, 0), -1, 0, kMemberArchived), 0);
    ASSERT_EQ(kvpartidxentadj(host(), nullptr, host_, kvpartmbr(host_, -1, 2, 0), -1, 0, kMemberArchived), 0);
    EXPECT_EQ(count(kCodeSlot, kArchived), 0u);
}

TEST_F(GlobalCounts, AFailedAdjustmentSwitchesCountingOff)
{
    const struct {
        const char* what;
        bool header_write_fails;
    } cases[] = {{"the member index is not global", false}, {"the header write fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        ASSERT_FALSE(HasFatalFailure());
        Bytes r = record(1, 1, code("C", 1), code("N", 1));
        ASSERT_EQ(add(r), 0);
        member_ = kvpartmbr(host_, -1, 2, 0);
        FCB* mine = kvgetfcb(static_cast<int16_t>(kvCur().index_lists[member_][kCodeSlot]));
        const uint32_t xmode = hdr_xmode(mine);
        set(kCodeSlot, kArchived, 5);
        size_t logged = log_.entries().size();
        int16_t rc = 0;
        if (c.header_write_fails) {
            SeamGuard guard;
            countdown_fault::install_writes();
            countdown_fault::arm(1);
            rc = kvpartidxentadj(host(), nullptr, host_, member_, 0, 0, kMemberOpen);
        } else {
            xset32(mine, xhdroff::kXMode, xmode & ~0x8000000u);
            rc = kvpartidxentadj(host(), nullptr, host_, member_, 0, 0, kMemberOpen);
            xset32(mine, xhdroff::kXMode, xmode);
        }
        EXPECT_EQ(rc, c.header_write_fails ? 37 : 615);
        for (FCB* f : {host(), index(kCodeSlot), index(kNameSlot)})
            EXPECT_EQ(hget32(f, hdroff::kFeatures) & 0x20000u, 0u) << f->name;
        EXPECT_EQ(count(kCodeSlot, kArchived), 0u);
        const auto e = log_.entries();
        // after the write's own entry, when it failed
        size_t at = logged;
        while (at < e.size() && e[at].message.rfind("WRITE_ERR", 0) == 0) ++at;
        ASSERT_GE(e.size(), at + 6);
        logged = at;
        EXPECT_EQ(e[logged].message, "Turning off enhanced IDXENT for GUIx at locale:");
        EXPECT_EQ(e[logged].code, 1);
        EXPECT_EQ(e[logged + 1].message, host()->name);
        EXPECT_EQ(e[logged + 2].message, "Enhanced IDXENT GUIx turned off for index");
        EXPECT_EQ(e[logged + 3].message, index(kCodeSlot)->name);
        EXPECT_EQ(e[logged + 4].message, "Enhanced IDXENT GUIx turned off for index");
        EXPECT_EQ(e[logged + 5].message, index(kNameSlot)->name);
        // off stays off: nothing is counted any more
        EXPECT_EQ(kvpartidxentadj(host(), nullptr, host_, member_, 0, 0, kMemberOpen), 0);
        EXPECT_EQ(count(kCodeSlot, kArchived), 0u);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
    }
}

TEST_F(GlobalCounts, AnIndexThatCannotBeFoundIsLogged)
{
    uint16_t* list = kvCur().index_lists[host_];
    const uint16_t saved = list[kNameSlot];
    list[kNameSlot] = static_cast<uint16_t>(kvCur().file_table_size - 1);   // no file there
    const size_t logged = log_.entries().size();
    EXPECT_EQ(kvpartidxentoff(host(), host_, 3), 0);
    list[kNameSlot] = saved;
    EXPECT_EQ(inst().uerr_cod, 0);
    const auto e = log_.entries();
    ASSERT_GE(e.size(), logged + 7);
    EXPECT_EQ(e[logged].message, "Turning off enhanced IDXENT for GUIx at locale:");
    EXPECT_EQ(e[logged].code, 3);
    EXPECT_EQ(e[logged + 2].message, "Enhanced IDXENT GUIx turned off for index");
    EXPECT_EQ(e[logged + 4].message, "Unexpected partitioned host index error:");
    EXPECT_TRUE(e[logged + 4].has_code);
    EXPECT_EQ(e[logged + 5].message, "Relative key number:");
    EXPECT_EQ(e[logged + 5].code, kNameSlot);
    EXPECT_EQ(e[logged + 6].message, host()->name);
    EXPECT_EQ(hget32(index(kNameSlot), hdroff::kFeatures) & 0x20000u, 0x20000u) << "the index not reached keeps its flag";
}

// A global unique index added to a host whose members hold records.
TEST_F(GlobalUnique, AnAddedGlobalIndexHoldsTheMembersKeys)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Pos> at;
    for (int32_t i = 0; i < 6; ++i) {
        Bytes r = record(i + 1, i % 3, code("C", i), code("N", i));   // members 1 to 3
        ASSERT_EQ(add(r), 0);
        at.push_back(current());
    }
    ifilbuild::Built added(unique_v_index());
    // two members holding one v refuse the index; the set stays as it was
    Bytes twin = record(60, 8, code("C", 60), code("N", 60));   // member 9
    wr32le(twin, kV, 7 * 2);                                    // record 2's v (member 2)
    ASSERT_EQ(add(twin), 0);
    EXPECT_EQ(kvAddPermIndex(&added.ifil, nullptr), kDuplicate);
    EXPECT_EQ(kvCur().index_lists[host_][4], kIndexListEnd);
    ASSERT_EQ(kvDeleteRecord(host_), 0);

    ASSERT_EQ(kvAddPermIndex(&added.ifil, nullptr), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int32_t slot = 4;
    ASSERT_NE(hdr_xmode(index(slot)) & 0x8000000u, 0u);
    EXPECT_EQ(entries(slot), 6u);
    Bytes clash = record(50, 5, code("C", 50), code("N", 50));
    wr32le(clash, kV, 7);   // record 1's v
    EXPECT_EQ(add(clash), kDuplicate);
    Bytes got;
    ASSERT_EQ(read_at(at[0], &got), 0);
    EXPECT_EQ(kvDeleteRecord(host_), 0);
    EXPECT_EQ(entries(slot), 5u);
}

// A global unique index added while member 2 was archived holds none of
// its keys, so another member could take one of them. Reactivating member
// 2 then meets that key: refused with 2, the member still archived and the
// index as it was. Once the clash is gone the reactivation puts member 2's
// keys in, and they are taken, also after a reopen.
TEST_F(GlobalUnique, AReactivatedMemberBringsItsKeysToAGlobalIndexAddedMeanwhile)
{
    make();
    ASSERT_FALSE(HasFatalFailure());
    for (int32_t i = 0; i < 6; ++i) {
        Bytes r = record(i + 1, i % 3, code("C", i), code("N", i));   // members 1 to 3, v = 7 * id
        ASSERT_EQ(add(r), 0);
    }
    ASSERT_EQ(kvPartitionAdmin(host_, nullptr, 2, kAdminArchive | kAdminByNumber), 0) << inst().uerr_cod;
    ifilbuild::Built added(unique_v_index());
    ASSERT_EQ(kvAddPermIndex(&added.ifil, nullptr), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int32_t slot = 4;
    ASSERT_NE(hdr_xmode(index(slot)) & 0x8000000u, 0u);
    EXPECT_EQ(entries(slot), 4u) << "the active members' keys only";
    auto live = [&] {
        const uint32_t low = kventries(index_file(slot));
        const uint64_t v = (static_cast<uint64_t>(kvCur().high_word) << 32) | low;
        kvCur().high_word = 0;
        return v;
    };

    Bytes clash = record(40, 3, code("C", 40), code("N", 40));   // member 4
    wr32le(clash, kV, 7 * 2);                                    // record 2's v (member 2)
    ASSERT_EQ(add(clash), 0) << "the index does not know member 2's key";
    const Pos clash_at = current();
    const uint64_t before = entries(slot);
    EXPECT_EQ(kvPartitionAdmin(host_, nullptr, 2, kAdminReactivate | kAdminByNumber), kDuplicate);
    EXPECT_EQ(kvpartrow(host(), 2)->state, kMemberArchived);
    EXPECT_EQ(entries(slot), before) << "no key of member 2 stays behind";

    Bytes got;
    ASSERT_EQ(read_at(clash_at, &got), 0);
    ASSERT_EQ(kvDeleteRecord(host_), 0);
    ASSERT_EQ(kvPartitionAdmin(host_, nullptr, 2, kAdminReactivate | kAdminByNumber), 0) << inst().uerr_cod;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "after the reactivation" : "after a reopen");
        EXPECT_EQ(entries(slot), 6u);
        EXPECT_EQ(live(), 6u) << "member 2 has the index too";
        // member 2's record read through the index by its v
        // (the records of members 2 and 1 read through the index by v)
        for (const int32_t id : {5, 1}) {
            Bytes target = keyenc::signed_key(7 * id, 4), found(kRecLen, 0);
            target.resize(64, 0);
            const uint16_t profile = inst().user_profile;
            inst().user_profile |= 0x1;   // the target in stored form
            EXPECT_EQ(kvReadEqual(index_file(slot), target.data(), found.data()), 0) << inst().isamerr_cod;
            inst().user_profile = profile;
            EXPECT_EQ(rd32le(found, kId), id);
        }
        for (const int32_t id : {2, 5}) {
            Bytes twin = record(50 + id, 4, code("C", 50 + id), code("N", 50 + id));   // member 5
            wr32le(twin, kV, 7 * id);
            EXPECT_EQ(add(twin), kDuplicate) << "member 2's v of id " << id;
        }
        Bytes fresh = record(60 + pass, 4, code("C", 60 + pass), code("N", 60 + pass));
        EXPECT_EQ(add(fresh), 0);
        ASSERT_EQ(kvDeleteRecord(host_), 0);
        reopen();
        ASSERT_FALSE(HasFatalFailure());
    }
}

}  // namespace
