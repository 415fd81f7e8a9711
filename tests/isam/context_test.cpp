// ISAM contexts on a set made with the engine's create call: twelve records
// whose order differs in each of three indexes, so that a position restored
// in one index but not another shows in the next read. What a read should
// give is worked out here from the records alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "files/fcb.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/key_encoder.h"

#include "ifilset_fixture.h"

namespace {

using keyenc::Bytes;
using setfix::inst;

constexpr int kRecords = 16;

// Record i (1..16): u32 id 10*i at 0 (unique), i32 i % 3 at 4 (duplicates,
// ties in record order), 8 text bytes at 8 that run backwards (unique,
// upper-cased).
struct Rec {
    int i;
    uint32_t id() const { return static_cast<uint32_t>(10 * i); }
    int32_t value() const { return i % 3; }
    std::string text() const
    {
        std::string t = std::to_string(100 - i);
        return "t" + std::string(7 - t.size(), '0') + t;
    }
    Bytes image() const
    {
        Bytes b(16, 'x');
        const Bytes a = keyenc::le(id(), 4);
        const Bytes v = keyenc::le(static_cast<uint32_t>(value()), 4);
        std::copy(a.begin(), a.end(), b.begin());
        std::copy(v.begin(), v.end(), b.begin() + 4);
        const std::string t = text();
        std::copy(t.begin(), t.end(), b.begin() + 8);
        return b;
    }
};

int rec_of(const uint8_t* image)
{
    uint32_t id = 0;
    std::memcpy(&id, image, 4);
    return static_cast<int>(id / 10);
}

enum Which { kById = 0, kByValue = 1, kByText = 2 };

// The records in an index's key order.
std::vector<int> order(Which w)
{
    std::vector<int> r;
    for (int i = 1; i <= kRecords; ++i) r.push_back(i);
    std::sort(r.begin(), r.end(), [w](int a, int b) {
        const Rec x{a}, y{b};
        switch (w) {
        case kById: return x.id() < y.id();
        case kByValue: return x.value() != y.value() ? x.value() < y.value() : a < b;
        default: return x.text() < y.text();
        }
    });
    return r;
}

// The record after i in that order (0: none).
int after(Which w, int i)
{
    const std::vector<int> o = order(w);
    const auto at = std::find(o.begin(), o.end(), i);
    return at + 1 == o.end() ? 0 : *(at + 1);
}

class Contexts : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        ifilbuild::Set s;
        s.data = path("ctx");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("ctx_id")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 8}}, 1, path("ctx_val")));
        s.indexes.push_back(ifilbuild::index({{8, 8, 2}}, 0, path("ctx_txt")));
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
        for (int i = 1; i <= kRecords; ++i) {
            Bytes b = Rec{i}.image();
            ASSERT_EQ(kvAddRecord(d_, b.data()), 0) << inst().isamerr_cod;
        }
    }
    int16_t idx(Which w) const { return static_cast<int16_t>(d_ + 1 + w); }
    FCB* data() const { return kvgetfcb(d_); }

    // Makes record i current through a read in the id index.
    void go_to(int i)
    {
        Bytes k = keyenc::unsigned_key(Rec{i}.id(), 4);
        uint8_t buf[16];
        ASSERT_EQ(kvReadEqual(idx(kById), k.data(), buf), 0) << inst().isamerr_cod;
        ASSERT_EQ(rec_of(buf), i);
    }
    // The record a read in index w gives (0: none, with the code kept).
    int next(Which w, int16_t* rc = nullptr)
    {
        uint8_t buf[16];
        const int16_t r = kvReadNext(idx(w), buf);
        if (rc != nullptr) *rc = r;
        return r == 0 ? rec_of(buf) : 0;
    }
    Bytes current_key(Which w)
    {
        uint8_t buf[32];
        uint32_t len = 0;
        if (kvGetCurrentKey(idx(w), buf, &len) == nullptr) return {};
        return Bytes(buf, buf + len);
    }
    std::vector<Bytes> all_keys() { return {current_key(kById), current_key(kByValue), current_key(kByText)}; }
    int32_t open_ctx(int16_t keyno = -1, uint16_t id = kCtxAnyId) { return IsamContextOpen(d_, keyno, id); }

    // The contexts in the table.
    static int table_count()
    {
        int n = 0;
        auto** b = reinterpret_cast<IsamContext**>(inst().isam_context_hash);
        for (uint32_t i = 0; i < inst().isam_context_hash_size; ++i)
            for (IsamContext* c = b[i]; c != nullptr; c = c->next) ++n;
        return n;
    }

    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
};

TEST_F(Contexts, AutomaticIdsCountUpSkipInUseOnesAndWrapAfter65534)
{
    EXPECT_EQ(open_ctx(), 1);
    EXPECT_EQ(open_ctx(), 2);
    EXPECT_EQ(open_ctx(), 3);
    // a requested id in use: 592 and no context more
    EXPECT_EQ(open_ctx(-1, 2), -1);
    EXPECT_EQ(inst().isamerr_cod, 592);
    EXPECT_EQ(inst().isamerr_fil, d_);
    EXPECT_EQ(table_count(), 3);
    // the highest id; the next automatic one wraps to 0, then 1..3 are
    // passed over
    EXPECT_EQ(open_ctx(-1, 65534), 65534);
    EXPECT_EQ(open_ctx(), 0);
    EXPECT_EQ(open_ctx(), 4);
    EXPECT_EQ(open_ctx(-1, 9), 9);
    EXPECT_EQ(open_ctx(), 10);
    EXPECT_EQ(table_count(), 8);
    // ids above 32767 pass as negative numbers
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(65534)), 0);
    EXPECT_EQ(static_cast<IsamContext*>(data()->isam_context)->id, 65534);
    EXPECT_EQ(IsamContextClose(static_cast<int16_t>(65534)), 0);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(65534)), 590);
    EXPECT_EQ(open_ctx(-1, 65534), 65534);
    // a freed id is issued again once the search comes round to it
    EXPECT_EQ(IsamContextClose(2), 0);
    EXPECT_EQ(open_ctx(-1, 2), 2);
}

TEST_F(Contexts, EachContextGoesOnFromItsOwnRecordInEveryIndex)
{
    for (Which w : {kById, kByValue, kByText}) {
        SCOPED_TRACE(w);
        const int32_t a = open_ctx();
        ASSERT_GE(a, 0);
        // reach record 5 by stepping through this index from its start
        uint8_t buf[16];
        ASSERT_EQ(kvReadFirst(idx(w), buf), 0);
        int at = rec_of(buf);
        while (at != 5) {
            ASSERT_NE(at, 0);
            at = next(w);
        }
        const uint32_t pos5 = kvcurpos(d_);
        const std::vector<Bytes> keys5 = all_keys();
        const int32_t b = open_ctx();   // A saved at record 5
        ASSERT_GE(b, 0);
        go_to(9);
        const uint32_t pos9 = kvcurpos(d_);
        const std::vector<Bytes> keys9 = all_keys();
        ASSERT_NE(keys5, keys9);

        ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
        EXPECT_EQ(kvcurpos(d_), pos5);
        EXPECT_EQ(all_keys(), keys5);
        EXPECT_EQ(current_key(kById), keyenc::unsigned_key(50, 4));
        for (Which v : {kById, kByValue, kByText}) {
            // the B-tree layer's current key follows as well
            const FCB* f = kvgetfcb(idx(v));
            EXPECT_EQ(Bytes(f->curkey, f->curkey + keys5[v].size()), keys5[v]) << v;
        }
        EXPECT_EQ(next(w), after(w, 5));

        ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(b)), 0);
        EXPECT_EQ(kvcurpos(d_), pos9);
        EXPECT_EQ(all_keys(), keys9);
        EXPECT_EQ(next(w), after(w, 9));

        // A was left after its read: it goes on from there
        ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
        const int a_next = after(w, 5);
        EXPECT_EQ(next(w), a_next == 0 ? 0 : after(w, a_next));

        // switching to the active context changes nothing
        const uint32_t pos = kvcurpos(d_);
        const std::vector<Bytes> keys = all_keys();
        EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
        EXPECT_EQ(kvcurpos(d_), pos);
        EXPECT_EQ(all_keys(), keys);

        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 0);
        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(b)), 0);
        EXPECT_EQ(table_count(), 0);
    }
}

// A context's saved key images are those of its record when it was left;
// the record may have been rewritten through another context since. A
// rewrite after the switch back then either moves the keys of the stored
// record or is refused with nothing changed: the index never keeps a key
// that no stored record has, nor loses one that a record has.
TEST_F(Contexts, ARewriteAfterASwitchNeverLeavesAWrongKey)
{
    // (the text B writes, the text A then writes): A keeps its own view,
    // or A moves the key on again
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zzzzzzzz", Rec{5}.text()}, {"zzzzzzzz", "a0000000"}};
    for (const auto& [by_b, by_a] : cases) {
        SCOPED_TRACE(by_b + " then " + by_a);
        go_to(5);
        const int32_t a = open_ctx();
        ASSERT_GE(a, 0);
        const int32_t b = open_ctx();
        ASSERT_GE(b, 0);
        uint8_t buf[16];
        std::memcpy(buf, Rec{5}.image().data(), 16);
        std::memcpy(buf + 8, by_b.data(), 8);
        ASSERT_EQ(kvRewriteRecord(d_, buf), 0) << inst().isamerr_cod;

        ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
        std::memcpy(buf, Rec{5}.image().data(), 16);
        std::memcpy(buf + 8, by_a.data(), 8);
        buf[15] = 'y';
        const std::string written(reinterpret_cast<const char*>(buf) + 8, 8);
        const int16_t rewritten = kvRewriteRecord(d_, buf);
        const std::string stored = rewritten == 0 ? written : by_b;

        // the text index in key order: every record once, each at its
        // stored text (keys are upper-cased, so compare that way)
        std::vector<std::string> texts;
        int16_t rc = kvReadFirst(idx(kByText), buf);
        while (rc == 0) {
            std::string t(reinterpret_cast<const char*>(buf) + 8, 8);
            for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            texts.push_back(t);
            rc = kvReadNext(idx(kByText), buf);
        }
        EXPECT_EQ(texts.size(), static_cast<size_t>(kRecords));
        std::string want = stored;
        for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << "code " << rewritten;
        EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
        EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());

        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 0);
        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(b)), 0);
        std::memcpy(buf, Rec{5}.image().data(), 16);
        go_to(5);
        ASSERT_EQ(kvRewriteRecord(d_, buf), 0) << inst().isamerr_cod;
    }
}

// The record images by field, and the keys the three indexes give them
// (encoded here from the key types, not by the engine).
uint32_t id_of(const Bytes& image) { return image[0] | image[1] << 8 | image[2] << 16 | uint32_t{image[3]} << 24; }
int32_t value_of(const Bytes& image)
{
    return static_cast<int32_t>(image[4] | image[5] << 8 | image[6] << 16 | uint32_t{image[7]} << 24);
}
Bytes text_of(const Bytes& image) { return Bytes(image.begin() + 8, image.begin() + 16); }
Bytes key_of(Which w, const Bytes& image, uint32_t pos)
{
    switch (w) {
    case kById: return keyenc::unsigned_key(id_of(image), 4);
    case kByValue: {
        Bytes k = keyenc::signed_key(value_of(image), 4);
        const Bytes p = keyenc::position_suffix(pos, 4);
        k.insert(k.end(), p.begin(), p.end());
        return k;
    }
    default: return keyenc::upper_key(text_of(image));
    }
}

// After a switch back to a context whose record was rewritten through
// another context, the next rewrite or delete of that record works on the
// keys the record has as stored: afterwards every index holds exactly the
// keys of the stored records, and the current key images are those of the
// record written. A one-index context leaves the other indexes at another
// record's images; the update takes the stored record's keys there too.
TEST_F(Contexts, AnUpdateAfterASwitchMovesTheStoredRecordsKeys)
{
    struct Case {
        const char* what;
        bool one_index;    // A saves the value index only
        bool b_rewrites;   // B changes A's record in every index meanwhile
        bool a_deletes;    // else A rewrites it
        bool a_partial = false;   // A rewrites only the id and value fields
    };
    const Case cases[] = {
        {"rewrite, record rewritten meanwhile", false, true, false},
        {"delete, record rewritten meanwhile", false, true, true},
        {"one-index context, rewrite", true, true, false},
        {"one-index context, delete", true, true, true},
        {"rewrite, record unchanged", false, false, false},
        {"one-index context, rewrite, record unchanged", true, false, false},
        {"partial rewrite, record rewritten meanwhile", false, true, false, true},
        {"one-index context, partial rewrite", true, true, false, true},
    };
    // record number -> (position, image) as stored
    std::map<int, std::pair<uint32_t, Bytes>> stored;
    for (int i = 1; i <= kRecords; ++i) {
        go_to(i);
        stored[i] = {kvcurpos(d_), Rec{i}.image()};
    }
    auto with = [](Bytes image, uint32_t id, int32_t value, const std::string& text) {
        const Bytes a = keyenc::le(id, 4);
        const Bytes v = keyenc::le(static_cast<uint32_t>(value), 4);
        std::copy(a.begin(), a.end(), image.begin());
        std::copy(v.begin(), v.end(), image.begin() + 4);
        std::copy(text.begin(), text.end(), image.begin() + 8);
        return image;
    };
    auto read_id = [&](uint32_t id, uint8_t* buf) {
        Bytes k = keyenc::unsigned_key(id, 4);
        return kvReadEqual(idx(kById), k.data(), buf);
    };

    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ++n;
        const int r = 2 * n;   // the record A keeps; B last stands at r - 1
        uint8_t buf[16];
        ASSERT_EQ(read_id(id_of(stored[r].second), buf), 0);
        const int32_t a = k.one_index ? open_ctx(idx(kByValue)) : open_ctx();
        ASSERT_GE(a, 0);
        const int32_t b = open_ctx();
        ASSERT_GE(b, 0);
        if (k.b_rewrites) {
            const Bytes by_b = with(stored[r].second, 1000 + n, 7 + n, "zzzzzzz" + std::to_string(n));
            ASSERT_EQ(kvRewriteRecord(d_, const_cast<uint8_t*>(by_b.data())), 0) << inst().isamerr_cod;
            stored[r].second = by_b;
        }
        ASSERT_EQ(read_id(id_of(stored[r - 1].second), buf), 0);
        ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
        ASSERT_EQ(kvcurpos(d_), stored[r].first);

        if (k.a_deletes) {
            ASSERT_EQ(kvDeleteRecord(d_), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
            EXPECT_EQ(read_id(id_of(stored[r].second), buf), 101);
            stored.erase(r);
        } else {
            Bytes by_a = with(stored[r].second, 2000 + n, -n, "a000000" + std::to_string(n));
            if (k.a_partial) {
                // the id and value fields only: the text stays as stored
                std::copy(stored[r].second.begin() + 8, stored[r].second.end(), by_a.begin() + 8);
                ASSERT_EQ(kvRewritePartial(d_, by_a.data(), 8), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
            } else {
                ASSERT_EQ(kvRewriteRecord(d_, by_a.data()), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
            }
            EXPECT_EQ(read_id(id_of(stored[r].second), buf), 101) << "the old id is gone";
            stored[r].second = by_a;
            for (Which w : {kById, kByValue, kByText})
                EXPECT_EQ(current_key(w), key_of(w, by_a, stored[r].first)) << "current key of index " << w;
        }

        // every index from its start: each stored record once, in key
        // order, each step's current key the record's own (a read through
        // a key that its record no longer has would be refused)
        for (Which w : {kById, kByValue, kByText}) {
            SCOPED_TRACE(w);
            std::vector<Bytes> want;
            for (const auto& [i, e] : stored) want.push_back(key_of(w, e.second, e.first));
            std::sort(want.begin(), want.end());
            std::vector<Bytes> got;
            int16_t rc = kvReadFirst(idx(w), buf);
            while (rc == 0 && got.size() <= want.size()) {
                const uint32_t pos = kvcurpos(d_);
                const auto at = std::find_if(stored.begin(), stored.end(),
                                             [&](const auto& e) { return e.second.first == pos; });
                ASSERT_NE(at, stored.end()) << "a record that is no longer stored, at " << pos;
                EXPECT_EQ(Bytes(buf, buf + 16), at->second.second);
                got.push_back(current_key(w));
                EXPECT_EQ(got.back(), key_of(w, at->second.second, pos));
                rc = kvReadNext(idx(w), buf);
            }
            EXPECT_EQ(rc, 101);
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 0);
        EXPECT_EQ(IsamContextClose(static_cast<int16_t>(b)), 0);
    }
}

TEST_F(Contexts, AOneIndexContextRestoresOnlyItsIndex)
{
    go_to(5);
    const std::vector<Bytes> keys5 = all_keys();
    const int32_t one = open_ctx(idx(kByValue));
    ASSERT_GE(one, 0);
    const int32_t all = open_ctx();
    ASSERT_GE(all, 0);
    go_to(9);
    const std::vector<Bytes> keys9 = all_keys();
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(one)), 0);
    EXPECT_EQ(current_key(kByValue), keys5[kByValue]);
    EXPECT_EQ(current_key(kById), keys9[kById]);
    EXPECT_EQ(current_key(kByText), keys9[kByText]);
    EXPECT_EQ(next(kByValue), after(kByValue, 5));
    // the all-indexes context kept record 9 in every index
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(all)), 0);
    EXPECT_EQ(all_keys(), keys9);
}

TEST_F(Contexts, ClosingTheActiveContextKeepsTheFileState)
{
    go_to(5);
    const int32_t a = open_ctx();
    ASSERT_GE(a, 0);
    go_to(7);
    const uint32_t pos = kvcurpos(d_);
    const std::vector<Bytes> keys = all_keys();
    ASSERT_EQ(data()->isam_context, kvctxfind(static_cast<uint16_t>(a)));
    EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 0);
    EXPECT_EQ(data()->isam_context, nullptr);
    EXPECT_EQ(kvcurpos(d_), pos);
    EXPECT_EQ(all_keys(), keys);
    EXPECT_EQ(next(kById), 8);
    // gone: both calls give 590 in isamerr_cod alone
    inst().uerr_cod = 77;
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 590);
    EXPECT_EQ(inst().isamerr_cod, 590);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 590);
    EXPECT_EQ(IsamContextClose(-1), 590);
}

TEST_F(Contexts, ClosingTheFileRemovesItsContextsOnly)
{
    // a second set with a context of its own
    ifilbuild::Set s;
    s.data = path("other");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("other_id")));
    ifilbuild::Built other(s);
    ASSERT_EQ(kvCreateIfil(&other.ifil), 0);
    const int16_t o = other.ifil.tfilno;

    const int32_t a = open_ctx();
    const int32_t b = open_ctx(idx(kByText));
    const int32_t c = IsamContextOpen(o, -1, kCtxAnyId);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
    EXPECT_EQ(table_count(), 1);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 590);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(b)), 590);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(c)), 0);
    // the other set closes with its context still open (the stop frees it)
}

TEST_F(Contexts, OpenRefusesWhatIsNoDataFileOrNotItsIndex)
{
    ifilbuild::Set s;
    s.data = path("other");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("other_id")));
    ifilbuild::Built other(s);
    ASSERT_EQ(kvCreateIfil(&other.ifil), 0);
    const int16_t o = other.ifil.tfilno;

    struct Case {
        const char* what;
        int32_t datno;
        int16_t keyno;
        uint16_t code;
        int16_t file;
    };
    const Case cases[] = {
        {"an index file as the data file", d_ + 1, -1, 48, static_cast<int16_t>(d_ + 1)},
        {"an index of another data file", d_, static_cast<int16_t>(o + 1), 48, static_cast<int16_t>(o + 1)},
        {"the data file as its own index", d_, d_, 48, d_},
        {"an index number that is not open", d_, 60, 48, 60},
        {"a number that is not open", 30, -1, 26, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(IsamContextOpen(static_cast<uint32_t>(k.datno), k.keyno, kCtxAnyId), -1);
        EXPECT_EQ(inst().isamerr_cod, k.code);
        EXPECT_EQ(inst().isamerr_fil, k.file);
        EXPECT_EQ(table_count(), 0);
        EXPECT_EQ(inst().isam_contexts, 0);
    }
    EXPECT_EQ(open_ctx(), 1);
}

TEST_F(Contexts, ARestoreThatFailsTakesThePreviousContextBack)
{
    go_to(5);
    const int32_t a = open_ctx();
    go_to(9);
    const int32_t b = open_ctx();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const uint32_t pos9 = kvcurpos(d_);
    // an index whose key length is no longer the saved one cannot take
    // the saved key back
    IsamContext* ca = kvctxfind(static_cast<uint16_t>(a));
    uint16_t wrong = 5;
    std::memcpy(ca->entries + 10, &wrong, 2);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 591);
    EXPECT_EQ(inst().isamerr_cod, 591);
    EXPECT_EQ(data()->isam_context, kvctxfind(static_cast<uint16_t>(b)));
    EXPECT_EQ(kvcurpos(d_), pos9);
    EXPECT_EQ(next(kById), 10);
    wrong = 4;
    std::memcpy(ca->entries + 10, &wrong, 2);

    // without a context active before, the position is cleared
    ASSERT_EQ(IsamContextClose(static_cast<int16_t>(b)), 0);
    std::memcpy(ca->entries + 10, &(wrong = 5), 2);
    EXPECT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 591);
    EXPECT_EQ(data()->isam_context, nullptr);
    EXPECT_EQ(data()->isam_curpos, 0u);
    std::memcpy(ca->entries + 10, &(wrong = 4), 2);
}

TEST_F(Contexts, TheRecordFilterFollowsItsContext)
{
    // objects the engine does not own (kind 5): a count in the first word
    uint32_t f1 = 1, f2 = 1;
    data()->filter = &f1;
    data()->filter_kind = kExprKindForeign;
    const int32_t a = open_ctx();
    const int32_t b = open_ctx();   // A saved with the first filter
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(f1, 2u);
    data()->filter = &f2;
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
    EXPECT_EQ(data()->filter, &f1);
    EXPECT_EQ(f2, 2u);   // B took a reference when it was saved
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(b)), 0);
    EXPECT_EQ(data()->filter, &f2);
    data()->filter = nullptr;
    data()->filter_kind = 0;
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
    EXPECT_EQ(data()->filter, &f1);
    data()->filter = nullptr;
    data()->filter_kind = 0;
}

TEST(CondAcquire, TakesAReferenceByKind)
{
    struct Counted {
        uint32_t count;
        uint32_t body;
    };
    Counted cb{1, 7};   // kind 1: the count in front of the object
    EXPECT_EQ(kvcondacquire(&cb.body, kExprKindCallback), &cb.body);
    EXPECT_EQ(cb.count, 2u);
    uint32_t foreign = 3;   // kind 5: the count in the first word
    EXPECT_EQ(kvcondacquire(&foreign, kExprKindForeign), &foreign);
    EXPECT_EQ(foreign, 4u);
    uint32_t other = 1;
    for (int32_t kind : {kExprKindCondList, kExprKindBlock, 4, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(kvcondacquire(&other, kind), nullptr);
        EXPECT_EQ(other, 1u);
    }
    EXPECT_EQ(kvcondacquire(nullptr, kExprKindTree), nullptr);
}

namespace inject {
bool failing = false;
void* mem_alloc(size_t size) { return failing ? nullptr : plat_defaults().base.mem_alloc(size); }
void* mem_calloc(size_t count, size_t size)
{
    return failing ? nullptr : plat_defaults().base.mem_calloc(count, size);
}
}  // namespace inject

TEST_F(Contexts, OpenWithoutMemoryGives83AndLeavesNothing)
{
    go_to(5);
    const int32_t a = open_ctx();
    ASSERT_GE(a, 0);
    const std::vector<Bytes> keys = all_keys();
    // with the platform's heap gone, contexts open until the pool needs
    // another chunk
    int opened = 1;
    int32_t rc = 0;
    {
        SeamGuard guard;
        plat().base.mem_alloc = inject::mem_alloc;
        plat().base.mem_calloc = inject::mem_calloc;
        inject::failing = true;
        for (int n = 0; n < 100000 && (rc = open_ctx()) >= 0; ++n) ++opened;
        inject::failing = false;
    }
    ASSERT_EQ(rc, -1);
    EXPECT_EQ(inst().isamerr_cod, 83);
    EXPECT_EQ(inst().isamerr_fil, d_);
    EXPECT_EQ(table_count(), opened);
    EXPECT_EQ(inst().isam_contexts, opened);   // no id was spent on the failure
    const auto* active = static_cast<IsamContext*>(data()->isam_context);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->id, opened);
    EXPECT_EQ(all_keys(), keys);
    EXPECT_EQ(open_ctx(), opened + 1);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
    EXPECT_EQ(all_keys(), keys);
}

}  // namespace

namespace {

TEST_F(Contexts, DroppedIndexesLeaveTheContextsAndAddedOnesJoinThem)
{
    const int32_t a = open_ctx();
    go_to(5);
    const std::vector<Bytes> keys5 = all_keys();
    const int32_t one = open_ctx(idx(kByValue));   // A saved at record 5
    const int32_t b = open_ctx();
    go_to(9);
    const std::vector<Bytes> keys9 = all_keys();
    ASSERT_GE(a, 0);
    ASSERT_GE(one, 0);
    ASSERT_GE(b, 0);
    auto* active = static_cast<IsamContext*>(data()->isam_context);

    ASSERT_EQ(kvctxdropindexes(data(), d_, idx(kByValue), 1), 0);
    EXPECT_NE(data()->isam_context, active);   // replaced by its copy
    EXPECT_EQ(static_cast<IsamContext*>(data()->isam_context)->id, b);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(a))->entry_count, 2);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(one))->entry_count, 0);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(one))->entries, nullptr);
    EXPECT_EQ(table_count(), 3);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
    EXPECT_EQ(all_keys(), (std::vector<Bytes>{keys5[kById], keys9[kByValue], keys5[kByText]}));

    // added back: the all-indexes contexts take its current key image,
    // the one-index context stays as it is
    go_to(7);
    const std::vector<Bytes> keys7 = all_keys();
    ASSERT_EQ(kvctxaddindexes(data(), d_, 1, idx(kByValue)), 0);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(b))->entry_count, 3);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(one))->entry_count, 0);
    EXPECT_EQ(static_cast<IsamContext*>(data()->isam_context)->id, a);
    ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(b)), 0);
    EXPECT_EQ(all_keys(), (std::vector<Bytes>{keys9[kById], keys7[kByValue], keys9[kByText]}));
    EXPECT_EQ(next(kByValue), after(kByValue, 7));

    // an index that is not open: 83 with its number, the contexts as they were
    EXPECT_EQ(kvctxaddindexes(data(), d_, 1, 30), 83);
    EXPECT_EQ(inst().isamerr_fil, 30);
    EXPECT_EQ(kvctxfind(static_cast<uint16_t>(b))->entry_count, 3);
    EXPECT_EQ(table_count(), 3);
}

}  // namespace
