// Variable-length and flexible-record files through the ISAM record calls:
// the stored form read from disk by the independent codec for every mix of
// record words and packability, the length rules, where a rewrite puts a
// record that grew (in place at the end, joined with a free neighbour,
// moved) and what its indexes get, partial rewrites, the reads with a
// length word, and failures injected through the engine-call seam, each
// leaving the set as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "crypto/cmprec.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/pagecache.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "isam/context.h"
#include "isam/engine_calls.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/layoutver.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/engine_call_fault.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"
#include "support/record_codec.h"
#include "support/tempdir.h"
#include "support/zero_run_cmprec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records: 'V' at 0, u32 id at 4 (U: unique, mode 1), 4 tag bytes at 8
// (D: duplicates), 4 more fixed bytes, then a payload of any length.
constexpr uint16_t kFixed = 16;
constexpr uint16_t kInjected = 37;

// A record of `length` bytes without zeros but for one run of `zeros`
// zero bytes in its payload (none for 0).
Bytes record(uint32_t id, const char* tag, uint32_t length, uint32_t zeros = 0, uint8_t fill = 'p')
{
    Bytes b(length, fill);
    b[0] = 'V';
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i)) | 0x80;
    std::memcpy(&b[8], tag, 4);
    std::memcpy(&b[12], "fixd", 4);
    for (uint32_t i = 0; i < zeros; ++i) b[kFixed + 2 + i] = 0;
    return b;
}

struct Options {
    bool versions = false;
    bool compressed = false;
    bool flexible = false;
    uint16_t reclen = kFixed;
};

class VarSet : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override { finish(); }
    // The engine stopped (which also drops the compression defaults).
    static void finish()
    {
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
    }

    void make(const Options& o)
    {
        opt_ = o;
        ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
        if (o.compressed) {
            ASSERT_EQ(kvSETCOMPRESS(zerorun::kZeroRunType, 1, zerorun::kZeroRunLibrary, nullptr, 0), 0);
        }
        name_ = log_.dir().file("v" + std::to_string(++sets_));
        segs_[0] = ISEG{4, 4, 1};
        segs_[1] = ISEG{8, 4, 0};
        idx_[0] = IIDX{};
        idx_[0].ikeylen = 4;
        idx_[0].inumseg = 1;
        idx_[0].isegarr = &segs_[0];
        idx_[1] = IIDX{};
        idx_[1].ikeylen = 8;
        idx_[1].ikeydup = 1;
        idx_[1].inumseg = 1;
        idx_[1].isegarr = &segs_[1];
        index_name_ = name_ + "_d";
        idx_[1].aidxnam = index_name_.data();
        IFIL ifil{};
        ifil.pfilnam = name_.data();
        ifil.dfilno = -1;
        ifil.dreclen = o.reclen;
        ifil.dfilmod = 0x4;
        ifil.dnumidx = 2;
        ifil.iidxarr = idx_;
        ifil.tfilno = -1;
        XCREblk x[3] = {};
        if (o.versions) x[0].callopts |= kXcOptLayouts;
        if (o.compressed) x[0].callopts |= kXcOptCompressed;
        if (o.flexible) x[0].callopts |= kXcOptVarOption;
        ASSERT_EQ(kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x), 0)
            << kvCur().isamerr_cod << " " << kvCur().uerr_cod;
        dat_ = ifil.tfilno;
    }
    FCB* fcb() { return kvCur().fcb_table[dat_]; }
    int16_t u() const { return static_cast<int16_t>(dat_ + 1); }
    int16_t d() const { return static_cast<int16_t>(dat_ + 2); }

    int16_t add(const Bytes& r)
    {
        Bytes copy = r;
        return kvAddVarRecord(dat_, copy.data(), static_cast<uint32_t>(copy.size()));
    }
    int16_t rewrite(const Bytes& r)
    {
        Bytes copy = r;
        return kvRewriteVarRecord(dat_, copy.data(), static_cast<uint32_t>(copy.size()));
    }
    uint32_t current() { return static_cast<uint32_t>(fcb()->isam_curpos); }
    // Adds the record; its position.
    uint32_t put(const Bytes& r)
    {
        EXPECT_EQ(add(r), 0) << kvCur().isamerr_cod << " " << kvCur().uerr_cod;
        return current();
    }
    VarRecHeader unit(uint32_t pos)
    {
        VarRecHeader h{};
        EXPECT_EQ(kvvhdrread(fcb(), 0, pos, &h), 0);
        return h;
    }
    // The record at the position, read with a length word.
    Bytes read_at(uint32_t pos, int16_t* rc = nullptr)
    {
        Bytes b(4096);
        uint32_t length = static_cast<uint32_t>(b.size());
        kvSetHighWord(0);
        const int16_t r = kvReadVarAt(dat_, pos, b.data(), &length);
        if (rc != nullptr) *rc = r;
        EXPECT_TRUE(rc != nullptr || r == 0) << r;
        b.resize(r == 0 ? length : 0);
        return b;
    }
    // What the set holds: every record in physical order by position, and
    // the positions the unique index gives in key order.
    struct Contents {
        std::map<uint32_t, Bytes> records;
        std::vector<std::pair<Bytes, uint32_t>> unique;
        std::vector<std::pair<Bytes, uint32_t>> dups;
        bool operator==(const Contents&) const = default;
    };
    Contents contents()
    {
        Contents c;
        Bytes b(4096);
        uint32_t length = static_cast<uint32_t>(b.size());
        for (int16_t rc = kvReadFirstVar(dat_, b.data(), &length); rc == 0;
             rc = kvReadNextVar(dat_, b.data(), &length)) {
            c.records[current()] = Bytes(b.begin(), b.begin() + length);
            length = static_cast<uint32_t>(b.size());
        }
        for (auto [keyno, list] : {std::pair{u(), &c.unique}, std::pair{d(), &c.dups}}) {
            Bytes key(hget16(kvCur().fcb_table[keyno], hdroff::kKeyLen));
            for (uint32_t pos = FRSKEY(keyno, key.data()); pos != 0; pos = NXTKEY(keyno, key.data()))
                list->emplace_back(key, pos);
        }
        return c;
    }
    // The keys the records of c must have in U and D.
    static Contents with_keys(std::map<uint32_t, Bytes> records)
    {
        Contents c;
        c.records = std::move(records);
        for (const auto& [pos, r] : c.records) {
            c.unique.emplace_back(Bytes(r.begin() + 4, r.begin() + 8), pos);
            Bytes k(r.begin() + 8, r.begin() + 12);
            const Bytes suffix = keyenc::position_suffix(pos, 4);
            k.insert(k.end(), suffix.begin(), suffix.end());
            c.dups.emplace_back(k, pos);
        }
        auto by_key = [](auto& v) { std::sort(v.begin(), v.end()); };
        // U is keyed by the id as an unsigned number: little-endian bytes
        for (auto& [k, pos] : c.unique) k = keyenc::unsigned_key(k[0] | k[1] << 8 | k[2] << 16 | uint32_t{k[3]} << 24, 4);
        by_key(c.unique);
        by_key(c.dups);
        return c;
    }
    Bytes disk()
    {
        std::ifstream in(fcb()->name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    LogCapture log_;
    Options opt_;
    std::string name_;
    std::string index_name_;
    ISEG segs_[2]{};
    IIDX idx_[2]{};
    int16_t dat_ = -1;
    int sets_ = 0;
};

// Versions on and off x compression on and off x a record that packs to
// length - 4 (stored compressed) or length - 3 (stored as it is): the
// stored form on disk as the codec reads it, and the record read back.
TEST_F(VarSet, StoredFormForEveryMixOfRecordWords)
{
    for (const bool versions : {false, true}) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "versions " << versions << " compressed " << compressed);
            zerorun::ZeroRunModule module;
            make({versions, compressed, false, kFixed});
            const Bytes packable = record(1, "aaaa", 100, 6);
            const Bytes plain = record(2, "bbbb", 100, 5);
            ASSERT_EQ(zerorun::pack(packable).size(), 96u);
            ASSERT_EQ(zerorun::pack(plain).size(), 97u);
            const uint32_t at1 = put(packable);
            const uint32_t at2 = put(plain);
            EXPECT_EQ(kvCloseIsamFile(dat_), 0);
            ASSERT_EQ(kvOpenFileIfil(-1, (name_ + ".dat").c_str(), 0), kvCur().isamerr_cod == 0 ? dat_ : -2);
            const Bytes bytes = disk();
            for (const auto& [pos, image, packs] :
                 {std::tuple{at1, packable, true}, std::tuple{at2, plain, false}}) {
                const reccodec::UnitHeader h = reccodec::decode_unit(bytes.data() + pos, false, false);
                EXPECT_EQ(h.mark, reccodec::kActive);
                const reccodec::VarRecord r =
                    reccodec::decode_var_record(bytes.data() + pos + 10, h.record, versions, compressed);
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(r.has_version, versions);
                EXPECT_EQ(r.version, 0u);
                const bool stored_packed = compressed && packs;
                EXPECT_EQ(r.uncompressed, stored_packed ? 100u : 0u);
                EXPECT_EQ(r.bytes, stored_packed ? zerorun::pack(image) : image);
                EXPECT_EQ(h.record, (versions ? 4u : 0u) + (compressed ? 4u : 0u) + (stored_packed ? 96u : 100u));
                EXPECT_EQ(read_at(pos), image);
                EXPECT_EQ(kvVarRecordLength(dat_), 100u);
            }
            uint32_t words[5];
            ASSERT_EQ(kvrecverhdr(fcb(), words), 0);
            EXPECT_EQ(words[0], (versions ? 4u : 0u) + (compressed ? 4u : 0u));
            finish();
        }
    }
}

// A flexible-record file takes images of exactly its record length (945
// for one byte less); a plain variable-length file with a longer fixed part
// refuses that length with 149. The fixed-length calls hand a flexible
// file on to the variable-length ones.
TEST_F(VarSet, FlexibleAndFixedPartLengths)
{
    make({false, false, true, 32});
    Bytes r = record(1, "aaaa", 32);
    EXPECT_EQ(add(Bytes(r.begin(), r.end() - 1)), 945);
    EXPECT_EQ(add(record(1, "aaaa", 33)), 945);
    EXPECT_EQ(kvAddRecord(dat_, r.data()), 0);
    const uint32_t pos = current();
    Bytes r2 = record(1, "bbbb", 32);
    EXPECT_EQ(kvRewriteRecord(dat_, r2.data()), 0);
    EXPECT_EQ(read_at(pos), r2);
    EXPECT_EQ(kvDeleteRecord(dat_), 0);
    EXPECT_EQ(contents(), with_keys({}));
    finish();

    make({false, false, false, 32});
    EXPECT_EQ(add(Bytes(r.begin(), r.end() - 1)), 149);
    EXPECT_EQ(kvAddVarRecord(dat_, r.data(), 0), 149);
    EXPECT_EQ(add(record(1, "aaaa", 40)), 0);
}

// Where a longer rewrite goes: the last record grows in place by 64 bytes
// or more; one before a live record moves, its old unit free and reused by
// the next add that fits; one before a free unit joins it.
TEST_F(VarSet, WhereAGrownRecordGoes)
{
    make({});
    const uint32_t a = put(record(1, "aaaa", 40));
    const uint32_t space = unit(a).space_length;
    ASSERT_EQ(rewrite(record(1, "aaaa", 50)), 0);
    EXPECT_EQ(current(), a);
    EXPECT_GE(unit(a).space_length, space + 64);

    const uint32_t b = put(record(2, "bbbb", 40));
    ASSERT_EQ(read_at(a).size(), 50u);
    const uint32_t a_space = unit(a).space_length;
    const uint32_t a_space_moved = a_space;
    ASSERT_EQ(rewrite(record(1, "aaaa", a_space)), 0);   // no longer fits its unit
    const uint32_t moved = current();
    EXPECT_NE(moved, a);
    EXPECT_EQ(unit(a).mark, VR_FREE_MARK);
    EXPECT_EQ(put(record(3, "cccc", 30)), a);
    EXPECT_EQ(contents(), with_keys({{a, record(3, "cccc", 30)}, {b, record(2, "bbbb", 40)},
                                     {moved, record(1, "aaaa", a_space)}}));

    // b is followed by the moved record; free what follows a, then grow a
    // into it
    int16_t rc = 0;
    read_at(b, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(kvDeleteVarRecord(dat_), 0);
    read_at(a, &rc);
    ASSERT_EQ(rc, 0);
    // (the add into a's old unit split its remainder off: that free unit
    // follows a now)
    const uint32_t a_now = unit(a).space_length;
    const VarRecHeader next = unit(a + a_now);
    ASSERT_EQ(next.mark, VR_FREE_MARK);
    ASSERT_EQ(rewrite(record(3, "cccc", a_now + 20)), 0);
    EXPECT_EQ(current(), a);
    EXPECT_GT(unit(a).space_length, a_now);
    EXPECT_LE(unit(a).space_length, a_now + next.space_length);
    EXPECT_EQ(contents(), with_keys({{a, record(3, "cccc", a_now + 20)}, {moved, record(1, "aaaa", a_space_moved)}}));
}

// A moved record: its unique index entry takes the new position (ADDKEYPOS
// flag 64, no delete), its duplicates index gets an add and a delete.
struct KeyCall {
    char what;
    int16_t keyno;
    int16_t flags;
};
std::vector<KeyCall> g_key_calls;
int16_t record_add(uint16_t keyno, const void* key, uint32_t pos, int16_t flags)
{
    g_key_calls.push_back({'a', static_cast<int16_t>(keyno), flags});
    return kvEngineCallDefaults().ADDKEYPOS(keyno, key, pos, flags);
}
int16_t record_del(uint16_t keyno, const void* key, uint32_t pos)
{
    g_key_calls.push_back({'d', static_cast<int16_t>(keyno), 0});
    return kvEngineCallDefaults().DELKEYPOS(keyno, key, pos);
}

TEST_F(VarSet, AMovedRecordKeepsItsKeysAtTheNewPosition)
{
    make({});
    const uint32_t a = put(record(1, "aaaa", 40));
    const uint32_t b = put(record(2, "bbbb", 40));
    read_at(a);
    g_key_calls.clear();
    g_kvEngineCalls.ADDKEYPOS = record_add;
    g_kvEngineCalls.DELKEYPOS = record_del;
    const int16_t rc = rewrite(record(1, "aaaa", 300));
    kvEngineCallsReset();
    ASSERT_EQ(rc, 0);
    const uint32_t moved = current();
    ASSERT_NE(moved, a);
    ASSERT_EQ(g_key_calls.size(), 3u);
    EXPECT_EQ(g_key_calls[0].what, 'a');
    EXPECT_EQ(g_key_calls[0].keyno, u());
    EXPECT_EQ(g_key_calls[0].flags, 64);
    EXPECT_EQ(g_key_calls[1].what, 'a');
    EXPECT_EQ(g_key_calls[1].keyno, d());
    EXPECT_EQ(g_key_calls[1].flags, 0);
    EXPECT_EQ(g_key_calls[2].what, 'd');
    EXPECT_EQ(g_key_calls[2].keyno, d());
    EXPECT_EQ(contents(), with_keys({{b, record(2, "bbbb", 40)}, {moved, record(1, "aaaa", 300)}}));
    // the current key images follow the record: the next through U
    Bytes buf(512);
    uint32_t length = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(kvReadPrevVar(u(), buf.data(), &length), 101);
    length = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(kvReadNextVar(u(), buf.data(), &length), 0);
    EXPECT_EQ(current(), b);
}

// The reads with a length word: 633 without one, uerr_cod untouched.
TEST_F(VarSet, ReadsWithALengthWord)
{
    make({});
    const Bytes r = record(7, "kkkk", 200);
    put(r);
    Bytes target = keyenc::le(7 | 0x80808080u, 4);
    Bytes buf(512);
    kvCur().uerr_cod = 77;
    EXPECT_EQ(kvReadEqualVar(u(), target.data(), buf.data(), nullptr), 633);
    EXPECT_EQ(kvCur().isamerr_cod, 633);
    EXPECT_EQ(kvCur().uerr_cod, 77);
    for (auto read : {kvReadFirstVar, kvReadLastVar, kvReadNextVar, kvReadPrevVar})
        EXPECT_EQ(read(u(), buf.data(), nullptr), 633);
    EXPECT_EQ(kvReadVarAt(dat_, current(), buf.data(), nullptr), 633);
    uint32_t length = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(kvReadEqualVar(u(), target.data(), buf.data(), &length), 0);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 200), r);
    ASSERT_EQ(kvRereadVarRecord(dat_, buf.data(), 512), 0);
    EXPECT_EQ(kvVarRecordLength(dat_), 200u);
    ASSERT_EQ(kvDeleteVarRecord(dat_), 0);
    EXPECT_EQ(kvDeleteVarRecord(dat_), 114);
    EXPECT_EQ(rewrite(r), 114);
}

// Partial rewrites: over a key field (the key moves) and past the key
// fields, of plain, compressed and versioned files; a count beyond the
// record gives 140 and changes nothing.
TEST_F(VarSet, PartialRewrites)
{
    for (const auto& o : {Options{}, Options{false, true, false, kFixed}, Options{true, false, false, kFixed},
                          Options{true, true, false, kFixed}}) {
        SCOPED_TRACE(::testing::Message() << "versions " << o.versions << " compressed " << o.compressed);
        zerorun::ZeroRunModule module;
        make(o);
        const uint32_t other = put(record(2, "zzzz", 60, 6));
        Bytes r = record(1, "aaaa", 80, 6);
        const uint32_t at = put(r);
        Bytes lead = record(9, "qqqq", kFixed);
        lead.resize(12);
        EXPECT_EQ(kvRewritePartial(dat_, lead.data(), 81), 140);
        EXPECT_EQ(contents(), with_keys({{other, record(2, "zzzz", 60, 6)}, {at, r}}));
        // over both key fields
        read_at(at);
        ASSERT_EQ(kvRewritePartial(dat_, lead.data(), 12), 0) << kvCur().isamerr_cod;
        std::memcpy(r.data(), lead.data(), 12);
        const Contents after = contents();
        ASSERT_EQ(after.records.size(), 2u);
        EXPECT_EQ(after, with_keys({{other, record(2, "zzzz", 60, 6)}, {at, r}}));
        // past them: the payload only
        Bytes target = keyenc::le(9 | 0x80808080u, 4);
        Bytes buf(512);
        uint32_t length = static_cast<uint32_t>(buf.size());
        ASSERT_EQ(kvReadEqualVar(u(), target.data(), buf.data(), &length), 0);
        // the first 20 bytes as they are, 40 of 'T' after them
        Bytes lead2(r.begin(), r.begin() + 60);
        std::fill(lead2.begin() + 20, lead2.end(), 'T');
        ASSERT_EQ(kvRewritePartial(dat_, lead2.data(), 60), 0);
        std::memcpy(r.data(), lead2.data(), 60);
        length = static_cast<uint32_t>(buf.size());
        target = keyenc::le(9 | 0x80808080u, 4);   // the read turned it into its stored form
        ASSERT_EQ(kvReadEqualVar(u(), target.data(), buf.data(), &length), 0);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + length), r);
        finish();
    }
}

// A failure of the space index's removal while a record joins the free
// unit after it: 146, the record's header and the free unit as they were
// (still listed: the next add that fits takes it).
TEST_F(VarSet, AJoinWhoseSpaceIndexRemovalFailsChangesNothing)
{
    make({});
    const Bytes ra = record(1, "aaaa", 40);
    const uint32_t a = put(ra);
    const uint32_t b = put(record(2, "bbbb", 100));
    const uint32_t c = put(record(3, "cccc", 40));
    ASSERT_EQ(kvDeleteVarRecord(dat_), 0);   // c: the last unit
    read_at(b);
    ASSERT_EQ(kvDeleteVarRecord(dat_), 0);
    (void)c;
    read_at(a);
    const VarRecHeader ha = unit(a);
    const VarRecHeader hb = unit(b);
    ASSERT_EQ(hb.mark, VR_FREE_MARK);
    {
        EngineCallFault fault(EngineCall::DelSpcKey, 1, kInjected);
        EXPECT_EQ(rewrite(record(1, "aaaa", ha.space_length + 10)), 146);
        EXPECT_EQ(fault.failures(), 1u);
    }
    const VarRecHeader ha2 = unit(a);
    const VarRecHeader hb2 = unit(b);
    EXPECT_EQ(ha2.space_length, ha.space_length);
    EXPECT_EQ(ha2.record_length, ha.record_length);
    EXPECT_EQ(hb2.mark, VR_FREE_MARK);
    EXPECT_EQ(hb2.space_length, hb.space_length);
    EXPECT_EQ(read_at(a), ra);
    EXPECT_EQ(put(record(4, "dddd", 90)), b);
}

// A moved rewrite whose free of the old unit fails: the record and its
// keys are in their new place, so the rewrite stands (0); the old unit is
// marked free all the same, so that no read in physical order, count or
// rebuild finds a record there without keys, and the failure is logged
// with the file's name.
TEST_F(VarSet, AMovedRewriteStandsWhenOnlyTheOldUnitsFreeFails)
{
    make({});
    const uint32_t a = put(record(1, "aaaa", 40));
    const uint32_t b = put(record(2, "bbbb", 40));
    read_at(a);
    {
        EngineCallFault fault(EngineCall::FreeVarRec, 1, kInjected);
        EXPECT_EQ(rewrite(record(1, "aaaa", 400)), 0);
        EXPECT_EQ(fault.failures(), 1u);
    }
    const uint32_t moved = current();
    EXPECT_NE(moved, a);
    EXPECT_EQ(unit(a).mark, VR_FREE_MARK);
    EXPECT_EQ(unit(a).record_length, 0u);
    // the physical walk and the indexes know the record at its new place only
    EXPECT_EQ(contents(), with_keys({{b, record(2, "bbbb", 40)}, {moved, record(1, "aaaa", 400)}}));
    int16_t rc = 0;
    read_at(a, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(log_.text().find(name_), std::string::npos);
    EXPECT_NE(fcb()->hdr[hdroff::kUpdFlag], 'R');
}

// The free of the old unit fails and so does the header write that would
// mark it free: the rewrite reports the free's error (its record and keys
// are in their new place all the same), and the file is marked for rebuild
// with the reason logged.
TEST_F(VarSet, AnOldUnitThatCannotBeMarkedFreeLeavesTheFileMarkedForRebuild)
{
    make({});
    const uint32_t a = put(record(1, "aaaa", 40));
    const uint32_t b = put(record(2, "bbbb", 40));
    read_at(a);
    {
        SeamGuard seam;
        countdown_fault::install_writes();
        countdown_fault::arm(0);
        const IsamEngineCalls saved = g_kvEngineCalls;
        // the free fails; the data file's pages go to disk and its next
        // writes go straight to the platform, where the first one fails
        g_kvEngineCalls.FREEVARREC = [](int16_t datno, uint32_t) -> int16_t {
            FCB* data = kvCur().fcb_table[datno];
            kvflushcache(data, 1);
            data->rtflags2 |= kRt2WriteThrough;
            countdown_fault::arm(1);
            kvCur().uerr_cod = kInjected;
            return static_cast<int16_t>(kInjected);
        };
        EXPECT_EQ(rewrite(record(1, "aaaa", 400)), kInjected);
        g_kvEngineCalls = saved;
        fcb()->rtflags2 &= ~kRt2WriteThrough;
        EXPECT_TRUE(countdown_fault::fired) << log_.text();
    }
    EXPECT_EQ(kvCur().isamerr_fil, static_cast<uint16_t>(dat_));
    const uint32_t moved = current();
    EXPECT_NE(moved, a);
    EXPECT_EQ(fcb()->hdr[hdroff::kUpdFlag], 'R');
    EXPECT_NE(log_.text().find("rebuild"), std::string::npos);
    EXPECT_NE(log_.text().find(name_), std::string::npos);
    // the indexes hold the record at its new place
    Contents got = contents();
    EXPECT_EQ(got.unique, with_keys({{b, record(2, "bbbb", 40)}, {moved, record(1, "aaaa", 400)}}).unique);
    EXPECT_EQ(got.records[moved], record(1, "aaaa", 400));
}

// Every failure of an add, rewrite (each placement) or delete injected at
// call 1, 2, ... of each seam entry: the injected code, the set as it was
// (records, both indexes), until the operation succeeds. A failed add of a
// file with record words keeps its serial number taken.
TEST_F(VarSet, InjectedFailuresLeaveTheSetAsItWas)
{
    for (const auto& o : {Options{}, Options{false, true, false, kFixed}, Options{true, false, false, kFixed}}) {
        SCOPED_TRACE(::testing::Message() << "versions " << o.versions << " compressed " << o.compressed);
        zerorun::ZeroRunModule module;
        make(o);
        std::map<uint32_t, Bytes> want;
        for (uint32_t i = 1; i <= 4; ++i) want[put(record(i, "tttt", 40 + 10 * i, 6))] = record(i, "tttt", 40 + 10 * i, 6);
        ASSERT_EQ(contents(), with_keys(want));
        struct Op {
            const char* what;
            std::function<int16_t()> run;
        };
        const uint32_t first = want.begin()->first;
        const uint32_t last = want.rbegin()->first;
        const std::vector<EngineCall> entries = {EngineCall::NewVarRec, EngineCall::WriteVarRec, EngineCall::FreeVarRec,
                                                 EngineCall::NewSpace,  EngineCall::AddKeyPos,   EngineCall::DelKeyPos,
                                                 EngineCall::DelSpcKey};
        const std::vector<std::pair<const char*, std::function<int16_t()>>> ops = {
            {"add", [&] { return add(record(9, "nnnn", 70, 6)); }},
            {"rewrite in place", [&] { read_at(first); return rewrite(record(1, "rrrr", 45, 6)); }},
            {"rewrite moved", [&] { read_at(first); return rewrite(record(1, "mmmm", 300, 6)); }},
            {"rewrite grown at the end", [&] { read_at(last); return rewrite(record(4, "gggg", 200, 6)); }},
            {"delete", [&] { read_at(first); return kvDeleteVarRecord(dat_); }},
        };
        for (const auto& [what, run] : ops) {
            for (const EngineCall e : entries) {
                for (uint32_t k = 1; k < 20; ++k) {
                    SCOPED_TRACE(::testing::Message() << what << " " << engine_call_name(e) << " call " << k);
                    const Contents before = contents();
                    const uint32_t serial = hget32(fcb(), hdroff::kSerial);
                    int16_t rc = 0;
                    uint32_t failed = 0;
                    {
                        EngineCallFault fault(e, k, kInjected);
                        rc = run();
                        failed = fault.failures();
                    }
                    // a moved record's old unit that cannot be freed leaves
                    // the rewrite standing
                    const bool stands = std::string(what) == "rewrite moved" && e == EngineCall::FreeVarRec;
                    if (failed == 0 || stands) {
                        ASSERT_EQ(rc, 0) << kvCur().isamerr_cod;
                        break;
                    }
                    ASSERT_EQ(rc, kInjected);
                    ASSERT_EQ(contents(), before);
                    if (std::string(what) == "add" && e == EngineCall::NewVarRec && (o.compressed || o.versions)) {
                        EXPECT_EQ(hget32(fcb(), hdroff::kSerial), serial + 1);
                    }
                }
                // put the set back for the next entry
                finish();
                make(o);
                want.clear();
                for (uint32_t i = 1; i <= 4; ++i)
                    want[put(record(i, "tttt", 40 + 10 * i, 6))] = record(i, "tttt", 40 + 10 * i, 6);
            }
        }
        finish();
    }
}

// After a switch back to a context whose record was rewritten through
// another context (other keys in both indexes), the next rewrite (in place
// or moved), partial rewrite or delete of that record works on the keys
// the record has as stored: afterwards every index holds exactly the keys
// of the stored records.
TEST_F(VarSet, AnUpdateAfterAContextSwitchMovesTheStoredRecordsKeys)
{
    enum Kind { kRewrite, kRewriteMoved, kPartial, kDelete };
    for (const auto& o : {Options{}, Options{false, true, false, kFixed}, Options{true, false, false, kFixed}}) {
        for (const Kind kind : {kRewrite, kRewriteMoved, kPartial, kDelete}) {
            SCOPED_TRACE(::testing::Message() << "versions " << o.versions << " compressed " << o.compressed
                                              << " kind " << kind);
            zerorun::ZeroRunModule module;
            make(o);
            std::map<uint32_t, Bytes> want;
            const uint32_t other = put(record(1, "aaaa", 60, 6));
            want[other] = record(1, "aaaa", 60, 6);
            const uint32_t at = put(record(2, "bbbb", 80, 6));
            want[put(record(6, "ffff", 60, 6))] = record(6, "ffff", 60, 6);
            read_at(at);
            const int32_t a = IsamContextOpen(static_cast<uint32_t>(dat_), -1, kCtxAnyId);
            ASSERT_GE(a, 0);
            const int32_t b = IsamContextOpen(static_cast<uint32_t>(dat_), -1, kCtxAnyId);
            ASSERT_GE(b, 0);
            // B: the same record, other keys in U and D, in its own unit
            ASSERT_EQ(rewrite(record(3, "cccc", 70, 6)), 0) << kvCur().isamerr_cod;
            ASSERT_EQ(current(), at);
            read_at(other);
            ASSERT_EQ(IsamContextSwitch(static_cast<int16_t>(a)), 0);
            ASSERT_EQ(current(), at);
            switch (kind) {
            case kRewrite:
                ASSERT_EQ(rewrite(record(4, "dddd", 75, 6)), 0) << kvCur().isamerr_cod << " " << kvCur().isamerr_fil;
                want[current()] = record(4, "dddd", 75, 6);
                break;
            case kRewriteMoved:
                // longer than its unit, a live record after it
                ASSERT_EQ(rewrite(record(4, "dddd", 400, 6)), 0) << kvCur().isamerr_cod << " " << kvCur().isamerr_fil;
                EXPECT_NE(current(), at);
                want[current()] = record(4, "dddd", 400, 6);
                break;
            case kPartial: {
                Bytes lead = record(5, "eeee", kFixed);
                lead.resize(12);
                ASSERT_EQ(kvRewritePartial(dat_, lead.data(), 12), 0)
                    << kvCur().isamerr_cod << " " << kvCur().isamerr_fil;
                Bytes r = record(3, "cccc", 70, 6);
                std::memcpy(r.data(), lead.data(), 12);
                want[current()] = r;
                break;
            }
            case kDelete: ASSERT_EQ(kvDeleteVarRecord(dat_), 0) << kvCur().isamerr_cod; break;
            }
            EXPECT_EQ(contents(), with_keys(want));
            EXPECT_EQ(IsamContextClose(static_cast<int16_t>(a)), 0);
            EXPECT_EQ(IsamContextClose(static_cast<int16_t>(b)), 0);
            finish();
        }
    }
}

// A buffer shorter than the record, of a plain, compressed or versioned
// file: every read with a length word refuses it (153) without writing a
// byte past it (the buffer is a block of exactly that size); a length of 0
// asks for the record's length alone.
TEST_F(VarSet, AShortBufferIsRefusedWithoutAWriteBeyondIt)
{
    for (const auto& o : {Options{}, Options{false, true, false, kFixed}, Options{true, false, false, kFixed}}) {
        SCOPED_TRACE(::testing::Message() << "versions " << o.versions << " compressed " << o.compressed);
        zerorun::ZeroRunModule module;
        make(o);
        const Bytes r = record(7, "kkkk", 200, 20);
        const uint32_t pos = put(r);
        constexpr uint32_t kRoom = 50;
        auto block = std::make_unique<uint8_t[]>(kRoom);
        const Bytes target = keyenc::le(7 | 0x80808080u, 4);
        const std::vector<std::pair<const char*, std::function<int16_t(uint32_t*)>>> reads = {
            {"equal", [&](uint32_t* n) { Bytes t = target; return kvReadEqualVar(u(), t.data(), block.get(), n); }},
            {"at", [&](uint32_t* n) { kvSetHighWord(0); return kvReadVarAt(dat_, pos, block.get(), n); }},
            {"first", [&](uint32_t* n) { return kvReadFirstVar(dat_, block.get(), n); }},
            {"reread", [&](uint32_t* n) { return kvRereadVarRecord(dat_, block.get(), *n); }},
        };
        for (const auto& [what, read] : reads) {
            SCOPED_TRACE(what);
            uint32_t length = kRoom;
            EXPECT_EQ(read(&length), 153);
            if (std::string(what) != "reread") {
                length = 0;
                EXPECT_EQ(read(&length), 0);
                EXPECT_EQ(length, 200u);
            }
        }
        EXPECT_EQ(read_at(pos), r);
        finish();
    }
}

}  // namespace
