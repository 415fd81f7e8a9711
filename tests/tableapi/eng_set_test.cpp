// The adapters on file sets the engine made (tests/support/ifil_build): key
// walks and counts, the failing file of a duplicate, opens of missing files,
// the lock state after a failed open, the reads of stored definitions, and
// rebuild and compaction of a small set.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "isam/ifilset_fixture.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/xcreblk.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/names.h"

namespace {

using setfix::inst;

// A 16-byte record: unique u32 at 0, duplicates u32 at 4, a unique 8-byte
// text at 8.
std::vector<uint8_t> image(uint32_t id, uint32_t group, const std::string& text)
{
    std::vector<uint8_t> b(16, ' ');
    std::memcpy(b.data(), &id, 4);
    std::memcpy(b.data() + 4, &group, 4);
    std::memcpy(b.data() + 8, text.data(), std::min<size_t>(8, text.size()));
    return b;
}

// A started ISAM level with the engine-call table as the engine has it, and
// one set the engine created.
class CreatedSet : public setfix::IsamSetTest {
protected:
    void create(const ifilbuild::Set& s)
    {
        kvdbEngineCallsReset();
        built_ = std::make_unique<ifilbuild::Built>(s);
        ASSERT_EQ(kvCreateIfil(&built_->ifil), 0) << inst().isamerr_cod;
        d_ = built_->ifil.tfilno;
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        setfix::IsamSetTest::TearDown();
    }
    std::unique_ptr<ifilbuild::Built> built_;
    int16_t d_ = -1;
};

class EngSet : public CreatedSet {
protected:
    void SetUp() override
    {
        CreatedSet::SetUp();
        ifilbuild::Set s;
        s.data = path("eng");
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("eng_id")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1, path("eng_grp")));
        s.indexes.push_back(ifilbuild::index({{8, 8, 0}}, 0, path("eng_txt")));
        create(s);
    }
    void add(int n)
    {
        for (int i = 1; i <= n; ++i) {
            auto b = image(static_cast<uint32_t>(i), static_cast<uint32_t>(i % 2), "t" + std::to_string(i));
            ASSERT_EQ(kvAddRecord(d_, b.data()), 0) << inst().isamerr_cod;
        }
    }
};

TEST_F(EngSet, KeyWalkEndsWith101AndLeavesThePosition)
{
    uint64_t count = 99;
    EXPECT_EQ(kvdbEngKeyCount(d_ + 1, &count), 0);   // an empty index counts 0
    EXPECT_EQ(count, 0u);
    uint8_t key[16];
    uint64_t position = 0;
    EXPECT_EQ(kvdbEngReadKey(d_, d_ + 1, &position, key, 0, 1), 101);
    add(5);
    EXPECT_EQ(kvdbEngKeyCount(d_ + 2, &count), 0);
    EXPECT_EQ(count, 5u);
    int seen = 0;
    ASSERT_EQ(kvdbEngReadKey(d_, d_ + 1, &position, key, 0, 1), 0);
    for (seen = 1; kvdbEngReadKey(d_, d_ + 1, &position, key, 0, 3) == 0; ++seen) {
    }
    EXPECT_EQ(seen, 5);
    uint64_t kept = position;
    EXPECT_EQ(kvdbEngReadKey(d_, d_ + 1, &position, key, 0, 3), 101);
    EXPECT_EQ(position, kept);
    uint8_t target[4] = {0, 0, 0, 3};   // unsigned keys are stored high byte first
    uint8_t out[4] = {};
    EXPECT_EQ(kvdbEngFindKey(d_, d_ + 1, target, out, 4, &position, 0), 0);
    EXPECT_EQ(std::memcmp(out, target, 4), 0);
    uint64_t found = 0;
    EXPECT_EQ(kvdbEngFindKey(d_, d_ + 1, target, out, 4, &found, 4), 0);
    EXPECT_EQ(found, position);
    uint8_t beyond[4] = {0, 0, 0, 9};
    EXPECT_EQ(kvdbEngFindKey(d_, d_ + 1, beyond, out, 4, &found, 3), 101);
    uint64_t records = 0;
    EXPECT_EQ(kvdbEngRecordCount(d_, 0, &records), 0);
    EXPECT_EQ(records, 5u);
    EXPECT_EQ(kvdbEngRecordCount(d_, 0, nullptr), KVDBRET_NULLARG);
}

// An index of 8-byte positions holding a key whose record lies at 4 GiB
// (low word 0): the key reads and the search give its full position, never
// "none".
TEST_F(EngSet, AKeyAtFourGiBIsFoundWithItsWholePosition)
{
    ifilbuild::Set s;
    s.data = path("wide_pos");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("wide_pos_id")));
    ifilbuild::Built wide(s);
    XCREblk x[2] = {};
    for (XCREblk& b : x)
        b.x8mode = 0x40;
    ASSERT_EQ(kvCreateIfilXcre(&wide.ifil, nullptr, nullptr, 0, nullptr, nullptr, x), 0)
        << inst().isamerr_cod;
    const int16_t index = static_cast<int16_t>(wide.ifil.tfilno + 1);
    const uint8_t far[4] = {0, 0, 0, 1}, near[4] = {0, 0, 0, 2};
    inst().high_word = 1;
    ASSERT_EQ(ADDKEYPOS(static_cast<uint16_t>(index), far, 0, 0), 0) << inst().uerr_cod;
    inst().high_word = 0;
    ASSERT_EQ(ADDKEYPOS(static_cast<uint16_t>(index), near, 0x30, 0), 0) << inst().uerr_cod;

    uint8_t key[4] = {};
    uint64_t position = 0;
    EXPECT_EQ(kvdbEngReadKey(-1, index, &position, key, 0, 1), 0);
    EXPECT_EQ(position, 1ULL << 32);
    EXPECT_EQ(kvdbEngReadKey(-1, index, &position, key, 0, 3), 0);
    EXPECT_EQ(position, 0x30u);
    EXPECT_EQ(kvdbEngReadKey(-1, index, &position, key, 0, 4), 0);
    EXPECT_EQ(position, 1ULL << 32);
    EXPECT_EQ(kvdbEngReadKey(-1, index, &position, key, 0, 4), 101);
    uint8_t out[4] = {};
    position = 0;
    EXPECT_EQ(kvdbEngFindKey(-1, index, far, out, 4, &position, 0), 0);
    EXPECT_EQ(position, 1ULL << 32);
    position = 0;
    EXPECT_EQ(kvdbEngFindKey(-1, index, near, out, 4, &position, 1), 0);   // less than "2"
    EXPECT_EQ(position, 1ULL << 32);
    uint64_t count = 0;
    EXPECT_EQ(kvdbEngKeyCount(index, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(inst().high_word, 0u);
    ASSERT_EQ(kvCloseIfil(&wide.ifil), 0);
}

// The engine reports a key it cannot build in its ISAM error alone: the
// adapter answers that code, never 0 for a key that was not built.
TEST_F(EngSet, AKeyThatCannotBeBuiltIsAFailure)
{
    auto record = image(5, 1, "abc");
    uint8_t key[32] = {};
    EXPECT_EQ(kvdbEngBuildKey(d_ + 1, record.data(), key, 0, 16), 0);
    EXPECT_EQ(key[3], 5);   // unsigned keys are stored high byte first
    struct Row {
        const char* what;
        int16_t file;
        int32_t length;
    };
    const Row rows[] = {{"the data file", d_, 16}, {"no file", 99, 16}, {"a record too short", static_cast<int16_t>(d_ + 1), 2}};
    for (const Row& row : rows) {
        inst().isamerr_cod = 0;
        int32_t code = kvdbEngBuildKey(row.file, record.data(), key, 0, row.length);
        EXPECT_NE(code, 0) << row.what;
        EXPECT_EQ(code, static_cast<int32_t>(inst().isamerr_cod)) << row.what;
    }
    // a stale ISAM error from an earlier call does not fail a good build
    inst().isamerr_cod = 80;
    EXPECT_EQ(kvdbEngBuildKey(d_ + 1, record.data(), key, 1, 16), 0);
}

TEST_F(EngSet, ADuplicateOnTheThirdIndexNamesThatFile)
{
    add(3);
    auto dup = image(50, 0, "t2");
    uint32_t failing = 0;
    int32_t code = kvdbEngAddRecord(d_, dup.data(), &failing);
    EXPECT_NE(code, 0);
    EXPECT_EQ(failing, static_cast<uint32_t>(d_ + 3));
    uint64_t records = 0;
    EXPECT_EQ(kvdbEngRecordCount(d_, 0, &records), 0);
    EXPECT_EQ(records, 3u);
}

TEST_F(EngSet, StoredDefinitionsReadBackIntoTheirOwnBlock)
{
    IFIL* ifil = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kvdbReadIfil(d_, &ifil, &length), 0);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, 8192);
    auto* begin = reinterpret_cast<uint8_t*>(ifil);
    auto inside = [&](const void* p) {
        auto* b = static_cast<const uint8_t*>(p);
        return b >= begin && b < begin + length;
    };
    EXPECT_EQ(ifil->dnumidx, 3);
    EXPECT_TRUE(inside(ifil->pfilnam));
    EXPECT_TRUE(inside(ifil->iidxarr));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(inside(ifil->iidxarr[i].isegarr)) << i;
        if (ifil->iidxarr[i].aidxnam != nullptr) {
            EXPECT_TRUE(inside(ifil->iidxarr[i].aidxnam)) << i;
        }
    }
    EXPECT_EQ(ifil->iidxarr[2].isegarr[0].soffset, 8);
    EXPECT_EQ(ifil->dfilmod & 0x1000, 0);
    EXPECT_EQ(ifil->ifilmod & 0x1000, 0);
    kvdbFree(ifil);
    EXPECT_EQ(kvdbReadIfil(d_, nullptr, nullptr), 33);
    EXPECT_NE(kvdbReadIfil(99, &ifil, nullptr), 0);
}

// A definition above the 8,192-byte work area (collating tables of 512
// bytes each) is read again straight into a block of its own size.
TEST_F(EngSet, ADefinitionAboveTheWorkAreaIsReadIntoALargerBlock)
{
    ifilbuild::Set s;
    s.data = path("wide");
    s.reclen = 40;
    for (int i = 0; i < 20; ++i) {
        s.indexes.push_back(ifilbuild::index({{static_cast<int16_t>(i), 4, 0}}, 1,
                                             path("wide_" + std::to_string(i))));
        s.indexes.back().collate = std::vector<uint8_t>(512);
        for (int c = 0; c < 512; ++c)
            (*s.indexes.back().collate)[c] = static_cast<uint8_t>(c);
    }
    ifilbuild::Built wide(s);
    ASSERT_EQ(kvCreateIfil(&wide.ifil), 0) << inst().isamerr_cod;
    IFIL* ifil = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kvdbReadIfil(wide.ifil.tfilno, &ifil, &length), 0);
    EXPECT_GT(length, 8192);
    EXPECT_EQ(ifil->dnumidx, 20);
    auto* begin = reinterpret_cast<uint8_t*>(ifil);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(ifil->iidxarr[i].ialtcol, nullptr);
        EXPECT_GE(ifil->iidxarr[i].ialtcol, begin);
        EXPECT_LT(ifil->iidxarr[i].ialtcol, begin + length);
        EXPECT_EQ(ifil->iidxarr[i].ialtcol[300], static_cast<uint8_t>(300));
        EXPECT_EQ(ifil->iidxarr[i].isegarr[0].soffset, i);
    }
    kvdbFree(ifil);
    ASSERT_EQ(kvCloseIfil(&wide.ifil), 0);
}

// The stored record layout read back through the three layout adapters and
// mode 3: a DODA array whose names point into its own block, and sizes the
// engine gives for each mode.
TEST_F(EngSet, RecordLayoutReadsIntoItsOwnBlock)
{
    const char* names[] = {"id", "grp", "txt"};
    const uint16_t types[] = {KV_INT4U, KV_INT4U, KV_FSTRING};
    const uint16_t lengths[] = {4, 4, 8};
    std::vector<DODA> doda(3);
    for (size_t i = 0; i < 3; ++i) {
        doda[i].fsymb = const_cast<char*>(names[i]);
        doda[i].ftype = types[i];
        doda[i].flen = lengths[i];
        doda[i].fadr = i == 2 ? 8 : i * 4;
    }
    ASSERT_EQ(kvPutDoda(d_, doda.data(), 3), 0) << inst().uerr_cod;

    void* out = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kvdbEngReadDoda(d_, &out, &length), 0);
    ASSERT_GE(length, static_cast<int32_t>(3 * sizeof(DODA)));
    auto* begin = static_cast<uint8_t*>(out);
    auto* entries = static_cast<DODA*>(out);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(entries[i].fsymb, nullptr) << i;
        auto* name = reinterpret_cast<uint8_t*>(entries[i].fsymb);
        EXPECT_TRUE(name >= begin && name < begin + length) << i;
        EXPECT_STREQ(entries[i].fsymb, names[i]);
        EXPECT_EQ(entries[i].ftype, types[i]);
    }
    kvdbFree(out);
    for (int32_t mode : {1, 2, 3}) {
        int32_t expected = kvGetDoda(d_, 0, nullptr, mode);
        ASSERT_GT(expected, 0) << mode;
        out = nullptr;
        length = 0;
        int32_t code = mode == 1 ? kvdbEngReadFieldList(d_, &out, &length)
                     : mode == 2 ? kvdbEngReadFieldNames(d_, &out, &length)
                                 : kvdbReadRecordLayout(d_, &out, &length, 3);
        EXPECT_EQ(code, 0) << mode;
        EXPECT_EQ(length, expected) << mode;
        kvdbFree(out);
    }
    EXPECT_EQ(kvdbEngReadDoda(d_, nullptr, nullptr), 33);
    out = &length;
    EXPECT_NE(kvdbEngReadDoda(99, &out, nullptr), 0);
}

TEST_F(EngSet, MissingFilesAndTheLockStateAfterAFailedOpen)
{
    ifilbuild::Set s;
    s.data = path("absent");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("absent_id")));
    ifilbuild::Built missing(s);
    uint16_t file = 77;
    EXPECT_EQ(kvdbEngOpenIfil(&missing.ifil, nullptr, nullptr, nullptr, &file), 12);
    EXPECT_EQ(file, 0);
    // the failed open left "not found" in the system code; the landed lock
    // query answers 0 and leaves that word alone
    EXPECT_EQ(inst().sysiocod, 2);
    EXPECT_EQ(kvdbEngLockState(d_, 0), 0);
    {
        SeamGuard guard;
        plat().file.open = [](const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle*) -> uint32_t {
            return 0xFFFFFFF8u;
        };
        EXPECT_EQ(kvdbEngOpenIfil(&missing.ifil, nullptr, nullptr, nullptr, &file), -8);
    }
}

TEST_F(EngSet, RebuildAndCompactionOfASmallSetAnswer0)
{
    add(4);
    ASSERT_EQ(kvCloseIfil(&built_->ifil), 0);
    HandleBuilder b;
    kvdbSession* session = b.session();
    EXPECT_EQ(kvdbEngRebuild(session, &built_->ifil, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbEngCompact(session, &built_->ifil, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbEngRebuild(b.table(nullptr), &built_->ifil, nullptr, nullptr, 0, nullptr, nullptr),
              KVDBRET_NOSESSION);
    uint16_t file = 0;
    ASSERT_EQ(kvdbEngOpenIfil(&built_->ifil, nullptr, nullptr, nullptr, &file), 0);
    uint64_t records = 0;
    EXPECT_EQ(kvdbEngRecordCount(static_cast<int16_t>(file), 0, &records), 0);
    EXPECT_EQ(records, 4u);
    d_ = static_cast<int16_t>(file);
}

TEST_F(EngSet, IndexAdditionsKeepTfilnoWhenTheCopyFails)
{
    HandleBuilder b;
    kvdbTable* table = b.table(b.session());
    std::string longName(600, 'x');
    ifilbuild::Set s;
    s.data = longName;
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("extra")));
    ifilbuild::Built extra(s);
    extra.ifil.tfilno = 42;
    EXPECT_EQ(kvdbEngAddPermIndex(table, &extra.ifil), KVDBRET_NAMELONG);
    EXPECT_EQ(extra.ifil.tfilno, 42);
    EXPECT_EQ(kvdbEngAddTempIndex(table, &extra.ifil), KVDBRET_NAMELONG);
    EXPECT_EQ(extra.ifil.tfilno, 42);
    EXPECT_EQ(kvdbEngAddPermIndex(nullptr, &extra.ifil), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbEngAddIfilIndexes(nullptr, &extra.ifil), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbEngAddIfilIndexes(table, nullptr), KVDBRET_NULLARG);
    extra.ifil.dnumidx = -1;
    EXPECT_EQ(kvdbEngAddIfilIndexes(table, &extra.ifil), KVDBRET_NOMEMORY);
}

} // namespace

namespace {

// The physical count over a variable-length file: first on the engine's own
// file (added records minus deleted ones), then with unit headers handed in
// at the seam, so that every kind of unit sits where the test puts it.
class VarCount : public CreatedSet {
protected:
    void SetUp() override
    {
        CreatedSet::SetUp();
        ifilbuild::Set s;
        s.data = path("var");
        s.reclen = 8;
        s.dmode = 0x4;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("var_id")));
        create(s);
    }
};

TEST_F(VarCount, TheScanCountsTheLiveRecordsOfAnEngineFile)
{
    uint64_t count = 9;
    EXPECT_EQ(kvdbEngRecordCount(d_, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    for (uint32_t i = 1; i <= 12; ++i) {
        std::vector<uint8_t> r(8 + i * 3, static_cast<uint8_t>(i));
        std::memcpy(r.data(), &i, 4);
        ASSERT_EQ(kvAddVarRecord(d_, r.data(), static_cast<uint32_t>(r.size())), 0);
    }
    for (uint32_t i : {3u, 7u, 8u}) {
        uint8_t key[4] = {0, 0, 0, static_cast<uint8_t>(i)};
        std::vector<uint8_t> buffer(64);
        uint32_t length = 64;
        ASSERT_EQ(kvReadEqualVar(d_ + 1, key, buffer.data(), &length), 0);
        ASSERT_EQ(kvDeleteVarRecord(d_), 0);
    }
    EXPECT_EQ(kvdbEngRecordCount(d_, 1, &count), 0);
    EXPECT_EQ(count, 9u);
}

struct Unit {
    uint16_t mark;
    uint32_t space;
    uint32_t record;
};
std::map<uint64_t, Unit> g_units;
uint64_t g_unit_reads = 0;

int16_t fake_header(FCB*, uint32_t high, uint32_t low, VarRecHeader* header)
{
    ++g_unit_reads;
    uint64_t at = uint64_t{high} << 32 | low;
    auto found = g_units.find(at);
    *header = VarRecHeader{};
    if (found != g_units.end()) {
        header->mark = found->second.mark;
        header->space_length = found->second.space;
        header->record_length = found->second.record;
    }
    return 0;
}

TEST_F(VarCount, EveryMarkGarbageBetweenUnitsAndSpacePastTheEnd)
{
    FCB* fcb = kvgetfcb(d_);
    ASSERT_NE(fcb, nullptr);
    const uint64_t first = fcb->nodesize;
    const uint64_t end = first + 400;
    // the logical end is the last byte in use; the file's extension runs on
    // to the physical end, and what lies there is no record
    hset64(fcb, hdroff::kNumrec, end - 1);
    hset64(fcb, hdroff::kPhyrec, end + 1000);
    g_units.clear();
    g_units[first] = {0xFAFA, 40, 20};          // live
    g_units[first + 40] = {0xFDFD, 40, 0};      // deleted: stepped over, not counted
    g_units[first + 80] = {0xFAFA, 30, 30};     // record fills its space: a byte at a time
    g_units[first + 81] = {0x1234, 0, 5};       // garbage
    g_units[first + 90] = {0xFAFA, 50, 10};     // live, found after the garbage
    g_units[first + 140] = {0xFEFE, 60, 24};    // a resource unit
    g_units[first + 200] = {0xFAFA, 20, 4};     // live
    g_units[first + 220] = {0xFAFA, 1000, 4};   // live, its space past the end
    g_units[first + 1220] = {0xFAFA, 40, 20};   // past the logical end: not counted
    g_kvdbEngineCalls.kvvhdrread = fake_header;
    g_unit_reads = 0;
    uint64_t count = 0;
    EXPECT_EQ(kvdbEngRecordCount(d_, 1, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_LT(g_unit_reads, 400u);   // stops at the logical end
    kvdbEngineCallsReset();
}

} // namespace
