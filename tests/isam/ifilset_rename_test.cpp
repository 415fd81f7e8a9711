// Renaming an open ISAM file set: the files on disk and in the FCBs, the
// stored definition that lets the set be opened by its new name, the
// refusals made before any file moves, renames failed at the platform seam
// that put every file back, a failed undo in the status log, and
// allocations failing in turn.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "files/close.h"
#include "files/fcb.h"
#include "files/open.h"
#include "files/segments.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "ifilset_fixture.h"
#include "platform/seam.h"

namespace {

using namespace setfix;

// A 16-byte record with one index file holding two indexes (a unique u32 at
// 0, a second member over bytes 4..7) and a second index file.
ifilbuild::Set two_files(const std::string& data)
{
    ifilbuild::Set s;
    s.data = data;
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, data + "_i"));
    s.indexes.push_back(ifilbuild::index({{4, 4, 0}}));
    s.indexes.push_back(ifilbuild::index({{8, 8, 0}}, 0, data + "_t"));
    return s;
}

namespace seam {
int renames = 0;        // calls of the platform's rename
int fail_from = 0;      // the first call that fails (0: none)
uint32_t rename(const char* from, const char* to)
{
    ++renames;
    if (fail_from != 0 && renames >= fail_from) return 5;
    return plat_defaults().file.rename(from, to);
}
void install(int first_failure)
{
    renames = 0;
    fail_from = first_failure;
    plat().file.rename = rename;
}
}  // namespace seam

class IfilRename : public IsamSetTest {
protected:
    // Creates cust with its indexes, open; the set's data file number.
    int16_t make(const ifilbuild::Set& s)
    {
        created_ = std::make_unique<ifilbuild::Built>(s);
        EXPECT_EQ(kvCreateIfil(&created_->ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        return created_->ifil.tfilno;
    }
    std::string name_of(int filno) const { return kvCur().fcb_table[filno]->name; }
    // Two records the reopened set must still find by every index.
    void add_records(int16_t datno)
    {
        for (uint32_t id : {7u, 3u}) {
            uint8_t rec[16] = {};
            std::memcpy(rec, &id, 4);
            rec[4] = static_cast<uint8_t>(id);
            std::memset(rec + 8, 'a' + static_cast<int>(id), 8);
            ASSERT_EQ(kvAddRecord(datno, rec), 0) << inst().isamerr_cod;
        }
    }
    // Every index finds record 3 first (ids 3 and 7; the texts "ddd..." and "hhh...").
    void expect_records(int16_t datno)
    {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            uint8_t rec[16] = {};
            ASSERT_EQ(kvReadFirst(static_cast<int16_t>(datno + 1 + k), rec), 0) << inst().isamerr_cod;
            EXPECT_EQ(rec[0], 3);
            EXPECT_EQ(rec[8], 'd');
        }
    }
    std::unique_ptr<ifilbuild::Built> created_;
};

TEST_F(IfilRename, TwoMemberIndexFileAndTheStoredDefinitionFollowTheNewNames)
{
    const int16_t datno = make(two_files(path("cust")));
    ASSERT_GE(datno, 0);
    add_records(datno);
    ifilbuild::Built to(two_files(path("newc")));
    to.ifil.tfilno = datno;
    SeamGuard guard;
    seam::install(0);
    ASSERT_EQ(kvRenameIfil(&to.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    // the data file and two index files; the member needs no rename
    EXPECT_EQ(seam::renames, 3);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"newc.dat", "newc_i", "newc_t"}));
    EXPECT_EQ(name_of(datno), path("newc.dat"));
    EXPECT_EQ(name_of(datno + 1), path("newc_i"));
    EXPECT_EQ(name_of(datno + 3), path("newc_t"));
    expect_records(datno);
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    EXPECT_TRUE(open_numbers().empty());

    // the stored definition names the new files
    const int16_t again = kvOpenFileIfil(-1, path("newc.dat").c_str(), 0);
    ASSERT_GE(again, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(name_of(again + 1), path("newc_i"));
    EXPECT_EQ(name_of(again + 3), path("newc_t"));
    expect_records(again);
    ASSERT_EQ(kvCloseIsamFile(again), 0);
}

// Renames that fail at the platform seam: the n-th rename call fails (and,
// with undo_fails, every later one too). The code, the file it names
// (relative to the data file), how many calls were made, the undo entries.
struct SeamFailure {
    const char* name;
    int fail_from;
    bool undo_fails;
    int fil;
    int calls;
    std::vector<std::string> unrenamed;   // old names the status log reports
};

TEST_F(IfilRename, FailedRenamePutsEveryMovedFileBack)
{
    const SeamFailure cases[] = {
        {"the data file", 1, false, 0, 1, {}},
        {"the first index file", 2, false, 1, 3, {}},
        {"the second index file", 3, false, 3, 5, {}},
        {"the second index file, undo failing", 3, true, 3, 5, {"cust.dat", "cust_i"}},
    };
    for (const SeamFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t datno = make(two_files(path("cust")));
        ASSERT_GE(datno, 0);
        ifilbuild::Built to(two_files(path("newc")));
        to.ifil.tfilno = datno;
        const auto before = log_.entries().size();
        int16_t rc = 0;
        {
            SeamGuard guard;
            seam::install(c.fail_from);
            if (!c.undo_fails) {
                // only the one call fails
                plat().file.rename = [](const char* from, const char* to) -> uint32_t {
                    return ++seam::renames == seam::fail_from ? 5 : plat_defaults().file.rename(from, to);
                };
            }
            rc = kvRenameIfil(&to.ifil);
            EXPECT_EQ(seam::renames, c.calls);
        }
        EXPECT_EQ(rc, 67);
        EXPECT_EQ(inst().isamerr_cod, 67);
        EXPECT_EQ(inst().isamerr_fil, datno + c.fil);
        const auto entries = log_.entries();
        ASSERT_EQ(entries.size(), before + 2 * c.unrenamed.size());
        for (size_t k = 0; k < c.unrenamed.size(); ++k) {
            EXPECT_EQ(entries[before + 2 * k].message, "Could not undo rename for...");
            EXPECT_TRUE(entries[before + 2 * k].has_code);
            EXPECT_EQ(entries[before + 2 * k].code, 67);
            EXPECT_NE(entries[before + 2 * k + 1].line.find(path(c.unrenamed[k])), std::string::npos);
        }
        if (c.unrenamed.empty()) {
            EXPECT_EQ(files_on_disk(), (std::set<std::string>{"cust.dat", "cust_i", "cust_t"}));
            EXPECT_EQ(name_of(datno), path("cust.dat"));
            EXPECT_EQ(name_of(datno + 1), path("cust_i"));
            EXPECT_EQ(name_of(datno + 3), path("cust_t"));
        } else {
            EXPECT_EQ(files_on_disk(), (std::set<std::string>{"newc.dat", "newc_i", "cust_t"}));
        }
        ASSERT_EQ(kvDeleteIsamFile(datno), 0) << inst().isamerr_cod;
        EXPECT_TRUE(files_on_disk().empty());
        EXPECT_TRUE(open_numbers().empty());
    }
}

// Definitions that do not fit the set: refused before any file moves. A
// count of indexes other than the stored one is found on the data file.
struct Refusal {
    const char* name;
    std::function<void(ifilbuild::Set&)> change;
    uint16_t code;
    int fil;   // relative to the data file
};

TEST_F(IfilRename, MismatchedDefinitionsAreRefusedBeforeAnyRename)
{
    const Refusal cases[] = {
        {"one index more", [](ifilbuild::Set& s) { s.indexes.push_back(ifilbuild::index({{0, 2, 0}})); }, 608, 0},
        {"one index fewer", [](ifilbuild::Set& s) { s.indexes.pop_back(); }, 608, 0},
        {"a member given a file of its own",
         [](ifilbuild::Set& s) { s.indexes[1].file = s.data + "_m"; }, 608, 2},
        {"a new file where the set has a member", [](ifilbuild::Set& s) { s.indexes[2].file.reset(); }, 608, 3},
        {"another key length", [](ifilbuild::Set& s) { s.indexes[2].segs = {{8, 6, 0}}; }, 608, 3},
        {"another duplicate rule", [](ifilbuild::Set& s) { s.indexes[0].dup = 1; }, 608, 1},
        {"a mirror for the data file", [](ifilbuild::Set& s) { s.data += "|" + s.data + "m"; }, 454, 0},
        {"a mirror for an index file", [](ifilbuild::Set& s) { s.indexes[2].file = s.data + "_t|x"; }, 454, 3},
    };
    const int16_t datno = make(two_files(path("cust")));
    ASSERT_GE(datno, 0);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ifilbuild::Set s = two_files(path("newc"));
        c.change(s);
        ifilbuild::Built to(s);
        to.ifil.tfilno = datno;
        SeamGuard guard;
        seam::install(0);
        EXPECT_EQ(kvRenameIfil(&to.ifil), c.code);
        EXPECT_EQ(inst().isamerr_fil, datno + c.fil);
        EXPECT_EQ(seam::renames, 0);
        EXPECT_EQ(files_on_disk(), (std::set<std::string>{"cust.dat", "cust_i", "cust_t"}));
    }
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    // the stored definition is the old one still
    const int16_t again = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(again, 0) << inst().isamerr_cod;
    ASSERT_EQ(kvCloseIsamFile(again), 0);
}

// A set with a segmented file, data or index, with its further segment
// file in use or not: refused before anything moves (454 on that file), so
// no segment file is left under the old names while its file moved on. The
// set opens again by its old name with every record.
TEST_F(IfilRename, SegmentedFilesAreRefusedBeforeAnyRename)
{
    struct Case {
        const char* name;
        int fil;         // the segmented file, relative to the data file
        bool defined;    // a defined segment file "<set>.s1" in use; else automatic, none grown yet
    };
    const Case cases[] = {
        {"the data file, a defined segment", 0, true},
        {"the two-member index file, a defined segment", 1, true},
        {"the second index file, a defined segment", 3, true},
        {"the second index file, automatic segments", 3, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = "seg" + std::to_string(n++);
        const int16_t datno = make(two_files(path(set)));
        ASSERT_GE(datno, 0);
        add_records(datno);
        const auto target = static_cast<int16_t>(datno + c.fil);
        const std::string s1 = path(set + ".s1");
        const SegmentSpec defined[] = {{"", 1, 0}, {s1.c_str(), 0, 0}};
        const SegmentSpec automatic[] = {{"", 1, 0}, {"", 0, 0}, {"", 0, 0}};
        if (c.defined)
            ASSERT_EQ(kvSETSEG(target, 2, 2, defined), 0) << inst().uerr_cod;
        else
            ASSERT_EQ(kvSETSEG(target, 0, 3, automatic), 0) << inst().uerr_cod;
        const std::set<std::string> before = files_on_disk();
        EXPECT_EQ(before.count(set + ".s1"), c.defined ? 1u : 0u);

        ifilbuild::Built to(two_files(path("ren" + set)));
        to.ifil.tfilno = datno;
        {
            SeamGuard guard;
            seam::install(0);
            EXPECT_EQ(kvRenameIfil(&to.ifil), 454);
            EXPECT_EQ(inst().isamerr_fil, target);
            EXPECT_EQ(seam::renames, 0);
        }
        EXPECT_EQ(files_on_disk(), before);
        EXPECT_EQ(name_of(datno), path(set + ".dat"));
        expect_records(datno);
        ASSERT_EQ(kvCloseIsamFile(datno), 0);
        const int16_t again = kvOpenFileIfil(-1, path(set + ".dat").c_str(), 0);
        ASSERT_GE(again, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        EXPECT_EQ(kvgetfcb(static_cast<int16_t>(again + c.fil))->seg_inuse, c.defined ? 2u : 1u);
        expect_records(again);
        ASSERT_EQ(kvCloseIsamFile(again), 0);
    }
}

namespace inject {
int countdown = 0;
bool fired = false;
void* mem_alloc(size_t size)
{
    if (fired || --countdown == 0) {
        fired = true;
        return nullptr;
    }
    return plat_defaults().base.mem_alloc(size);
}
void* mem_calloc(size_t count, size_t size)
{
    if (fired || --countdown == 0) {
        fired = true;
        return nullptr;
    }
    return plat_defaults().base.mem_calloc(count, size);
}
}  // namespace inject

TEST_F(IfilRename, AllocationFailuresLeaveTheSetWholeUnderOneSetOfNames)
{
    const std::set<std::string> old_names{"cust.dat", "cust_i", "cust_t"};
    const std::set<std::string> new_names{"newc.dat", "newc_i", "newc_t"};
    int failures = 0;
    for (int k = 1; k < 500; ++k) {
        SCOPED_TRACE(k);
        const int16_t datno = make(two_files(path("cust")));
        ASSERT_GE(datno, 0);
        ifilbuild::Built to(two_files(path("newc")));
        to.ifil.tfilno = datno;
        int16_t rc = 0;
        {
            SeamGuard guard;
            plat().base.mem_alloc = inject::mem_alloc;
            plat().base.mem_calloc = inject::mem_calloc;
            inject::countdown = k;
            inject::fired = false;
            rc = kvRenameIfil(&to.ifil);
        }
        const bool fired = inject::fired;
        const std::string reopen = rc == 0 ? "newc.dat" : "cust.dat";
        if (rc != 0) {
            ++failures;
            EXPECT_TRUE(rc == 82 || rc == 83 || rc == 197) << rc;
            EXPECT_EQ(files_on_disk(), old_names);
            EXPECT_EQ(name_of(datno), path("cust.dat"));
        } else {
            EXPECT_EQ(files_on_disk(), new_names);
        }
        ASSERT_EQ(kvCloseIsamFile(datno), 0) << inst().isamerr_cod;
        EXPECT_TRUE(open_numbers().empty());
        const int16_t again = kvOpenFileIfil(-1, path(reopen).c_str(), 0);
        ASSERT_GE(again, 0) << inst().isamerr_cod;
        ASSERT_EQ(kvDeleteIsamFile(again), 0);
        EXPECT_TRUE(files_on_disk().empty());
        if (!fired) break;
    }
    EXPECT_GT(failures, 0);
}

TEST(IfilExtCut, CutsOnlyAnExactEnding)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* left;   // null: nothing cut
    };
    const Case cases[] = {
        {"cust.dat", ".dat", "cust"},   {"cust.dat", ".DAT", nullptr}, {"cust.dat", " .dat", nullptr},
        {"cust.dat", "", nullptr},      {".dat", ".dat", ""},          {"dat", ".dat", nullptr},
        {"a.dat.dat", ".dat", "a.dat"}, {"cust.idx", ".dat", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.ext);
        char buf[32];
        std::strcpy(buf, c.name);
        char* at = kvextcut(buf, c.ext);
        if (c.left == nullptr) {
            EXPECT_EQ(at, nullptr);
            EXPECT_STREQ(buf, c.name);
        } else {
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(*at, '\0');
            EXPECT_EQ(at, buf + std::strlen(c.left));
            EXPECT_STREQ(buf, c.left);
        }
    }
}


// ---- attaching a definition -------------------------------------------------

// The key-type byte of an index file's header as it lies on disk.
uint8_t key_type_on_disk(const std::string& file)
{
    uint8_t b = 0;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        if (std::fseek(f, hdroff::kKeyFlags, SEEK_SET) != 0 || std::fread(&b, 1, 1, f) != 1) b = 0xEE;
        std::fclose(f);
    }
    return b;
}

class IfilAttach : public IfilRename {
protected:
    // cust made without a stored definition, two records in it, closed.
    void make_bare(const std::string& data)
    {
        ifilbuild::Set s = two_files(data);
        s.dmode = 0x800;
        const int16_t datno = make(s);
        ASSERT_GE(datno, 0);
        add_records(datno);
        ASSERT_EQ(kvCloseIsamFile(datno), 0);
        ASSERT_TRUE(open_numbers().empty());
    }
};

TEST_F(IfilAttach, AttachedDefinitionLetsTheSetOpenByName)
{
    make_bare(path("cust"));
    EXPECT_EQ(kvOpenFileIfil(-1, path("cust.dat").c_str(), 0), -1);
    EXPECT_TRUE(open_numbers().empty());

    ifilbuild::Built def(two_files(path("cust")));
    ASSERT_EQ(kvAddIfilIndexesAuto(&def.ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(inst().isamerr_fil, 0);
    EXPECT_TRUE(open_numbers().empty());
    const int16_t datno = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    ASSERT_GE(datno, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(index_list(datno, 4),
              (std::vector<uint16_t>{static_cast<uint16_t>(datno + 1), static_cast<uint16_t>(datno + 2),
                                     static_cast<uint16_t>(datno + 3), kIndexListEnd}));
    expect_records(datno);
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"cust.dat", "cust_i", "cust_t"}));
}

TEST_F(IfilAttach, RefusalsCloseWhatTheyOpened)
{
    make_bare(path("cust"));
    {
        // more than 128 indexes: nothing opened at all
        ifilbuild::Set s = two_files(path("cust"));
        s.indexes.resize(129, ifilbuild::index({{0, 4, 1}}));
        ifilbuild::Built def(s);
        EXPECT_EQ(kvAddIfilIndexesAuto(&def.ifil), 107);
        EXPECT_EQ(inst().isamerr_fil, 0);
    }
    {
        // the index files of the set's list need an open data file
        ifilbuild::Built def(two_files(path("cust")));
        XCREblk blocks[3] = {};
        blocks[0].callopts = 0x10000;
        EXPECT_EQ(kvAddIfilIndexes(&def.ifil, nullptr, nullptr, nullptr, blocks), 749);
    }
    {
        // a definition that claims one member too few for the first file
        ifilbuild::Set s = two_files(path("cust"));
        s.indexes[0].keytype = 0x80;
        s.indexes[1].file = path("cust_t");
        s.indexes.pop_back();
        ifilbuild::Built def(s);
        EXPECT_EQ(kvAddIfilIndexesAuto(&def.ifil), 124);
        EXPECT_EQ(key_type_on_disk(path("cust_i")) & 0x80, 0);
    }
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_EQ(kvOpenFileIfil(-1, path("cust.dat").c_str(), 0), -1);
}

namespace writes {
int countdown = 0;
bool fired = false;
uint32_t write_at(OsHandle h, const void* buffer, uint32_t length, uint64_t position, uint32_t* done)
{
    if (--countdown == 0) {
        fired = true;
        return 5;
    }
    return plat_defaults().file.write_at(h, buffer, length, position, done);
}
}  // namespace writes

TEST_F(IfilAttach, KeyTypeBitIsSetAndClearedAgainWhenTheStoreFails)
{
    int failures_after_header = 0;
    for (int k = 1; k < 200; ++k) {
        SCOPED_TRACE(k);
        const std::string base = path("c" + std::to_string(k));
        make_bare(base);
        ASSERT_EQ(key_type_on_disk(base + "_t") & 0x80, 0);
        ifilbuild::Set s = two_files(base);
        s.indexes[2].keytype = 0x80;
        ifilbuild::Built def(s);
        int16_t rc = 0;
        bool header_written = false;
        {
            SeamGuard guard;
            writes::countdown = k;
            writes::fired = false;
            plat().file.write_at = [](OsHandle h, const void* b, uint32_t n, uint64_t at, uint32_t* done) {
                return writes::write_at(h, b, n, at, done);
            };
            rc = kvAddIfilIndexesAuto(&def.ifil);
            header_written = writes::fired && k > 1;
        }
        EXPECT_TRUE(open_numbers().empty());
        if (rc == 0) {
            ASSERT_FALSE(writes::fired && k == 1);
            if (!writes::fired) {
                EXPECT_EQ(key_type_on_disk(base + "_t") & 0x80, 0x80);
                EXPECT_EQ(key_type_on_disk(base + "_i") & 0x80, 0);
                const int16_t datno = kvOpenFileIfil(-1, (base + ".dat").c_str(), 0);
                ASSERT_GE(datno, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
                expect_records(datno);
                ASSERT_EQ(kvCloseIsamFile(datno), 0);
                break;
            }
            continue;
        }
        EXPECT_EQ(inst().isamerr_cod, rc);
        EXPECT_EQ(inst().isamerr_fil, 0);
        // the failed attach left the index file's byte as it was
        EXPECT_EQ(key_type_on_disk(base + "_t") & 0x80, 0) << rc;
        if (header_written) ++failures_after_header;
    }
    EXPECT_GT(failures_after_header, 0);
}


// Whether the data file has an extended header, read with it opened alone.
bool extended_on_disk(const std::string& data)
{
    if (OPENFILE(30, data.c_str(), 0) != 0) return false;
    const bool out = hdr_is_extended(kvCur().fcb_table[30]);
    CLOSEFILE(30, 0);
    return out;
}
// The serial-segment registration the data file's header holds on disk,
// read with the file opened alone: offset + 1 and length.
std::pair<uint16_t, uint16_t> serial_on_disk(const std::string& data)
{
    if (OPENFILE(30, data.c_str(), 0) != 0) return {0xEEEE, 0xEEEE};
    const FCB* f = kvCur().fcb_table[30];
    const std::pair<uint16_t, uint16_t> out{xget16(f, xhdroff::kSerialSeg), xget16(f, xhdroff::kSerialSegLen)};
    CLOSEFILE(30, 0);
    return out;
}

TEST_F(IfilAttach, SerialSegmentRegistrationFollowsTheDefinitionOrStaysAsItWas)
{
    make_bare(path("cust"));
    ASSERT_TRUE(extended_on_disk(path("cust.dat")));
    EXPECT_EQ(serial_on_disk(path("cust.dat")), (std::pair<uint16_t, uint16_t>{0, 0}));
    {
        // two serial segments in other places: 554, the registration untouched
        ifilbuild::Set s = two_files(path("cust"));
        s.indexes[0].segs = {{0, 4, 3}};
        s.indexes[2].segs = {{8, 4, 3}, {12, 4, 0}};
        ifilbuild::Built def(s);
        EXPECT_EQ(kvAddIfilIndexesAuto(&def.ifil), 554);
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_EQ(serial_on_disk(path("cust.dat")), (std::pair<uint16_t, uint16_t>{0, 0}));
    }
    ifilbuild::Set s = two_files(path("cust"));
    s.indexes[2].segs = {{8, 4, 0}, {12, 4, 3}};
    ifilbuild::Built def(s);
    ASSERT_EQ(kvAddIfilIndexesAuto(&def.ifil), 0) << inst().isamerr_cod;
    EXPECT_EQ(serial_on_disk(path("cust.dat")), (std::pair<uint16_t, uint16_t>{13, 4}));
    EXPECT_TRUE(open_numbers().empty());
}

}  // namespace
