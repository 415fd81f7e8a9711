// Opening ISAM file sets that the engine created: from the definition the
// caller holds and from the data file's name, the key maps the open fills
// (checked by assembling keys against the test-side encoder), and the
// checks an open makes of each index file against its definition.
#include <cstring>
#include <functional>
#include <memory>

#include "files/close.h"
#include "files/header.h"
#include "files/open.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/reads.h"
#include "maint/rebuild.h"
#include "isam/records.h"
#include "ifilset_fixture.h"
#include "support/damage_injector.h"
#include "support/in_child.h"
#include "support/key_encoder.h"
#include "support/log_capture.h"

namespace {

using namespace setfix;
using keyenc::Bytes;

class IfilOpen : public IsamSetTest {
protected:
    // Creates the basic set and closes it again.
    void make_basic()
    {
        ifilbuild::Built b(basic_set(path("cust")));
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
        ASSERT_TRUE(open_numbers().empty());
    }
    // The key of index keyno assembled from a record image.
    Bytes key_of(int16_t keyno, const uint8_t* record, uint32_t pos)
    {
        auto image = std::make_unique<uint8_t[]>(16);
        std::memcpy(image.get(), record, 16);
        uint8_t key[64] = {};
        inst().high_word = 0;
        const int32_t n = kvkeyfromrec(keyno, image.get(), key, pos, 16);
        const int32_t full = hget16(inst().fcb_table[keyno], hdroff::kKeyLen);
        EXPECT_GT(n, 0) << inst().isamerr_cod;
        return Bytes(key, key + full);
    }
    // Every index of the basic set at datno assembles the encoder's key.
    void expect_keys(int16_t datno)
    {
        uint8_t rec[16];
        const Bytes id = keyenc::le(0x01020304, 4);
        const Bytes val = keyenc::le(static_cast<uint32_t>(-5), 4);
        std::memcpy(rec, id.data(), 4);
        std::memcpy(rec + 4, val.data(), 4);
        std::memcpy(rec + 8, "abcdWXyz", 8);
        EXPECT_EQ(key_of(datno + 1, rec, 77), keyenc::unsigned_key(0x01020304, 4));
        Bytes dup = keyenc::signed_key(-5, 4);
        const Bytes suffix = keyenc::position_suffix(77, 4);
        dup.insert(dup.end(), suffix.begin(), suffix.end());
        EXPECT_EQ(key_of(datno + 2, rec, 77), dup);
        EXPECT_EQ(key_of(datno + 3, rec, 77), keyenc::upper_key(Bytes(rec + 8, rec + 16)));
        EXPECT_EQ(key_of(datno + 4, rec, 77), Bytes(rec + 12, rec + 16));
    }
    // The map the open leaves for the basic set at datno, opened with kind.
    void expect_mapped(int16_t datno, uint16_t kind)
    {
        const EngineInstanceState& s = inst();
        EXPECT_EQ(s.key_maps[datno].kv_dtmap, kind);
        EXPECT_EQ(s.key_maps[datno].kv_rvmap, -1);
        for (int i = 0; i < 4; ++i) {
            const IsamKeyMap& m = s.key_maps[datno + 1 + i];
            EXPECT_EQ(m.kv_dtmap, kind) << i;
            EXPECT_EQ(m.kv_rvmap, datno) << i;
            EXPECT_EQ(m.relative_key, i) << i;
        }
        EXPECT_STREQ(s.key_maps[datno + 1].index_name, "byid");
        const std::vector<uint16_t> want = {static_cast<uint16_t>(datno + 1), static_cast<uint16_t>(datno + 2),
                                            static_cast<uint16_t>(datno + 3), static_cast<uint16_t>(datno + 4),
                                            kIndexListEnd, kIndexListEnd};
        EXPECT_EQ(index_list(datno, 6), want);
    }
};

TEST_F(IfilOpen, CreatedSetMapsEveryIndexAndReopensFromItsDefinition)
{
    ifilbuild::Built b(basic_set(path("cust")));
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int16_t datno = b.ifil.tfilno;
    EXPECT_GE(datno, 0);
    expect_mapped(datno, 3);
    expect_keys(datno);
    // the third file holds two indexes: one further member
    EXPECT_EQ(hget16(inst().fcb_table[datno + 3], hdroff::kMembers), 1);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"cust.dat", "cust_u", "cust_d", "cust_t"}));
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    EXPECT_EQ(b.ifil.tfilno, -1);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(mapped_numbers().empty());

    b.ifil.dfilno = 10;
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(b.ifil.tfilno, 10);
    expect_mapped(10, 3);
    expect_keys(10);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
}

TEST_F(IfilOpen, ByNameFindsEveryIndexAndTakesFreshNumbersWhenTheNextOnesAreTaken)
{
    make_basic();
    // the caller's number
    EXPECT_EQ(kvOpenFileIfil(5, path("cust.dat").c_str(), 0), 5) << inst().isamerr_cod;
    expect_mapped(5, 1);
    expect_keys(5);
    ASSERT_EQ(kvCloseIsamFile(5), 0);
    ASSERT_TRUE(open_numbers().empty());

    // -1 where the numbers after the first free one are taken: a plain file
    // holds 1, so a set of five starts at 2 (0 is free but 1 is not)
    ifilbuild::Set other;
    other.data = path("other");
    other.reclen = 8;
    other.filno = 1;
    ifilbuild::Built o(other);
    ASSERT_EQ(kvCreateIfil(&o.ifil), 0);
    const int16_t datno = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
    EXPECT_EQ(datno, 2) << inst().isamerr_cod;
    expect_mapped(datno, 3);
    expect_keys(datno);
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    ASSERT_EQ(kvCloseIfil(&o.ifil), 0);
}

// Definitions that do not match the files: the code, the file it names
// (relative to the data file at 6), and nothing left open.
struct Mismatch {
    const char* name;
    std::function<void(ifilbuild::Set&)> change;
    uint16_t code;
    int fil;
};

TEST_F(IfilOpen, MismatchedDefinitionClosesEverythingAgain)
{
    make_basic();
    const Mismatch cases[] = {
        // the third file holds two indexes; a definition without the member says none
        {"member count", [](ifilbuild::Set& s) { s.indexes.pop_back(); }, 124, 0},
        // a definition with the member in a file of its own counts none for the third file
        {"member as its own file", [](ifilbuild::Set& s) { s.indexes[3].file = s.data + "_x"; }, 124, 0},
        {"key length one longer",
         [](ifilbuild::Set& s) {
             s.indexes[0].segs = {{0, 5, 1}};
             s.indexes[0].keylen = 5;
         },
         608, 1},
        {"key length one shorter",
         [](ifilbuild::Set& s) {
             s.indexes[2].segs = {{8, 7, 2}};
             s.indexes[2].keylen = 7;
         },
         608, 3},
        {"duplicate rule", [](ifilbuild::Set& s) { s.indexes[0].dup = 2; }, 608, 1},
        {"key-type bit 7", [](ifilbuild::Set& s) { s.indexes[1].keytype = 0x80; }, 608, 2},
        // the key maps' own checks run only after the file matched
        {"no room for the position",
         [](ifilbuild::Set& s) {
             s.indexes[1].segs = {{4, 8, 8}};
             s.indexes[1].keylen = 8;
         },
         115, 2},
        // cut, the name would be that of another file
        {"an index file name too long", [](ifilbuild::Set& s) { s.indexes[1].file = s.data + "_d" + std::string(260, 'd'); },
         153, 2},
        {"a missing index file", [](ifilbuild::Set& s) { s.indexes[2].file = s.data + "_none"; }, 12, 3},
    };
    const std::set<std::string> files = files_on_disk();
    for (const Mismatch& c : cases) {
        SCOPED_TRACE(c.name);
        ifilbuild::Set s = basic_set(path("cust"));
        s.filno = 6;
        c.change(s);
        ifilbuild::Built b(s);
        const int16_t rc = kvOpenIfil(&b.ifil);
        if (std::string(c.name) == "a missing index file") {
            EXPECT_NE(rc, 0);   // the file layer's code for a missing file
        } else {
            EXPECT_EQ(rc, c.code);
        }
        EXPECT_EQ(inst().isamerr_cod, static_cast<uint16_t>(rc));
        EXPECT_EQ(inst().isamerr_fil, 6 + c.fil);
        EXPECT_EQ(b.ifil.tfilno, -1);
        EXPECT_TRUE(open_numbers().empty());
        EXPECT_TRUE(mapped_numbers().empty());
        EXPECT_EQ(files_on_disk(), files);
        // by name the same set opens whole
        const int16_t datno = kvOpenFileIfil(-1, path("cust.dat").c_str(), 0);
        ASSERT_GE(datno, 0) << inst().isamerr_cod;
        ASSERT_EQ(kvCloseIsamFile(datno), 0);
    }
}

TEST_F(IfilOpen, ByNameFailuresNameTheFileRelativeToTheDataFile)
{
    make_basic();
    ASSERT_EQ(std::rename(path("cust_t").c_str(), path("gone").c_str()), 0);
    // numbers chosen: the third index file is the data file's third after it
    EXPECT_EQ(kvOpenFileIfil(-1, path("cust.dat").c_str(), 0), -1);
    EXPECT_NE(inst().isamerr_cod, 0);
    EXPECT_EQ(inst().isamerr_fil, 3);
    EXPECT_TRUE(open_numbers().empty());
    // numbers given: the file's own number
    EXPECT_EQ(kvOpenFileIfil(7, path("cust.dat").c_str(), 0), -1);
    EXPECT_EQ(inst().isamerr_fil, 10);
    EXPECT_TRUE(open_numbers().empty());
    EXPECT_TRUE(mapped_numbers().empty());
    // a missing data file: 0 when the number was chosen
    EXPECT_EQ(kvOpenFileIfil(-1, path("none.dat").c_str(), 0), -1);
    EXPECT_EQ(inst().isamerr_fil, 0);
    EXPECT_EQ(kvOpenFileIfil(7, path("none.dat").c_str(), 0), -1);
    EXPECT_EQ(inst().isamerr_fil, 7);
    EXPECT_TRUE(open_numbers().empty());
}

TEST_F(IfilOpen, ByNameRefusesANameItWouldHaveToCut)
{
    // a file whose name is the first 254 characters of the long one
    const std::string dir = log_.dir().path() + "/";
    const std::string name254 = dir + std::string(254 - dir.size() - 4, 'n') + ".dat";
    ASSERT_EQ(name254.size(), 254u);
    ifilbuild::Set s;
    s.data = name254.substr(0, 250);
    s.reclen = 8;
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    const int16_t datno = kvOpenFileIfil(-1, name254.c_str(), 0);
    ASSERT_GE(datno, 0) << inst().isamerr_cod;
    ASSERT_EQ(kvCloseIsamFile(datno), 0);
    // one character more names another file, which must not be opened
    EXPECT_EQ(kvOpenFileIfil(-1, (name254 + "x").c_str(), 0), -1);
    EXPECT_EQ(inst().isamerr_cod, 153);
    EXPECT_TRUE(open_numbers().empty());
}

TEST_F(IfilOpen, SetWithoutIndexesOpensTheDataFileAlone)
{
    ifilbuild::Set s;
    s.data = path("plain");
    s.reclen = 24;
    s.first = "alpha";
    s.last = "omega";
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    // a list left behind by another use of the number is emptied
    for (int k = 0; k < kIndexListSlots; ++k) inst().index_lists[4][k] = 9;
    b.ifil.dfilno = 4;
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{4});
    for (int k = 0; k < kIndexListSlots; ++k) EXPECT_EQ(inst().index_lists[4][k], kIndexListEnd) << k;
    EXPECT_STREQ(inst().key_maps[4].first_field, "alpha");
    EXPECT_STREQ(inst().key_maps[4].last_field, "omega");
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    EXPECT_EQ(inst().key_maps[4].first_field, nullptr);
}

TEST_F(IfilOpen, IndexFileTiedToAnotherDataFileIsRefusedWithOneLogEntry)
{
    ifilbuild::Built a(basic_set(path("cust")));
    a.ifil.dfilno = 1;
    ASSERT_EQ(kvCreateIfil(&a.ifil), 0);
    ifilbuild::Set other = basic_set(path("other"));
    other.filno = 10;
    ifilbuild::Built o(other);
    ASSERT_EQ(kvCreateIfil(&o.ifil), 0);
    const auto before = log_.entries().size();

    // index 0 of the other definition mapped onto cust's first index file (2)
    EXPECT_EQ(kvidxmap(0, &o.ifil, 2, 0, 0), 957);
    EXPECT_EQ(inst().isamerr_cod, 957);
    EXPECT_EQ(inst().isamerr_fil, 2);
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), before + 1);
    const std::string want = "DMAP_ERR: index file " + path("cust_u") + " (2) for data file " + path("other.dat") +
                             " (10) is already associated with data file " + path("cust.dat") + " (1)";
    EXPECT_EQ(entries.back().message, want);
    EXPECT_FALSE(entries.back().has_code);
    // the refusal changed nothing of either set
    EXPECT_EQ(inst().key_maps[2].kv_rvmap, 1);
    EXPECT_EQ(inst().index_lists[10][0], 11);
    EXPECT_EQ(inst().index_lists[1][0], 2);
    expect_keys(1);

    // with the tie check off the map is made, and nothing is logged
    inst().isam_tie_check = -1;
    EXPECT_EQ(kvidxmap(0, &o.ifil, 2, 0, 0), 0);
    EXPECT_EQ(inst().key_maps[2].kv_rvmap, 10);
    EXPECT_EQ(log_.entries().size(), before + 1);
    inst().isam_tie_check = 0;
}

// Names of a set's files: the base, the extension (the block's, the
// instance's default, none), a mirror part each, and the 256-byte limit.
struct NameCase {
    std::string base;
    int16_t dmode;
    const char* data_ext;
    const char* index_ext;
    int which;
    std::string name;
    std::string ext;
};

TEST_F(IfilOpen, NamesOfTheSetsFiles)
{
    const std::string b250(250, 'b');
    const NameCase cases[] = {
        {"d/x", 0, "", "", 0, "d/x.dat", ".dat"},
        {"d/x", 0, "", "", 1, "d/x.idx", ".idx"},
        {"d/x", 0, ".dd", ".ix", 1, "d/x.ix", ".ix"},
        {"d/x", 0, "   ", "", 0, "d/x", " "},
        {"d/x", 0x200, ".dd", ".ix", 0, "d/x", ""},
        {"a/x|b/y", 0, ".dd", "", 0, "a/x.dd|b/y.dd", ".dd"},
        {"a/x|b/y", 0, "", "", 1, "a/x.idx|b/y.idx", ".idx"},
        {b250, 0, "", "", 0, b250 + ".dat", ".dat"},              // 255 characters
        {b250 + "b", 0, "", "", 0, "", ".dat"},                  // would be 256
        {std::string(100, 'p') + "|" + std::string(149, 'm'), 0, "", "", 0, "", ".dat"},
        {std::string(100, 'p') + "|" + std::string(145, 'm'), 0, ".d", "", 0,
         std::string(100, 'p') + ".d|" + std::string(145, 'm') + ".d", ".d"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.base.substr(0, 12) + " which " + std::to_string(c.which));
        std::string base = c.base;
        IFIL ifil{};
        ifil.pfilnam = base.data();
        ifil.dfilmod = c.dmode;
        IfilParams p;
        kvifilparams(&ifil, &p, c.data_ext, c.index_ext, nullptr, 0, nullptr);
        char name[256];
        std::memset(name, 'z', sizeof name);
        char ext[8];
        kvifilname(&p, name, c.which, ext);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(std::string(ext, strnlen(ext, sizeof ext)), c.ext);
    }
}

// A set of 48 fixed 32-byte records with three indexes, made and filled by
// the engine, then damaged on disk by one header or resource field. Each
// damage makes both opens of the set fail with the code that names it,
// instead of ending the process (a definition body length of about -1.98
// billion was allocated as it stood), of reads writing the file's longer
// records into the caller's (a record length of 64 where the definition
// says 32) or of adds taking room that records hold (a physical end below
// the logical end). The opens run in a child, so that a process the open
// ends fails the case alone; the undamaged set opens again afterwards.
struct OpenDamage {
    const char* name;
    std::function<void(damage::FileImage&)> apply;
    uint16_t code;
};

TEST_F(IfilOpen, DamagedDataFileIsRefusedByBothOpens)
{
    ifilbuild::Set s;
    s.data = path("fz");
    s.reclen = 32;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, s.data + "_u"));
    s.indexes.push_back(ifilbuild::index({{4, 4, 8}}, 1, s.data + "_d"));
    s.indexes.push_back(ifilbuild::index({{8, 8, 0}}, 0, s.data + "_t"));
    ifilbuild::Built b(s);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    for (int i = 0; i < 48; ++i) {
        uint8_t r[32] = {};
        const uint32_t id = 0x41410000u + static_cast<uint32_t>(i);
        const int32_t group = i % 5;
        std::memcpy(r, &id, 4);
        std::memcpy(r + 4, &group, 4);
        std::snprintf(reinterpret_cast<char*>(r + 8), 24, "k%06d", i * 7);
        ASSERT_EQ(kvAddRecord(b.ifil.tfilno, r), 0) << inst().isamerr_cod;
    }
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    const std::string data = path("fz.dat");
    const damage::FileImage made(data);

    const OpenDamage cases[] = {
        {"definition body length",
         [](damage::FileImage& f) {
             for (const damage::ChainLink& l : f.chain())
                 if (l.type == 0 && l.number == 1) f.bytes()[l.pos + 9] = 0x8A;   // the body length's high byte
         },
         749},
        {"record length 64", [](damage::FileImage& f) { f.set(damage::kRecordLength, 64); }, 608},
        {"physical end below the logical end",
         [](damage::FileImage& f) { f.set(damage::kPhysicalEnd, f.get(damage::kLogicalEnd) & 0xFFF); }, 14},
        {"physical end one byte short", [](damage::FileImage& f) { f.set(damage::kPhysicalEnd, f.get(damage::kLogicalEnd) - 1); },
         14},
    };
    for (const OpenDamage& c : cases) {
        SCOPED_TRACE(c.name);
        damage::FileImage image = made;
        c.apply(image);
        ASSERT_NE(image.bytes(), made.bytes());
        ASSERT_TRUE(image.save());
        const int status = in_child([&]() {
            const int16_t by_name = kvOpenFileIfil(-1, data.c_str(), 0);
            const uint16_t by_name_code = inst().isamerr_cod;
            const int16_t by_definition = kvOpenIfil(&b.ifil);
            std::fprintf(stderr, "%s: by name %d (%u), by definition %d\n", c.name, by_name, by_name_code,
                         by_definition);
            const bool refused = by_name == -1 && by_name_code == c.code && by_definition == c.code &&
                                 open_numbers().empty() && mapped_numbers().empty();
            return refused ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        if (c.code == 14) {
            const std::vector<StatusLogEntry> log = log_.entries();
            ASSERT_GE(log.size(), 2u);
            EXPECT_NE(log[log.size() - 2].message.find("the logical end lies beyond the physical end"),
                      std::string::npos);
            EXPECT_EQ(log.back().message, data);
        }
    }
    ASSERT_TRUE(made.save());
    const int16_t datno = kvOpenFileIfil(-1, data.c_str(), 0);
    ASSERT_GE(datno, 0) << inst().isamerr_cod;
    uint8_t first[32];
    EXPECT_EQ(kvReadFirst(datno, first), 0);
    ASSERT_EQ(kvCloseIsamFile(datno), 0);

    // a file refused for its ends is what a rebuild repairs: it opens the
    // file as it is and leaves ends that agree, every record kept
    damage::FileImage short_end = made;
    short_end.set(damage::kPhysicalEnd, short_end.get(damage::kLogicalEnd) & 0xFFF);
    ASSERT_TRUE(short_end.save());
    EXPECT_EQ(kvOpenIfil(&b.ifil), 14);
    ASSERT_EQ(kvRebuildIfilDefaults(&b.ifil), 0) << inst().isamerr_cod;
    const damage::FileImage rebuilt(data);
    EXPECT_GE(rebuilt.get(damage::kPhysicalEnd), rebuilt.get(damage::kLogicalEnd));
    ASSERT_EQ(kvOpenIfil(&b.ifil), 0) << inst().isamerr_cod;
    int records = 0;
    for (int16_t rc = kvReadFirst(b.ifil.tfilno, first); rc == 0; rc = kvReadNext(b.ifil.tfilno, first)) ++records;
    EXPECT_EQ(records, 48);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
}

}  // namespace
