// Dictionary files as the engine makes them: the table definition, the
// records read back by an independent decoder, the two forms on disk, the
// UID repair at open, the fallback to the directory form, deletion, and a
// dictionary from before PHY_NAME.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "dictionary_fixture.h"
#include "isam/isam.h"
#include "support/dict_record_decoder.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/fileobject.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/tablecreate.h"

namespace {

using dictfix::decoded;
using dictfix::images;

using dictfix::DictionaryTest;

struct FieldRow {
    const char* name;
    uint32_t type;
    int32_t length;
};
constexpr FieldRow kFields[15] = {
    {"TYPE", KV_INT4, 4},      {"STATUS", KV_INT4, 4},     {"NAME", KV_FSTRING, 128},
    {"LINK", KV_FSTRING, 128}, {"LINKNBR", KV_INT4, 4},    {"PATH", KV_FSTRING, 255},
    {"SUPEXT", KV_FSTRING, 16}, {"DATEXT", KV_FSTRING, 16}, {"IDXEXT", KV_FSTRING, 16},
    {"VERSION", KV_INT4, 4},   {"COUNTER", KV_INT4, 4},    {"UID", KV_INT4, 4},
    {"OWNER", KV_FSTRING, 128}, {"PHY_NAME", KV_FSTRING, 128}, {"RESERVED", KV_ARRAY, 3257},
};
struct IndexRow {
    const char* name;
    uint32_t duplicates;
    std::vector<const char*> fields;
};
const IndexRow kIndexes[3] = {
    {"DICTNAME", 0, {"TYPE", "STATUS", "NAME"}},
    {"DICTUID", 0, {"UID"}},
    {"DICTLINK", 1, {"TYPE", "STATUS", "LINK"}},
};

bool is_directory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
std::string bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DictionaryForms : public DictionaryTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(DictionaryForms, DefinitionFilesAndRecordsAsTheTablesSay)
{
    const uint32_t superfile = GetParam();
    kvdbDictionary* d = session_dictionary(superfile);
    ASSERT_NE(d, nullptr);
    // the definition the open loaded
    ASSERT_EQ(PtrArrayCount(d->table->fields), 15);
    for (int32_t k = 0; k < 15; ++k) {
        kvdbField* f = kvdbFieldGet(d->table, k);
        EXPECT_STREQ(kvdbFieldGetName(f), kFields[k].name);
        EXPECT_EQ(kvdbFieldGetType(f), kFields[k].type) << k;
        EXPECT_EQ(kvdbFieldGetLength(f), kFields[k].length) << k;
    }
    ASSERT_EQ(PtrArrayCount(d->table->indexes), 3);
    for (int32_t i = 0; i < 3; ++i) {
        kvdbIndex* index = kvdbIndexGet(d->table, i);
        EXPECT_STREQ(kvdbIndexGetName(index), kIndexes[i].name);
        EXPECT_EQ(kvdbIndexGetDuplicates(index), kIndexes[i].duplicates);
        ASSERT_EQ(kvdbIndexGetSegmentCount(index), int32_t(kIndexes[i].fields.size()));
        for (size_t j = 0; j < kIndexes[i].fields.size(); ++j) {
            kvdbSegment* s = kvdbIndexGetSegment(index, int32_t(j));
            EXPECT_STREQ(kvdbSegmentGetFieldName(s), kIndexes[i].fields[j]);
            EXPECT_EQ(kvdbSegmentGetMode(s), 13u);
        }
    }
    EXPECT_EQ(d->table->hasRowid, 0u);
    EXPECT_EQ(d->table->hasRecbytIndex, 0u);
    EXPECT_EQ(d->table->hasNullFlags, 0u);
    EXPECT_EQ(kvdbGetTablePermission(d->table), 6366);

    for (const char* name : {"sales", "orders", "north"})
        ASSERT_EQ(kvdbDictionaryAddDatabase(session_, name, dir_.c_str(), superfile), 0) << name;
    const std::vector<dictdec::Entry> rows = decoded(d);
    ASSERT_EQ(rows.size(), 3u);
    const dictdec::Entry& sales = rows[0];
    EXPECT_EQ(sales.type, 1u);
    EXPECT_EQ(sales.status, 0u);
    EXPECT_EQ(sales.name, "sales");
    EXPECT_EQ(sales.physicalName, "sales");
    EXPECT_EQ(sales.path, dir_);
    EXPECT_EQ(sales.superExtension, superfile != 0 ? ".fdd" : "");
    EXPECT_EQ(sales.version, 0x10000u);
    EXPECT_EQ(sales.owner, "");
    EXPECT_EQ(rows[1].name, "orders");
    EXPECT_EQ(rows[2].name, "north");
    EXPECT_GT(rows[0].uid, 998u);
    EXPECT_LT(rows[0].uid, rows[1].uid);
    EXPECT_LT(rows[1].uid, rows[2].uid);

    // on disk: the host with its two members, or a directory of the two files
    const std::string file = base() + ".fsd";
    if (superfile != 0) {
        ASSERT_FALSE(is_directory(file));
        const std::string host = bytes_of(file);
        EXPECT_NE(host.find("kvdbdict.dat"), std::string::npos);
        EXPECT_NE(host.find("kvdbdict.idx"), std::string::npos);
    } else {
        ASSERT_TRUE(is_directory(file));
        EXPECT_TRUE(exists(file + "/kvdbdict.dat"));
        EXPECT_TRUE(exists(file + "/kvdbdict.idx"));
    }
    EXPECT_EQ(files_on_disk(), std::set<std::string>{"kvdbdict.fsd"});

    // the entries survive a close and an open, and DeleteFiles leaves nothing
    ASSERT_EQ(kvdbDictionaryClose(d), 0);
    ASSERT_EQ(kvdbDictionaryOpen(d, base().c_str(), 1, superfile), 0);
    kvdbDictEntry entry;
    ASSERT_EQ(kvdbDictionaryFindDatabase(session_, "SALES", &entry), 0);   // case-blind key
    EXPECT_EQ(entry.uid, sales.uid);
    EXPECT_EQ(kvdbDictionaryDatabaseCount(session_), 3);
    ASSERT_EQ(kvdbDictionaryDeleteFiles(d), 0);
    EXPECT_EQ(d->isOpen, 0u);
    EXPECT_TRUE(files_on_disk().empty());
}

TEST_P(DictionaryForms, HighestUidAboveTheSerialIsRepairedAtOpen)
{
    const uint32_t superfile = GetParam();
    kvdbDictionary* d = session_dictionary(superfile, 1);
    ASSERT_NE(d, nullptr);
    kvdbDictEntry entry = {};
    entry.type = 1;
    std::strcpy(entry.name, "old");
    std::strcpy(entry.physicalName, "old");
    entry.uid = 5000;
    ASSERT_EQ(kvdbDictAddEntry(d, &entry), 0);
    ASSERT_EQ(kvdbEngSetFileInfo(d->table->dataFile, 1, 0), 0);   // the serial reset
    ASSERT_EQ(kvdbDictionaryClose(d), 0);

    // a shared open cannot set the serial: 4129 and the dictionary closed
    EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), 0, superfile), KVDBRET_DICTUIDFIX);
    EXPECT_EQ(d->isOpen, 0u);
    EXPECT_EQ(d->table->isOpen, 0u);
    EXPECT_EQ(kvdbFileObjectIsOpen(d->host), 0u);

    ASSERT_EQ(kvdbDictionaryOpen(d, base().c_str(), 1, superfile), 0);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "sales", nullptr, superfile), 0);
    ASSERT_EQ(kvdbDictionaryFindDatabase(session_, "sales", &entry), 0);
    EXPECT_GT(entry.uid, 5000u);
    // the repaired serial stays: a shared open now passes the check
    ASSERT_EQ(kvdbDictionaryClose(d), 0);
    EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), 0, superfile), 0);
}

INSTANTIATE_TEST_SUITE_P(BothForms, DictionaryForms, testing::Values(1u, 0u),
                         [](const auto& info) { return info.param != 0 ? "Superfile" : "Directory"; });

TEST_F(DictionaryTest, HostThatIsNoSuperfileFallsBackToTheDirectoryForm)
{
    kvdbDictionary* d = alloc(session_, kvdbDictSession);
    ASSERT_EQ(kvdbDictionaryCreate(d, base().c_str(), 0), 0);
    EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), 0, 1), 0);   // the directory form found
    ASSERT_EQ(kvdbDictionaryClose(d), 0);

    // a directory without the table: the host cannot be opened (920) and
    // the directory form fails too: 920
    kvdbDictionary* other = alloc(session_, kvdbDictDatabase);
    ASSERT_EQ(mkdir((base("other") + ".fdd").c_str(), 0700), 0);
    EXPECT_EQ(kvdbDictionaryOpen(other, base("other").c_str(), 0, 1), 920);
    EXPECT_EQ(other->isOpen, 0u);
    EXPECT_EQ(kvdbFileObjectIsOpen(other->host), 0u);
}

// The table create fails after the host was made: the host goes again.
TEST_F(DictionaryTest, FailedTableCreateDeletesTheNewHost)
{
    kvdbDictionary* d = alloc(session_, kvdbDictSession);
    g_kvdbEngineCalls.kvCreateIfilXcre = [](IFIL*, const char*, const char*, uint32_t, const char*,
                                             const char*, XCREblk*) -> int16_t { return 47; };
    EXPECT_NE(kvdbDictionaryCreate(d, base().c_str(), 1), 0);
    kvdbEngineCallsReset();
    EXPECT_TRUE(files_on_disk().empty());
    EXPECT_EQ(kvdbFileObjectIsOpen(d->host), 0u);
    // the object is usable for a create that succeeds
    EXPECT_EQ(kvdbDictionaryCreate(d, base().c_str(), 1), 0);
    EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), 0, 1), 0);
}

TEST_F(DictionaryTest, ObjectCallsOnBadInput)
{
    EXPECT_EQ(kvdbDictionaryAlloc(nullptr, 1), nullptr);
    kvdbDictionary* d = alloc(session_, kvdbDictSession);
    EXPECT_EQ(kvdbDictionaryCreate(nullptr, "x", 1), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbDictionaryCreate(d, nullptr, 1), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbDictionaryOpen(d, nullptr, 0, 1), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbDictionaryClose(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDictionaryReopen(nullptr, 0), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbDictionaryReopen(d, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbDictionaryClose(d), 0);   // closed already
    EXPECT_EQ(kvdbDictionaryOpen(d, base().c_str(), 0, 1), 12);   // nothing made yet
    d->host->transactionMode = 2;
    EXPECT_EQ(kvdbDictionaryCreate(d, base().c_str(), 0), KVDBRET_BADMODE);
    EXPECT_TRUE(files_on_disk().empty());
    d->host->transactionMode = 3;
    const std::string longBase = dir_ + "/" + std::string(600, 'n');
    EXPECT_EQ(kvdbDictionaryCreate(d, longBase.c_str(), 1), KVDBRET_NAMELONG);
    EXPECT_EQ(kvdbDictionarySetSuperfile(nullptr, 0), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbDictionarySetSuperfile(session_, 0), 0);
    EXPECT_EQ(session_->superfile, 0u);
}

TEST_F(DictionaryTest, ReopenSwitchesTheMode)
{
    kvdbDictionary* d = session_dictionary(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kvdbDictionaryReopen(d, 0), 0);
    EXPECT_EQ(kvdbDictionaryReopen(d, 1), 0);
    EXPECT_EQ(d->openMode, 1u);
    EXPECT_EQ(kvdbFileObjectIsExclusive(d->host), 1u);
    EXPECT_EQ(kvdbDictionaryAddDatabase(session_, "sales", nullptr, 1), 0);
}

// A dictionary made before PHY_NAME: RESERVED is its field 13.
TEST_F(DictionaryTest, OlderDictionaryWithoutPhysicalNames)
{
    std::vector<kvdbDictDefRow> rows(std::begin(kvdbDictDefinition), std::end(kvdbDictDefinition));
    rows[13] = {'F', "RESERVED", KV_ARRAY, 0, 13, 3385};
    rows.erase(rows.begin() + 14);
    kvdbDictionary* d = alloc(session_, kvdbDictDatabase);
    ASSERT_EQ(kvdbDictionaryDefineTable(d->table, rows.data()), 0);
    const std::string file = base("old") + ".fdd";
    ASSERT_EQ(kvdbSetTablePath(d->table, file.c_str()), 0);
    ASSERT_EQ(kvdbCreateTable(d->table, "kvdbdict", 0x460 | 0x2 | 0x80000), 0);
    ASSERT_EQ(kvdbDictionaryOpen(d, base("old").c_str(), 0, 0), 0);

    kvdbDictEntry entry = {};
    entry.type = 2;
    std::strcpy(entry.name, "orders");
    std::strcpy(entry.physicalName, "orders");
    EXPECT_EQ(kvdbDictAddEntry(d, &entry), 0);
    std::strcpy(entry.name, "items");
    std::strcpy(entry.physicalName, "items_2024");
    EXPECT_EQ(kvdbDictAddEntry(d, &entry), KVDBRET_OLDDICT);
    const std::vector<dictdec::Entry> rowsRead = decoded(d, false);
    ASSERT_EQ(rowsRead.size(), 1u);
    EXPECT_EQ(rowsRead[0].name, "orders");
    ASSERT_EQ(kvdbDictFindEntry(d, 2, 0, "orders", &entry), 0);
    EXPECT_STREQ(entry.physicalName, "orders");   // PHY_NAME is the name
    ASSERT_EQ(kvdbDictionaryClose(d), 0);

    // the upgrade's check finds the missing field; the current one needs nothing
    kvdbDictionary* s = session_dictionary(1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "old", dir_.c_str(), 0), 0);
    EXPECT_EQ(kvdbDictionaryUpgrade(session_, "old", 1), KVDBRET_OLDDICT);
    kvdbDictionary* current = alloc(session_, kvdbDictDatabase);
    ASSERT_EQ(kvdbDictionaryCreate(current, base("new").c_str(), 1), 0);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "new", dir_.c_str(), 1), 0);
    EXPECT_EQ(kvdbDictionaryUpgrade(session_, "new", 1), 0);
    EXPECT_EQ(kvdbDictionaryUpgrade(session_, "none", 1), 101);
    EXPECT_EQ(kvdbDictionaryUpgrade(session_, nullptr, 1), KVDBRET_NULLVALUE);
}

} // namespace
