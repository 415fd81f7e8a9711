// Creating ISAM file sets: what a create leaves on disk and in the key
// maps, the statistics prefixes it chooses, the definition it stores, the
// refusals that leave no file behind, and failures injected at the platform
// seam at every step of a create and of an open.
#include <cstring>
#include <functional>

#include "files/close.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "ifilset_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"

namespace {

using namespace setfix;

class IfilCreate : public IsamSetTest {
protected:
    // Nothing of a failed call is left: no file, no open number, no key map,
    // no flag of the set operations raised.
    void expect_nothing_left(const std::string& what)
    {
        SCOPED_TRACE(what);
        EXPECT_TRUE(files_on_disk().empty());
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_TRUE(mapped_numbers().empty());
        expect_flags_down();
    }
    void expect_flags_down()
    {
        EXPECT_EQ(inst().opflags2 & kInProgIsamOpen, 0u);
        EXPECT_EQ(inst().optflags & kIntIndexOpen, 0u);
        EXPECT_EQ(inst().sysflags & kCloseAfterFailure, 0u);
        EXPECT_EQ(inst().runflags & kSetClose, 0u);
        EXPECT_EQ(inst().opflags & kOpDataFileOpen, 0u);
    }
};

// Refused definitions: the code, the file it names (relative to the data
// file number 3; -3 for file 0), and no file of the set on disk.
struct Refusal {
    const char* name;
    std::function<void(ifilbuild::Set&)> change;
    uint16_t code;
    int fil;
};

TEST_F(IfilCreate, RefusedDefinitionsLeaveNoFileBehind)
{
    const Refusal cases[] = {
        // a duplicates index needs room for the position: 115 once both files were made
        {"no room for the position", [](ifilbuild::Set& s) { s.indexes[1].keylen = 4; }, 115, 2},
        // the decimal transform takes 10 bytes
        {"short decimal segment", [](ifilbuild::Set& s) { s.indexes[2].segs = {{8, 8, 10}}; }, 528, 3},
        {"negative segment length",
         [](ifilbuild::Set& s) {
             s.indexes[0].segs = {{0, 8, 1}, {8, -4, 0}};
             s.indexes[0].keylen = 4;
         },
         634, 1},
        {"rule-only segment first", [](ifilbuild::Set& s) { s.indexes[0].segs = {{0, 4, 0x201}}; }, 895, 1},
        {"rule-only segment followed by another kind",
         [](ifilbuild::Set& s) { s.indexes[2].segs = {{8, 4, 2}, {12, 2, 0x200}, {14, 2, 0}}; }, 895, 3},
        {"wide characters", [](ifilbuild::Set& s) { s.indexes[0].segs = {{0, 4, 0x81}}; }, 694, 1},
        {"seventeen segments",
         [](ifilbuild::Set& s) {
             s.indexes[3].segs.assign(17, ifilbuild::Seg{15, 1, 0});
             s.indexes[3].keylen = 17;
         },
         109, 4},
        // a name given in full that cannot be held whole would be cut to
        // another file's name
        {"index file name too long",
         [](ifilbuild::Set& s) { s.indexes[1].file = s.data + std::string(260, 'b'); }, 153, 2},
        {"mirror name too long",
         [](ifilbuild::Set& s) { s.indexes[2].file = s.data + "_t|" + s.data + std::string(260, 'm'); }, 153, 3},
        {"more than 128 indexes",
         [](ifilbuild::Set& s) { s.indexes.resize(129, ifilbuild::index({{0, 4, 1}})); }, 107, -3},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ifilbuild::Set s = basic_set(path("cust"));
        s.filno = 3;
        c.change(s);
        ifilbuild::Built b(s);
        EXPECT_EQ(kvCreateIfil(&b.ifil), c.code);
        EXPECT_EQ(inst().isamerr_cod, c.code);
        EXPECT_EQ(inst().isamerr_fil, 3 + c.fil);
        EXPECT_EQ(b.ifil.tfilno, -1);
        expect_nothing_left(c.name);
    }
}

TEST_F(IfilCreate, MissingPartsAreReportedOnFileZero)
{
    ifilbuild::Set s = basic_set(path("cust"));
    s.filno = 3;
    ifilbuild::Built b(s);
    b.ifil.iidxarr[2].isegarr = nullptr;
    EXPECT_EQ(kvCreateIfil(&b.ifil), 540);
    EXPECT_EQ(inst().isamerr_fil, 0);
    b.ifil.pfilnam = nullptr;
    EXPECT_EQ(kvCreateIfil(&b.ifil), 540);
    expect_nothing_left("missing parts");
}

TEST_F(IfilCreate, PartitionIndexOutsideTheSetIsRefusedBeforeAnyFileExists)
{
    ifilbuild::Set s = basic_set(path("cust"));
    s.indexes.pop_back();   // three indexes, three index files
    ifilbuild::Built b(s);
    XCREblk blocks[4] = {};
    blocks[0].x8mode = 0x400000;
    blocks[0].partparam = 3;   // the indexes are 0 to 2
    EXPECT_EQ(kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 731);
    EXPECT_EQ(inst().isamerr_cod, 731);
    expect_nothing_left("partition index 3 of 3");
}

// Statistics prefixes of an index of n segments of lengths 1, 2, ..., n:
// the last segment of each prefix and its cumulative length.
struct Prefixes {
    int segments;
    int16_t dup;
    std::vector<uint32_t> last;
};

TEST_F(IfilCreate, StatisticsPrefixesSpreadByQuarters)
{
    const Prefixes cases[] = {
        {7, 3, {1, 2, 3, 4}},
        {12, 3, {1, 4, 7, 10}},
        {6, 4, {1, 2, 3, 4}},
        {9, 3, {1, 3, 5, 7}},
        {16, 4, {1, 5, 9, 13}},
        {5, 3, {1, 2, 3, 4}},
        {3, 4, {1, 2}},
        {1, 3, {}},
        {7, 1, {}},   // a rule without statistics
        {7, 0, {}},
    };
    for (const Prefixes& c : cases) {
        SCOPED_TRACE(std::to_string(c.segments) + " segments, rule " + std::to_string(c.dup));
        ifilbuild::Set s;
        s.data = path("stats");
        s.reclen = 200;
        std::vector<ifilbuild::Seg> segs;
        int16_t at = 0;
        for (int k = 1; k <= c.segments; ++k) {
            segs.push_back({at, static_cast<int16_t>(k), 0});
            at = static_cast<int16_t>(at + k);
        }
        s.indexes.push_back(ifilbuild::index(segs, c.dup));
        ifilbuild::Built b(s);
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
        const FCB* f = inst().fcb_table[b.ifil.tfilno + 1];
        ASSERT_EQ(xget32(f, xhdroff::kStat164), c.last.size());
        for (size_t j = 0; j < c.last.size(); ++j) {
            EXPECT_EQ(xget32(f, xhdroff::kStat164 + 4 + 4 * static_cast<int>(j)), c.last[j]) << j;
            const uint32_t length = c.last[j] * (c.last[j] + 1) / 2;
            EXPECT_EQ(xget32(f, xhdroff::kStat164 + 20 + 4 * static_cast<int>(j)), length) << j;
        }
        ASSERT_EQ(kvDeleteIfil(&b.ifil), 0);
        EXPECT_TRUE(files_on_disk().empty());
    }
}

TEST_F(IfilCreate, ModeWithoutDefinitionMapsTheSetButStoresNothing)
{
    ifilbuild::Set s = basic_set(path("cust"));
    s.dmode = 0x800;
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(inst().key_maps[b.ifil.tfilno + 1].kv_rvmap, b.ifil.tfilno);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    EXPECT_EQ(kvOpenFileIfil(-1, path("cust.dat").c_str(), 0), -1);
    EXPECT_TRUE(inst().isamerr_cod == 408 || inst().isamerr_cod == 438) << inst().isamerr_cod;
    EXPECT_EQ(inst().isamerr_fil, 0);
    EXPECT_TRUE(open_numbers().empty());
    // the definition the caller holds still opens it
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(kvCloseIfil(&b.ifil), 0);
}

TEST_F(IfilCreate, CollatingTableAndPadByteReachTheIndexFile)
{
    ifilbuild::Set s = basic_set(path("cust"));
    s.indexes[2].pad = '#';
    std::vector<uint8_t> table(512);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(255 - i / 2);
    s.indexes[0].collate = table;
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(inst().fcb_table[b.ifil.tfilno + 3]->hdr[hdroff::kPadByte], '#');
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    // both survive in the stored definition
    const int16_t datno = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(datno, 0);
    EXPECT_EQ(inst().fcb_table[datno + 3]->hdr[hdroff::kPadByte], '#');
    EXPECT_EQ(kvCloseIsamFile(datno), 0);
}

TEST_F(IfilCreate, FailureAtEveryStepOfACreateLeavesNoFileOfTheSet)
{
    for (const bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "allocations" : "file calls");
        int failures = 0;
        for (int k = 1; k < 2000; ++k) {
            SCOPED_TRACE(k);
            ifilbuild::Built b(basic_set(path("cust")));
            int16_t rc = 0;
            {
                SeamGuard guard;
                memory ? countdown_fault::install_memory() : countdown_fault::install_files();
                countdown_fault::arm(k);
                rc = kvCreateIfil(&b.ifil);
                countdown_fault::countdown = 0;
            }
            if (!countdown_fault::fired) {
                ASSERT_EQ(rc, 0) << inst().isamerr_cod;
                ASSERT_EQ(kvDeleteIfil(&b.ifil), 0) << inst().isamerr_cod;
                expect_nothing_left("after the whole create");
                break;
            }
            if (rc == 0) {
                // the failure did not reach the result (a flush the layer
                // retries, a buffer it could do without): the set is whole
                ASSERT_EQ(kvDeleteIfil(&b.ifil), 0) << inst().isamerr_cod;
            } else {
                ++failures;
                EXPECT_EQ(inst().isamerr_cod, rc);
                EXPECT_EQ(b.ifil.tfilno, -1);
            }
            expect_nothing_left("after the failed create");
            if (HasFailure()) return;
        }
        // most allocations come from warm pools: only a few reach the platform
        EXPECT_GT(failures, memory ? 0 : 5);
    }
}

TEST_F(IfilCreate, FailureAtEveryStepOfAnOpenClosesWhatItOpened)
{
    {
        ifilbuild::Built b(basic_set(path("cust")));
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0);
        ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    }
    const std::set<std::string> files = files_on_disk();
    for (const bool by_name : {false, true}) {
        for (const bool memory : {false, true}) {
            SCOPED_TRACE(std::string(by_name ? "by name, " : "by definition, ") + (memory ? "allocations" : "file calls"));
            int failures = 0;
            for (int k = 1; k < 2000; ++k) {
                SCOPED_TRACE(k);
                ifilbuild::Built b(basic_set(path("cust")));
                int16_t rc = 0;
                {
                    SeamGuard guard;
                    memory ? countdown_fault::install_memory() : countdown_fault::install_files();
                    countdown_fault::arm(k);
                    rc = by_name ? kvOpenFileIfil(-1, path("cust.dat").c_str(), 0) : kvOpenIfil(&b.ifil);
                    countdown_fault::countdown = 0;
                }
                const bool ok = by_name ? rc >= 0 : rc == 0;
                if (ok) {
                    ASSERT_EQ(by_name ? kvCloseIsamFile(rc) : kvCloseIfil(&b.ifil), 0) << inst().isamerr_cod;
                    if (!countdown_fault::fired) break;
                } else {
                    ++failures;
                    EXPECT_NE(inst().isamerr_cod, 0);
                }
                EXPECT_TRUE(open_numbers().empty());
                EXPECT_TRUE(mapped_numbers().empty());
                EXPECT_EQ(files_on_disk(), files);
                expect_flags_down();
                if (HasFailure()) return;
            }
            if (!memory) {
                EXPECT_GT(failures, 3);
            }
        }
    }
}

}  // namespace
