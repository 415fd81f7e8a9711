// The file table: lookup codes, allocation, growth, the LRU list and virtual
// close under a small handle limit.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/fcb.h"
#include "files/fileio.h"
#include "files/mirrors.h"
#include "files/pagecache.h"
#include "files_fixture.h"
#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

using FcbTable = FilesTest;

TEST_F(FcbTable, LookupCodesFollowTheStatusByte)
{
    struct Case {
        int16_t filno;
        int status;   // -1: leave the slot empty
        bool found;
        uint16_t code;
    };
    const Case cases[] = {
        {-1, -1, false, 22},        {16, -1, false, 22},       {3, -1, false, 26},
        {4, kFcbFree, false, 26},   {5, kFcbMemberNew, false, 46},
        {6, kFcbDeleted, false, 643}, {7, kFcbOpen, true, 0},
        {8, kFcbVirtClosed, true, 0}, {9, kFcbOpenAlt, true, 0},
    };
    for (const Case& c : cases) {
        if (c.status >= 0) {
            FCB* f = kvallocfcb(c.filno);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->filno, c.filno);
            f->status = static_cast<uint8_t>(c.status);
        }
        inst().uerr_cod = 999;
        FCB* got = kvgetfcb(c.filno);
        EXPECT_EQ(got != nullptr, c.found) << c.filno;
        EXPECT_EQ(inst().uerr_cod, c.code) << c.filno;
    }
    EXPECT_EQ(inst().file_table_high_water, 10);
    EXPECT_EQ(kvallocfcb(16), nullptr);
    EXPECT_EQ(inst().uerr_cod, 22);
}

TEST_F(FcbTable, BeforeStartUpTheCodeIs47)
{
    const int16_t saved = inst().file_table_size;
    inst().file_table_size = 0;
    EXPECT_EQ(kvgetfcb(0), nullptr);
    EXPECT_EQ(inst().uerr_cod, 47);
    inst().file_table_size = saved;
}

TEST_F(FcbTable, UnknownStatusIsFatal)
{
    FCB* f = kvallocfcb(2);
    f->status = 'q';
    EXPECT_EXIT(kvgetfcb(2), ::testing::ExitedWithCode(222 & 0xFF), "");
}

TEST_F(FcbTable, GrowthStopsAtTheLimitAndKeepsThePointers)
{
    FCB* f3 = kvallocfcb(3);
    ASSERT_EQ(kvgrowfcbs(200), 1);
    EXPECT_EQ(inst().file_table_size, 328);
    EXPECT_EQ(inst().fcb_table[3], f3);
    EXPECT_EQ(inst().fcb_table[327], nullptr);
    ASSERT_EQ(kvgrowfcbs(29900), 1);
    EXPECT_EQ(inst().file_table_size, 30003);
    EXPECT_EQ(kvgrowfcbs(30003), 0);
    EXPECT_EQ(kvgrowfcbs(40000), 0);
    EXPECT_EQ(inst().file_table_size, 30003);
    EXPECT_EQ(kvallocfcb(30002)->filno, 30002);
}

TEST_F(FcbTable, GrowthRefusedByTheKeyMapsKeepsTheOldTable)
{
    FCB* f3 = kvallocfcb(3);
    FCB** before = inst().fcb_table;
    const int16_t size = inst().file_table_size;
    uint16_t* lists[1] = {nullptr};
    inst().isam_flags |= 0x8;          // key maps active, and they cannot grow here
    inst().index_lists = lists;
    EXPECT_EQ(kvgrowfcbs(20), 0);
    inst().index_lists = nullptr;
    inst().isam_flags &= ~0x8u;
    EXPECT_EQ(inst().fcb_table, before);
    EXPECT_EQ(inst().file_table_size, size);
    EXPECT_EQ(inst().fcb_table[3], f3);
    EXPECT_EQ(kvgrowfcbs(20), 1);      // without them the same growth succeeds
    EXPECT_EQ(inst().file_table_size, 148);
    EXPECT_EQ(inst().fcb_table[3], f3);
}

TEST_F(FcbTable, EmptyListLogsLocationTwo)
{
    EXPECT_EQ(vtclose(0), 0);
    EXPECT_EQ(vtclose(1), 0);   // later attempts are silent
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "vtclose failure:  LOC 2:  TOT 1:  CHN 0  NOV 0  LOK 0  NFD 0  IOS 0");
    EXPECT_FALSE(entries[0].has_code);
}

TEST_F(FcbTable, OnlyIdleOpenFilesAreClosed)
{
    // two stand-alone entries holding a handle and one without a handle
    FCB* a = open_fcb(1, "a.dat", true);
    FCB* b = open_fcb(2, "b.dat", true);
    FCB* c = open_fcb(3, "c.dat", true);
    a->status = kFcbStandAlone;
    b->status = kFcbStandAlone;
    kvOsCloseFile(c, c->oshandle);
    EXPECT_EQ(vtclose(0), 0);
    EXPECT_EQ(a->status, kFcbStandAlone);
    EXPECT_NE(a->oshandle, kFcbNoHandle);
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "vtclose failure:  LOC 2:  TOT 4:  CHN 2  NOV 0  LOK 0  NFD 1  IOS 0");
    // the two moved entries are still listed, the handle-less one is gone
    FCB* anchor = inst().file_lru_anchor;
    EXPECT_EQ(anchor->lrunext, a);
    EXPECT_EQ(a->lrunext, b);
    EXPECT_EQ(b->lrunext, anchor);
    EXPECT_EQ(c->lrunext, nullptr);
}

TEST_F(FcbTable, TransfersMakeTheirFileTheMostRecent)
{
    write_file(path("a.dat"), std::string(64, 'a'));
    write_file(path("b.dat"), std::string(64, 'b'));
    FCB* a = open_fcb(1, "a.dat", false);
    FCB* b = open_fcb(2, "b.dat", false);
    char c = 0;
    ASSERT_EQ(ikvio81x(0x10, a, 0, 10, &c, 1, nullptr, 0), 0);   // past the cache
    EXPECT_EQ(vtclose(0), 1);
    EXPECT_EQ(a->status, kFcbOpen);
    EXPECT_EQ(b->status, kFcbVirtClosed);
    ASSERT_EQ(ikvio81x(0, b, 0, 10, &c, 1, nullptr, 0), 0);      // reopened, through the cache
    ASSERT_EQ(ikvio81x(0, a, 0, 20, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(vtclose(0), 1);
    EXPECT_EQ(a->status, kFcbOpen);
    EXPECT_EQ(b->status, kFcbVirtClosed);
}

TEST_F(FcbTable, PermanentHandlesAreNeverListed)
{
    FCB* p = open_fcb(1, "perm.dat", true, 0x2);
    EXPECT_EQ(p->lrunext, nullptr);
    EXPECT_EQ(vtclose(1), 0);
    EXPECT_EQ(p->status, kFcbOpen);
    EXPECT_NE(p->oshandle, kFcbNoHandle);
}

// With a limit of two handles, opening a third file closes the least
// recently used one virtually; its next read reopens it.
TEST_F(FcbTable, HandleLimitClosesVirtuallyAndReopensOnUse)
{
    for (const char* n : {"f1.dat", "f2.dat", "f3.dat"}) write_file(path(n), std::string(64, n[1]));
    inst().open_handle_limit = 2;
    FCB* f1 = open_fcb(1, "f1.dat", false);
    FCB* f2 = open_fcb(2, "f2.dat", false);
    FCB* f3 = open_fcb(3, "f3.dat", false);
    EXPECT_EQ(inst().open_handles, 2u);
    EXPECT_EQ(f1->status, kFcbVirtClosed);
    EXPECT_EQ(f1->oshandle, kFcbNoHandle);
    EXPECT_EQ(f2->status, kFcbOpen);
    EXPECT_EQ(f3->status, kFcbOpen);
    EXPECT_EQ(kvgetfcb(1), f1);   // still a valid file

    // reading f1 reopens it, and f2 (now least recent) makes room
    char buf[8] = {};
    ASSERT_EQ(ikvio81x(0x10, f1, 0, 8, buf, 8, nullptr, 0), 0);
    EXPECT_EQ(std::string(buf, 8), std::string(8, '1'));
    EXPECT_EQ(f1->status, kFcbOpen);
    EXPECT_EQ(f2->status, kFcbVirtClosed);
    EXPECT_EQ(inst().open_handles, 2u);
    EXPECT_EQ(inst().file_lru_anchor->lruprev, f1);
}

TEST_F(FcbTable, NodeSizeCodes)
{
    struct Case {
        uint16_t code, role, xbits;
        uint32_t size;
    };
    const Case cases[] = {
        {2048, 0, 0, 2048}, {4, 0, 0, 65536}, {2, 2, 0x42, 32768 - 22},
        {2, 6, 0x02, 32768 - 18}, {2, 1, 0x40, 32768}, {1, 0, 0, 16384},
    };
    for (const Case& c : cases) {
        FCB f{};
        hset16(&f, hdroff::kNodeSizeCode, c.code);
        hset16(&f, hdroff::kSuperRole, c.role);
        hset16(&f, hdroff::kXModeBits, c.xbits);
        EXPECT_EQ(kvnodesize(&f), c.size) << c.code << "/" << c.role;
        EXPECT_EQ(f.nodesize, c.size);
    }
}

TEST_F(FcbTable, WriteCheck)
{
    FCB f{};
    f.filno = 4;
    hset16(&f, hdroff::kFileMode, 0x8);
    EXPECT_EQ(kvchkwrite(-1, &f), 54);
    hset16(&f, hdroff::kFileMode, 0);
    f.rtflags2 = kRt2ReadOnlyInstance;
    EXPECT_EQ(kvchkwrite(-1, &f), 54);
    f.rtflags2 = 0;
    EXPECT_EQ(kvchkwrite(-1, &f), 0);
    hset16(&f, hdroff::kFileMode, 0x10);
    EXPECT_EQ(kvchkwrite(-1, &f), 99);
    inst().partition_override = 1;
    EXPECT_EQ(kvchkwrite(-1, &f), 0);
    EXPECT_EQ(kvsetkeyopt(0x2), 454);
    EXPECT_EQ(kvsetkeyopt(0x10), 0);
}

}  // namespace

namespace {

TEST_F(FcbTable, NamesOfMoreThan255CharactersAreRefusedNotCut)
{
    FCB* f = kvallocfcb(1);
    ASSERT_EQ(kvfcbname(f, std::string(255, 'n').c_str()), 0);
    EXPECT_EQ(std::strlen(f->name), 255u);
    EXPECT_EQ(kvfcbname(f, std::string(256, 'x').c_str()), 153);
    EXPECT_EQ(inst().uerr_cod, 153);
    EXPECT_EQ(std::string(f->name), std::string(255, 'n'));   // unchanged
}

}  // namespace

namespace {

TEST_F(FcbTable, FindOpenDecidesForTheFileOnDisk)
{
    const std::string cust = path("Cust.DAT");
    write_file(cust, "x");
    const std::string link = path("other.dat");
    ASSERT_EQ(::link(cust.c_str(), link.c_str()), 0);
    FCB* a = kvallocfcb(2);
    std::strcpy(a->name, cust.c_str());
    a->status = kFcbVirtClosed;
    FCB* m = kvallocfcb(3);
    std::strcpy(m->name, path("cust.dat").c_str());
    m->status = kFcbOpen;
    m->first = a;   // an index member is never found
    FCB* s = kvallocfcb(4);
    const std::string member = path("host.sup") + "!Member";
    std::strcpy(s->name, member.c_str());
    s->status = kFcbOpen;
    EXPECT_EQ(kvfindopen(cust.c_str()), 2);
    EXPECT_EQ(kvfindopen((log_->dir().path() + "/./Cust.DAT").c_str()), 2);
    EXPECT_EQ(kvfindopen(link.c_str()), 2);                  // a hard link is the same file
    EXPECT_EQ(kvfindopen(path("cust.dat").c_str()), -1);     // another file on this system
    EXPECT_EQ(kvfindopen(path("CUST.DAT").c_str()), -1);
    EXPECT_EQ(kvfindopen(member.c_str()), 4);
    EXPECT_EQ(kvfindopen((log_->dir().path() + "/./host.sup!Member").c_str()), 4);
    EXPECT_EQ(kvfindopen((path("host.sup") + "!member").c_str()), -1);   // exact after the separator
    EXPECT_EQ(kvfindopen(path("host.sup").c_str()), -1);
    a->status = kFcbFree;
    EXPECT_EQ(kvfindopen(cust.c_str()), -1);
}

}  // namespace

namespace {

TEST(FileNames, ComparisonTable)
{
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"C:\\Data\\CUST.dat", "c:/data/cust.DAT", 0},
        {"a/b", "a\\b", 0},
        {"cust.dat", "cust.da", 1},
        {"cust.da", "cust.dat", 1},
        {"a\\b", "a.b", 1},                  // a separator equals only a separator
        {"HOST!Mbr", "host!Mbr", 0},          // case-blind up to the member part
        {"host!Mbr", "host!mbr", -1},         // exact from the '!' on
        {"host!mbr", "host!Mbr", 1},
        {"host!mbr", "host!mbr2", -1},
        {"host!", "host", 1},
        {"host!x", "host.x", 1},              // a difference before any member part: 1
        {"", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kvfilenamecmp(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace

namespace {

// A close the system reports as failed: the handle is released all the
// same (as a failing close releases it), so the file has none afterwards.
uint32_t close_then_fail(OsHandle h)
{
    plat_defaults().file.close(h);
    return 5;
}

// A virtual close whose close fails still leaves the file without a handle:
// it must be virtually closed (reopened on its next use), not left open
// with no handle, where every transfer fails and the next virtual close
// drops it from the list.
TEST_F(FcbTable, AFailedCloseLeavesTheFileVirtuallyClosed)
{
    write_file(path("a.dat"), std::string(64, 'a'));
    write_file(path("b.dat"), std::string(64, 'b'));
    FCB* a = open_fcb(1, "a.dat", false);
    FCB* b = open_fcb(2, "b.dat", false);
    {
        SeamGuard guard;
        plat().file.close = close_then_fail;
        EXPECT_EQ(vtclose(0), 0);
    }
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "vtclose failure:  LOC 3:  TOT 2:  CHN 0  NOV 0  LOK 0  NFD 0  IOS 0");
    EXPECT_EQ(a->oshandle, kFcbNoHandle);
    EXPECT_EQ(a->status, kFcbVirtClosed);
    EXPECT_EQ(a->lrunext, nullptr);
    EXPECT_EQ(inst().file_lru_anchor->lrunext, b);

    char c = 0;
    ASSERT_EQ(ikvio81x(0x10, a, 0, 10, &c, 1, nullptr, 0), 0);   // reopened
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(a->status, kFcbOpen);
    EXPECT_EQ(inst().file_lru_anchor->lruprev, a);
    EXPECT_EQ(inst().open_handles, 2u);
}

}  // namespace

namespace {

// The list of files holding a handle and the virtual close against a model,
// under random opens, transfers (past and through the cache), closes and
// direct virtual closes, with a handle limit of 3 and closes that fail (the
// handle released all the same) at random. The model: the listed files in
// order from the least recently used, each file's status, the handle count.
TEST_F(FcbTable, RandomTrafficAgainstAModelOfTheList)
{
    constexpr int kFiles = 6;
    constexpr uint32_t kLimit = 3;
    for (int k = 1; k <= kFiles; ++k) {
        write_file(path("m" + std::to_string(k) + ".dat"), std::string(4096, static_cast<char>('0' + k)));
    }
    inst().open_handle_limit = kLimit;
    // the recorder puts back the seam it found when the test ends: it comes
    // first, so that what it puts back is not the failing close
    IoRecorder& io = record_io();
    SeamGuard guard;
    static bool closes_fail;
    closes_fail = false;
    plat().file.close = [](OsHandle h) -> uint32_t {
        const uint32_t rc = plat_defaults().file.close(h);
        return closes_fail ? 5 : rc;
    };

    std::vector<int> lru;              // model: least recently used first
    char status[kFiles + 1];
    std::fill(status, status + kFiles + 1, 'n');
    uint32_t handles = 0;
    auto touch = [&](int k) {
        lru.erase(std::remove(lru.begin(), lru.end(), k), lru.end());
        lru.push_back(k);
    };
    auto model_vtclose = [&]() -> bool {
        if (lru.empty()) return false;
        const int victim = lru.front();
        lru.erase(lru.begin());
        status[victim] = 'v';
        --handles;
        return true;
    };
    auto model_handle = [&](int k) {   // a handle for k, room made first
        if (handles >= kLimit) model_vtclose();
        ++handles;
        status[k] = 'y';
        touch(k);
    };

    std::mt19937 rng(20261216);
    for (int step = 0; step < 3000; ++step) {
        const int k = 1 + static_cast<int>(rng() % kFiles);
        closes_fail = rng() % 4 == 0;
        FCB* f = inst().fcb_table[k];
        const int op = static_cast<int>(rng() % 4);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " file " +
                     std::to_string(k));
        if (status[k] == 'n') {
            f = open_fcb(static_cast<int16_t>(k), "m" + std::to_string(k) + ".dat", false);
            model_handle(k);
        } else if (op == 0) {
            // a close as the file layer makes it
            if (f->status == kFcbOpen) kvclosehandles(f, kCloseModeAll, kCloseNormal);
            kvlruremove(f);
            kvflushcache(f, 0);
            f->status = kFcbFree;
            lru.erase(std::remove(lru.begin(), lru.end(), k), lru.end());
            if (status[k] == 'y') --handles;
            status[k] = 'n';
        } else if (op == 1) {
            const bool closed = model_vtclose();
            EXPECT_EQ(vtclose(1), closed && !closes_fail ? 1 : 0);
        } else {
            char c = 0;
            const uint32_t pos = static_cast<uint32_t>(rng() % 4096);
            const uint32_t mode = op == 2 ? 0x10 : 0;   // past the cache, or through it
            io.transfers().clear();
            ASSERT_EQ(ikvio81x(mode, f, 0, pos, &c, 1, nullptr, 0), 0);
            EXPECT_EQ(c, static_cast<char>('0' + k));
            // a page the cache holds is read without the file's handle
            const bool hit = io.transfers().empty();
            if (status[k] == 'v' && !hit) {
                model_handle(k);
            } else if (status[k] == 'y') {
                touch(k);
            }
        }
        // the list, the statuses and the handles as the model has them
        std::vector<int> listed;
        FCB* anchor = inst().file_lru_anchor;
        for (FCB* e = anchor->lrunext; e != anchor && listed.size() <= kFiles; e = e->lrunext) {
            ASSERT_EQ(e->lrunext->lruprev, e);
            listed.push_back(e->filno);
        }
        ASSERT_EQ(listed, lru);
        for (int n = 1; n <= kFiles; ++n) {
            const FCB* g = inst().fcb_table[n];
            if (g == nullptr) continue;
            ASSERT_EQ(g->status, static_cast<uint8_t>(status[n])) << "file " << n;
            ASSERT_EQ(g->oshandle != kFcbNoHandle, status[n] == 'y') << "file " << n;
        }
        ASSERT_EQ(inst().open_handles, handles);
    }
}

}  // namespace

namespace {

// Allocation, lookup and growth of the table against a model under random
// numbers (in range and out), statuses and growth requests, some of which
// find the heap refusing the new array: every FCB stays at its number, the
// codes follow the status byte, a refused growth changes nothing.
TEST_F(FcbTable, RandomAllocationLookupAndGrowthAgainstAModel)
{
    std::map<int, FCB*> fcbs{{0, inst().fcb_table[0]}};
    std::map<int, uint8_t> status{{0, kFcbFree}};
    int size = inst().file_table_size;
    int high = inst().file_table_high_water;
    const uint8_t statuses[] = {kFcbFree, kFcbOpen, kFcbVirtClosed, kFcbMemberNew, kFcbOpenAlt,
                                kFcbDeleted};
    SeamGuard guard;
    static bool refuse;
    refuse = false;
    plat().base.mem_calloc = [](size_t n, size_t each) -> void* {
        return refuse ? nullptr : plat_defaults().base.mem_calloc(n, each);
    };
    std::mt19937 rng(4101);
    auto number = [&]() { return static_cast<int>(rng() % (size + 8)) - 4; };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int op = static_cast<int>(rng() % 10);
        if (op < 4) {
            const int n = number();
            FCB* f = kvallocfcb(static_cast<int16_t>(n));
            if (n < 0 || n >= size) {
                ASSERT_EQ(f, nullptr);
                ASSERT_EQ(inst().uerr_cod, 22);
                continue;
            }
            ASSERT_NE(f, nullptr);
            if (fcbs.count(n) != 0) {
                ASSERT_EQ(f, fcbs[n]);
            } else {
                ASSERT_EQ(f->status, kFcbFree);
                fcbs[n] = f;
                status[n] = kFcbFree;
                high = std::max(high, n + 1);
            }
            ASSERT_EQ(f->filno, n);
            const uint8_t st = statuses[rng() % std::size(statuses)];
            f->status = st;
            status[n] = st;
        } else if (op < 8) {
            const int n = number();
            inst().uerr_cod = 999;
            FCB* f = kvgetfcb(static_cast<int16_t>(n));
            uint16_t want = 0;
            if (n < 0 || n >= size) {
                want = 22;
            } else if (fcbs.count(n) == 0) {
                want = 26;
            } else {
                const uint8_t st = status[n];
                want = st == kFcbFree ? 26 : st == kFcbMemberNew ? 46 : st == kFcbDeleted ? 643 : 0;
            }
            ASSERT_EQ(inst().uerr_cod, want) << n;
            ASSERT_EQ(f, want == 0 ? fcbs[n] : nullptr) << n;
        } else {
            // mostly just beyond the table, now and then anywhere up to past the limit
            const int needed = rng() % 3 ? size + static_cast<int>(rng() % 300) - 150
                                         : static_cast<int>(rng() % 31000);
            const int target = std::min(needed + 128, 30003);
            // the heap is asked only for arrays beyond the pooled sizes
            const bool refused = target > size && (target + 1) * 8 > kMaxPooledAlloc && rng() % 3 == 0;
            refuse = refused;
            const int got = kvgrowfcbs(needed);
            refuse = false;
            ASSERT_EQ(got, needed < 0 || needed >= 30003 || refused ? 0 : 1) << needed;
            if (target > size) {   // a new array, or a refused one: every slot as it was
                if (got == 1) size = target;
                for (int n = 0; n < size; ++n) {
                    auto it = fcbs.find(n);
                    ASSERT_EQ(inst().fcb_table[n], it == fcbs.end() ? nullptr : it->second) << n;
                }
            }
        }
        ASSERT_EQ(inst().file_table_size, size);
        ASSERT_EQ(inst().file_table_high_water, high);
    }
    EXPECT_EQ(size, 30003);
}

}  // namespace

namespace {

OsHandle g_failing_close = -1;
uint32_t close_one_fails(OsHandle h)
{
    const uint32_t rc = plat_defaults().file.close(h);
    return h == g_failing_close ? 5 : rc;
}

// A mirrored file whose mirror fails to close during a virtual close: the
// primary's handle is gone as well, so the pair is virtually closed and
// its next use opens both files again.
TEST_F(FcbTable, AMirrorThatFailsToCloseLeavesThePairVirtuallyClosed)
{
    write_file(path("p.dat"), std::string(64, 'p'));
    write_file(path("pm.dat"), std::string(64, 'm'));
    FCB* f = open_fcb(1, "p.dat", false);
    const std::string mirror = path("pm.dat");
    const size_t at = std::strlen(f->name) + 1;
    ASSERT_LT(at + mirror.size(), sizeof f->name);
    std::memcpy(f->name + at, mirror.c_str(), mirror.size() + 1);
    f->mirrorname = f->name + at;
    f->mirrorhandle = kvOsOpenFile(f, f->mirrorname, 0x800);
    ASSERT_NE(f->mirrorhandle, kInvalidOsHandle);
    f->mirrorstate = 1;
    EXPECT_EQ(inst().open_handles, 2u);
    {
        SeamGuard guard;
        g_failing_close = f->mirrorhandle;
        plat().file.close = close_one_fails;
        EXPECT_EQ(vtclose(0), 0);
    }
    EXPECT_EQ(f->status, kFcbVirtClosed);
    EXPECT_EQ(f->oshandle, kFcbNoHandle);
    EXPECT_EQ(inst().open_handles, 0u);
    EXPECT_TRUE(log_has("vtclose failure:  LOC 3:"));

    char c = 0;
    ASSERT_EQ(ikvio81x(0x10, f, 0, 3, &c, 1, nullptr, 0), 0);
    EXPECT_EQ(c, 'p');
    EXPECT_EQ(f->status, kFcbOpen);
    EXPECT_NE(f->mirrorhandle, kInvalidOsHandle);
    EXPECT_EQ(inst().open_handles, 2u);
}

}  // namespace
