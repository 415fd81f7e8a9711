// Index conditions: the stored body read back through the test-side codec,
// the key flags, what a reopen compiles, damaged bodies, and the keys a
// conditional index holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "isam/cidx.h"
#include "isam/currec.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/cidx_codec.h"
#include "support/engine_call_fault.h"
#include "support/ifil_build.h"

#include "ifilset_fixture.h"

namespace {

using setfix::inst;
using Bytes = std::vector<uint8_t>;

// 16-byte records: id (u32 at 0), qty (i32 at 4), name (8-byte text at 8).
// Indexes: relative key 0 by id (unique), 1 by qty (duplicates), 2 by name
// (duplicates).
class CondIndex : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("cond");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("cond_id")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 8}}, 1, path("cond_qty")));
        s.indexes.push_back(ifilbuild::index({{8, 8, 0}}, 1, path("cond_name")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        put_fields({"id", "qty", "name"});
    }
    void put_fields(const std::vector<const char*>& names)
    {
        const uint16_t types[] = {KV_INT4, KV_INT4, KV_FSTRING};
        const uint16_t lengths[] = {0, 0, 8};
        std::vector<DODA> doda(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            doda[i].fsymb = const_cast<char*>(names[i]);
            doda[i].ftype = types[i];
            doda[i].flen = lengths[i];
        }
        ASSERT_EQ(kvPutDoda(d_, doda.data(), static_cast<int32_t>(doda.size())), 0) << inst().uerr_cod;
    }
    int16_t idx(int relkey) const { return static_cast<int16_t>(d_ + 1 + relkey); }
    uint16_t flags(int relkey) const { return inst().key_maps[idx(relkey)].key_flags; }

    // The stored resource record, empty when there is none.
    Bytes stored() const
    {
        uint8_t key[16] = {0, 0, 0, 0, 5, 0, 0, 0, 'Q', 'Z', '!', 'C', 'I', 'D', 'X', 0};
        uint8_t head[12] = {};
        kvGetResource(d_, key, head, sizeof head, kResExact | kResHeadOnly);
        if (inst().uerr_cod != 0) return {};
        const uint32_t n = head[8] | head[9] << 8 | head[10] << 16 | static_cast<uint32_t>(head[11]) << 24;
        Bytes out(n);
        kvGetResource(d_, key, out.data(), n, kResExact);
        inst().high_word = 0;
        return out;
    }
    cidxcodec::Body body() const
    {
        const auto b = cidxcodec::decode_record(stored());
        EXPECT_TRUE(b.has_value());
        return b.value_or(cidxcodec::Body{});
    }
    // Replaces the stored body byte for byte, through the resource layer.
    void store_raw(const Bytes& body)
    {
        Bytes record = {0, 0, 0, 0, 5, 0, 0, 0, 'Q', 'Z', '!', 'C', 'I', 'D', 'X', 0};
        record.insert(record.end(), body.begin(), body.end());
        const bool exists = !stored().empty();
        inst().opflags2 |= 0x200;
        const int16_t rc = exists ? kvUpdateResource(d_, record.data(), static_cast<uint32_t>(record.size()))
                                  : kvAddResource(d_, record.data(), static_cast<uint32_t>(record.size()));
        inst().opflags2 &= ~0x200u;
        ASSERT_EQ(rc, 0);
    }
    int16_t reopen()
    {
        EXPECT_EQ(kvCloseIfil(&built_->ifil), 0);
        return kvOpenIfil(&built_->ifil);
    }
    static Bytes rec(uint32_t id, int32_t qty, const char* name)
    {
        Bytes b(16, 0);
        std::memcpy(b.data(), &id, 4);
        std::memcpy(b.data() + 4, &qty, 4);
        std::memcpy(b.data() + 8, name, std::min<size_t>(8, std::strlen(name)));
        return b;
    }
    // The ids the index holds, in key order.
    std::vector<uint32_t> ids(int relkey)
    {
        std::vector<uint32_t> out;
        Bytes buffer(16);
        for (int16_t rc = kvReadFirst(idx(relkey), buffer.data()); rc == 0; rc = kvReadNext(idx(relkey), buffer.data())) {
            uint32_t id = 0;
            std::memcpy(&id, buffer.data(), 4);
            out.push_back(id);
        }
        return out;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
};

// Setting, replacing, reading and removing a condition: the stored body as
// the codec reads it, the key flags, and a reopen's flags.
TEST_F(CondIndex, SetReplaceReadRemove)
{
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(kvGetIdxCondition(idx(1), 0, nullptr), 0);
    // no conditions: the read and the load give null with the absence code
    // their callers take for an empty body
    uint32_t length = 7;
    EXPECT_EQ(kvcidxread(d_, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(inst().uerr_cod == 401 || inst().uerr_cod == 408) << inst().uerr_cod;
    EXPECT_EQ(inst().isamerr_cod, inst().uerr_cod);
    EXPECT_EQ(kvcidxload(d_), nullptr);
    EXPECT_TRUE(inst().uerr_cod == 401 || inst().uerr_cod == 408) << inst().uerr_cod;

    const std::string first = "qty > 10 AND name <> \"X\"";
    ASSERT_EQ(kvSetIdxCondition(idx(1), first.c_str()), 0) << inst().isamerr_cod;
    cidxcodec::Body b = body();
    EXPECT_EQ(b.a, 1);
    EXPECT_EQ(b.b, 0);
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.entries[0].relkey, 1);
    EXPECT_EQ(b.entries[0].length, first.size() + 1);
    EXPECT_EQ(b.entries[0].kind, 0u);
    EXPECT_EQ(b.entries[0].text, first);
    EXPECT_EQ(b.stored, cidxcodec::rounded(b.needed));
    EXPECT_EQ((b.stored + 46) % 2048, 0u);
    EXPECT_TRUE(b.tail_zero);
    EXPECT_EQ(flags(1) & 0x30, 0x10);
    EXPECT_EQ(flags(0) & 0x30, 0);

    // a buffer one byte short: the length, nothing copied
    const int32_t n = static_cast<int32_t>(first.size() + 1);
    std::vector<char> buffer(first.size() + 8, '#');
    EXPECT_EQ(kvGetIdxCondition(idx(1), n - 1, buffer.data()), n);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '#'));
    EXPECT_EQ(kvGetIdxCondition(idx(1), n, buffer.data()), n);
    EXPECT_STREQ(buffer.data(), first.c_str());
    EXPECT_EQ(kvGetIdxCondition(idx(0), n, buffer.data()), 0);

    // a second condition goes after the first
    ASSERT_EQ(kvSetIdxCondition(idx(2), "id < 100"), 0);
    b = body();
    ASSERT_EQ(b.a, 2);
    EXPECT_EQ(b.entries[1].relkey, 2);
    EXPECT_EQ(b.entries[1].text, "id < 100");

    // a shorter replacement: the same stored length, zeros behind the text
    const uint32_t before = b.stored;
    ASSERT_EQ(kvSetIdxCondition(idx(1), "qty > 1"), 0);
    b = body();
    EXPECT_EQ(b.stored, before);
    EXPECT_EQ(b.entries[0].text, "qty > 1");
    EXPECT_EQ(b.entries[0].slot.size(), first.size() + 1);
    for (size_t i = std::strlen("qty > 1"); i < b.entries[0].slot.size(); ++i) EXPECT_EQ(b.entries[0].slot[i], 0);
    EXPECT_EQ(b.entries[1].text, "id < 100");
    EXPECT_EQ(kvGetIdxCondition(idx(1), 64, buffer.data()), 8);

    // a longer one: a new body, every text in place
    const std::string longer(3000, ' ');
    ASSERT_EQ(kvSetIdxCondition(idx(1), ("qty > 2" + longer).c_str()), 0);
    b = body();
    EXPECT_EQ(b.stored, cidxcodec::rounded(b.needed));
    EXPECT_GT(b.stored, before);
    EXPECT_EQ(b.entries[0].text, "qty > 2" + longer);
    EXPECT_EQ(b.entries[1].text, "id < 100");

    // the conditions survive a reopen: flags from the compiled list
    ASSERT_EQ(reopen(), 0) << inst().isamerr_cod;
    EXPECT_EQ(flags(1) & 0x30, 0x10);
    EXPECT_EQ(flags(2) & 0x30, 0x10);
    EXPECT_EQ(flags(0) & 0x30, 0);

    // removing one cuts it out; removing the last removes the resource
    ASSERT_EQ(kvSetIdxCondition(idx(1), ""), 0);
    b = body();
    ASSERT_EQ(b.a, 1);
    EXPECT_EQ(b.entries[0].relkey, 2);
    EXPECT_EQ(flags(1) & 0x30, 0);
    ASSERT_EQ(kvSetIdxCondition(idx(1), nullptr), 0);   // none there: nothing to do
    ASSERT_EQ(kvSetIdxCondition(idx(2), nullptr), 0);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(kvGetIdxCondition(idx(2), 64, buffer.data()), 0);
    EXPECT_EQ(inst().fcb_table[d_]->condlist, nullptr);
}

// A record has a key in a conditional index exactly when the condition
// holds; a rewrite that flips it moves the key in or out.
TEST_F(CondIndex, KeysFollowTheCondition)
{
    ASSERT_EQ(kvSetIdxCondition(idx(1), "qty > 10 AND name <> \"X\""), 0);
    const struct { uint32_t id; int32_t qty; const char* name; } rows[] = {
        {1, 5, "A"}, {2, 11, "B"}, {3, 50, "X"}, {4, 12, "XY"}, {5, 10, "C"},
    };
    for (const auto& r : rows) {
        Bytes b = rec(r.id, r.qty, r.name);
        ASSERT_EQ(kvAddRecord(d_, b.data()), 0) << inst().isamerr_cod;
    }
    EXPECT_EQ(ids(1), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(ids(0), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    // record 3 is current: it has no key in the conditional index
    Bytes buffer(16);
    uint8_t three[4] = {0, 0, 0, 3};   // targets come in stored form (user profile 1)
    ASSERT_EQ(kvReadEqual(idx(0), three, buffer.data()), 0);
    uint8_t key[32];
    uint32_t length = sizeof key;
    EXPECT_EQ(kvGetCurrentKey(idx(1), key, &length), nullptr);
    EXPECT_EQ(inst().isamerr_cod, 894);

    // flipped in, then out again
    Bytes in = rec(3, 50, "Z");
    ASSERT_EQ(kvRewriteRecord(d_, in.data()), 0) << inst().isamerr_cod;
    EXPECT_EQ(ids(1), (std::vector<uint32_t>{2, 4, 3}));
    length = sizeof key;
    EXPECT_NE(kvGetCurrentKey(idx(1), key, &length), nullptr);
    ASSERT_EQ(kvReadEqual(idx(0), three, buffer.data()), 0);
    Bytes out = rec(3, 9, "Z");
    ASSERT_EQ(kvRewriteRecord(d_, out.data()), 0) << inst().isamerr_cod;
    EXPECT_EQ(ids(1), (std::vector<uint32_t>{2, 4}));

    // the same after a reopen compiled the stored text again
    ASSERT_EQ(reopen(), 0) << inst().isamerr_cod;
    Bytes more = rec(6, 99, "Q");
    ASSERT_EQ(kvAddRecord(d_, more.data()), 0);
    EXPECT_EQ(ids(1), (std::vector<uint32_t>{2, 4, 6}));
}

// Evaluating for a relative key without a condition, or without a list.
TEST_F(CondIndex, EvaluationWithoutACondition)
{
    ASSERT_EQ(kvSetIdxCondition(idx(1), "qty > 10"), 0);
    const Bytes r = rec(1, 20, "A");
    void* list = inst().fcb_table[d_]->condlist;
    ASSERT_NE(list, nullptr);
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(inst().fcb_table[d_]->layout);
    EXPECT_EQ(kvcondeval(list, d_, 1, r.data(), layout, 16, 0), 1);
    const Bytes low = rec(1, 2, "A");
    EXPECT_EQ(kvcondeval(list, d_, 1, low.data(), layout, 16, 0), 0);
    inst().uerr_cod = 0;
    EXPECT_EQ(kvcondeval(list, d_, 2, r.data(), layout, 16, 0), -598);
    EXPECT_EQ(inst().uerr_cod, 598);
    inst().uerr_cod = 0;
    EXPECT_EQ(kvcondeval(nullptr, d_, 1, r.data(), layout, 16, 0), -598);
    EXPECT_EQ(inst().uerr_cod, 598);
    EXPECT_EQ(kvcondflag(d_, 1), 16);

    EXPECT_EQ(kvcondflag(d_, 2), 0);
}

// Texts the set refuses: one that does not compile, and one whose length
// with its NUL does not fit the entry's u16 (749); nothing is stored.
TEST_F(CondIndex, RefusedTexts)
{
    struct Case {
        std::string text;
        uint16_t code;
    };
    const Case cases[] = {
        {"nosuch > 1", 597},
        {"qty >", 597},
        {std::string(65534, 'q'), 597},   // fits its u16: compiled, refused there
        {std::string(65535, 'q'), 749},   // 65536 with its NUL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvSetIdxCondition(idx(1), c.text.c_str()), c.code) << c.text.size();
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(flags(1) & 0x30, 0);
    }
    // 614: the data file is no index of a set
    EXPECT_EQ(kvSetIdxCondition(d_, "qty > 1"), 614);
    // 48: a body stored on an index file
    const Bytes b = cidxcodec::encode(1, {{1, 0, 0, "qty > 1", {}}});
    EXPECT_EQ(kvcidxput(idx(0), b.data(), static_cast<uint32_t>(b.size())), 48);
}

// A condition naming a field the layout no longer has: the set does not
// open (597); damaged bodies are refused at load (595) and at store.
TEST_F(CondIndex, StoredConditionsThatDoNotLoad)
{
    ASSERT_EQ(kvSetIdxCondition(idx(1), "qty > 10"), 0);
    put_fields({"id", "amount", "name"});
    EXPECT_EQ(reopen(), 597);
    EXPECT_EQ(inst().isamerr_cod, 597);
    ASSERT_EQ(kvOpenIfil(&built_->ifil), 597);
}

TEST_F(CondIndex, DamagedBodies)
{
    using cidxcodec::Entry;
    const Bytes good = cidxcodec::encode(1, {{1, 0, 0, "qty > 1", {}}});
    Bytes no_nul = good;
    no_nul[no_nul.size() - 1] = ' ';                      // the text's last byte is not its NUL
    Bytes past = good;
    past[6] = static_cast<uint8_t>(past[6] + 1);   // the length reaches one byte past the body
    Bytes counts = good;
    counts[0] = 9;                            // nine entries in a body of one
    Bytes zero = cidxcodec::encode(1, {{1, 1, 0, "", {0}}});
    zero[6] = 0;                              // a text length of 0
    Bytes wrap = good;
    wrap[0] = wrap[1] = 0xFF;                 // A 65535 and B 1: 65536 entries, not 0
    wrap[2] = 1;
    const struct { const char* what; Bytes body; } cases[] = {
        {"text without its NUL", no_nul},
        {"text past the body", past},
        {"entries past the body", counts},
        {"empty text slot", zero},
        {"short body", Bytes{1, 0}},
        {"counts whose sum passes 65535", wrap},
    };
    for (const auto& c : cases) {
        store_raw(c.body);
        inst().uerr_cod = 0;
        EXPECT_EQ(kvcidxload(d_), nullptr) << c.what;
        EXPECT_EQ(inst().uerr_cod, 595) << c.what;
        EXPECT_EQ(kvGetIdxCondition(idx(1), 0, nullptr), -595) << c.what;
    }
    store_raw(good);
    void* list = kvcidxload(d_);
    ASSERT_NE(list, nullptr);
    kvcondfree(list, kExprKindCondList);
    // each text compiles as exactly its slot: a first text followed at once
    // by the next one is not read into it (a byte more would read "qty > 1 i")
    const Bytes two = cidxcodec::encode(2, {{1, 0, 0, "qty > 1", {}}, {2, 0, 0, "id < 100", {}}});
    store_raw(two);
    list = kvcidxload(d_);
    ASSERT_NE(list, nullptr) << inst().uerr_cod;
    kvcondfree(list, kExprKindCondList);

    // a body shorter than its entries and texts is not stored, nor taken
    // for an empty one
    EXPECT_EQ(kvcidxput(d_, past.data(), static_cast<uint32_t>(past.size())), 595);
    EXPECT_EQ(kvcidxput(d_, wrap.data(), static_cast<uint32_t>(wrap.size())), 595);
    EXPECT_EQ(kvcidxput(d_, good.data(), 2), 595);   // too short for its counts
    const auto kept = cidxcodec::decode_record(stored());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->stored, two.size());
    EXPECT_EQ(kept->entries[0].text, "qty > 1");
}

// A temporary index keeps its condition in its own FCB: nothing is stored,
// key flag 0x20, and its keys follow the condition all the same.
TEST_F(CondIndex, TemporaryIndexHoldsItsCondition)
{
    ASSERT_EQ(kvSetFileInfo(static_cast<uint16_t>(idx(2)), 0x20, 20), 0);
    ASSERT_EQ(kvSetIdxCondition(idx(2), "qty > 10"), 0);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(flags(2) & 0x30, 0x20);
    EXPECT_NE(inst().fcb_table[idx(2)]->filter, nullptr);
    EXPECT_EQ(kvGetIdxCondition(idx(2), 0, nullptr), 0);
    for (const auto& r : {rec(1, 5, "A"), rec(2, 11, "B"), rec(3, 40, "C")}) {
        Bytes b = r;
        ASSERT_EQ(kvAddRecord(d_, b.data()), 0) << inst().isamerr_cod;
    }
    EXPECT_EQ(ids(2), (std::vector<uint32_t>{2, 3}));
    ASSERT_EQ(kvSetIdxCondition(idx(2), ""), 0);
    EXPECT_EQ(flags(2) & 0x30, 0);
    EXPECT_EQ(inst().fcb_table[idx(2)]->filter, nullptr);
}

// 48-byte records: id (i32 at 0), a (i32 at 4), pad (24 bytes at 8), c
// (i32 at 32), n (8-byte text at 36), t (i32 at 44). U is unique by a, N
// takes duplicates by n under a condition. The set is made fixed-length or
// variable-length.
class CondPartial : public setfix::IsamSetTest {
protected:
    void make(bool variable, const char* condition)
    {
        variable_ = variable;
        ifilbuild::Set s;
        s.data = path(std::string("part") + (variable ? "v" : "f") + std::to_string(++sets_));
        s.reclen = 48;
        s.dmode = variable ? 0x4 : 0;
        s.indexes.push_back(ifilbuild::index({{4, 4, 0}}, 0, s.data + "_u"));
        s.indexes.push_back(ifilbuild::index({{36, 8, 0}}, 1, s.data + "_n"));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        char id[] = "id", a[] = "a", pad[] = "pad", c[] = "c", n[] = "n", t[] = "t";
        DODA doda[6] = {};
        doda[0] = {id, 0, KV_INT4, 0, 0, {}};
        doda[1] = {a, 0, KV_INT4, 0, 0, {}};
        doda[2] = {pad, 0, KV_FSTRING, 24, 0, {}};
        doda[3] = {c, 0, KV_INT4, 0, 0, {}};
        doda[4] = {n, 0, KV_FSTRING, 8, 0, {}};
        doda[5] = {t, 0, KV_INT4, 0, 0, {}};
        ASSERT_EQ(kvPutDoda(d_, doda, 6), 0) << inst().uerr_cod;
        ASSERT_EQ(kvSetIdxCondition(n_index(), condition), 0) << inst().isamerr_cod;
    }
    int16_t u_index() const { return static_cast<int16_t>(d_ + 1); }
    int16_t n_index() const { return static_cast<int16_t>(d_ + 2); }
    static Bytes rec(int32_t id, int32_t a, int32_t c, const char* n)
    {
        Bytes b(48, '.');
        std::memcpy(b.data(), &id, 4);
        std::memcpy(b.data() + 4, &a, 4);
        std::memcpy(b.data() + 32, &c, 4);
        std::memcpy(b.data() + 36, n, std::min<size_t>(8, std::strlen(n)));
        std::memset(b.data() + 44, 0, 4);
        return b;
    }
    int16_t add(Bytes b)
    {
        return variable_ ? kvAddVarRecord(d_, b.data(), 48) : kvAddRecord(d_, b.data());
    }
    int16_t first(int16_t keyno, Bytes* b)
    {
        uint32_t length = 48;
        return variable_ ? kvReadFirstVar(keyno, b->data(), &length) : kvReadFirst(keyno, b->data());
    }
    int16_t next(int16_t keyno, Bytes* b)
    {
        uint32_t length = 48;
        return variable_ ? kvReadNextVar(keyno, b->data(), &length) : kvReadNext(keyno, b->data());
    }
    // The records an index reaches, in key order (the data file: physical order).
    std::vector<Bytes> reached(int16_t keyno)
    {
        std::vector<Bytes> out;
        Bytes b(48);
        for (int16_t rc = first(keyno, &b); rc == 0; rc = next(keyno, &b)) out.push_back(b);
        return out;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
    bool variable_ = false;
    int sets_ = 0;
};

// A partial rewrite of the leading bytes (8, or 44 reaching n) on a
// record of a set whose duplicates index N is conditional: N's condition
// is judged on the whole new record. It takes the record in or out when
// the condition turns, even when the part holds none of N's segments; a
// condition on a field beyond the part gives no 598; and an index the
// part does not reach whose condition keeps its result gets no call at
// all. Afterwards each index holds exactly the keys of the stored records.
TEST_F(CondPartial, TheConditionIsJudgedOnTheWholeNewRecord)
{
    struct Case {
        const char* condition;
        Bytes stored;
        Bytes part;        // the leading bytes: its length is the count
        bool in_before;
        bool in_after;
        uint32_t entry_calls;   // ADDKEYPOS and DELKEYPOS together
    };
    const Bytes minus = rec(7, -1, 0, "nnnnnnnn");
    const Bytes plus = rec(7, 1, 0, "nnnnnnnn");
    const Bytes c_minus = rec(7, 5, -2, "nnnnnnnn");
    const Bytes c_zero = rec(7, 5, 0, "nnnnnnnn");
    auto lead = [](const Bytes& r, size_t count) { return Bytes(r.begin(), r.begin() + static_cast<long>(count)); };
    const Case cases[] = {
        // the condition's field in the part, no segment of N: in, then out
        {"a > 0", minus, lead(plus, 8), false, true, 3},
        {"a > 0", plus, lead(minus, 8), true, false, 3},
        // the condition's field beyond the part, keeping its result
        {"c = -2", c_minus, lead(rec(7, 6, -2, ""), 8), true, true, 2},
        {"c = -2", c_zero, lead(rec(7, 6, 0, ""), 8), false, false, 2},
        // the part reaching N's segment and the condition's field
        {"c = -2", c_minus, lead(rec(7, 6, 0, "mmmmmmmm"), 44), true, false, 3},
        {"c = -2", c_zero, lead(rec(7, 6, -2, "mmmmmmmm"), 44), false, true, 3},
        {"c = -2", c_minus, lead(rec(7, 6, -2, "mmmmmmmm"), 44), true, true, 4},
    };
    for (const bool variable : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << (variable ? "variable" : "fixed") << " " << k.condition << " count "
                                              << k.part.size() << " a " << int(int8_t(k.part[4])));
            make(variable, k.condition);
            ASSERT_EQ(add(k.stored), 0) << inst().isamerr_cod;
            ASSERT_EQ(add(rec(8, 100, -2, "zzzzzzzz")), 0) << inst().isamerr_cod;
            ASSERT_EQ(reached(n_index()).size(), k.in_before ? 2u : 1u);
            Bytes b(48);
            ASSERT_EQ(first(d_, &b), 0);   // physical order: the record added first
            ASSERT_EQ(b, k.stored);
            Bytes part = k.part;
            {
                EngineCallFault count;
                ASSERT_EQ(kvRewritePartial(d_, part.data(), static_cast<uint32_t>(part.size())), 0)
                    << inst().isamerr_cod << " on " << inst().isamerr_fil;
                EXPECT_EQ(count.calls(EngineCall::AddKeyPos) + count.calls(EngineCall::DelKeyPos), k.entry_calls);
            }
            Bytes now = k.stored;
            std::copy(k.part.begin(), k.part.end(), now.begin());
            const Bytes other = rec(8, 100, -2, "zzzzzzzz");
            EXPECT_EQ(reached(d_), (std::vector<Bytes>{now, other}));
            // U compares a's stored bytes: 1 and 6 before 100 before -1
            std::vector<Bytes> by_a = {now, other};
            if (now[4] == 0xFF) std::swap(by_a[0], by_a[1]);
            EXPECT_EQ(reached(u_index()), by_a);
            // "mmmmmmmm" and "nnnnnnnn" before "zzzzzzzz"
            std::vector<Bytes> in_n = {other};
            if (k.in_after) in_n.insert(in_n.begin(), now);
            EXPECT_EQ(reached(n_index()), in_n);
            ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
        }
    }
}

}  // namespace
