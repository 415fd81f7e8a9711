// Entries of a database dictionary: tables with their index entries,
// reservations, virtual table links, the mirror PATH, the SQL flag and
// index renames, each checked through the independent record decoder. An
// operation that fails leaves the dictionary's records as they were.
#include <cstring>

#include "dictionary_fixture.h"
#include "isam/isam.h"
#include "support/dict_record_decoder.h"
#include "support/engine_call_fault.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/record.h"
#include "tableapi/recordnav.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tableopen.h"
#include "tableapi/recordwrite.h"

namespace {

using dictfix::decoded;
using dictfix::images;

class DictionaryEntries : public dictfix::DictionaryTest {
protected:
    void SetUp() override
    {
        dictfix::DictionaryTest::SetUp();
        db_ = database(1);
        ASSERT_NE(db_, nullptr);
        d_ = db_->dictionary;
    }
    // Table files "name" in the test directory: id, customer, and the
    // indexes named (unique on id, then duplicates on customer).
    void make_table(const std::string& name, const std::vector<std::string>& indexes)
    {
        kvdbTable* t = table(name);
        kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
        kvdbField* customer = kvdbAddField(t, "customer", KV_FSTRING, 32);
        for (size_t i = 0; i < indexes.size(); ++i)
            ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, indexes[i].c_str(), 0, i == 0 ? 0 : 1, 0),
                                     i == 0 ? id : customer, 0),
                      nullptr);
        ASSERT_EQ(kvdbCreateTable(t, name.c_str(), 0), 0) << kvdbGetError(t);
    }
    int32_t add(const char* name, const char* physical = nullptr)
    {
        return kvdbDictionaryAddTable(db_, name, physical != nullptr ? physical : name, dir_.c_str(),
                                      nullptr, nullptr, nullptr);
    }
    // A virtual table entry on the linked table, written directly.
    void add_view(const char* name, const char* linked, uint32_t counter)
    {
        kvdbDictEntry e;
        ASSERT_EQ(kvdbDictNewEntry(d_, kvdbDictTypeVirtual, 0, name, name, &e), 0);
        std::strcpy(e.link, linked);
        e.counter = counter;
        ASSERT_EQ(kvdbDictAddEntry(d_, &e), 0);
    }
    kvdbDatabase* db_ = nullptr;
    kvdbDictionary* d_ = nullptr;
};

TEST_F(DictionaryEntries, TableEntryWithItsIndexEntries)
{
    make_table("orders", {"byId", "byCustomer"});
    ASSERT_EQ(add("orders"), 0) << session_->lastError;
    std::vector<dictdec::Entry> rows = decoded(d_);
    ASSERT_EQ(rows.size(), 3u);
    const dictdec::Entry& t = rows[0];
    EXPECT_EQ(t.type, 2u);
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.name, "orders");
    EXPECT_EQ(t.physicalName, "orders");
    EXPECT_EQ(t.path, dir_);
    EXPECT_EQ(t.dataExtension, ".dat");
    EXPECT_EQ(t.indexExtension, ".idx");
    EXPECT_EQ(t.version, 0x10000u);
    EXPECT_GT(t.uid, 998u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i].type, 3u);
        EXPECT_EQ(rows[i].name, i == 1 ? "byId" : "byCustomer");
        EXPECT_EQ(rows[i].physicalName, rows[i].name);
        EXPECT_EQ(rows[i].link, "orders");
        EXPECT_EQ(rows[i].linkNumber, t.uid);
        EXPECT_GT(rows[i].uid, rows[i - 1].uid);
    }

    // twice: 4022 and nothing written
    const std::vector<std::string> before = images(d_);
    EXPECT_EQ(add("ORDERS", "orders"), KVDBRET_DUPNAME);   // names are case-blind, files not
    EXPECT_EQ(images(d_), before);

    kvdbDictEntry e;
    EXPECT_EQ(kvdbDictionaryFindTable(db_, "Orders", &e), 0);
    EXPECT_EQ(e.uid, t.uid);
    EXPECT_EQ(kvdbDictionaryFindTableByUid(db_, t.uid, &e), 0);
    EXPECT_EQ(kvdbDictionaryFindTableByUid(db_, rows[1].uid, &e), KVDBRET_NOTFOUND);
    EXPECT_EQ(kvdbDictionaryFindIndexByUid(db_, rows[1].uid, &e), 0);
    EXPECT_STREQ(e.link, "orders");
    EXPECT_EQ(kvdbDictionaryFindIndexByUid(db_, t.uid, &e), KVDBRET_NOINDEX);
    EXPECT_EQ(kvdbDictionaryTableCount(db_), 1);
    uint32_t uid = 0;
    EXPECT_EQ(kvdbDictionaryTableUid(db_, "orders", &uid), 0);
    EXPECT_EQ(uid, t.uid);
    EXPECT_EQ(kvdbDictionaryFirstTable(db_, &e), 0);
    EXPECT_STREQ(e.name, "orders");
    EXPECT_EQ(kvdbDictionaryNextTable(db_, &e), 101);

    EXPECT_EQ(kvdbDictionaryRemoveTable(db_, "orders"), 0);
    EXPECT_TRUE(images(d_).empty());
    EXPECT_EQ(kvdbDictionaryRemoveTable(db_, "orders"), 101);
}

// An index name another table's entry holds: 4051, and nothing of the new
// table stays written.
TEST_F(DictionaryEntries, IndexNameUsedElsewhereWritesNothing)
{
    make_table("orders", {"byId"});
    make_table("items", {"byCustomerNo", "byId"});
    ASSERT_EQ(add("orders"), 0);
    const std::vector<std::string> before = images(d_);
    EXPECT_EQ(add("items"), KVDBRET_DUPINDEX);
    EXPECT_EQ(images(d_), before);
    kvdbDictEntry e;
    EXPECT_EQ(kvdbDictionaryFindTable(db_, "items", &e), 101);
    EXPECT_EQ(kvdbDictionaryFindIndexByName(db_, "byCustomerNo", &e), 101);
}

TEST_F(DictionaryEntries, ReservationKeepsItsUidWhenCompletedOrNot)
{
    make_table("orders", {"byId"});
    make_table("items", {"byItem", "byId"});
    uint32_t uid = 0, again = 0;
    ASSERT_EQ(kvdbDictionaryReserveTable(db_, "orders", "orders", &uid), 0);
    ASSERT_EQ(kvdbDictionaryReserveTable(db_, "orders", "orders", &again), 0);
    EXPECT_EQ(again, uid);
    std::vector<dictdec::Entry> rows = decoded(d_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, 1u);
    EXPECT_EQ(rows[0].uid, uid);

    ASSERT_EQ(add("orders"), 0);
    rows = decoded(d_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, 0u);
    EXPECT_EQ(rows[0].uid, uid);
    EXPECT_EQ(rows[0].dataExtension, ".dat");
    EXPECT_EQ(rows[1].linkNumber, uid);
    EXPECT_EQ(kvdbDictionaryReserveTable(db_, "orders", "orders", &again), 0);
    EXPECT_EQ(again, uid);

    // a completion that fails leaves the reservation as it was
    uint32_t items = 0;
    ASSERT_EQ(kvdbDictionaryReserveTable(db_, "items", "items", &items), 0);
    const std::vector<std::string> before = images(d_);
    EXPECT_EQ(add("items"), KVDBRET_DUPINDEX);
    EXPECT_EQ(images(d_), before);
    kvdbDictEntry e;
    ASSERT_EQ(kvdbDictFindEntry(d_, 2, 1, "items", &e), 0);
    EXPECT_EQ(e.uid, items);
}

// The n-th key add of the operation fails: the records are as before and
// the answer is not 0, or the operation went through.
TEST_F(DictionaryEntries, FailedWriteInsideAnAddLeavesTheRecordsAsBefore)
{
    make_table("orders", {"byId", "byCustomer"});
    uint32_t reserved = 0;
    ASSERT_EQ(kvdbDictionaryReserveTable(db_, "orders", "orders", &reserved), 0);
    const std::vector<std::string> before = images(d_);
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        int32_t code = 0;
        {
            EngineCallFault fault(EngineCall::AddKeyPos, n, 48);
            code = add("orders");
        }
        if (code == 0) {
            EXPECT_EQ(decoded(d_).size(), 3u);
            EXPECT_GT(n, 1u);
            break;
        }
        ASSERT_EQ(images(d_), before) << code;
        ASSERT_LT(n, 40u);
    }
}

TEST_F(DictionaryEntries, LinkedVirtualTables)
{
    make_table("orders", {"byId"});
    ASSERT_EQ(add("orders"), 0);
    for (uint32_t k = 1; k <= 3; ++k)
        add_view(("view" + std::to_string(k)).c_str(), k == 2 ? "ORDERS" : "orders", k);
    const std::vector<std::string> before = images(d_);
    EXPECT_EQ(kvdbDictionaryRemoveTable(db_, "orders"), KVDBRET_TABLELINKED);
    EXPECT_EQ(images(d_), before);
    EXPECT_EQ(kvdbDictionaryCheckLinked(db_, "orders"), KVDBRET_TABLELINKED);
    EXPECT_EQ(kvdbDictionaryCheckLinked(db_, "other"), 0);
    EXPECT_EQ(kvdbDictionaryTableCount(db_), 4);

    char name[129] = "x";
    kvdbDictLinkItem item = {0, 0, name, sizeof name};
    kvdbDictLink list = {1, 99, &item};
    EXPECT_EQ(kvdbDictionaryListLinked(db_, "orders", kvdbDictTypeVirtual, &list), 0);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(item.number, 1u);
    EXPECT_EQ(item.kind, 0x10000u);
    EXPECT_STREQ(name, "view1");
    EXPECT_EQ(kvdbDictionaryListLinked(db_, "orders", kvdbDictTypeIndex, &list), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(item.kind, 0u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(kvdbDictionaryListLinked(db_, "orders", 2, nullptr), KVDBRET_NULLARG);

    // a view entry whose open fails (views are not loaded yet) is taken back
    EXPECT_NE(kvdbDictionaryAddVirtualTable(db_, "orders", "view4", 4, 0), 0);
    EXPECT_EQ(images(d_), before);
    EXPECT_EQ(kvdbDictionaryAddVirtualTable(db_, "orders", "orders", 4, 0), KVDBRET_DUPNAME);
    EXPECT_EQ(kvdbDictionaryAddVirtualTable(db_, "orders", "view1", 4, 0x10000), KVDBRET_DUPNAME);
    EXPECT_EQ(kvdbDictionaryAddVirtualTable(db_, "none", "view5", 4, 0), KVDBRET_NOTFOUND);
    EXPECT_EQ(images(d_), before);

    // views go first, then the table
    for (const char* view : {"view1", "view2", "view3"})
        EXPECT_EQ(kvdbDictionaryRemoveTable(db_, view), 0);
    EXPECT_EQ(kvdbDictionaryRemoveTable(db_, "orders"), 0);
    EXPECT_TRUE(images(d_).empty());
}

TEST_F(DictionaryEntries, MirrorPathRoundTrip)
{
    kvdbDictEntry e;
    ASSERT_EQ(kvdbDictNewEntry(d_, 2, 0, "orders", "orders", &e), 0);
    std::strcpy(e.path, "d1");
    std::strcpy(e.mirrorPath, "d2");
    std::strcpy(e.mirrorName, "m");
    ASSERT_EQ(kvdbDictAddEntry(d_, &e), 0);
    EXPECT_EQ(decoded(d_)[0].path, "d1|d2/m.ext");
    kvdbDictEntry read;
    ASSERT_EQ(kvdbDictionaryFindTable(db_, "orders", &read), 0);
    EXPECT_STREQ(read.path, "d1");
    EXPECT_STREQ(read.mirrorPath, "d2");
    EXPECT_STREQ(read.mirrorName, "m");
    const std::vector<std::string> before = images(d_);
    ASSERT_EQ(kvdbDictRewriteEntry(d_, &read), 0);
    EXPECT_EQ(images(d_), before);
    // without a mirror the PATH is kept as it is
    ASSERT_EQ(kvdbDictNewEntry(d_, 2, 0, "items", "items", &e), 0);
    std::strcpy(e.path, "d3");
    ASSERT_EQ(kvdbDictAddEntry(d_, &e), 0);
    ASSERT_EQ(kvdbDictionaryFindTable(db_, "items", &read), 0);
    EXPECT_STREQ(read.path, "d3");
    EXPECT_STREQ(read.mirrorName, "");
}

TEST_F(DictionaryEntries, SqlFlagOnlyGrows)
{
    EXPECT_EQ(kvdbDictionaryGetSqlFlag(db_), 0u);
    EXPECT_EQ(kvdbDictionarySetSqlFlag(db_, 1), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbDictionarySetSqlFlag(db_, 3), 0);
    EXPECT_EQ(kvdbDictionarySetSqlFlag(db_, 3), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbDictionaryGetSqlFlag(db_), 3u);
    std::vector<dictdec::Entry> rows = decoded(d_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 5u);
    EXPECT_EQ(rows[0].name, "$KVDB_SQL_FLAG$");
    EXPECT_EQ(rows[0].version, 0x10002u);
    EXPECT_EQ(kvdbDictionarySetSqlFlag(db_, 7), 0);
    EXPECT_EQ(kvdbDictionaryGetSqlFlag(db_), 7u);
    EXPECT_EQ(decoded(d_).size(), 1u);
}

TEST_F(DictionaryEntries, IndexRenameLooksTheNewNameUpFirst)
{
    make_table("orders", {"byId", "byCustomer"});
    ASSERT_EQ(add("orders"), 0);
    kvdbDictEntry old;
    ASSERT_EQ(kvdbDictionaryFindIndexByName(db_, "byCustomer", &old), 0);
    const std::vector<std::string> before = images(d_);
    EXPECT_EQ(kvdbDictionaryRenameIndex(db_, "BYID", "byCustomer"), KVDBRET_DUPINDEX);
    EXPECT_EQ(images(d_), before);
    EXPECT_EQ(kvdbDictionaryRenameIndex(db_, "byBuyer", "none"), 101);
    ASSERT_EQ(kvdbDictionaryRenameIndex(db_, "byBuyer", "byCustomer"), 0);
    kvdbDictEntry renamed;
    ASSERT_EQ(kvdbDictionaryFindIndexByName(db_, "byBuyer", &renamed), 0);
    EXPECT_EQ(renamed.uid, old.uid);
    EXPECT_STREQ(renamed.link, "orders");
    EXPECT_STREQ(renamed.physicalName, "byBuyer");
    EXPECT_EQ(kvdbDictionaryFindIndexByName(db_, "byCustomer", &renamed), 101);
    EXPECT_EQ(images(d_).size(), 3u);

    // a table rename carries its index entries' links
    ASSERT_EQ(kvdbDictionaryRenameTable(db_, "orders", nullptr, "sales", "sales_2024"), 0);
    for (const dictdec::Entry& row : decoded(d_)) {
        if (row.type == 3)
            EXPECT_EQ(row.link, "sales");
        else
            EXPECT_EQ(row.physicalName, "sales_2024");
    }
    EXPECT_EQ(kvdbDictionaryDeleteTableIndexes(db_, "SALES"), 0);
    EXPECT_EQ(images(d_).size(), 1u);
}

TEST_F(DictionaryEntries, ReservedIndexIsCompletedWithItsUid)
{
    make_table("orders", {"byId"});
    uint32_t uid = 0;
    ASSERT_EQ(kvdbDictionaryReserveIndex(db_, "byId", &uid), 0);
    ASSERT_EQ(add("orders"), 0);
    kvdbDictEntry e;
    ASSERT_EQ(kvdbDictionaryFindIndexByName(db_, "byId", &e), 0);
    EXPECT_EQ(e.uid, uid);
    EXPECT_STREQ(e.link, "orders");
    EXPECT_EQ(images(d_).size(), 2u);
}

TEST_F(DictionaryEntries, SyncDropsEntriesOfIndexesGoneAndAddsMissingOnes)
{
    make_table("orders", {"byId", "byCustomer"});
    ASSERT_EQ(add("orders"), 0);
    ASSERT_EQ(kvdbDictionaryDeleteIndex(db_, "byCustomer"), 0);
    EXPECT_EQ(kvdbDictionaryDeleteIndex(db_, "byCustomer"), 101);
    kvdbDictEntry gone;
    ASSERT_EQ(kvdbDictNewEntry(d_, kvdbDictTypeIndex, 0, "gone", "gone", &gone), 0);
    std::strcpy(gone.link, "ORDERS");
    ASSERT_EQ(kvdbDictAddEntry(d_, &gone), 0);
    kvdbTable* t = table("reader");
    ASSERT_EQ(kvdbOpenTable(t, "orders", 0), 0);
    ASSERT_EQ(kvdbDictionarySyncIndexes(db_, t), 0) << session_->lastError;
    std::vector<std::string> names;
    for (const dictdec::Entry& row : decoded(d_))
        names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"orders", "byId", "byCustomer"}));
    EXPECT_EQ(session_->transactionActive, 0u);
}

// Path modes 1 and 4 take the extension as given, also none; the others
// ".dat" when none is given.
TEST_F(DictionaryEntries, ExtensionByPathMode)
{
    kvdbTable* t = table("bare");
    ASSERT_EQ(kvdbSetTableDataExt(t, ""), 0);
    kvdbAddSegment(kvdbAddIndex(t, "bareId", 0, 0, 0), kvdbAddField(t, "id", KV_INT4U, 4), 0);
    ASSERT_EQ(kvdbCreateTable(t, "bare", 0), 0);
    make_table("orders", {"byId"});
    db_->dictPathMode = 4;
    ASSERT_EQ(kvdbDictionaryAddTable(db_, "bare", "bare", dir_.c_str(), nullptr, nullptr, nullptr), 0);
    db_->dictPathMode = 2;
    ASSERT_EQ(kvdbDictionaryAddTable(db_, "orders", "orders", dir_.c_str(), "", nullptr, nullptr), 0);
    const std::vector<dictdec::Entry> rows = decoded(d_);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].dataExtension, "");
    EXPECT_EQ(rows[2].dataExtension, ".dat");
}

// A record whose texts fill their fields without an end: each text is read
// up to its field's length and no further.
TEST_F(DictionaryEntries, DamagedRecordIsNotReadPastItsFields)
{
    kvdbDictEntry e;
    ASSERT_EQ(kvdbDictNewEntry(d_, 2, 0, "orders", "orders", &e), 0);
    ASSERT_EQ(kvdbDictAddEntry(d_, &e), 0);
    ASSERT_EQ(kvdbDictionaryFindUid(d_, e.uid), 0);
    for (int32_t field : {kvdbDictFieldLink, kvdbDictFieldPath, kvdbDictFieldSuperExt, kvdbDictFieldDataExt,
                          kvdbDictFieldIndexExt, kvdbDictFieldOwner, kvdbDictFieldPhysical}) {
        uint8_t* bytes = kvdbRecordGetFieldData(d_->record, field);
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 'x', size_t(kvdbRecordGetFieldDefinedLength(d_->record, field)));
    }
    d_->record->isChanged = 1;
    ASSERT_EQ(kvdbRecordWrite(d_->record), 0);
    ASSERT_EQ(kvdbDictionaryFindTableByUid(db_, e.uid, &e), 0);
    EXPECT_EQ(std::string(e.link), std::string(128, 'x'));
    EXPECT_EQ(std::string(e.path), std::string(255, 'x'));
    EXPECT_EQ(std::string(e.dataExtension), std::string(16, 'x'));
    EXPECT_EQ(std::string(e.owner), std::string(128, 'x'));
    EXPECT_EQ(std::string(e.physicalName), std::string(128, 'x'));
    EXPECT_STREQ(e.name, "orders");
    EXPECT_STREQ(e.mirrorName, "");
}

TEST_F(DictionaryEntries, ChecksBeforeAnyWork)
{
    kvdbDictEntry e;
    kvdbDatabase* bare = handles_.database(session_);
    struct Row {
        const char* what;
        int32_t code;
        int32_t expected;
    };
    uint32_t uid = 0;
    const std::string longName(128, 'n');
    const std::string fits(127, 'n');
    const Row rows[] = {
        {"null name", kvdbDictionaryFindTable(db_, nullptr, &e), KVDBRET_NULLARG},
        {"null out", kvdbDictionaryFindTable(db_, "orders", nullptr), KVDBRET_NULLARG},
        {"no session", kvdbDictionaryFindTable(nullptr, "orders", &e), KVDBRET_NOSESSION},
        {"session only", kvdbDictionaryFindTable(session_, "orders", &e), KVDBRET_NODATABASE},
        {"no dictionary", kvdbDictionaryFindTable(bare, "orders", &e), KVDBRET_NODICT},
        {"no session dictionary", kvdbDictionaryFindDatabase(session_, "sales", &e), KVDBRET_NODICT},
        {"absent", kvdbDictionaryFindTable(db_, "orders", &e), 101},
        {"long reservation", kvdbDictionaryReserveTable(db_, longName.c_str(), "p", &uid), KVDBRET_NAMELONG},
        {"long index", kvdbDictionaryReserveIndex(db_, longName.c_str(), &uid), KVDBRET_NAMELONG},
        {"null uid", kvdbDictionaryReserveIndex(db_, "i", nullptr), KVDBRET_NULLARG},
        {"127 fit", kvdbDictionaryReserveTable(db_, fits.c_str(), fits.c_str(), &uid), 0},
        {"count", kvdbDictionaryTableCount(db_), 0},
        {"count, no dictionary", kvdbDictionaryTableCount(bare), -1},
        {"add, null physical", kvdbDictionaryAddTable(db_, "t", nullptr, "", "", nullptr, nullptr), KVDBRET_NULLARG},
        {"add, no database", kvdbDictionaryAddTable(session_, "t", "t", "", "", nullptr, nullptr), KVDBRET_NODATABASE},
        {"add, files missing", kvdbDictionaryAddTable(db_, "t", "t", dir_.c_str(), nullptr, nullptr, nullptr), 12},
        {"index, no table", kvdbDictionaryAddIndex(db_, session_, 0), KVDBRET_NOTABLE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.code, r.expected) << r.what;
    EXPECT_EQ(images(d_).size(), 1u);   // the reservation that fitted
    ASSERT_EQ(kvdbDictionaryClose(d_), 0);
    EXPECT_EQ(kvdbDictionaryFindTable(db_, "orders", &e), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbDictionaryTableCount(db_), -1);
}

TEST_F(DictionaryEntries, DatabaseEntriesOfTheSessionDictionary)
{
    ASSERT_NE(session_dictionary(1), nullptr);
    const std::string longName(128, 'd');
    EXPECT_EQ(kvdbDictionaryAddDatabase(session_, longName.c_str(), nullptr, 1), KVDBRET_NAMELONG);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "Sales", "/data", 0), 0);
    EXPECT_EQ(kvdbDictionaryAddDatabase(session_, "SALES", "/data", 0), KVDBRET_DBEXISTS);
    ASSERT_EQ(kvdbDictionaryAddDatabase(session_, "north", nullptr, 1), 0);
    kvdbDictEntry e;
    ASSERT_EQ(kvdbDictionaryFirstDatabase(session_, &e), 0);
    EXPECT_STREQ(e.name, "north");
    EXPECT_STREQ(e.path, "");
    EXPECT_STREQ(e.superExtension, ".fdd");
    ASSERT_EQ(kvdbDictionaryNextDatabase(session_, &e), 0);
    EXPECT_STREQ(e.name, "Sales");
    EXPECT_STREQ(e.superExtension, "");
    EXPECT_EQ(kvdbDictionaryNextDatabase(session_, &e), 101);
    uint32_t uid = 0;
    ASSERT_EQ(kvdbDictionaryDatabaseUid(session_, "sales", &uid), 0);
    EXPECT_EQ(kvdbDictionaryFindDatabaseByUid(session_, uid, &e), 0);
    EXPECT_STREQ(e.name, "Sales");
    EXPECT_EQ(kvdbDictionaryDatabaseCount(session_), 2);
    EXPECT_EQ(kvdbDictionaryRemoveDatabase(session_, "SALES"), 0);
    EXPECT_EQ(kvdbDictionaryRemoveDatabase(session_, "sales"), 101);
    EXPECT_EQ(kvdbDictionaryDatabaseCount(session_), 1);
}

} // namespace
