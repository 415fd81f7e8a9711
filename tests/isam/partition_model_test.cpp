// Partitioned hosts driven by random record operations against the
// partition model: each record must live in the member p(record) names,
// each member must hold exactly the model's records for it (walked in the
// member itself), and every position the host handed out must read its
// record back through the host, also after the set was closed and opened
// again. Hosts with a rule and with the rule "NONE", 4- and 8-byte
// positions, fixed- and variable-length records; failures injected into
// the platform and into the engine's record calls.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/context.h"
#include "isam/engine_calls.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/partition_model.h"
#include "isam/ifilset_fixture.h"
#include "support/countdown_fault.h"
#include "support/ifil_build.h"
#include "support/part_codec.h"

namespace {

using isammodel::Bytes;
using partmodel::PartitionModel;
using partmodel::Rule;
using setfix::inst;

// The record: a lead byte that is never a deletion mark, an id, the
// partition field g, a text, a payload word and a timestamp; a
// variable-length record carries a tail after these 32 bytes.
constexpr uint16_t kRecLen = 32;
constexpr size_t kId = 4, kG = 8, kText = 12, kV = 20, kStamp = 24;
constexpr uint32_t kMembersByRule = 10;
constexpr uint16_t kMoveFailed = 105;
constexpr uint16_t kNoMember = 724;

int32_t rd32le(const Bytes& b, size_t at)
{
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void wr32le(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The mirror of the rule the hosts with a rule store.
Rule g_rule()
{
    return Rule{"g % 10 + 1", [](const Bytes& r) { return int64_t{rd32le(r, kG)} % kMembersByRule + 1; }};
}

struct HostCase {
    const char* what;
    bool dated;      // rule "NONE"
    bool huge;       // 8-byte positions
    bool variable;   // variable-length records
    bool global = false;   // a unique index over the id alone, which the host keeps for all members
};

// A position the host handed out.
struct Pos {
    uint32_t high, low;
    bool operator<(const Pos& o) const { return high != o.high ? high < o.high : low < o.low; }
    bool operator==(const Pos& o) const = default;
};

class PartitionHost : public setfix::IsamSetTest {
protected:
    // Creates the host set, stores its layout (and its rule), closes it and
    // opens it again by name, as a caller would find it.
    void make(const HostCase& c)
    {
        c_ = c;
        model_ = std::make_unique<PartitionModel>(c.dated ? partmodel::day_rule(kStamp) : g_rule());
        name_ = path(std::string(c.dated ? "days" : "ruled") + std::to_string(++made_));
        ifilbuild::Set s;
        s.data = name_;
        s.reclen = kRecLen;
        s.pos_width = c.huge ? 8 : 4;
        if (c.variable) s.dmode = 0x4;
        if (c.dated) {
            // the partition index: the timestamp; a unique (id, stamp) of
            // class 64; a duplicates text of class 0
            s.indexes.push_back(ifilbuild::index({{kStamp, 8, 0}}, 1, name_ + "_p"));
            s.indexes.push_back(ifilbuild::index({{kId, 4, 1}, {kStamp, 8, 0}}, 0, name_ + "_i"));
            s.indexes.push_back(ifilbuild::index({{kText, 8, 0}}, 1, name_ + "_t"));
        } else {
            // field-based segments, so that the rule names its fields: the
            // partition index (g, id), a unique (id, g) of class 64, a
            // duplicates text of class 0
            s.indexes.push_back(ifilbuild::index({{2, 4, 12}, {1, 4, 12}}, 0, name_ + "_p"));
            s.indexes.push_back(ifilbuild::index({{1, 4, 12}, {2, 4, 12}}, 0, name_ + "_i"));
            s.indexes.push_back(ifilbuild::index({{3, 8, 12}}, 1, name_ + "_t"));
        }
        if (c.global) s.indexes.push_back(ifilbuild::index({{kId, 4, 0}}, 0, name_ + "_g"));
        built_ = std::make_unique<ifilbuild::Built>(s);
        XCREblk blocks[5] = {};
        for (XCREblk& b : blocks) b.x8mode = 0x02 | (c.huge ? 0x40u : 0u);
        blocks[0].x8mode |= 0x400000;
        blocks[0].partparam = 0;
        blocks[0].partbits = c.huge ? 16 : 0;   // the member's own bits of a position's high word
        ASSERT_EQ(kvCreateIfilXcre(&built_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod << " file " << inst().isamerr_fil;
        host_ = built_->ifil.tfilno;
        char tag[] = "tag", id[] = "id", g[] = "g", text[] = "text", v[] = "v", stamp[] = "stamp";
        DODA doda[6] = {};
        doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
        doda[1] = {id, 0, KV_INT4, 0, 0, {}};
        doda[2] = {g, 0, KV_INT4, 0, 0, {}};
        doda[3] = {text, 0, KV_FSTRING, 8, 0, {}};
        doda[4] = {v, 0, KV_INT4, 0, 0, {}};
        doda[5] = {stamp, 0, KV_FSTRING, 8, 0, {}};
        ASSERT_EQ(kvPutDoda(host_, doda, 6), 0) << inst().uerr_cod;
        if (!c.dated) {
            std::vector<uint8_t> rule = partcodec::encode_rule(model_->rule().text);
            ASSERT_EQ(kvUpdateResource(host_, rule.data(), static_cast<uint32_t>(rule.size())), 0)
                << inst().uerr_cod;
        }
        reopen();
    }

    void reopen()
    {
        ASSERT_EQ(kvCloseIsamFile(host_), 0) << inst().isamerr_cod;
        host_ = kvOpenFileIfil(-1, (name_ + ".dat").c_str(), 0);
        ASSERT_GE(host_, 0) << inst().isamerr_cod << " file " << inst().isamerr_fil;
    }

    FCB* host() const { return kvgetfcb(host_); }

    Bytes image(int32_t id, int32_t g, int64_t day)
    {
        Bytes b(kRecLen, 0);
        b[0] = 'R';
        wr32le(b, kId, id);
        wr32le(b, kG, g);
        for (size_t i = 0; i < 8; ++i) b[kText + i] = static_cast<uint8_t>('a' + rng_() % 3);
        wr32le(b, kV, static_cast<int32_t>(rng_()));
        const int64_t ticks = partmodel::ticks_of(partmodel::civil_from_days(day), rng_() % 24, rng_() % 60);
        std::memcpy(b.data() + kStamp, &ticks, 8);
        if (c_.variable) {
            const size_t tail = rng_() % 40;
            for (size_t i = 0; i < tail; ++i) b.push_back(static_cast<uint8_t>(rng_()));
        }
        return b;
    }
    // A record of a random member: g in [0, 1000), a day of the first
    // twelve of 2024.
    Bytes random_image(int32_t id)
    {
        return image(id, static_cast<int32_t>(rng_() % 1000), 19723 + static_cast<int64_t>(rng_() % 12));
    }

    int16_t add(Bytes& r)
    {
        return c_.variable ? kvAddVarRecord(host_, r.data(), static_cast<uint32_t>(r.size()))
                           : kvAddRecord(host_, r.data());
    }
    int16_t rewrite(Bytes& r)
    {
        return c_.variable ? kvRewriteVarRecord(host_, r.data(), static_cast<uint32_t>(r.size()))
                           : kvRewriteRecord(host_, r.data());
    }
    int16_t remove() { return c_.variable ? kvDeleteVarRecord(host_) : kvDeleteRecord(host_); }
    // Reads the host's record at a position: its code, the image in *out.
    int16_t read_at(const Pos& p, Bytes* out)
    {
        out->assign(128, 0);
        kvSetHighWord(p.high);
        if (!c_.variable) {
            out->resize(kRecLen);
            return kvReadAt(host_, p.low, out->data());
        }
        uint32_t length = static_cast<uint32_t>(out->size());
        const int16_t rc = kvReadVarAt(host_, p.low, out->data(), &length);
        out->resize(rc == 0 ? length : 0);
        return rc;
    }
    Pos current() const
    {
        const uint32_t low = kvGetCurrentPos(host_);
        return {kvCur().high_word, low};
    }
    uint32_t partition_of(const Pos& p) const
    {
        uint32_t high = p.high;
        return kvpartofpos(host(), &high);
    }

    // The add of a new record, checked and kept in the model.
    void add_one(int32_t id)
    {
        Bytes r = random_image(id);
        ASSERT_EQ(add(r), 0) << inst().isamerr_fil;
        const Pos at = current();
        EXPECT_EQ(partition_of(at), model_->partition_of(r));
        model_->add(r);
        ASSERT_TRUE(records_.emplace(at, r).second) << "a position handed out twice";
    }
    // Makes a kept record current through the host.
    void make_current(const Pos& p)
    {
        Bytes got;
        ASSERT_EQ(read_at(p, &got), 0);
        ASSERT_EQ(got, records_.at(p));
        ASSERT_EQ(current(), p);
    }
    Pos pick()
    {
        auto it = records_.begin();
        std::advance(it, static_cast<long>(rng_() % records_.size()));
        return it->first;
    }

    // Each member holds exactly the model's records, walked in physical
    // order in the member; each kept position reads its record back.
    void expect_consistent(const std::string& when)
    {
        SCOPED_TRACE(when);
        std::set<int64_t> seen;
        FCB* h = host();
        ASSERT_NE(h, nullptr);
        for (int32_t slot = 0; slot < h->ptcur; ++slot) {
            const PartitionMember& row = h->ptmbr[slot];
            if (row.state != kMemberClosed && row.state != kMemberOpen) continue;
            const auto partition = static_cast<uint32_t>(h->pt_base + slot);
            const int16_t m = kvpartmbr(host_, -1, partition, 0);
            ASSERT_GE(m, 0) << "member " << partition << ": " << inst().uerr_cod;
            std::multiset<Bytes> held;
            Bytes buf(128);
            uint32_t length = static_cast<uint32_t>(buf.size());
            int16_t rc = c_.variable ? kvReadFirstVar(m, buf.data(), &length) : kvReadFirst(m, buf.data());
            while (rc == 0) {
                held.insert(Bytes(buf.begin(), buf.begin() + (c_.variable ? length : kRecLen)));
                length = static_cast<uint32_t>(buf.size());
                rc = c_.variable ? kvReadNextVar(m, buf.data(), &length) : kvReadNext(m, buf.data());
            }
            EXPECT_EQ(rc, isammodel::kNoRecord) << "member " << partition;
            const auto it = model_->members().find(partition);
            const std::multiset<Bytes> want = it != model_->members().end() ? it->second : std::multiset<Bytes>{};
            EXPECT_EQ(held, want) << "member " << partition;
            seen.insert(partition);
        }
        for (const int64_t p : model_->partitions()) EXPECT_TRUE(seen.count(p)) << "no member " << p;
        for (const auto& [at, r] : records_) {
            Bytes got;
            EXPECT_EQ(read_at(at, &got), 0) << at.high << ":" << at.low;
            EXPECT_EQ(got, r) << at.high << ":" << at.low;
        }
    }

    // One random operation: add, rewrite (moving members about half of the
    // time), delete or re-read.
    void random_op(int32_t* next_id)
    {
        const unsigned what = records_.empty() ? 0 : rng_() % 8;
        if (what < 3) return add_one((*next_id)++);
        const Pos p = pick();
        make_current(p);
        if (what < 6) {
            Bytes r = records_.at(p);
            Bytes changed = rng_() % 2 ? random_image(rd32le(r, kId)) : r;
            wr32le(changed, kV, static_cast<int32_t>(rng_()));
            ASSERT_EQ(rewrite(changed), 0) << inst().isamerr_fil;
            const Pos at = current();
            EXPECT_EQ(partition_of(at), model_->partition_of(changed));
            model_->rewrite(r, changed);
            records_.erase(p);
            ASSERT_TRUE(records_.emplace(at, changed).second);
        } else if (what < 7) {
            ASSERT_EQ(remove(), 0) << inst().isamerr_fil;
            model_->remove(records_.at(p));
            records_.erase(p);
        } else {
            Bytes buf(128);
            const int16_t rc = c_.variable ? kvRereadVarRecord(host_, buf.data(), 128) : kvRereadRecord(host_, buf.data());
            ASSERT_EQ(rc, 0);
            buf.resize(records_.at(p).size());
            EXPECT_EQ(buf, records_.at(p));
        }
    }

    HostCase c_{};
    std::string name_;
    std::unique_ptr<ifilbuild::Built> built_;
    std::unique_ptr<PartitionModel> model_;
    std::map<Pos, Bytes> records_;
    std::mt19937 rng_{41};
    int16_t host_ = -1;
    int made_ = 0;
    partmodel::UtcLocalTime utc_;
};

const HostCase kHosts[] = {
    {"rule, 4-byte positions", false, false, false},
    {"rule, 8-byte positions", false, true, false},
    {"NONE, 4-byte positions", true, false, false},
    {"NONE, 8-byte positions, variable-length", true, true, true},
    {"rule, variable-length", false, false, true},
    {"rule, 8-byte positions, variable-length, a global unique id", false, true, true, true},
};

TEST_F(PartitionHost, RandomOperationsKeepEachRecordInItsMember)
{
    for (const HostCase& c : kHosts) {
        SCOPED_TRACE(c.what);
        make(c);
        if (HasFatalFailure()) return;
        int32_t id = 1;
        for (int i = 0; i < 200 && !HasFatalFailure(); ++i) random_op(&id);
        expect_consistent("after the operations");
        // positions handed out before the set was closed read their record
        reopen();
        if (HasFatalFailure()) return;
        for (int32_t slot = 0; slot < host()->ptcur; ++slot)
            EXPECT_NE(host()->ptmbr[slot].state, kMemberOpen) << "slot " << slot << " open after the reopen";
        expect_consistent("after a reopen");
        for (int i = 0; i < 50 && !HasFatalFailure(); ++i) random_op(&id);
        expect_consistent("after more operations");
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        records_.clear();
    }
}

// A moving rewrite whose delete of the old image fails: the record stays
// in the old member only, which stays current, and the delete's error is
// reported with the two log entries; when the new copy cannot be removed
// either, 105.
int16_t g_failing_member = -1;   // -2: every file
int16_t failing_free(int16_t datno, uint32_t low)
{
    if (datno == g_failing_member || g_failing_member == -2) {
        kvCur().uerr_cod = 37;
        return 37;
    }
    return kvEngineCallDefaults().FREEREC(datno, low);
}

TEST_F(PartitionHost, MoveWhoseOldImageStaysIsUndone)
{
    make({"rule, a global unique id", false, false, false, true});
    ASSERT_FALSE(HasFatalFailure());
    Bytes r = image(1, 3, 19723);   // member 4
    ASSERT_EQ(add(r), 0);
    const Pos old_at = current();
    model_->add(r);
    records_.emplace(old_at, r);
    Bytes other = image(2, 5, 19723);   // makes member 6 exist
    ASSERT_EQ(add(other), 0);
    model_->add(other);
    records_.emplace(current(), other);

    struct Case {
        const char* what;
        bool new_copy_stays;
        uint16_t code;
    } cases[] = {{"old image stays", false, 37}, {"new copy stays too", true, kMoveFailed}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make_current(old_at);
        const uint32_t old_member = partition_of(old_at);
        g_failing_member = k.new_copy_stays ? int16_t{-2} : kvpartmbr(host_, -1, old_member, 0);
        Bytes moved = r;
        wr32le(moved, kG, 5);   // member 6
        const size_t before = log_.entries().size();
        g_kvEngineCalls.FREEREC = failing_free;
        const int16_t rc = rewrite(moved);
        kvEngineCallsReset();
        EXPECT_EQ(rc, k.code);
        const auto entries = log_.entries();
        ASSERT_GE(entries.size(), before + 2);
        EXPECT_EQ(entries[before].message, "Unexpected problem removing old image from partition #");
        EXPECT_EQ(entries[before].code, static_cast<int>(old_member));
        EXPECT_EQ(entries[before + 1].code, 37);
        EXPECT_EQ(current(), old_at);
        // the host's global index names the old member again, for both records
        const auto global = static_cast<int16_t>(kvCur().index_lists[host_][3]);
        FCB* g = kvgetfcb(global);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(hget64(g, hdroff::kEntries), 2u);
        uint8_t key[4];
        kvCur().high_word = 0;
        ASSERT_GT(kvkeyfromrec(global, r.data(), key, 0, kRecLen), 0);
        EXPECT_EQ(kvfcbeqlkey(g, key), old_member + 1);
        EXPECT_EQ(kvCur().high_word, 0u);
        if (!k.new_copy_stays) expect_consistent("after the failed move");
    }
}

// Two contexts on a host positioned in different members: switching back
// makes the first one's member current again, and updates reach the
// record of the context switched to, in its member.
TEST_F(PartitionHost, ContextsKeepTheirOwnMember)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    int32_t id = 1;
    for (int i = 0; i < 20; ++i) add_one(id++);
    Pos a = records_.begin()->first, b = a;
    for (const auto& [at, r] : records_)
        if (partition_of(at) != partition_of(a)) b = at;
    ASSERT_NE(partition_of(a), partition_of(b));
    // A is saved at a when B opens; B's live state moves on to b
    const int32_t first = IsamContextOpen(static_cast<uint32_t>(host_), -1, 65535);
    ASSERT_GE(first, 0);
    make_current(a);
    const int32_t second = IsamContextOpen(static_cast<uint32_t>(host_), -1, 65535);
    ASSERT_GE(second, 0);
    make_current(b);

    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(first)), 0);
    EXPECT_EQ(current(), a);
    Bytes changed = records_.at(a);
    wr32le(changed, kV, 12345);
    ASSERT_EQ(rewrite(changed), 0) << inst().isamerr_fil;
    model_->rewrite(records_.at(a), changed);
    records_[a] = changed;

    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(second)), 0);
    EXPECT_EQ(current(), b);
    ASSERT_EQ(remove(), 0);
    model_->remove(records_.at(b));
    records_.erase(b);
    EXPECT_EQ(IsamContextClose(static_cast<int16_t>(first)), 0);
    EXPECT_EQ(IsamContextClose(static_cast<int16_t>(second)), 0);
    expect_consistent("after the updates through the contexts");
}

TEST_F(PartitionHost, DeleteOutsideTheMemberTableIsRefused)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    Bytes r = image(1, 3, 19723);
    ASSERT_EQ(add(r), 0);
    FCB* h = host();
    const uint32_t member = h->isam_member;
    for (const uint32_t bad : {uint32_t{0}, static_cast<uint32_t>(h->pt_base + h->ptcur), uint32_t{70000}}) {
        h->isam_member = bad;
        EXPECT_EQ(remove(), kNoMember) << bad;
    }
    // a member that is not open
    h->isam_member = member;
    PartitionMember& row = h->ptmbr[member - static_cast<uint32_t>(h->pt_base)];
    const PartitionMemberState state = row.state;
    row.state = kMemberClosed;
    EXPECT_EQ(remove(), kNoMember);
    row.state = state;
    EXPECT_EQ(remove(), 0);
}

TEST_F(PartitionHost, ReadAtAPositionOutsideTheMembersGives22)
{
    make({"NONE", true, false, false});
    ASSERT_FALSE(HasFatalFailure());
    Bytes r = image(1, 3, 19723);
    ASSERT_EQ(add(r), 0);
    const Pos at = current();
    EXPECT_EQ(partition_of(at), 19723u);
    Bytes got;
    EXPECT_EQ(read_at({0, at.low}, &got), 22);   // partition 0
    EXPECT_EQ(read_at({19723 + 1, at.low}, &got), 22);   // beyond the table
    EXPECT_EQ(read_at(at, &got), 0);
    EXPECT_EQ(got, r);
}

// Failures of the k-th platform write or read during an add that makes a
// new member and during a moving rewrite: a failed call leaves every
// member as the model has it, a call that succeeds is kept.
TEST_F(PartitionHost, FailuresLeaveTheMembersAsTheModelHasThem)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    int32_t id = 1;
    add_one(id++);
    bool more = true;
    for (int k = 1; more && k < 400 && !HasFatalFailure(); ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        const bool moving = k % 2 == 0;
        Bytes r = image(id++, static_cast<int32_t>(rng_() % 1000), 19723);
        Pos p{};
        if (moving) {
            p = pick();
            make_current(p);
            r = records_.at(p);
            wr32le(r, kG, (rd32le(r, kG) + 1 + static_cast<int32_t>(rng_() % 9)) % 1000);
        }
        int16_t rc = 0;
        {
            SeamGuard guard;
            countdown_fault::install_files();
            countdown_fault::arm(k / 2 + 1);
            rc = moving ? rewrite(r) : add(r);
            more = countdown_fault::fired;
        }
        if (rc == 0) {
            const Pos at = current();
            if (moving) {
                model_->rewrite(records_.at(p), r);
                records_.erase(p);
            } else {
                model_->add(r);
            }
            records_.emplace(at, r);
        } else {
            EXPECT_NE(rc, kMoveFailed) << "a back-out failed";
        }
        expect_consistent(rc == 0 ? "after a call that succeeded" : "after a failed call");
    }
}

}  // namespace
