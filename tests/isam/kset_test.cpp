// Key sets over a set made with the file layer's calls (tests/isam/
// read_fixture.h): one table of scripts, each run on a fresh set of seven
// records, for prefixes of every length, both directions and their ends,
// parked sets selected and freed, a set re-formed around the current
// record, records added and deleted between steps and records the filter
// rejects; then the set table's own codes, running out of memory, engine
// stop, and the Var forms on a file of variable-length records.
#include <functional>

#include "files/varrec.h"
#include "isam/kset.h"
#include "base/registry.h"
#include "isam/ifilset.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/tempdir.h"
#include "tests/isam/read_fixture.h"

namespace {

using namespace readfix;

constexpr int16_t kText = kSkipped;   // 8 bytes, mode 0: record and key form alike

enum Op { kFirst, kLast, kNext, kPrev, kSelect, kFree, kFreeAll, kChange, kReadId, kAdd, kDel, kFilter };

struct Step {
    Op op;
    int16_t keyno = kText;
    std::string prefix;   // the prefix; kAdd the text, kFilter the expression
    int32_t length = 0;   // significant length; kSelect, kFree the set number; kAdd the value
    uint16_t code = 0;
    uint32_t id = 0;      // the record read (0: none checked); kReadId, kAdd, kDel the record
};

Step first(const std::string& p, int32_t n, uint16_t code, uint32_t id = 0, int16_t keyno = kText)
{
    return {kFirst, keyno, p, n, code, id};
}
Step last(const std::string& p, int32_t n, uint16_t code, uint32_t id = 0, int16_t keyno = kText)
{
    return {kLast, keyno, p, n, code, id};
}
Step next(uint16_t code, uint32_t id = 0, int16_t keyno = kText) { return {kNext, keyno, "", 0, code, id}; }
Step prev(uint16_t code, uint32_t id = 0, int16_t keyno = kText) { return {kPrev, keyno, "", 0, code, id}; }
Step select(int32_t number) { return {kSelect, kText, "", number, 0, 0}; }
Step free_set(int32_t number) { return {kFree, kText, "", number, 0, 0}; }
Step change(int32_t length, uint16_t code, uint32_t id = 0, int16_t keyno = kText)
{
    return {kChange, keyno, "", length, code, id};
}
// Makes the record with that text current (read through the text index).
Step read_text(const std::string& text, uint32_t id) { return {kReadId, kText, text, 0, 0, id}; }
Step add_rec(uint32_t id, const std::string& text, int32_t value) { return {kAdd, kText, text, value, 0, id}; }
Step del_rec(uint32_t id) { return {kDel, kText, "", 0, 0, id}; }
Step filter(const std::string& text) { return {kFilter, kText, text, 0, 0, 0}; }

// The little-endian bytes of a value, as a record holds it.
std::string le4(uint32_t v)
{
    const Bytes b = keyenc::le(v, 4);
    return std::string(b.begin(), b.end());
}

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Text keys in order: aa1 aa2 ab1 ab2 ab3 b1 ca (ids 1 to 7, blank padded);
// values 5 6 7 7 8 9 9.
const Script kScripts[] = {
    {"length 0 is the whole index",
     {first("zz", 0, 0, 1), next(0, 2), last("aa", 0, 0, 7), prev(0, 6), first("", 0, 0, 1, kUnique),
      last("", 0, 0, 7, kDups), next(101, 0, kDups), prev(0, 7, kDups), prev(0, 6, kDups)}},
    {"a prefix walked both ways; 101 at each end, the step back reads the end again",
     {first("ab", 2, 0, 3), next(0, 4), next(0, 5), next(101), next(101), prev(0, 5), prev(0, 4), prev(0, 3),
      prev(101), next(0, 3), next(0, 4)}},
    {"last of a prefix",
     {last("ab", 2, 0, 5), prev(0, 4), last("a", 1, 0, 5), last("aa", 2, 0, 2), next(101), prev(0, 2), prev(0, 1),
      prev(101)}},
    {"the end of the whole index", {last("", 0, 0, 7), next(101), prev(0, 7), first("", 0, 0, 1), prev(101), next(0, 1)}},
    {"no entry with the prefix: not positioned",
     {first("ac", 2, 101), next(118), last("zz", 2, 101), prev(118), first("ab", 2, 0, 3), last("0", 1, 101),
      next(118)}},
    {"a length above the key length is cut to it, above 1024 to 1024",
     {first("ab2     tail", 12, 0, 4), next(101), prev(0, 4), prev(101), first("ab2     " + std::string(1492, 'x'), 1500, 0, 4),
      next(101), last("ca      " + std::string(1992, 'y'), 2000, 0, 7), prev(101)}},
    {"a negative length", {first("ab", 2, 0, 3), first("ab", -1, 634), last("ab", -5, 634), next(0, 4)}},
    {"a record-form prefix: the values of the duplicates index",
     {first(le4(7), 4, 0, 3, kDups), next(0, 4, kDups), next(101, 0, kDups), last(le4(9), 4, 0, 7, kDups),
      prev(0, 6, kDups), prev(101, 0, kDups), first(le4(10), 4, 101, 0, kDups)}},
    {"steps on another index, or before any read",
     {next(118), prev(118, 0, kUnique), first("ab", 2, 0, 3), next(118, 0, kUnique), prev(118, 0, kDups),
      next(0, 4)}},
    {"sets parked by number; selecting the current one changes nothing",
     {select(1), first("aa", 2, 0, 1), select(2), first("ab", 2, 0, 3), select(1), next(0, 2), select(2), next(0, 4),
      select(2), next(0, 5), select(1), next(101), prev(0, 2), select(-3), next(118), select(65533), next(118),
      select(2), next(101), prev(0, 5)}},
    {"the first selection drops the anonymous set",
     {first("ab", 2, 0, 3), select(1), next(118), select(2), select(1), next(118), first("b", 1, 0, 6), select(2),
      select(1), next(101), prev(0, 6)}},
    {"freeing sets",
     {select(1), first("aa", 2, 0, 1), select(7), first("ab", 2, 0, 3), free_set(1), next(0, 4), free_set(9),
      next(0, 5), free_set(7), next(118), prev(118), select(7), next(118), select(1), next(118), first("aa", 2, 0, 1),
      next(0, 2)}},
    {"freeing every set",
     {select(1), first("aa", 2, 0, 1), select(2), first("ab", 2, 0, 3), {kFreeAll, kText, "", 0, 0, 0}, next(118), select(1), next(118),
      first("c", 1, 0, 7), select(2), next(118)}},
    {"re-formed around the current record",
     {change(2, 100), read_text("ab2", 4), change(2, 0, 4), next(0, 5), next(101), prev(0, 5), read_text("aa2", 2),
      change(0xFFFF, 0, 2), next(0, 3), next(0, 4), prev(0, 3), read_text("ab3", 5), change(2000, 0, 5), next(101), prev(0, 5),
      read_text("ab1", 3), change(4, 0, 3, kDups), next(0, 4, kDups), next(101, 0, kDups), prev(0, 4, kDups), read_text("b1", 6),
      change(1, 0, 6), prev(101), next(0, 6), next(101)}},
    {"reads of the same index between steps move its current key, not the set",
     {first("ab", 2, 0, 3), read_text("ca", 7), next(0, 4), read_text("aa1", 1), prev(0, 3), read_text("ab2", 4),
      next(0, 4), read_text("ab2", 4), next(0, 5), read_text("b1", 6), next(101), prev(0, 5), read_text("ab3", 5),
      prev(0, 4), del_rec(3), read_text("ab3", 5), prev(101), next(0, 4)}},
    {"records added and deleted between steps",
     {first("ab", 2, 0, 3), add_rec(8, "ab15", 7), next(0, 8), del_rec(4), next(0, 5), del_rec(5), prev(0, 8),
      next(101), prev(0, 8), add_rec(9, "ab9", 1), next(0, 9), del_rec(9), del_rec(8), prev(0, 3), prev(101),
      add_rec(10, "ab0", 2), prev(0, 10), del_rec(3), del_rec(10), prev(101), next(101), add_rec(11, "ab", 3),
      prev(0, 11), first("ab", 2, 0, 11)}},
    {"the record the set stands on deleted, then added again",
     {last("ab", 2, 0, 5), next(101), del_rec(5), prev(0, 4), add_rec(5, "ab3", 8), next(0, 5), next(101)}},
    {"records the filter rejects are passed over",
     {filter("id != 3"), first("ab", 2, 0, 4), prev(101), next(0, 4), next(0, 5), next(101), prev(0, 5), last("ab", 2, 0, 5),
      prev(0, 4), prev(101), next(0, 4), filter("id != 1 && id != 7"), first("", 0, 0, 2), last("", 0, 0, 6),
      first("aa1", 3, 101), next(118), filter("id > 5"), first("ab", 2, 101), last("ab", 2, 101), last("b", 1, 0, 6),
      prev(101)}},
};

class KeySets : public ReadSet {
protected:
    void fill()
    {
        const struct {
            const char* text;
            int32_t value;
        } recs[] = {{"aa1", 5}, {"aa2", 6}, {"ab1", 7}, {"ab2", 7}, {"ab3", 8}, {"b1", 9}, {"ca", 9}};
        for (uint32_t id = 1; id <= 7; ++id) pos_[id] = add({id, recs[id - 1].value, recs[id - 1].text});
    }
    // Runs the step; a read that succeeds must give record id and make it
    // current with its key images.
    void run(const Step& s)
    {
        uint8_t buffer[kRecLen] = {};
        int16_t rc = 0;
        bool read = true;
        switch (s.op) {
        case kFirst: rc = kvksetFirst(s.keyno, s.prefix.data(), buffer, static_cast<int16_t>(s.length)); break;
        case kLast: rc = kvksetLast(s.keyno, s.prefix.data(), buffer, static_cast<int16_t>(s.length)); break;
        case kNext: rc = kvksetNext(s.keyno, buffer); break;
        case kPrev: rc = kvksetPrev(s.keyno, buffer); break;
        case kChange: rc = kvksetChange(s.keyno, buffer, static_cast<uint16_t>(s.length)); break;
        case kReadId: {
            std::string target = s.prefix;
            target.resize(8, ' ');
            rc = kvReadEqual(kText, target.data(), buffer);
            break;
        }
        case kSelect: read = false; rc = kvksetSelect(static_cast<uint16_t>(s.length)); break;
        case kFree: read = false; rc = kvksetFree(static_cast<uint16_t>(s.length)); break;
        case kFreeAll: read = false; rc = kvksetFreeAll(); break;
        case kAdd: read = false; pos_[s.id] = add({s.id, s.length, s.prefix}); break;
        case kDel: read = false; remove(pos_[s.id]); break;
        case kFilter: read = false; rc = SETRECFILTER(kDat, s.prefix.c_str()); break;
        }
        ASSERT_EQ(rc, static_cast<int16_t>(s.code)) << "isamerr_fil " << inst().isamerr_fil;
        if (s.op != kAdd && s.op != kDel && s.op != kFilter) {
            EXPECT_EQ(inst().isamerr_cod, s.code);
        }
        if (rc != 0 || !read || s.id == 0) return;
        EXPECT_EQ(rec_of(buffer).id, s.id);
        expect_current(pos_[s.id], buffer);
    }
    std::map<uint32_t, uint32_t> pos_;   // id -> position
};

TEST_F(KeySets, Scripts)
{
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        make(true);
        pos_.clear();
        fill();
        for (size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            run(script.steps[i]);
            if (HasFatalFailure()) return;
        }
        kvksetFreeAll();
        kvstopfiles();
    }
}

// The significant length the set keeps: the prefix's length cut to the key
// length and 1024, the key length while kvksetChange reads, then the new
// length, a negative one as 0; kvksetSetPrefix defines the same without a
// read and turns a record-form prefix into key form in place, writing no
// byte beyond the significant ones.
TEST_F(KeySets, SignificantLengthAndSetPrefix)
{
    make(true);
    fill();
    uint8_t buffer[kRecLen] = {};
    const std::string big = "ab2     " + std::string(1992, 'x');
    ASSERT_EQ(kvksetFirst(kText, big.data(), buffer, 2000), 0);
    EXPECT_EQ(inst().key_set_length, 8);
    // a length beyond the key: only the key's bytes of the prefix are read
    const std::vector<uint8_t> exact = {'a', 'b', '2', ' ', ' ', ' ', ' ', ' '};
    ASSERT_EQ(kvksetFirst(kText, exact.data(), buffer, 900), 0);
    EXPECT_EQ(rec_of(buffer).id, 4u);
    ASSERT_EQ(kvksetFirst(kText, "ab", buffer, 2), 0);
    EXPECT_EQ(inst().key_set_length, 2);
    ASSERT_EQ(kvksetChange(kText, buffer, 0xFFFE), 0);
    EXPECT_EQ(inst().key_set_length, 0);
    ASSERT_EQ(kvksetChange(kUnique, buffer, 3), 0);
    EXPECT_EQ(inst().key_set_length, 3);
    EXPECT_EQ(inst().key_set_index, kUnique);

    // 0x01 0x02 in record form is the key 00 00 02 01: its first two bytes
    uint8_t prefix[4] = {0x01, 0x02, 0xEE, 0xEE};
    ASSERT_EQ(kvksetSetPrefix(kUnique, prefix, 2), 0);
    EXPECT_EQ(inst().key_set_length, 2);
    EXPECT_EQ(inst().key_set_index, kKeySetNotPositioned);
    EXPECT_EQ(Bytes(prefix, prefix + 4), (Bytes{0x00, 0x00, 0xEE, 0xEE}));
    EXPECT_EQ(Bytes(inst().key_set_image, inst().key_set_image + 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(kvksetNext(kUnique, buffer), 118);
    EXPECT_EQ(kvksetSetPrefix(kUnique, prefix, -4), 0);
    EXPECT_EQ(inst().key_set_length, 0);
    inst().user_profile |= 0x1;   // key bytes as they are
    uint8_t stored[4] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(kvksetSetPrefix(kUnique, stored, 9), 0);
    EXPECT_EQ(inst().key_set_length, 4);
    EXPECT_EQ(Bytes(inst().key_set_image, inst().key_set_image + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(kvksetSetPrefix(kDat, stored, 2), 48);
    EXPECT_EQ(kvksetSetPrefix(40, stored, 2), inst().isamerr_cod);
    EXPECT_NE(inst().isamerr_cod, 0);
}

// kvksetInit makes the table once (184 after that); running out of memory
// for a new set gives 185 and leaves no current set, the sets already
// parked kept; engine stop frees every set.
TEST_F(KeySets, TableCodesMemoryAndEngineStop)
{
    make(true);
    fill();
    ASSERT_EQ(kvksetInit(), 0);
    EXPECT_EQ(kvksetInit(), 184);
    EXPECT_EQ(inst().isamerr_cod, 184);
    ASSERT_EQ(kvksetFreeAll(), 0);
    EXPECT_EQ(inst().key_set_table, nullptr);
    EXPECT_EQ(kvksetFree(3), 0);   // without a table
    ASSERT_EQ(kvksetInit(), 0);
    EXPECT_EQ(inst().key_set_buckets, inst().isam_context_hash_size);

    uint8_t buffer[kRecLen] = {};
    ASSERT_EQ(kvksetSelect(1), 0);
    ASSERT_EQ(kvksetFirst(kText, "ab", buffer, 2), 0);
    uint16_t number = 2;
    {
        SeamGuard seam;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        plat().base.mem_alloc = [](size_t) -> void* { return nullptr; };
        int16_t rc = 0;
        for (; number < 2000 && (rc = kvksetSelect(number)) == 0; ++number) {
        }
        ASSERT_EQ(rc, 185);
        EXPECT_EQ(inst().key_set_current, nullptr);
    }
    EXPECT_EQ(kvksetNext(kText, buffer), 118);   // the last set made, which is parked, not positioned
    ASSERT_EQ(kvksetSelect(1), 0);
    ASSERT_EQ(kvksetNext(kText, buffer), 0);
    EXPECT_EQ(rec_of(buffer).id, 4u);
    ASSERT_EQ(kvksetSelect(number), 0);   // made now
    EXPECT_EQ(kvksetNext(kText, buffer), 118);


    // an instance of its own name outlives its engine stop
    ASSERT_EQ(kvstopfiles(), 0);
    drop_all_instances();
    ASSERT_EQ(kvRegisterInstance("kvKSET_STOP"), 0);
    ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 32), 0);
    for (uint16_t n = 1; n <= 20; ++n) ASSERT_EQ(kvksetSelect(n), 0);
    ASSERT_NE(inst().key_set_table, nullptr);
    ASSERT_EQ(kvstopfiles(), 0);
    ASSERT_STREQ(inst().name, "kvKSET_STOP");
    EXPECT_EQ(inst().key_set_table, nullptr);
    EXPECT_EQ(inst().key_set_current, nullptr);
    EXPECT_EQ(inst().key_set_index, kKeySetNotPositioned);
}

// Variable-length records: the Var forms take the length word (633 without
// one); a record the filter rejects is passed over with the word put back
// to the caller's room before the retry, so a short rejected record never
// cuts the next one.
class VarKeySets : public ReadSet {
protected:
    static constexpr int16_t kVar = 1;
    static constexpr int16_t kVarText = 2;
    void make_var()
    {
        drop_all_instances();
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 32), 0);
        const std::string name = log_.dir().file("kvar.dat");
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(kVar, name.c_str(), 12, 4096, 0x4, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        std::vector<DODA> d(2);
        const char* names[] = {"id", "txt"};
        const uint16_t types[] = {KV_INT4U, KV_INT8};
        for (int i = 0; i < 2; ++i) {
            d[static_cast<size_t>(i)].fsymb = const_cast<char*>(names[i]);
            d[static_cast<size_t>(i)].ftype = types[i];
        }
        ASSERT_EQ(kvPutDoda(kVar, d.data(), 2), 0) << inst().uerr_cod;
        const std::string idx = log_.dir().file("kvar.idx");
        XCREblk xi{};
        ASSERT_EQ(CREATEIDXFILX(kVarText, idx.c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0)
            << inst().uerr_cod;
        kvsegset(kVarText, -1, 0, ' ', kVar);
        kvsegset(kVarText, 0, 4, 8, 0);
        ASSERT_EQ(kvsegend(kVarText, 1), 0);
        uint16_t* list = inst().index_lists[kVar];
        list[0] = inst().phys_lists[kVar][0] = kVarText;
        list[1] = kIndexListEnd;
        inst().key_maps[kVarText].relative_key = 0;
    }
    // A record of id, text and a tail of length tail bytes.
    void add_var(uint32_t id, const std::string& text, uint32_t tail)
    {
        Bytes r = keyenc::le(id, 4);
        std::string t = text;
        t.resize(8, ' ');
        r.insert(r.end(), t.begin(), t.end());
        r.insert(r.end(), tail, static_cast<uint8_t>('0' + id));
        inst().high_word = 0;
        const uint32_t pos = NEWVARREC(kVar, static_cast<uint32_t>(r.size()));
        ASSERT_NE(pos, 0u) << inst().uerr_cod;
        inst().high_word = 0;
        ASSERT_EQ(WRITEVARREC(kVar, pos, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(kVarText, t.data(), pos, 0), 0) << inst().uerr_cod;
        records_[id] = r;
    }
    // The read gave record id whole.
    void expect_record(uint32_t id, const uint8_t* buffer, uint32_t length)
    {
        const Bytes& r = records_.at(id);
        ASSERT_EQ(length, r.size()) << "record " << id;
        EXPECT_EQ(Bytes(buffer, buffer + length), r);
    }
    std::map<uint32_t, Bytes> records_;
};

TEST_F(VarKeySets, LengthWordAndFilteredRecords)
{
    make_var();
    add_var(1, "ab1", 0);    // 12 bytes
    add_var(2, "ab2", 40);   // 52 bytes
    add_var(3, "ab3", 2);
    add_var(4, "ab4", 30);
    add_var(5, "b", 1);
    uint8_t buffer[64] = {};
    EXPECT_EQ(kvksetFirstVar(kVarText, "ab", buffer, 2, nullptr), 633);
    EXPECT_EQ(kvksetNextVar(kVarText, buffer, nullptr), 633);

    uint32_t length = sizeof buffer;
    ASSERT_EQ(kvksetFirstVar(kVarText, "ab", buffer, 2, &length), 0) << inst().isamerr_cod;
    expect_record(1, buffer, length);
    length = sizeof buffer;
    ASSERT_EQ(kvksetNextVar(kVarText, buffer, &length), 0);
    expect_record(2, buffer, length);

    ASSERT_EQ(SETRECFILTER(kVar, "id != 1 && id != 3"), 0) << inst().uerr_cod;
    // the short rejected record 1 (and 3) before each long one
    length = sizeof buffer;
    ASSERT_EQ(kvksetFirstVar(kVarText, "ab", buffer, 2, &length), 0) << inst().isamerr_cod;
    expect_record(2, buffer, length);
    length = sizeof buffer;
    ASSERT_EQ(kvksetNextVar(kVarText, buffer, &length), 0) << inst().isamerr_cod;
    expect_record(4, buffer, length);
    length = sizeof buffer;
    EXPECT_EQ(kvksetNextVar(kVarText, buffer, &length), 101);
    length = sizeof buffer;
    ASSERT_EQ(kvksetPrevVar(kVarText, buffer, &length), 0);
    expect_record(4, buffer, length);
    length = sizeof buffer;
    ASSERT_EQ(kvksetPrevVar(kVarText, buffer, &length), 0);
    expect_record(2, buffer, length);
    length = sizeof buffer;
    EXPECT_EQ(kvksetPrevVar(kVarText, buffer, &length), 101);
    length = sizeof buffer;
    ASSERT_EQ(kvksetLastVar(kVarText, "ab", buffer, 2, &length), 0);
    expect_record(4, buffer, length);
    length = sizeof buffer;
    ASSERT_EQ(kvksetChangeVar(kVarText, buffer, 1, &length), 0);
    expect_record(4, buffer, length);
    length = sizeof buffer;
    EXPECT_EQ(kvksetNextVar(kVarText, buffer, &length), 101);
    length = sizeof buffer;
    ASSERT_EQ(kvksetChangeVar(kVarText, buffer, 0, &length), 0);
    length = sizeof buffer;
    ASSERT_EQ(kvksetNextVar(kVarText, buffer, &length), 0);
    expect_record(5, buffer, length);
    // a room too small for the record: the read's own code, the set where it was
    length = 20;
    EXPECT_EQ(kvksetPrevVar(kVarText, buffer, &length), 153);
    length = sizeof buffer;
    ASSERT_EQ(kvksetPrevVar(kVarText, buffer, &length), 0);
    expect_record(4, buffer, length);
}

// Through the variable-length record calls: a set made with the engine's
// create call, records added and deleted between the steps.
TEST(VarRecordKeySets, StepsWhileRecordsComeAndGo)
{
    drop_all_instances();
    ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
    TempDir dir;
    std::string name = dir.path() + "/kv";
    ISEG seg{4, 4, 0};
    IIDX idx{};
    idx.ikeylen = 4;
    idx.inumseg = 1;
    idx.isegarr = &seg;
    IFIL ifil{};
    ifil.pfilnam = name.data();
    ifil.dfilno = -1;
    ifil.dreclen = 8;
    ifil.dfilmod = 0x4;
    ifil.dnumidx = 1;
    ifil.iidxarr = &idx;
    ifil.tfilno = -1;
    ASSERT_EQ(kvCreateIfil(&ifil), 0) << kvCur().isamerr_cod;
    const int16_t dat = ifil.tfilno;
    const auto key = static_cast<int16_t>(dat + 1);
    std::map<std::string, Bytes> stored;
    auto add = [&](const char* text, uint32_t length) {
        Bytes r(length, static_cast<uint8_t>(text[3]));
        r[0] = 'V';
        std::memcpy(&r[4], text, 4);
        stored[text] = r;
        Bytes copy = r;
        ASSERT_EQ(kvAddVarRecord(dat, copy.data(), length), 0) << kvCur().isamerr_cod;
    };
    uint8_t buffer[64] = {};
    uint32_t length = 0;
    // each read with the whole room; the record of that text, whole
    auto expect = [&](int16_t rc, const char* text) {
        ASSERT_EQ(rc, 0) << text << ": " << kvCur().isamerr_cod;
        EXPECT_EQ(Bytes(buffer, buffer + length), stored.at(text)) << text;
    };
    add("aa01", 10);
    add("ab01", 40);
    add("ab02", 9);
    add("ab03", 60);
    add("b001", 12);
    length = sizeof buffer;
    expect(kvksetFirstVar(key, "ab", buffer, 2, &length), "ab01");
    add("ab05", 20);
    length = sizeof buffer;
    expect(kvksetNextVar(key, buffer, &length), "ab02");
    ASSERT_EQ(kvDeleteVarRecord(dat), 0);
    length = sizeof buffer;
    expect(kvksetNextVar(key, buffer, &length), "ab03");
    length = sizeof buffer;
    expect(kvksetNextVar(key, buffer, &length), "ab05");
    length = sizeof buffer;
    EXPECT_EQ(kvksetNextVar(key, buffer, &length), 101);
    length = sizeof buffer;
    expect(kvksetPrevVar(key, buffer, &length), "ab05");
    length = sizeof buffer;
    expect(kvksetPrevVar(key, buffer, &length), "ab03");
    length = sizeof buffer;
    expect(kvksetPrevVar(key, buffer, &length), "ab01");
    length = sizeof buffer;
    EXPECT_EQ(kvksetPrevVar(key, buffer, &length), 101);
    kvIsamShutdown();
    drop_all_instances();
}

}  // namespace
