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
#include <filesystem>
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
#include "files/keystats.h"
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
#include "isam/batch.h"
#include "support/batch_codec.h"
#include "support/countdown_fault.h"
#include "support/key_encoder.h"
#include "support/ifil_build.h"
#include "support/part_codec.h"

namespace {

using isammodel::Bytes;
using partmodel::Entry;
using partmodel::Order;
using partmodel::PartitionModel;
using partmodel::Rule;
using partmodel::Search;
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
// A rule that also gives partition 0, which selects no member: every
// record it puts there is refused with 712.
Rule g_rule_with_zero()
{
    return Rule{"g % 11", [](const Bytes& r) { return int64_t{rd32le(r, kG)} % (kMembersByRule + 1); }};
}
constexpr uint16_t kNoPartition = 712;

struct HostCase {
    const char* what;
    bool dated;      // rule "NONE"
    bool huge;       // 8-byte positions
    bool variable;   // variable-length records
    bool global = false;   // a unique index over the id alone, which the host keeps for all members
    bool fresh = false;    // used straight after its create (the rule set through the host), reopened later
    bool zero = false;     // the rule that also gives partition 0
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
        model_ = std::make_unique<PartitionModel>(c.dated ? partmodel::day_rule(kStamp)
                                                  : c.zero  ? g_rule_with_zero()
                                                            : g_rule());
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
        if (c.fresh) {
            // the rule in memory as well as on disk; no reopen
            if (!c.dated) {
                ASSERT_EQ(kvPartitionAdmin(host_, model_->rule().text.c_str(), 0, kAdminRule), 0) << inst().uerr_cod;
            }
            return;
        }
        if (!c.dated) {
            ASSERT_EQ(partmodel::store_rule(host_, model_->rule().text), 0) << inst().uerr_cod;
        }
        reopen();
    }

    void reopen()
    {
        host_ = partmodel::reopen_set(host_, name_);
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

    // The add of a new record, checked and kept in the model; one the rule
    // puts in partition 0 is refused.
    void add_one(int32_t id)
    {
        Bytes r = random_image(id);
        if (model_->partition_of(r) == 0) {
            EXPECT_EQ(add(r), kNoPartition);
            return;
        }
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
            if (model_->partition_of(changed) == 0) {
                EXPECT_EQ(rewrite(changed), kNoPartition);
                return;
            }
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


    // ---- the host's indexes, as the model orders them ----------------------

    // An index of the host set: its relative key, its order across the
    // members, whether its keys end with the member's record position,
    // the byte a target is varied at, and its key of a record.
    struct IndexCase {
        uint16_t relkey;
        Order order;
        bool dup;
        size_t vary_at;
    };
    // The partition index, a unique index holding the partition key
    // elsewhere (class 64) and a duplicates index without it (class 0).
    // With a global unique index, the id alone (class 0, kept by the host).
    std::vector<IndexCase> index_cases() const
    {
        std::vector<IndexCase> out;
        if (c_.dated) {
            out = {{0, Order::ByPartition, true, 0}, {1, Order::ByKey, false, 3}, {2, Order::ByKey, true, 7}};
        } else {
            out = {{0, Order::ByPartition, false, 7}, {1, Order::ByKey, false, 7}, {2, Order::ByKey, true, 7}};
        }
        if (c_.global) out.push_back({3, Order::ByKey, false, 0});
        return out;
    }
    Bytes value_key(const IndexCase& x, const Bytes& r) const
    {
        Bytes k;
        auto put = [&k](const Bytes& b) { k.insert(k.end(), b.begin(), b.end()); };
        const Bytes stamp(r.begin() + kStamp, r.begin() + kStamp + 8);
        const Bytes text(r.begin() + kText, r.begin() + kText + 8);
        switch (x.relkey) {
        case 0:
            if (c_.dated) {
                put(stamp);
            } else {
                put(keyenc::signed_key(rd32le(r, kG), 4));
                put(keyenc::signed_key(rd32le(r, kId), 4));
            }
            break;
        case 1:
            if (c_.dated) {
                put(keyenc::unsigned_key(static_cast<uint32_t>(rd32le(r, kId)), 4));
                put(stamp);
            } else {
                put(keyenc::signed_key(rd32le(r, kId), 4));
                put(keyenc::signed_key(rd32le(r, kG), 4));
            }
            break;
        case 2: put(text); break;
        default: put(Bytes(r.begin() + kId, r.begin() + kId + 4));
        }
        return k;
    }
    // The member's own position, most significant byte first.
    Bytes suffix(const Pos& p) const
    {
        Bytes out;
        if (c_.huge) {
            const Bytes h = keyenc::unsigned_key(p.high & 0xFFFFu, 4);
            out.insert(out.end(), h.begin(), h.end());
        }
        const Bytes l = keyenc::unsigned_key(p.low, 4);
        out.insert(out.end(), l.begin(), l.end());
        return out;
    }
    size_t suffix_length() const { return c_.huge ? 8 : 4; }
    Bytes whole_key(const IndexCase& x, const Pos& p, const Bytes& r) const
    {
        Bytes k = value_key(x, r);
        if (x.dup) {
            const Bytes s = suffix(p);
            k.insert(k.end(), s.begin(), s.end());
        }
        return k;
    }
    // The member the partition key at the front of a partition-index key
    // names.
    int64_t partition_of_key(const Bytes& key) const
    {
        if (c_.dated) return partmodel::day_number(key.data());
        const uint32_t be = (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
        Bytes r(kRecLen, 0);
        wr32le(r, kG, static_cast<int32_t>(be ^ 0x80000000u));
        return model_->partition_of(r);
    }
    int16_t index_file(const IndexCase& x) const { return static_cast<int16_t>(inst().index_lists[host_][x.relkey]); }

    // The kept records in the index's order; the positions of the entries.
    std::vector<Entry> sorted_entries(const IndexCase& x, std::vector<Pos>* positions) const
    {
        std::vector<Entry> entries;
        positions->clear();
        for (const auto& [at, r] : records_) {
            entries.push_back({partition_of(at), whole_key(x, at, r), positions->size()});
            positions->push_back(at);
        }
        return partmodel::ordered(x.order, std::move(entries));
    }

    enum class Read { First, Last, Next, Prev, Equal, GreaterOrEqual, Greater, LessOrEqual, Less };
    // One ISAM read of file f (target in stored form for the key reads):
    // its code, the record in *out.
    int16_t read(Read what, int16_t f, Bytes* target, Bytes* out)
    {
        out->assign(128, 0);
        uint32_t length = 128;
        uint8_t* t = target != nullptr ? target->data() : nullptr;
        uint8_t* b = out->data();
        const bool v = c_.variable;
        int16_t rc = 0;
        const uint16_t profile = inst().user_profile;
        inst().user_profile |= 0x1;   // targets come in stored form
        switch (what) {
        case Read::First: rc = v ? kvReadFirstVar(f, b, &length) : kvReadFirst(f, b); break;
        case Read::Last: rc = v ? kvReadLastVar(f, b, &length) : kvReadLast(f, b); break;
        case Read::Next: rc = v ? kvReadNextVar(f, b, &length) : kvReadNext(f, b); break;
        case Read::Prev: rc = v ? kvReadPrevVar(f, b, &length) : kvReadPrev(f, b); break;
        case Read::Equal: rc = v ? kvReadEqualVar(f, t, b, &length) : kvReadEqual(f, t, b); break;
        case Read::GreaterOrEqual:
            rc = v ? kvReadGreaterOrEqualVar(f, t, b, &length) : kvReadGreaterOrEqual(f, t, b);
            break;
        case Read::Greater: rc = v ? kvReadGreaterThanVar(f, t, b, &length) : kvReadGreaterThan(f, t, b); break;
        case Read::LessOrEqual:
            rc = v ? kvReadLessOrEqualVar(f, t, b, &length) : kvReadLessOrEqual(f, t, b);
            break;
        case Read::Less: rc = v ? kvReadLessThanVar(f, t, b, &length) : kvReadLessThan(f, t, b); break;
        }
        inst().user_profile = profile;
        out->resize(rc != 0 ? 0 : v ? length : kRecLen);
        return rc;
    }

    // Reads the whole index one way and gives the positions in read order.
    std::vector<Pos> walk(int16_t f, bool down)
    {
        std::vector<Pos> got;
        Bytes r;
        int16_t rc = read(down ? Read::Last : Read::First, f, nullptr, &r);
        while (rc == 0 && got.size() <= records_.size()) {
            got.push_back(current());
            EXPECT_EQ(r, records_.at(got.back()));
            rc = read(down ? Read::Prev : Read::Next, f, nullptr, &r);
        }
        EXPECT_EQ(rc, isammodel::kNoRecord);
        return got;
    }

    // A target near an entry's key: the key itself, its value with the
    // lowest or highest position, or a value next to it.
    Bytes target_near(const IndexCase& x, const Bytes& key, unsigned variant) const
    {
        Bytes t = key;
        const size_t value = x.dup ? key.size() - suffix_length() : key.size();
        if (variant >= 3) t[x.vary_at] = static_cast<uint8_t>(t[x.vary_at] + (variant == 3 ? 1 : -1));
        if (x.dup && variant >= 1) std::fill(t.begin() + static_cast<long>(value), t.end(), variant % 2 ? 0x00 : 0xFF);
        return t;
    }

    // A global unique index refuses a key any active member holds: an add
    // of a record with a kept record's id, in whatever member, and a
    // rewrite of another record to that id give 2 and change no member
    // (a record for partition 0 is refused with 712 before its keys).
    void refused_duplicates()
    {
        const Pos a = pick();
        const int32_t id = rd32le(records_.at(a), kId);
        Bytes copy = random_image(id);
        EXPECT_EQ(add(copy), model_->partition_of(copy) == 0 ? kNoPartition : 2);
        const Pos b = pick();
        if (b == a) return;
        make_current(b);
        Bytes changed = records_.at(b);
        wr32le(changed, kId, id);
        if (rng_() % 2) wr32le(changed, kG, static_cast<int32_t>(rng_() % 1000));
        EXPECT_EQ(rewrite(changed), model_->partition_of(changed) == 0 ? kNoPartition : 2);
    }

    // The index read whole both ways gives the positions of want.
    void expect_walks(int16_t f, const std::vector<Pos>& want)
    {
        EXPECT_EQ(walk(f, false), want);
        std::vector<Pos> back = walk(f, true);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
    }
    // Every index of the host holds exactly the records of the data file
    // (the members), in its order across them.
    void expect_indexes(const std::string& when)
    {
        SCOPED_TRACE(when);
        for (const IndexCase& x : index_cases()) {
            SCOPED_TRACE("relative key " + std::to_string(x.relkey));
            std::vector<Pos> at;
            std::vector<Pos> want;
            for (const Entry& e : sorted_entries(x, &at)) want.push_back(at[e.tag]);
            expect_walks(index_file(x), want);
        }
    }

    // Every read in key order through each index agrees with the model:
    // the walks both ways, steps from records made current by position,
    // and the searches for targets near the keys.
    void expect_orders(const std::string& when, int searches = 12)
    {
        SCOPED_TRACE(when);
        for (const IndexCase& x : index_cases()) {
            SCOPED_TRACE("relative key " + std::to_string(x.relkey));
            std::vector<Pos> at;
            const std::vector<Entry> sorted = sorted_entries(x, &at);
            std::vector<Pos> want;
            for (const Entry& e : sorted) want.push_back(at[e.tag]);
            const int16_t f = index_file(x);
            expect_walks(f, want);
            if (want.empty()) continue;
            Bytes r;
            for (int i = 0; i < searches && !HasFatalFailure(); ++i) {
                // a step from a record made current by its position
                const size_t n = rng_() % want.size();
                const bool down = rng_() % 2 != 0;
                make_current(want[n]);
                const int16_t rc = read(down ? Read::Prev : Read::Next, f, nullptr, &r);
                const bool none = down ? n == 0 : n + 1 == want.size();
                if (none) {
                    EXPECT_EQ(rc, isammodel::kNoRecord) << "step from " << n;
                } else {
                    EXPECT_EQ(rc, 0) << "step from " << n;
                    EXPECT_EQ(current(), want[down ? n - 1 : n + 1]) << "step from " << n << (down ? " down" : " up");
                }
                // the searches for a target near a key
                const Bytes& key = sorted[rng_() % sorted.size()].key;
                const Bytes target = target_near(x, key, static_cast<unsigned>(rng_() % 5));
                const int64_t tp = x.order == Order::ByPartition ? partition_of_key(target) : 0;
                struct Op {
                    Read read;
                    Search search;
                } ops[] = {{Read::GreaterOrEqual, Search::GreaterOrEqual},
                           {Read::Greater, Search::Greater},
                           {Read::LessOrEqual, Search::LessOrEqual},
                           {Read::Less, Search::Less},
                           {Read::Equal, Search::Equal}};
                for (const Op& op : ops) {
                    // only a duplicates index has equal keys in two members
                    const int64_t searched_in = x.dup ? host()->pt_srchmbr : 0;
                    size_t expect = partmodel::search(x.order, sorted, op.search, tp, target, searched_in);
                    const bool by_value = x.dup && std::all_of(target.end() - static_cast<long>(suffix_length()),
                                                               target.end(), [](uint8_t c) { return c == 0; });
                    if (op.read == Read::Equal) {
                        if (x.dup && x.order == Order::ByKey && !by_value) continue;   // no member is named
                        if (by_value) {
                            // the first record of the value
                            expect = partmodel::search(x.order, sorted, Search::GreaterOrEqual, tp, target);
                            const size_t value = target.size() - suffix_length();
                            if (expect != partmodel::npos &&
                                !std::equal(target.begin(), target.begin() + static_cast<long>(value),
                                            sorted[expect].key.begin()))
                                expect = partmodel::npos;
                        }
                    }
                    Bytes t = target;
                    const int16_t got = read(op.read, f, &t, &r);
                    SCOPED_TRACE("search " + std::to_string(static_cast<int>(op.read)));
                    if (expect == partmodel::npos) {
                        EXPECT_EQ(got, isammodel::kNoRecord);
                    } else {
                        EXPECT_EQ(got, 0);
                        EXPECT_EQ(current(), at[sorted[expect].tag]);
                    }
                }
            }
        }
        // physical order: the members one after another, each record once
        Bytes r;
        std::vector<Pos> got;
        int16_t rc = read(Read::First, host_, nullptr, &r);
        while (rc == 0 && got.size() <= records_.size()) {
            got.push_back(current());
            if (got.size() > 1) {
                EXPECT_LE(partition_of(got[got.size() - 2]), partition_of(got.back()));
            }
            rc = read(Read::Next, host_, nullptr, &r);
        }
        EXPECT_EQ(rc, isammodel::kNoRecord);
        EXPECT_EQ(std::set<Pos>(got.begin(), got.end()).size(), records_.size());
        EXPECT_EQ(got.size(), records_.size());
    }

    // A batch by key up (or down) from a target through index f in chunks
    // of `room` positions, to its end: the positions in the order handed
    // back.
    std::vector<Pos> batch_from(int16_t f, const Bytes& target, bool down, size_t room)
    {
        batchcodec::Plain q(64 + target.size());
        q.set_key(target, static_cast<uint16_t>(target.size()));
        batchcodec::Format fmt;
        fmt.selection = batchcodec::kSelPositions;
        fmt.pos_width = 8;
        Bytes buffer(room * 8);
        const uint16_t profile = inst().user_profile;
        inst().user_profile |= 0x1;
        int16_t rc = kvbatchRequest(static_cast<uint16_t>(f), q.data(), buffer.data(), static_cast<int32_t>(buffer.size()),
                                    BATCH_READ | (down ? BATCH_BY_KEY_DOWN : BATCH_BY_KEY_UP) | BATCH_SEL_POSITIONS);
        std::vector<Pos> got;
        for (int chunk = 0; rc == 0 && chunk < 1000; ++chunk) {
            const auto part = batchcodec::decode(fmt, buffer.data(), buffer.size(), q.placed());
            EXPECT_TRUE(part);
            if (!part) break;
            for (const auto& e : *part) got.push_back({static_cast<uint32_t>(e.pos >> 32), static_cast<uint32_t>(e.pos)});
            rc = kvbatchRequest(static_cast<uint16_t>(f), q.data(), buffer.data(), static_cast<int32_t>(buffer.size()),
                                BATCH_NEXT);
        }
        inst().user_profile = profile;
        EXPECT_TRUE(rc == BATE_ERR || rc == isammodel::kNoRecord) << rc;
        if (inst().batch.operation != 0) kvbatchRequest(static_cast<uint16_t>(f), q.data(), buffer.data(), 0, BATCH_FREE);
        return got;
    }

    // Batches by key up and down from targets near the keys of each index.
    void expect_batches(const std::string& when, int rounds = 3)
    {
        SCOPED_TRACE(when);
        for (const IndexCase& x : index_cases()) {
            SCOPED_TRACE("relative key " + std::to_string(x.relkey));
            std::vector<Pos> at;
            const std::vector<Entry> sorted = sorted_entries(x, &at);
            if (sorted.empty()) continue;
            for (int i = 0; i < rounds; ++i) {
                const Bytes target = target_near(x, sorted[rng_() % sorted.size()].key, static_cast<unsigned>(rng_() % 5));
                const int64_t tp = x.order == Order::ByPartition ? partition_of_key(target) : 0;
                for (const bool down : {false, true}) {
                    std::vector<Pos> want;
                    const size_t from =
                        partmodel::search(x.order, sorted, down ? Search::LessOrEqual : Search::GreaterOrEqual, tp, target);
                    if (from != partmodel::npos) {
                        if (down) {
                            for (size_t j = from + 1; j-- > 0;) want.push_back(at[sorted[j].tag]);
                        } else {
                            for (size_t j = from; j < sorted.size(); ++j) want.push_back(at[sorted[j].tag]);
                        }
                    }
                    EXPECT_EQ(batch_from(index_file(x), target, down, 1 + rng_() % 4), want) << (down ? "down" : "up");
                }
            }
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
    {"rule with partition 0, used straight after create", false, false, false, false, true, true},
    {"NONE, 8-byte positions, used straight after create", true, true, false, false, true},
    {"rule with partition 0, 8-byte positions, variable-length, a global unique id, used straight after create",
     false, true, true, true, true, true},
};

// Batches of random operations on each host, before and after a reopen
// (a fresh host is used straight after its create first); after each
// batch every member holds the model's records, every handed-out position
// reads its record and every index walks the data file's records in its
// order. KV_PARTITION_MODEL_SEEDS asks for more seeds (default 1).
TEST_F(PartitionHost, RandomOperationsKeepEachRecordInItsMember)
{
    const uint32_t seeds = isammodel::env_or("KV_PARTITION_MODEL_SEEDS", 1);
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        for (const HostCase& c : kHosts) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(41 + seed));
            rng_.seed(41 + seed);
            make(c);
            if (HasFatalFailure()) return;
            int32_t id = 1;
            auto batch = [&](int n, const std::string& when) {
                for (int i = 0; i < n && !HasFatalFailure(); ++i) random_op(&id);
                if (HasFatalFailure()) return;
                expect_consistent(when);
                expect_indexes(when);
            };
            for (int b = 0; b < 4 && !HasFatalFailure(); ++b) batch(50, "batch " + std::to_string(b + 1));
            // positions handed out before the set was closed read their record
            reopen();
            if (HasFatalFailure()) return;
            for (int32_t slot = 0; slot < host()->ptcur; ++slot)
                EXPECT_NE(host()->ptmbr[slot].state, kMemberOpen) << "slot " << slot << " open after the reopen";
            expect_consistent("after a reopen");
            expect_indexes("after a reopen");
            for (int b = 0; b < 2 && !HasFatalFailure(); ++b) batch(25, "after the reopen, batch " + std::to_string(b + 1));
            ASSERT_EQ(kvCloseIsamFile(host_), 0);
            records_.clear();
        }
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

// A host used straight after its create has base 1, in memory as in its
// list: the records its rule puts in partition 0 are refused with 712 from
// the first add (no member 0 takes them where no read reaches), every
// other record is read back by the walks, and after a close and a reopen
// the host holds the same records and still refuses partition 0.
TEST_F(PartitionHost, PartitionZeroIsRefusedStraightAfterCreate)
{
    make({"rule with partition 0, used straight after create", false, false, false, false, true, true});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(host()->pt_base, 1);
    int refused = 0;
    for (int32_t g = 0; g < 60; ++g) {
        Bytes r = image(g + 1, g, 19723);
        if (g % 11 == 0) {
            EXPECT_EQ(add(r), kNoPartition) << "g " << g;
            ++refused;
            continue;
        }
        ASSERT_EQ(add(r), 0) << "g " << g << ": " << inst().isamerr_cod;
        model_->add(r);
        records_.emplace(current(), r);
    }
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(records_.size(), 54u);
    expect_consistent("straight after create");
    expect_indexes("straight after create");
    for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(name_).parent_path()))
        EXPECT_EQ(f.path().filename().string().find(".000"), std::string::npos) << f.path();
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(host()->pt_base, 1);
    expect_consistent("after a reopen");
    expect_indexes("after a reopen");
    Bytes zero = image(100, 0, 19723);
    EXPECT_EQ(add(zero), kNoPartition);
    ASSERT_EQ(kvCloseIsamFile(host_), 0);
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


// ---- search and navigation across members --------------------------------------

// Every read in key order through each index, the steps, the searches and
// the batches by key agree with the model's orders while random
// operations go on, also after a reopen.
TEST_F(PartitionHost, ReadsInKeyOrderFollowTheModelsOrders)
{
    for (const HostCase& c : kHosts) {
        SCOPED_TRACE(c.what);
        make(c);
        if (HasFatalFailure()) return;
        int32_t id = 1;
        for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
            for (int i = 0; i < 60 && !HasFatalFailure(); ++i) {
                random_op(&id);
                if (c.global && i % 6 == 5) refused_duplicates();
            }
            if (c.global) expect_consistent("after refused duplicates");
            expect_orders("round " + std::to_string(round));
            expect_batches("round " + std::to_string(round));
        }
        reopen();
        if (HasFatalFailure()) return;
        expect_orders("after a reopen");
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        records_.clear();
    }
}


// Records of one text, each the first of its member, so that their whole
// keys in the duplicates index (text, member position) are equal: the
// merge returns them in partition order going up and the reverse going
// down, a search strictly beyond the key from the record in member 5 goes
// on in member 6 (and strictly below it in member 4), and a batch handing
// back one record per call returns each once.
TEST_F(PartitionHost, EqualKeysInTwoMembersComeInPartitionOrder)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    std::map<int64_t, Pos> first_of;
    for (int32_t g = 1; g <= 5; ++g) {   // members 2 to 6
        Bytes r = image(g, g, 19723);
        std::memcpy(r.data() + kText, "samekey!", 8);
        ASSERT_EQ(add(r), 0);
        first_of[g + 1] = current();
        model_->add(r);
        records_.emplace(current(), r);
    }
    int32_t id = 100;
    for (int i = 0; i < 30; ++i) add_one(id++);
    const IndexCase text = index_cases()[2];
    const int16_t f = index_file(text);
    const Bytes key = whole_key(text, first_of[5], records_.at(first_of[5]));
    for (int64_t p = 3; p <= 6; ++p) EXPECT_EQ(whole_key(text, first_of[p], records_.at(first_of[p])), key);

    Bytes r;
    Bytes t = key;
    ASSERT_EQ(read(Read::GreaterOrEqual, f, &t, &r), 0);
    EXPECT_EQ(current(), first_of[2]);
    t = key;
    ASSERT_EQ(read(Read::LessOrEqual, f, &t, &r), 0);
    EXPECT_EQ(current(), first_of[6]);
    struct Step {
        Read read;
        int64_t from, to;
    } steps[] = {{Read::Greater, 5, 6}, {Read::Less, 5, 4}, {Read::Next, 5, 6}, {Read::Prev, 5, 4},
                 {Read::Next, 2, 3}, {Read::Prev, 6, 5}, {Read::Greater, 2, 3}, {Read::Less, 6, 5}};
    for (const Step& st : steps) {
        SCOPED_TRACE("from member " + std::to_string(st.from) + " read " + std::to_string(static_cast<int>(st.read)));
        // the host positioned in the member by its searches: the first of
        // the equal keys, then steps up
        t = key;
        ASSERT_EQ(read(Read::GreaterOrEqual, f, &t, &r), 0);
        while (current() != first_of[st.from]) ASSERT_EQ(read(Read::Next, f, nullptr, &r), 0);
        t = key;
        ASSERT_EQ(read(st.read, f, &t, &r), 0);
        EXPECT_EQ(current(), first_of[st.to]);
    }
    // an equal read of the whole key names no member
    t = key;
    EXPECT_EQ(read(Read::Equal, f, &t, &r), 454);

    std::vector<Pos> at;
    const std::vector<Entry> sorted = sorted_entries(text, &at);
    Bytes value = key;
    std::fill(value.end() - 4, value.end(), 0x00);
    const size_t from = partmodel::search(Order::ByKey, sorted, Search::GreaterOrEqual, 0, value);
    std::vector<Pos> want;
    for (size_t j = from; j < sorted.size(); ++j) want.push_back(at[sorted[j].tag]);
    for (size_t room : {1u, 2u, 3u}) EXPECT_EQ(batch_from(f, value, false, room), want) << "room " << room;
    std::fill(value.end() - 4, value.end(), 0xFF);
    const size_t down_from = partmodel::search(Order::ByKey, sorted, Search::LessOrEqual, 0, value);
    want.clear();
    for (size_t j = down_from + 1; j-- > 0;) want.push_back(at[sorted[j].tag]);
    for (size_t room : {1u, 2u}) EXPECT_EQ(batch_from(f, value, true, room), want) << "room " << room;
    expect_orders("with equal keys", 40);
}

// A read strictly greater (less) than a key of a unique index, after a
// search that ended in another member, does not give that key back: the
// member a search ended in counts only for equal keys of a duplicates
// index, which a unique index across members never has.
TEST_F(PartitionHost, StrictReadsOfAUniqueIndexAfterASearchElsewhere)
{
    for (const HostCase& c : {kHosts[0], kHosts[5]}) {
        SCOPED_TRACE(c.what);
        make(c);
        if (HasFatalFailure()) return;
        int32_t id = 1;
        for (int i = 0; i < 30; ++i) add_one(id++);
        const Pos lowest = records_.begin()->first;
        const Pos highest = records_.rbegin()->first;
        for (const IndexCase& x : index_cases()) {
            if (x.dup) continue;
            SCOPED_TRACE("relative key " + std::to_string(x.relkey));
            std::vector<Pos> at;
            const std::vector<Entry> sorted = sorted_entries(x, &at);
            const int16_t f = index_file(x);
            for (const Entry& e : sorted) {
                struct Case {
                    Pos before;   // the record an equal read finds first
                    Read read;
                    Search search;
                } cases[] = {{lowest, Read::Greater, Search::Greater}, {highest, Read::Less, Search::Less}};
                for (const Case& k : cases) {
                    Bytes r;
                    Bytes t = whole_key(x, k.before, records_.at(k.before));
                    ASSERT_EQ(read(Read::Equal, f, &t, &r), 0);
                    t = e.key;
                    const size_t want = partmodel::search(x.order, sorted, k.search, e.partition, e.key);
                    const int16_t rc = read(k.read, f, &t, &r);
                    if (want == partmodel::npos) {
                        EXPECT_EQ(rc, isammodel::kNoRecord);
                    } else {
                        ASSERT_EQ(rc, 0);
                        EXPECT_EQ(current(), at[sorted[want].tag]);
                    }
                }
            }
        }
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        records_.clear();
    }
}

// The partition index of a host with a rule: a target whose partition
// lies below the first active member precedes all of its keys, one above
// the last follows all of them, whatever the key bytes say (the rule
// g % 10 + 1 does not grow with g).
TEST_F(PartitionHost, TargetsOutsideTheActiveMembers)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    std::map<int32_t, Pos> by_g;
    for (int32_t g : {3, 13, 23, 5, 15, 25}) {   // members 4 and 6
        Bytes r = image(g, g, 19723);
        ASSERT_EQ(add(r), 0);
        by_g[g] = current();
        model_->add(r);
        records_.emplace(current(), r);
    }
    const int16_t f = index_file(index_cases()[0]);
    auto target = [](int32_t g) {
        Bytes t = keyenc::signed_key(g, 4);
        const Bytes id = keyenc::signed_key(0, 4);
        t.insert(t.end(), id.begin(), id.end());
        return t;
    };
    struct Case {
        int32_t g;   // partition g % 10 + 1
        Read read;
        int32_t want;   // the g of the record read, 0 for none
    } cases[] = {
        {0, Read::Less, 0},    {0, Read::LessOrEqual, 0},   {0, Read::Greater, 3},   {0, Read::GreaterOrEqual, 3},
        {990, Read::Greater, 3}, {990, Read::Less, 0},      {8, Read::Less, 25},     {8, Read::LessOrEqual, 25},
        {8, Read::Greater, 0}, {1008, Read::LessOrEqual, 25}, {14, Read::Greater, 5}, {14, Read::Less, 23},
    };
    Bytes r;
    for (const Case& k : cases) {
        SCOPED_TRACE("g " + std::to_string(k.g) + " read " + std::to_string(static_cast<int>(k.read)));
        Bytes t = target(k.g);
        const int16_t rc = read(k.read, f, &t, &r);
        if (k.want == 0) {
            EXPECT_EQ(rc, isammodel::kNoRecord);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(current(), by_g.at(k.want));
        }
    }
    expect_orders("members 4 and 6", 20);
}

// Next through the partition index at the last key of member 3 goes on
// with the first key of the next active member, passing an archived one;
// previous comes back.
TEST_F(PartitionHost, StepsOnThePartitionIndexPassArchivedMembers)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    std::map<int32_t, Pos> by_g;
    for (int32_t g : {2, 12, 3, 4, 14}) {   // members 3, 4 and 5
        Bytes r = image(g, g, 19723);
        ASSERT_EQ(add(r), 0);
        by_g[g] = current();
        records_.emplace(current(), r);
    }
    const int16_t f = index_file(index_cases()[0]);
    FCB* h = host();
    PartitionMember& row = h->ptmbr[4 - h->pt_base];
    ASSERT_EQ(row.state, kMemberOpen);
    const int16_t m4 = static_cast<int16_t>(row.filno);
    ASSERT_EQ(kvCloseIsamFile(m4), 0);
    row.state = kMemberArchived;
    row.filno = -7;
    h->pt_first = h->pt_last = -1;
    Bytes r;
    make_current(by_g[12]);
    ASSERT_EQ(read(Read::Next, f, nullptr, &r), 0);
    EXPECT_EQ(current(), by_g[4]);
    ASSERT_EQ(read(Read::Prev, f, nullptr, &r), 0);
    EXPECT_EQ(current(), by_g[12]);
    // the physical order passes it too
    make_current(by_g[12]);
    ASSERT_EQ(read(Read::Next, host_, nullptr, &r), 0);
    EXPECT_EQ(partition_of(current()), 5u);
    row.state = kMemberClosed;
    h->pt_first = h->pt_last = -1;
    make_current(by_g[12]);
    ASSERT_EQ(read(Read::Next, f, nullptr, &r), 0);
    EXPECT_EQ(current(), by_g[3]);
}

// The key at a fraction of a host index: at 0 and 1000 per mille the first
// and last key of the index in the model's order, with the member's own
// position, also when the lowest member holds no entries; without members
// an all-zero key and no position.
TEST_F(PartitionHost, KeyAtAFractionOfAHostIndex)
{
    for (const HostCase& c : {kHosts[0], kHosts[3]}) {
        SCOPED_TRACE(c.what);
        make(c);
        if (HasFatalFailure()) return;
        for (const IndexCase& x : index_cases()) {
            Bytes key(64, 0x55);
            EXPECT_EQ(FRCKEY(index_file(x), key.data(), 500), 0u);
            EXPECT_EQ(inst().high_word, 0u);
            key.resize(whole_key(x, {0, 0}, Bytes(kRecLen, 0)).size());
            EXPECT_EQ(key, Bytes(key.size(), 0));
        }
        int32_t id = 1;
        for (int i = 0; i < 40; ++i) add_one(id++);
        for (const bool emptied : {false, true}) {
            SCOPED_TRACE(emptied ? "the lowest member emptied" : "every member holding records");
            if (emptied) {
                // the member stays active without entries: it has no key to give
                const uint32_t lowest = partition_of(records_.begin()->first);
                std::vector<Pos> gone;
                for (const auto& [p, r] : records_)
                    if (partition_of(p) == lowest) gone.push_back(p);
                for (const Pos& p : gone) {
                    make_current(p);
                    ASSERT_EQ(remove(), 0);
                    records_.erase(p);
                }
            }
            for (const IndexCase& x : index_cases()) {
                SCOPED_TRACE("relative key " + std::to_string(x.relkey));
                std::vector<Pos> at;
                const std::vector<Entry> sorted = sorted_entries(x, &at);
                for (const bool last : {false, true}) {
                    const Entry& e = last ? sorted.back() : sorted.front();
                    Bytes key(e.key.size() + 8, 0);
                    const uint32_t low = FRCKEY(index_file(x), key.data(), last ? 1000 : 0);
                    EXPECT_EQ(low, at[e.tag].low);
                    EXPECT_EQ(inst().high_word, c.huge ? at[e.tag].high & 0xFFFFu : 0u);
                    key.resize(e.key.size());
                    EXPECT_EQ(key, e.key) << (last ? "last" : "first");
                }
            }
        }
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        records_.clear();
    }
}

// A host whose current position names no member refuses to step: 724.
TEST_F(PartitionHost, StepFromAPositionOfNoMemberGives724)
{
    make({"rule", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    int32_t id = 1;
    for (int i = 0; i < 5; ++i) add_one(id++);
    FCB* h = host();
    const uint32_t member = h->isam_member;
    Bytes r;
    for (const int16_t f : {host_, index_file(index_cases()[0])}) {
        h->isam_member = static_cast<uint32_t>(h->pt_base + h->ptcur + 3);
        EXPECT_EQ(read(Read::Next, f, nullptr, &r), kNoMember);
    }
    h->isam_member = member;
    EXPECT_EQ(read(Read::Next, host_, nullptr, &r), 0);
}


// An equal read through a global unique index finds the member in the
// host's entry and opens no other member.
TEST_F(PartitionHost, EqualReadThroughAGlobalIndexAsksOneMember)
{
    for (const HostCase& c : {HostCase{"rule, 4-byte positions, global", false, false, false, true},
                              HostCase{"NONE, 8-byte positions, global", true, true, false, true}}) {
        SCOPED_TRACE(c.what);
        make(c);
        if (HasFatalFailure()) return;
        int32_t id = 1;
        for (int i = 0; i < 30; ++i) add_one(id++);
        reopen();
        if (HasFatalFailure()) return;
        const IndexCase global = index_cases()[3];
        const Pos p = pick();
        Bytes t = value_key(global, records_.at(p));
        Bytes r;
        ASSERT_EQ(read(Read::Equal, index_file(global), &t, &r), 0);
        EXPECT_EQ(current(), p);
        EXPECT_EQ(r, records_.at(p));
        for (int32_t slot = 0; slot < host()->ptcur; ++slot) {
            const bool named = host()->pt_base + slot == static_cast<int32_t>(partition_of(p));
            EXPECT_EQ(host()->ptmbr[slot].state == kMemberOpen, named) << "slot " << slot;
        }
        // an id no member holds
        t = value_key(global, image(id + 1000, 0, 19723));
        EXPECT_EQ(read(Read::Equal, index_file(global), &t, &r), isammodel::kNoRecord);
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        records_.clear();
    }
}


// A batch of listed keys on a host's duplicates index: a key whose
// position part (the member's, 4 bytes on a host with 4-byte positions)
// is zero stands for the first record of its value; a listed whole key is
// found exactly only where the index holds the partition key.
TEST_F(PartitionHost, BatchOfListedKeysOnAHost)
{
    make({"rule, 4-byte positions", false, false, false});
    ASSERT_FALSE(HasFatalFailure());
    int32_t id = 1;
    for (int i = 0; i < 40; ++i) add_one(id++);
    struct Case {
        size_t index;
        bool by_value;
    } cases[] = {{2, true}, {1, false}, {0, false}};
    for (const Case& k : cases) {
        const IndexCase x = index_cases()[k.index];
        SCOPED_TRACE("relative key " + std::to_string(x.relkey));
        std::vector<Pos> at;
        const std::vector<Entry> sorted = sorted_entries(x, &at);
        std::vector<Bytes> keys;
        std::vector<Pos> want;
        for (int i = 0; i < 5; ++i) {
            const Entry& e = sorted[rng_() % sorted.size()];
            Bytes key = e.key;
            size_t found = partmodel::search(x.order, sorted, Search::Equal, e.partition, key);
            if (k.by_value) {
                std::fill(key.end() - 4, key.end(), 0x00);
                found = partmodel::search(x.order, sorted, Search::GreaterOrEqual, 0, key);
            }
            keys.push_back(key);
            want.push_back(at[sorted[found].tag]);
        }
        batchcodec::Plain q(64 + keys.size() * keys[0].size());
        q.set_keys(keys);
        Bytes buffer(want.size() * 8);
        const uint16_t profile = inst().user_profile;
        inst().user_profile |= 0x1;
        const int16_t rc = kvbatchRequest(static_cast<uint16_t>(index_file(x)), q.data(), buffer.data(),
                                          static_cast<int32_t>(buffer.size()),
                                          BATCH_READ | BATCH_BY_KEYS | BATCH_SEL_POSITIONS | BATCH_AUTO_FREE);
        inst().user_profile = profile;
        ASSERT_EQ(rc, 0);
        batchcodec::Format fmt;
        fmt.selection = batchcodec::kSelPositions;
        fmt.pos_width = 8;
        const auto got = batchcodec::decode(fmt, buffer.data(), buffer.size(), q.placed());
        ASSERT_TRUE(got);
        std::vector<Pos> positions;
        for (const auto& e : *got) positions.push_back({static_cast<uint32_t>(e.pos >> 32), static_cast<uint32_t>(e.pos)});
        EXPECT_EQ(positions, want);
        if (inst().batch.operation != 0) kvbatchRequest(static_cast<uint16_t>(index_file(x)), q.data(), buffer.data(), 0, BATCH_FREE);
    }
}

}  // namespace
