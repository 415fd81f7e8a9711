// Adding indexes to an open, populated data file and dropping them again:
// the cases of the adds and the drop as one table, failures injected at
// every step of an add, and the progress the fill reports.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/registry.h"
#include "files/close.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "ifilset_fixture.h"
#include "isam/cidx.h"
#include "isam/idxadd.h"
#include "isam/records.h"
#include "isam/reads.h"
#include "maint/rebuild.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;

// A record: u32 id at 0, i32 group at 4, 4 name bytes at 8, 4 tag bytes at 12.
Bytes record(uint32_t id, int32_t group, const std::string& name, const std::string& tag = "tttt")
{
    Bytes r(16, ' ');
    std::memcpy(r.data(), &id, 4);
    std::memcpy(r.data() + 4, &group, 4);
    std::memcpy(r.data() + 8, name.data(), std::min<size_t>(name.size(), 4));
    std::memcpy(r.data() + 12, tag.data(), std::min<size_t>(tag.size(), 4));
    return r;
}
uint32_t id_of(const uint8_t* r)
{
    uint32_t v = 0;
    std::memcpy(&v, r, 4);
    return v;
}

// The new indexes of an add: the by-name index (duplicates) in a file of
// its own, optionally followed by a member on the tag (unique).
ifilbuild::Set additions(const std::string& dir_file, int16_t datno, bool with_member, int16_t name_dup = 1)
{
    ifilbuild::Set s;
    s.data = "unused";
    s.filno = datno;
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{8, 4, 0}}, name_dup, dir_file));
    if (with_member) s.indexes.push_back(ifilbuild::index({{12, 4, 0}, {0, 4, 1}}, 0));
    return s;
}

class IdxAdd : public IsamSetTest {
protected:
    // A set of three indexes each in a file of its own: by id (unique), by
    // group (duplicates), by name (duplicates); `count` records.
    int16_t make_set(const std::string& name, int count, int16_t dmode = 0)
    {
        ifilbuild::Set s;
        s.data = path(name);
        s.reclen = 16;
        s.dmode = dmode;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path(name + "_a")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 8}}, 1, path(name + "_b")));
        s.indexes.push_back(ifilbuild::index({{8, 4, 0}}, 1, path(name + "_c")));
        sets_.push_back(std::make_unique<ifilbuild::Built>(s));
        EXPECT_EQ(kvCreateIfil(&sets_.back()->ifil), 0) << inst().isamerr_cod;
        const int16_t datno = sets_.back()->ifil.tfilno;
        for (int i = 0; i < count; ++i) {
            Bytes r = record(static_cast<uint32_t>(100 - i), i % 3, "n" + std::to_string(i % 5),
                             "t" + std::to_string(i));
            EXPECT_EQ(kvAddRecord(datno, r.data()), 0) << inst().isamerr_cod;
        }
        return datno;
    }
    Bytes block0(int16_t datno)
    {
        uint32_t length = 0;
        uint8_t* image = kvReadSystemResource(datno, &length, 0, 0);
        Bytes out;
        if (image != nullptr) out.assign(image, image + length);
        kvFree(image);
        return out;
    }
    // The ids of the records in the key order of index keyno.
    std::vector<uint32_t> ids_by(int16_t keyno)
    {
        std::vector<uint32_t> out;
        uint8_t r[16];
        for (int16_t rc = kvReadFirst(keyno, r); rc == 0; rc = kvReadNext(keyno, r)) out.push_back(id_of(r));
        return out;
    }
    std::vector<IsamKeyMap> maps() const
    {
        const EngineInstanceState& s = inst();
        return std::vector<IsamKeyMap>(s.key_maps, s.key_maps + s.key_map_slots);
    }
    std::vector<std::unique_ptr<ifilbuild::Built>> sets_;
};

// Key maps in use compare whole; a free one by its use words only.
::testing::AssertionResult same_maps(const std::vector<IsamKeyMap>& a, const std::vector<IsamKeyMap>& b)
{
    if (a.size() > b.size()) return ::testing::AssertionFailure() << "fewer key maps";
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kv_dtmap != b[i].kv_dtmap || a[i].kv_rvmap != b[i].kv_rvmap ||
            (a[i].kv_rvmap != -1 && a[i].relative_key != b[i].relative_key))
            return ::testing::AssertionFailure() << "key map " << i << ": dtmap " << a[i].kv_dtmap << "/"
                                                 << b[i].kv_dtmap << " rvmap " << a[i].kv_rvmap << "/"
                                                 << b[i].kv_rvmap << " relkey " << a[i].relative_key << "/"
                                                 << b[i].relative_key;
    return ::testing::AssertionSuccess();
}

TEST_F(IdxAdd, PermanentAddFillsNewFileAndMemberAndReopensByName)
{
    const int16_t d = make_set("cust", 9);
    const Bytes before = block0(d);
    ifilbuild::Built add(additions(path("cust_x"), d, true));
    ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int16_t f = add.ifil.tfilno;
    ASSERT_EQ(f, d + 4);   // the first free run after the set
    // one new file holding two indexes at consecutive numbers
    EXPECT_TRUE(files_on_disk().count("cust_x") == 1);
    EXPECT_EQ(hget16(inst().fcb_table[f], hdroff::kMembers), 1);
    EXPECT_EQ(index_list(d, 6), (std::vector<uint16_t>{uint16_t(d + 1), uint16_t(d + 2), uint16_t(d + 3),
                                                      uint16_t(f), uint16_t(f + 1), kIndexListEnd}));
    EXPECT_EQ(inst().key_maps[f + 1].relative_key, 4);
    EXPECT_EQ(inst().key_maps[f + 1].kv_rvmap, d);
    EXPECT_NE(block0(d), before);
    // filled: the name index in name order, the tag member unique by tag
    ASSERT_EQ(ids_by(f).size(), 9u);
    uint8_t r[16];
    std::string last;
    for (int16_t rc = kvReadFirst(f, r); rc == 0; rc = kvReadNext(f, r)) {
        const std::string name(reinterpret_cast<char*>(r) + 8, 4);
        EXPECT_LE(last, name);
        last = name;
    }
    EXPECT_EQ(ids_by(static_cast<int16_t>(f + 1)).size(), 9u);
    // a record added afterwards reaches the new indexes
    Bytes late = record(7, 0, "a", "zzzz");
    ASSERT_EQ(kvAddRecord(d, late.data()), 0);
    EXPECT_EQ(ids_by(f).front(), 7u);

    // reopened by name, the set has all five
    ASSERT_EQ(kvCloseIsamFile(d), 0) << inst().isamerr_cod;
    const int16_t again = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(again, 0) << inst().isamerr_cod;
    const std::vector<uint16_t> list = index_list(again, 6);
    EXPECT_NE(list[4], kIndexListEnd);
    EXPECT_EQ(list[5], kIndexListEnd);
    EXPECT_EQ(ids_by(static_cast<int16_t>(list[3])).size(), 10u);
    EXPECT_EQ(ids_by(static_cast<int16_t>(list[4])).size(), 10u);
    EXPECT_EQ(kvCloseIsamFile(again), 0);
}

// One case of the adds and the drop on a fresh set.
struct Case {
    const char* name;
    std::function<void(int16_t d, const std::string& set)> run;
};

TEST_F(IdxAdd, CasesOfAddsAndDrops)
{
    const Case cases[] = {
        {"no new index: 465 on file 0",
         [this](int16_t d, const std::string& set) {
             ifilbuild::Built add(additions(path(set + "_x"), d, false));
             add.ifil.dnumidx = 0;
             EXPECT_EQ(kvAddPermIndex(&add.ifil, nullptr), 465);
             EXPECT_EQ(inst().isamerr_fil, 0);
         }},
        {"an index file number: 466 and its entry",
         [this](int16_t d, const std::string& set) {
             ifilbuild::Built add(additions(path(set + "_x"), static_cast<int16_t>(d + 1), false));
             EXPECT_EQ(kvAddPermIndex(&add.ifil, nullptr), 466);
             EXPECT_EQ(inst().isamerr_fil, d + 1);
             const std::string want = "[kv_rvmap(" + std::to_string(d + 1) + ")=" + std::to_string(d) + ", type=index]";
             bool found = false;
             for (const StatusLogEntry& e : log_.entries())
                 found = found || (e.message.rfind("IIDT_ERR: ", 0) == 0 && e.message.find(want) != std::string::npos);
             EXPECT_TRUE(found) << log_.text();
         }},
        {"temporary add: block 0 unchanged, then 783 and 446",
         [this](int16_t d, const std::string& set) {
             const Bytes before = block0(d);
             ifilbuild::Built temp(additions(path(set + "_tmp"), d, false));
             ASSERT_EQ(kvAddTempIndex(&temp.ifil, 0, nullptr, nullptr, nullptr), 0) << inst().isamerr_cod;
             const int16_t f = temp.ifil.tfilno;
             EXPECT_EQ(block0(d), before);
             EXPECT_EQ(ids_by(f).size(), 6u);
             ifilbuild::Built perm(additions(path(set + "_p"), d, false));
             EXPECT_EQ(kvAddPermIndex(&perm.ifil, nullptr), 783);
             EXPECT_EQ(inst().isamerr_fil, f);
             EXPECT_EQ(kvDropIndex(f), 446);
             EXPECT_EQ(files_on_disk().count(set + "_p"), 0u);
         }},
        {"unique index over duplicates: 2, nothing left",
         [this](int16_t d, const std::string& set) {
             const Bytes before = block0(d);
             const std::vector<uint16_t> list = index_list(d, 8);
             const std::set<std::string> files = files_on_disk();
             ifilbuild::Built add(additions(path(set + "_x"), d, false, 0));
             EXPECT_EQ(kvAddPermIndex(&add.ifil, nullptr), 2);
             EXPECT_EQ(add.ifil.tfilno, -1);
             EXPECT_EQ(files_on_disk(), files);
             EXPECT_EQ(block0(d), before);
             EXPECT_EQ(index_list(d, 8), list);
         }},
        {"attach with a wrong ikeylen: 608 before a record is read",
         [this](int16_t d, const std::string& set) {
             ifilbuild::Built add(additions(path(set + "_x"), d, true));
             add.ifil.dxtdsiz = 3;
             ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod;
             EXPECT_TRUE(ids_by(add.ifil.tfilno).empty());   // created, not filled
             add.ifil.iidxarr[1].ikeylen = 9;
             static int events = 0;
             events = 0;
             kvSetRebuildCallback([](uint32_t, uint8_t, const char*) { ++events; }, 1);
             EXPECT_EQ(kvAttachIndex(&add.ifil), 608);
             EXPECT_EQ(inst().isamerr_fil, add.ifil.tfilno + 1);
             EXPECT_EQ(events, 0);
             add.ifil.iidxarr[1].ikeylen = 8;
             EXPECT_EQ(kvAttachIndex(&add.ifil), 0) << inst().isamerr_cod;
             kvSetRebuildCallback(nullptr, 0);
             EXPECT_GT(events, 0);
             EXPECT_EQ(ids_by(add.ifil.tfilno).size(), 6u);
             EXPECT_EQ(ids_by(static_cast<int16_t>(add.ifil.tfilno + 1)).size(), 6u);
         }},
        {"dropping the second of three moves the third down",
         [this](int16_t d, const std::string& set) {
             const int16_t third = static_cast<int16_t>(d + 3);
             ASSERT_EQ(kvDropIndex(static_cast<int16_t>(d + 2)), 0) << inst().isamerr_cod;
             EXPECT_EQ(files_on_disk().count(set + "_b"), 0u);
             EXPECT_EQ(index_list(d, 3), (std::vector<uint16_t>{uint16_t(d + 1), uint16_t(third), kIndexListEnd}));
             EXPECT_EQ(inst().key_maps[third].relative_key, 1);
             EXPECT_EQ(inst().key_maps[d + 2].kv_dtmap, 0);
             EXPECT_EQ(inst().key_maps[d + 2].kv_rvmap, -1);
             IFIL* stored = nullptr;
             char* names = nullptr;
             stored = kvLoadIfil(&names, path(set).c_str(), nullptr, nullptr, d);
             ASSERT_NE(stored, nullptr);
             EXPECT_EQ(stored->dnumidx, 2);
             EXPECT_EQ(stored->iidxarr[1].isegarr[0].soffset, 8);
             kvFree(names);
             kvFree(stored);
             // the record operations keep the remaining indexes
             Bytes r = record(1, 9, "a");
             EXPECT_EQ(kvAddRecord(d, r.data()), 0) << inst().isamerr_cod;
             EXPECT_EQ(ids_by(third).front(), 1u);
         }},
        {"dropping every index stores dnumidx 0",
         [this](int16_t d, const std::string& set) {
             for (int k = 1; k <= 3; ++k) ASSERT_EQ(kvDropIndex(static_cast<int16_t>(d + k)), 0) << k;
             char* names = nullptr;
             IFIL* stored = kvLoadIfil(&names, path(set).c_str(), nullptr, nullptr, d);
             ASSERT_NE(stored, nullptr);
             EXPECT_EQ(stored->dnumidx, 0);
             EXPECT_EQ(stored->iidxarr, nullptr);
             kvFree(names);
             kvFree(stored);
             EXPECT_EQ(index_list(d, 1)[0], kIndexListEnd);
         }},
        {"a two-member file: the member's number gives 23, the file drops both",
         [this](int16_t d, const std::string& set) {
             ifilbuild::Built add(additions(path(set + "_x"), d, true));
             ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod;
             const int16_t f = add.ifil.tfilno;
             EXPECT_EQ(kvDropIndex(static_cast<int16_t>(f + 1)), 23);
             ASSERT_EQ(kvDropIndex(f), 0) << inst().isamerr_cod;
             EXPECT_EQ(index_list(d, 4)[3], kIndexListEnd);
             EXPECT_EQ(inst().key_maps[f].kv_rvmap, -1);
             EXPECT_EQ(inst().key_maps[f + 1].kv_rvmap, -1);
             EXPECT_EQ(files_on_disk().count(set + "_x"), 0u);
         }},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = "s" + std::to_string(k++);
        const int16_t d = make_set(set, 6);
        c.run(d, set);
        if (HasFailure()) return;
    }
}

TEST_F(IdxAdd, DropWithoutStoredDefinitionGoesAhead)
{
    const int16_t d = make_set("nodef", 4, 0x800);
    ASSERT_TRUE(block0(d).empty());
    ASSERT_EQ(kvDropIndex(static_cast<int16_t>(d + 2)), 0) << inst().isamerr_cod;
    EXPECT_EQ(index_list(d, 3), (std::vector<uint16_t>{uint16_t(d + 1), uint16_t(d + 3), kIndexListEnd}));
    EXPECT_EQ(inst().key_maps[d + 3].relative_key, 1);
}

TEST_F(IdxAdd, IndexListOf128)
{
    // one data file with 127 indexes: one file holding them all
    ifilbuild::Set s;
    s.data = path("wide");
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 1, path("wide_a")));
    for (int i = 1; i < 127; ++i) s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 1));
    ifilbuild::Built set(s);
    ASSERT_EQ(kvCreateIfil(&set.ifil), 0) << inst().isamerr_cod;
    const int16_t d = set.ifil.tfilno;
    Bytes r = record(5, 0, "x");
    ASSERT_EQ(kvAddRecord(d, r.data()), 0);
    ifilbuild::Built two(additions(path("wide_x"), d, true));
    EXPECT_EQ(kvAddPermIndex(&two.ifil, nullptr), 107);
    EXPECT_EQ(inst().isamerr_fil, d);
    ifilbuild::Built one(additions(path("wide_y"), d, false));
    ASSERT_EQ(kvAddPermIndex(&one.ifil, nullptr), 0) << inst().isamerr_cod;
    for (int slot = 0; slot < kIndexListSlots; ++slot) EXPECT_NE(inst().index_lists[d][slot], kIndexListEnd) << slot;
    EXPECT_EQ(inst().index_lists[d][127], one.ifil.tfilno);
    EXPECT_EQ(ids_by(one.ifil.tfilno).size(), 1u);
}

// ---- failures injected at every step of an add ------------------------------

TEST_F(IdxAdd, FailureAtEveryStepOfAnAddLeavesTheSetAsItWas)
{
    const int16_t d = make_set("cust", 40);
    Bytes def;
    std::set<std::string> files;
    std::vector<uint16_t> list;
    std::vector<uint16_t> phys;
    std::vector<IsamKeyMap> before;
    const auto take_baseline = [&] {
        def = block0(d);
        files = files_on_disk();
        list = index_list(d, kIndexListSlots);
        phys.assign(inst().phys_lists[d], inst().phys_lists[d] + kIndexListSlots);
        before = maps();
    };
    take_baseline();
    int memory_failures = 0;
    for (const bool temporary : {false, true}) {
        for (const bool memory : {false, true}) {
            SCOPED_TRACE(std::string(temporary ? "temporary, " : "permanent, ") + (memory ? "allocations" : "file calls"));
            int failures = 0;
            int kept_number = 0;
            for (int k = 1; k < 3000; ++k) {
                SCOPED_TRACE(k);
                ifilbuild::Built add(additions(path("cust_x"), d, true));
                int16_t rc = 0;
                {
                    SeamGuard guard;
                    memory ? countdown_fault::install_memory() : countdown_fault::install_files();
                    countdown_fault::arm(k);
                    rc = temporary ? kvAddTempIndex(&add.ifil, 0, nullptr, nullptr, nullptr)
                                   : kvAddPermIndex(&add.ifil, nullptr);
                    countdown_fault::countdown = 0;
                }
                if (rc == 0) {
                    ASSERT_EQ(ids_by(add.ifil.tfilno).size(), 40u);
                    if (temporary) {
                        // a temporary index cannot be dropped: close the set to be rid of it
                        ASSERT_EQ(kvCloseIsamFile(d), 0);
                        ASSERT_EQ(::remove(path("cust_x").c_str()), 0);
                        ASSERT_EQ(kvOpenFileIfil(d, path("cust.dat").c_str(), 0), d) << inst().isamerr_cod;
                    } else {
                        ASSERT_EQ(kvDropIndex(add.ifil.tfilno), 0) << inst().isamerr_cod;
                    }
                    take_baseline();
                    if (!countdown_fault::fired) break;
                    continue;
                }
                ++failures;
                EXPECT_EQ(inst().isamerr_cod, rc);
                if (add.ifil.tfilno != -1) {
                    EXPECT_EQ(add.ifil.tfilno, d + 4);   // step 6's number
                    ++kept_number;
                }
                EXPECT_EQ(files_on_disk(), files);
                EXPECT_EQ(block0(d), def);
                EXPECT_EQ(index_list(d, kIndexListSlots), list);
                EXPECT_EQ(std::vector<uint16_t>(inst().phys_lists[d], inst().phys_lists[d] + kIndexListSlots), phys);
                EXPECT_TRUE(same_maps(before, maps()));
                EXPECT_EQ(inst().sysflags & kCloseAfterFailure, 0u);
                EXPECT_EQ(inst().optflags & kIntIndexOpen, 0u);
                EXPECT_EQ(inst().rebuild_buffer, nullptr);
                if (HasFailure()) return;
            }
            // most allocations come from warm pools: few reach the platform
            if (memory) {
                memory_failures += failures;
            } else {
                EXPECT_GT(failures, 5);
                EXPECT_GT(failures, kept_number);
            }
        }
    }
    EXPECT_GT(memory_failures, 0);
}

// ---- progress ------------------------------------------------------------------

struct Event {
    uint32_t count;
    uint8_t code;
    std::string text;
    bool block;
};
std::vector<Event> g_events;
uint16_t g_stop_at = 0;

void record_event(uint32_t count, uint8_t code, const char* text)
{
    RebuildProgressState* s = kvGetRebuildState();
    g_events.push_back({count, code, text != nullptr ? text : "", s != nullptr && s->size == 12});
    if (s != nullptr && g_stop_at != 0 && code == kRebuildEventKeys && count >= g_stop_at) s->stop = 1;
}

TEST_F(IdxAdd, FillReportsProgressAndStopsWhenAsked)
{
    const int16_t d = make_set("cust", 7);
    g_events.clear();
    g_stop_at = 0;
    ASSERT_EQ(kvSetRebuildCallback(record_event, 2), 0);
    ifilbuild::Built add(additions(path("cust_x"), d, true));
    ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod;
    EXPECT_EQ(kvGetRebuildState(), nullptr);   // the lent block is gone
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.front().code, kRebuildEventPhase);
    EXPECT_EQ(g_events.front().text, "Rebuilding index file.");
    std::vector<std::string> phases;
    for (const Event& e : g_events) {
        EXPECT_TRUE(e.block);
        if (e.code == kRebuildEventPhase) {
            phases.push_back(e.text);
        } else {
            EXPECT_EQ(e.code, kRebuildEventKeys);
            EXPECT_EQ(e.count % 2, 0u) << e.count;
            EXPECT_TRUE(e.text.empty());
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"Rebuilding index file.", "Writing index file...",
                                                "Rebuilding additional index #1.", "Writing index file..."}));
    // 7 records and 7 keys per index, one call every 2: 3 + 3 per index
    EXPECT_EQ(g_events.size(), 4u + 12u);

    // a stop request: 869 and no new file
    const std::set<std::string> files = files_on_disk();
    g_events.clear();
    g_stop_at = 4;
    ifilbuild::Built stopped(additions(path("cust_y"), d, false));
    EXPECT_EQ(kvAddPermIndex(&stopped.ifil, nullptr), kRebuildStopped);
    EXPECT_EQ(stopped.ifil.tfilno, -1);
    EXPECT_EQ(files_on_disk(), files);
    EXPECT_EQ(g_events.back().count, 4u);
    kvSetRebuildCallback(nullptr, 0);
}

TEST(RebuildBuffer, GrowsNeverShrinksAndIsNullWhenMemoryIsShort)
{
    drop_all_instances();
    ASSERT_EQ(kvIsamStart(8, 10, 16, 8, 33), 0);
    uint8_t* a = rblbuf(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rblbuf(40), a);
    EXPECT_EQ(kvCur().rebuild_buffer_size, 100u);
    uint8_t* b = rblbuf(20000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kvCur().rebuild_buffer_size, 20000u);
    {
        SeamGuard guard;
        plat().base.mem_alloc = [](size_t) -> void* { return nullptr; };
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        EXPECT_EQ(rblbuf(1u << 24), nullptr);
    }
    EXPECT_EQ(kvCur().rebuild_buffer, nullptr);
    EXPECT_EQ(kvCur().rebuild_buffer_size, 0u);
    rblbuffree();
    kvIsamShutdown();
    drop_all_instances();
}

// The work buffer belongs to the engine: a stop releases it, so that an
// instance that outlives its stop never hands out a block of pools that are
// gone.
TEST(RebuildBuffer, ReleasedAtEngineStop)
{
    drop_all_instances();
    ASSERT_EQ(kvRegisterInstance("kvRBLBUF_STOP"), 0);
    for (const uint32_t size : {100u, 20000u}) {   // a pooled block and a heap block
        ASSERT_EQ(kvkeymapalloc(6, 8, 16, 6, 32), 0);
        ASSERT_NE(rblbuf(size), nullptr);
        ASSERT_EQ(kvstopfiles(), 0);
        ASSERT_STREQ(kvCur().name, "kvRBLBUF_STOP");
        EXPECT_EQ(kvCur().rebuild_buffer, nullptr) << size;
        EXPECT_EQ(kvCur().rebuild_buffer_size, 0u) << size;
    }
    drop_all_instances();
}

}  // namespace

// ---- conditions: the three-step add and the renumbering of a drop -------------

namespace {

class IdxAddConditions : public IdxAdd {
protected:
    // The set of make_set with a record layout, opened again by name so
    // that the layout is the one conditions compile against.
    int16_t make_layout_set(const std::string& name, int count)
    {
        const int16_t d = make_set(name, count);
        static char id[] = "id", grp[] = "grp", nam[] = "name", tag[] = "tag";
        DODA doda[4] = {};
        doda[0] = DODA{id, 0, KV_INT4U, 4, 0, {}};
        doda[1] = DODA{grp, 4, KV_INT4, 4, 0, {}};
        doda[2] = DODA{nam, 8, KV_FSTRING, 4, 0, {}};
        doda[3] = DODA{tag, 12, KV_FSTRING, 4, 0, {}};
        EXPECT_EQ(kvPutDoda(d, doda, 4), 0) << inst().uerr_cod;
        EXPECT_EQ(kvCloseIsamFile(d), 0);
        const int16_t again = kvOpenFileIfil(d, path(name + ".dat").c_str(), 0);
        EXPECT_EQ(again, d) << inst().isamerr_cod;
        return d;
    }
    std::string condition(int16_t keyno)
    {
        char text[256] = {};
        const int32_t n = kvGetIdxCondition(keyno, sizeof text, text);
        return n > 0 ? std::string(text) : std::string();
    }
    // The relative keys the stored "QZ!CIDX" body names, in entry order.
    std::vector<uint16_t> stored_relkeys(int16_t datno)
    {
        uint32_t length = 0;
        uint8_t* body = kvcidxread(datno, &length);
        std::vector<uint16_t> out;
        if (body == nullptr) return out;
        for (uint16_t e = 0; e < rd16(body); ++e) out.push_back(rd16(body + 4 + 8 * e));
        kvFree(body);
        return out;
    }
};

TEST_F(IdxAddConditions, ThreeStepAddKeysOnlyTheRecordsThatPass)
{
    const int16_t d = make_layout_set("cond", 9);   // groups 0, 1, 2 three times each
    ifilbuild::Built add(additions(path("cond_x"), d, false));
    add.ifil.dxtdsiz = 3;
    ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod;
    const int16_t f = add.ifil.tfilno;
    ASSERT_EQ(kvSetIdxCondition(f, "grp = 1"), 0) << inst().isamerr_cod;
    add.ifil.tfilno = f;
    ASSERT_EQ(kvAttachIndex(&add.ifil), 0) << inst().isamerr_cod;
    const std::vector<uint32_t> ids = ids_by(f);
    ASSERT_EQ(ids.size(), 3u);
    for (const uint32_t id : ids) EXPECT_EQ((100 - id) % 3, 1u) << id;
    // a later record reaches the index only when it passes
    Bytes in = record(1, 1, "a"), out = record(2, 2, "a");
    ASSERT_EQ(kvAddRecord(d, in.data()), 0);
    ASSERT_EQ(kvAddRecord(d, out.data()), 0);
    EXPECT_EQ(ids_by(f).size(), 4u);
}

TEST_F(IdxAddConditions, DropRenumbersTheLaterConditions)
{
    const int16_t d = make_layout_set("cond", 0);
    ASSERT_EQ(kvSetIdxCondition(static_cast<int16_t>(d + 2), "grp > 0"), 0) << inst().isamerr_cod;
    ASSERT_EQ(kvSetIdxCondition(static_cast<int16_t>(d + 3), "grp < 2"), 0) << inst().isamerr_cod;
    ASSERT_EQ(stored_relkeys(d), (std::vector<uint16_t>{1, 2}));
    for (int i = 0; i < 6; ++i) {
        Bytes r = record(static_cast<uint32_t>(100 - i), i % 3, "n" + std::to_string(i));
        ASSERT_EQ(kvAddRecord(d, r.data()), 0) << inst().isamerr_cod;
    }
    ASSERT_EQ(ids_by(static_cast<int16_t>(d + 3)).size(), 4u);
    ASSERT_EQ(kvDropIndex(static_cast<int16_t>(d + 2)), 0) << inst().isamerr_cod;
    EXPECT_EQ(stored_relkeys(d), (std::vector<uint16_t>{1}));
    EXPECT_EQ(inst().key_maps[d + 3].relative_key, 1);
    EXPECT_EQ(condition(static_cast<int16_t>(d + 3)), "grp < 2");
    // the condition still applies to the moved index
    Bytes out = record(1, 2, "a"), in = record(2, 0, "b");
    ASSERT_EQ(kvAddRecord(d, out.data()), 0);
    ASSERT_EQ(kvAddRecord(d, in.data()), 0);
    EXPECT_EQ(ids_by(static_cast<int16_t>(d + 3)).size(), 5u);
    // reopened, the set has the two indexes and the condition on the second
    ASSERT_EQ(kvCloseIsamFile(d), 0);
    ASSERT_EQ(kvOpenFileIfil(d, path("cond.dat").c_str(), 0), d) << inst().isamerr_cod;
    EXPECT_EQ(index_list(d, 3)[2], kIndexListEnd);
    EXPECT_EQ(condition(static_cast<int16_t>(d + 2)), "grp < 2");
}

uint32_t no_remove(const char*)
{
    return 5;
}

TEST_F(IdxAddConditions, FailedDropKeepsEveryConditionOnItsIndex)
{
    const int16_t d = make_layout_set("cond", 6);
    ASSERT_EQ(kvSetIdxCondition(static_cast<int16_t>(d + 2), "grp > 0"), 0) << inst().isamerr_cod;
    ASSERT_EQ(kvSetIdxCondition(static_cast<int16_t>(d + 3), "grp < 2"), 0) << inst().isamerr_cod;
    const Bytes def = block0(d);
    int16_t rc = 0;
    {
        SeamGuard guard;
        plat().file.remove = no_remove;
        rc = kvDropIndex(static_cast<int16_t>(d + 2));
    }
    EXPECT_NE(rc, 0);
    // the definition and the conditions are as before the drop
    EXPECT_EQ(block0(d), def);
    EXPECT_EQ(stored_relkeys(d), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(condition(static_cast<int16_t>(d + 3)), "grp < 2");
}

}  // namespace
