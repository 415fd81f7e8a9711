// Partition numbers: the day rule against an independent calendar, a
// compiled rule over the partition key's fields, the number of a record,
// and how the other indexes of a host relate to its partition key.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "isam/keyasm.h"
#include "isam/partition_model.h"
#include "partition_fixture.h"
#include "platform/seam.h"

namespace {

using namespace partfix;
using partmodel::Civil;

Bytes stamp(int64_t ticks)
{
    Bytes b(8);
    std::memcpy(b.data(), &ticks, 8);
    return b;
}

// ---- the day rule ---------------------------------------------------------------

class DayRule : public PartitionHostTest {
protected:
    void SetUp() override
    {
        PartitionHostTest::SetUp();
        create();
    }
    // The number of a partition-index key (the raw 8 bytes, then zeros).
    int32_t number(const Bytes& first8)
    {
        Bytes key(32, 0);
        std::memcpy(key.data(), first8.data(), 8);
        return kvpartkeyno(datno(), partition_index(), key.data());
    }
    partmodel::UtcLocalTime utc_;
};

TEST_F(DayRule, DaysCountFrom1970)
{
    struct Day {
        const char* what;
        Bytes key;
        int32_t number;
    };
    const Day cases[] = {
        {"zero bytes", Bytes(8, 0x00), 1},
        {"all 0xFF", Bytes(8, 0xFF), 65536},
        {"1970-01-01 00:00", stamp(partmodel::ticks_of({1970, 1, 1})), 1},
        {"1970-01-02 00:00", stamp(partmodel::ticks_of({1970, 1, 2})), 1},
        {"1970-01-03 00:00", stamp(partmodel::ticks_of({1970, 1, 3})), 2},
        {"1969-12-31 23:59:59", stamp(partmodel::ticks_of({1969, 12, 31}, 23, 59, 59)), 1},
        {"1601-01-01 plus one tick", stamp(1), 1},
        {"2024-01-01 00:00", stamp(partmodel::ticks_of({2024, 1, 1})), 19723},
        {"2024-01-01 23:59:59", stamp(partmodel::ticks_of({2024, 1, 1}, 23, 59, 59)), 19723},
        {"2024-02-29 12:00", stamp(partmodel::ticks_of({2024, 2, 29}, 12)), 19782},
    };
    for (const Day& c : cases) EXPECT_EQ(number(c.key), c.number) << c.what;
}

TEST_F(DayRule, AgreesWithAnIndependentCalendar)
{
    std::mt19937_64 rng(41);
    const int64_t from = partmodel::ticks_of({1965, 1, 1});
    const int64_t to = partmodel::ticks_of({2200, 12, 31});
    std::uniform_int_distribution<int64_t> pick(from, to);
    for (int i = 0; i < 500; ++i) {
        const Bytes key = stamp(pick(rng));
        const int32_t p = number(key);
        ASSERT_EQ(p, partmodel::day_number(key.data())) << i;
        // the member name's date is the date of the timestamp
        const Civil day = partmodel::civil_from_days(p);
        if (p > 1) {
            EXPECT_EQ(partmodel::days_from_civil(day), p);
        }
    }
}

TEST_F(DayRule, LocalDateFailureIs4029)
{
    SeamGuard guard;
    plat().base.local_time = [](time_t, struct tm*) { return false; };
    EXPECT_EQ(number(stamp(partmodel::ticks_of({2024, 1, 1}))), -1);
    EXPECT_EQ(kvCur().uerr_cod, 4029);
    // the fixed answers need no conversion
    EXPECT_EQ(number(Bytes(8, 0)), 1);
}

TEST_F(PartitionHostTest, DayRuleNeedsEightKeyBytes)
{
    ifilbuild::Set s = host_set();
    s.indexes[0] = ifilbuild::index({{0, 4, 0}}, 0, path("host_ts"));   // 4 bytes, no position
    create(0, s);
    Bytes key(16, 0x11);
    EXPECT_EQ(kvpartkeyno(datno(), partition_index(), key.data()), -1);
    EXPECT_EQ(kvCur().uerr_cod, 731);
}

// ---- a compiled rule ----------------------------------------------------------

// A host whose partition key is the fields grp (i32) and sub (i32) of a
// record (grp, sub, big i64), with a rule stored in "QZ!PRUL".
class RuleHost : public PartitionHostTest {
protected:
    void make(const std::string& rule)
    {
        ifilbuild::Set s;
        s.data = path("rhost");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 12}, {1, 4, 12}}, 1, path("rhost_p")));
        s.indexes.push_back(ifilbuild::index({{2, 8, 12}}, 1, path("rhost_b")));
        create(0, s);
        DODA fields[3] = {};
        const char* names[] = {"grp", "sub", "big"};
        const uint16_t types[] = {KV_INT4, KV_INT4, KV_INT8};
        for (int i = 0; i < 3; ++i) {
            fields[i].fsymb = const_cast<char*>(names[i]);
            fields[i].ftype = types[i];
        }
        ASSERT_EQ(kvPutDoda(datno(), fields, 3), 0);
        Bytes record = partcodec::encode_rule(rule);
        const uint32_t saved = kvCur().optflags;
        kvCur().optflags |= 0x20000;
        ASSERT_EQ(kvUpdateResource(datno(), record.data(), static_cast<uint32_t>(record.size())), 0);
        kvCur().optflags = saved;
        ASSERT_EQ(reopen(), 0);
    }
    static Bytes record(int32_t grp, int32_t sub, int64_t big = 0)
    {
        Bytes r(16, 0);
        std::memcpy(r.data(), &grp, 4);
        std::memcpy(r.data() + 4, &sub, 4);
        std::memcpy(r.data() + 8, &big, 8);
        return r;
    }
    // The partition number kvpartno finds for a record, or -1.
    int64_t number_of(Bytes r)
    {
        uint32_t p = 0xDEAD;
        kvCur().uerr_cod = 0;
        const int16_t m = kvpartno(datno(), r.data(), &p, 0, 0, 1);
        if (m < 0 && p == 0xDEAD) return -1;
        return p;
    }
};

TEST_F(RuleHost, RuleIsCompiledAtFirstUse)
{
    make("grp * 1000 + sub");
    ASSERT_NE(host()->pt_rule, nullptr);
    EXPECT_EQ(host()->pt_rule->kind, kRuleText);
    struct Case {
        int32_t grp, sub;
        int64_t number;
    };
    const Case cases[] = {
        {0, 7, 7},
        {1, 234, 1234},
        {3000000, 0, 2147483647},   // 3000000000 is held at the largest number
        {2147483, 647, 2147483647},
        {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(number_of(record(c.grp, c.sub)), c.number) << c.grp << " " << c.sub;
    EXPECT_EQ(host()->pt_rule->kind, kRuleTree);
    // a negative result is no number
    EXPECT_EQ(number_of(record(-1, 5)), -1);
    EXPECT_EQ(kvCur().uerr_cod, 712);
}

TEST_F(RuleHost, RuleThatDoesNotCompileFailsUntilReopened)
{
    make("grp +");
    EXPECT_EQ(number_of(record(1, 1)), -1);
    EXPECT_EQ(kvCur().uerr_cod, 597);
    EXPECT_EQ(number_of(record(1, 1)), -1);
    EXPECT_EQ(kvCur().uerr_cod, 747);
}

TEST_F(RuleHost, SyntaxCheckKeepsNothing)
{
    make("sub");
    EXPECT_EQ(PartitionKeyLayout(host(), datno(), "grp - sub", nullptr), 0);
    EXPECT_EQ(PartitionKeyLayout(host(), datno(), "grp -", nullptr), 597);
    EXPECT_EQ(PartitionKeyLayout(host(), datno(), "nosuchfield + 1", nullptr), 597);
}

// The layout a rule is compiled against, read from its table: fields at
// consecutive offsets, one per key segment, with the host field's type and
// name.
TEST_F(RuleHost, KeyLayoutDescribesThePartitionKey)
{
    make("sub");
    PartitionRule holder{};
    ASSERT_EQ(PartitionKeyLayout(host(), datno(), "grp + sub", &holder), 0);
    EXPECT_EQ(holder.kind, kRuleTree);
    ASSERT_NE(holder.layout, nullptr);
    const uint8_t* l = holder.layout;
    const auto* stored = host()->layout;
    EXPECT_EQ(l[0], stored[0]);
    EXPECT_EQ(l[1], 1);
    EXPECT_EQ(l[2], stored[2]);
    EXPECT_EQ(l[3], 0);
    EXPECT_EQ(rd32(l + 4), 16u + 6 * 2);
    EXPECT_EQ(rd32(l + 8), 2u);
    EXPECT_EQ(rd32(l + 12), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rd16(l + 16 + 6 * i), 4);
        EXPECT_EQ(rd16(l + 18 + 6 * i), KV_INT4);
        EXPECT_EQ(l[20 + 6 * i], 0);
    }
    const Bytes names(l + 28, l + 28 + 10);
    EXPECT_EQ(names, (Bytes{5, 'g', 'r', 'p', 0, 5, 's', 'u', 'b', 0}));
    PartitionRule* cell = static_cast<PartitionRule*>(kvAlloc(sizeof(PartitionRule)));
    *cell = holder;
    kvpartfreerule(&cell);
    EXPECT_EQ(cell, nullptr);
}

// A callback rule answers through the application's hook (the engine's
// own answers 1) and is released as the compiler allocated it.
TEST_F(RuleHost, CallbackRuleAnswersThroughTheHook)
{
    make("@members");
    EXPECT_EQ(number_of(record(5, 5)), 1);
    EXPECT_EQ(host()->pt_rule->kind, kRuleCallback);
    EXPECT_EQ(reopen(), 0);
}

// A partition key that is not made of whole fields: the rule sees no
// fields, so only a rule without field names compiles.
TEST_F(PartitionHostTest, RuleOverBytesHasNoLayout)
{
    create();
    PartitionRule holder{};
    ASSERT_EQ(PartitionKeyLayout(host(), datno(), "3", &holder), 0);
    EXPECT_EQ(holder.layout, nullptr);
    EXPECT_EQ(holder.kind, kRuleTree);
    ExprFree(holder.rule);
    EXPECT_EQ(PartitionKeyLayout(host(), datno(), "grp + 1", nullptr), 597);
}

TEST_F(RuleHost, NumberFromTheCurrentRecord)
{
    make("sub");
    FCB* h = host();
    uint32_t p = 0;
    EXPECT_EQ(kvpartno(datno(), nullptr, &p, 0, 0, 0), -1);
    EXPECT_EQ(kvCur().uerr_cod, 724);
    const auto entries = log_.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, std::string("PCRP_ERR: kvpartno(), file ") + h->name);
    h->isam_curpos = 0x10;
    h->isam_member = 9;
    kvpartno(datno(), nullptr, &p, 0, 0, 0);
    EXPECT_EQ(p, 9u);
    h->isam_curpos = 0;
    h->isam_member = 0;
    // an index, a null record
    EXPECT_EQ(kvpartno(partition_index(), record(1, 1).data(), &p, 0, 0, 1), -1);
    EXPECT_EQ(kvCur().uerr_cod, 48);
    EXPECT_EQ(kvpartno(datno(), nullptr, &p, 0, 0, 1), -1);
    EXPECT_EQ(kvCur().uerr_cod, 33);
}

// ---- index classes and partition key maps ------------------------------------------

// Fields A (bytes 0..3), B (4..7), C (8..11); the partition key is (A, B).
constexpr ifilbuild::Seg A{0, 4, 0}, B{4, 4, 0}, C{8, 4, 0};

struct Classed {
    const char* what;
    std::vector<ifilbuild::Seg> segs;
    uint32_t cls;
};

TEST(PartitionClasses, IndexesAreClassedByThePartitionKey)
{
    const Classed cases[] = {
        {"(A, B): the partition index", {A, B}, 32},
        {"(B, A)", {B, A}, 64},
        {"(A, B, C)", {A, B, C}, 32},
        {"(A, C)", {A, C}, 0},
        {"(C, A, B)", {C, A, B}, 64},
        {"(A)", {A}, 0},
        {"(A, B) with another mode", {A, {4, 4, 1}}, 0},
    };
    ifilbuild::Set s;
    s.data = "/nowhere/host";
    s.reclen = 16;
    for (const Classed& c : cases) s.indexes.push_back(ifilbuild::index(c.segs, 1));
    ifilbuild::Built b(s);
    std::vector<uint32_t> classes(s.indexes.size(), 99);
    EXPECT_EQ(kvpartidxclass(nullptr, &b.ifil, nullptr, classes.data(), 0), 0);
    for (size_t i = 0; i < s.indexes.size(); ++i) EXPECT_EQ(classes[i], cases[i].cls) << cases[i].what;

    // against an existing set's partition index no index is 32 by its number
    ifilbuild::Set old;
    old.data = s.data;
    old.reclen = 16;
    old.indexes.push_back(ifilbuild::index({B, C}, 1));
    ifilbuild::Built ob(old);
    EXPECT_EQ(kvpartidxclass(nullptr, &b.ifil, &ob.ifil, classes.data(), 0), 0);
    const uint32_t against_bc[] = {0, 0, 64, 0, 64, 0, 0};
    for (size_t i = 0; i < s.indexes.size(); ++i) EXPECT_EQ(classes[i], against_bc[i]) << cases[i].what;

    // a partition key whose first segment is only for the rule: every index is 32
    s.indexes[0].segs = {{0, 4, 0x200}};
    ifilbuild::Built rb(s);
    EXPECT_EQ(kvpartidxclass(nullptr, &rb.ifil, nullptr, classes.data(), 0), 0);
    for (size_t i = 0; i < s.indexes.size(); ++i) EXPECT_EQ(classes[i], 32u) << i;
}

TEST_F(PartitionHostTest, KeyMapsFindThePartitionKeyInsideAnotherIndex)
{
    ifilbuild::Set s;
    s.data = path("khost");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({A, B}, 1, path("khost_p")));
    s.indexes.push_back(ifilbuild::index({C, B, A}, 1, path("khost_cba")));
    s.indexes.push_back(ifilbuild::index({A, B, C}, 1, path("khost_abc")));
    create(0, s);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after create" : "after reopen");
        EXPECT_EQ(host()->pt_keymaps, kPtKeyMapsBuilt);
        FCB* cba = kvgetfcb(static_cast<int16_t>(datno() + 2));
        FCB* abc = kvgetfcb(static_cast<int16_t>(datno() + 3));
        ASSERT_NE(cba, nullptr);
        ASSERT_NE(abc, nullptr);
        const Bytes key = {'c', 'c', 'c', 'c', 'b', 'b', 'b', 'b', 'a', 'a', 'a', 'a', 0, 0, 0, 1};
        Bytes partition_key(8, 0);
        EXPECT_EQ(kvpartkeyget(cba, key.data(), partition_key.data()), 0);
        EXPECT_EQ(partition_key, (Bytes{'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b'}));
        EXPECT_EQ(kvpartkeyget(abc, key.data(), partition_key.data()), 897);
        EXPECT_EQ(kvCur().isamerr_cod, 897);
        if (round == 0) {
            ASSERT_EQ(reopen(), 0);
        }
    }
}

}  // namespace
