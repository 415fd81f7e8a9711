// The table object: its defaults after allocation and after a reset, the
// property setters' rules, the partition and identity designations, and a
// sweep that refuses each allocation of allocation, reset and release in
// turn (nothing half-made is left registered, nothing leaks under LSan).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/seam.h"
#include "session_fixture.h"
#include "support/countdown_fault.h"
#include "support/handle_builders.h"
#include "support/instance_guard.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/fileobject.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"

namespace {

char* const kMarker = reinterpret_cast<char*>(1);

class TableObjectTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override
    {
        kvdbTableFree(table_);
        SessionTest::TearDown();
    }
    static void expect_defaults(const kvdbTable* t, const char* path)
    {
        EXPECT_EQ(t->kind, KVDB_KIND_TABLE);
        EXPECT_STREQ(t->name, "table");
        EXPECT_STREQ(t->physicalName, "table");
        if (path == nullptr) {
            EXPECT_EQ(t->path, nullptr);
        } else {
            EXPECT_STREQ(t->path, path);
        }
        EXPECT_STREQ(t->dataExtension, ".dat");
        EXPECT_STREQ(t->indexExtension, ".idx");
        EXPECT_EQ(t->permissionMask, 6366);
        EXPECT_EQ(t->dataFile, -1);
        EXPECT_EQ(t->alignment, 8u);
        EXPECT_EQ(t->alterPhase, 3u);
        EXPECT_EQ(t->partitionBits, -1);
        EXPECT_EQ(t->loaderFlag, 1u);
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_EQ(t->createMode | t->openMode | t->recordFormat | t->hiddenFieldCount, 0u);
        EXPECT_EQ(t->ifil, nullptr);
        EXPECT_EQ(t->doda, nullptr);
        EXPECT_EQ(t->identityField, nullptr);
        EXPECT_EQ(t->partitionIndex, nullptr);
        EXPECT_EQ(t->mirrorPath, nullptr);
        EXPECT_EQ(PtrArrayCount(t->fields) + PtrArrayCount(t->indexes), 0);
        EXPECT_NE(t->fields, nullptr);
        EXPECT_NE(t->indexes, nullptr);
        EXPECT_NE(t->records, nullptr);
        EXPECT_NE(t->auxItems, nullptr);
        EXPECT_NE(t->virtualFields, nullptr);
        EXPECT_NE(t->contextPool, nullptr);
    }

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
};

TEST_F(TableObjectTest, DefaultsAfterAllocationAndReset)
{
    expect_defaults(table_, "");
    EXPECT_EQ(kvdbGetTable(table_), table_);
    EXPECT_EQ(PtrArrayIndexOf(session_->handles, table_), 0);
    const auto* pool = static_cast<const kvdbIsamContextPool*>(table_->contextPool);
    EXPECT_EQ(pool->capacity, 32);
    for (int32_t i = 0; i < pool->capacity; ++i)
        EXPECT_TRUE(pool->slots[i].id == -1 && pool->slots[i].uses == 0) << i;

    // a table on a database belongs to it; a database keeps no path yet
    kvdbDatabase* database = handles_.database(session_);
    kvdbTable* member = kvdbTableAlloc(database);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->database, database);
    EXPECT_EQ(PtrArrayIndexOf(database->tables, member), 0);
    expect_defaults(member, nullptr);
    kvdbTableFree(member);
    EXPECT_EQ(PtrArrayCount(database->tables), 0);

    // everything the reset owns is released, the texts it forgets are the
    // caller's (freed here as close and free do)
    ASSERT_NE(kvdbAddField(table_, "id", KV_INT4, 4), nullptr);
    ASSERT_NE(kvdbAddIndex(table_, "byId", 0, 0, 0), nullptr);
    ASSERT_EQ(kvdbSetTablePartitionIndex(table_, 0), 0);
    ASSERT_EQ(kvdbSetTablePartitionRule(table_, "rule"), 0);
    ASSERT_EQ(kvdbSetTableIdentityField(table_, "id", 1, 1), 0);
    ASSERT_EQ(kvdbSetTableFileTag(table_, "tag"), 0);
    table_->createMode = 0x40;
    table_->alignment = 2;
    table_->dataFile = 7;
    for (char* text : {table_->name, table_->physicalName, table_->path, table_->dataExtension,
                       table_->indexExtension})
        kvdbFree(text);
    ASSERT_EQ(kvdbTableReset(table_), 0);
    expect_defaults(table_, "");
    EXPECT_EQ(table_->partitionRule, nullptr);
    EXPECT_EQ(table_->fileTag, nullptr);

    // the marker survives a reset
    table_->partitionRule = kMarker;
    for (char* text : {table_->name, table_->physicalName, table_->path, table_->dataExtension,
                       table_->indexExtension})
        kvdbFree(text);
    ASSERT_EQ(kvdbTableReset(table_), 0);
    EXPECT_EQ(table_->partitionRule, kMarker);
}

TEST_F(TableObjectTest, TextSetters)
{
    ASSERT_EQ(kvdbSetTablePath(table_, "data/main|mirror/copy"), 0);
    EXPECT_STREQ(kvdbGetTablePath(table_), "data/main");
    EXPECT_STREQ(table_->mirrorPath, "mirror/copy");
    ASSERT_EQ(kvdbSetTablePath(table_, "other"), 0);
    EXPECT_STREQ(kvdbGetTablePath(table_), "other");
    EXPECT_EQ(table_->mirrorPath, nullptr);
    ASSERT_EQ(kvdbSetTablePath(table_, "|"), 0);
    EXPECT_STREQ(kvdbGetTablePath(table_), "");
    EXPECT_STREQ(table_->mirrorPath, "");
    EXPECT_EQ(kvdbSetTablePath(table_, nullptr), KVDBRET_NULLARG);

    struct Row {
        const char* given;
        const char* data;
        const char* index;
    };
    const Row rows[] = {{nullptr, " ", ".idx"}, {"", " ", ""}, {".x", ".x", ".x"}};
    for (const Row& row : rows) {
        EXPECT_EQ(kvdbSetTableDataExt(table_, row.given), 0);
        EXPECT_EQ(kvdbSetTableIndexExt(table_, row.given), 0);
        EXPECT_STREQ(kvdbGetTableDataExt(table_), row.data) << (row.given ? row.given : "null");
        EXPECT_STREQ(kvdbGetTableIndexExt(table_), row.index) << (row.given ? row.given : "null");
    }

    ASSERT_EQ(kvdbSetTablePassword(table_, "secret"), 0);
    ASSERT_EQ(kvdbSetTableGroupId(table_, "staff"), 0);
    EXPECT_STREQ(kvdbGetTablePassword(table_), "secret");
    EXPECT_STREQ(kvdbGetTableGroupId(table_), "staff");

    // inactive only, checked while the table counts as open
    table_->isOpen = 1;
    session_->lastError = 0;
    EXPECT_EQ(kvdbSetTablePath(table_, "x"), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbSetTablePassword(table_, nullptr), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbSetTableGroupId(table_, nullptr), KVDBRET_ACTIVE);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_ACTIVE));
    EXPECT_STREQ(kvdbGetTablePath(table_), "");
    EXPECT_STREQ(kvdbGetTablePassword(table_), "secret");
    EXPECT_EQ(kvdbSetTableIndexExt(table_, nullptr), 0);
    EXPECT_STREQ(kvdbGetTableIndexExt(table_), ".idx");
    table_->isOpen = 0;
    EXPECT_EQ(kvdbSetTablePassword(table_, nullptr), 0);
    EXPECT_EQ(kvdbGetTablePassword(table_), nullptr);
}

TEST_F(TableObjectTest, ValueSettersAndHandlesWithoutTable)
{
    EXPECT_EQ(kvdbSetTableCallerValue2(table_, 5), 0);
    EXPECT_EQ(table_->callerValue2, 5u);
    session_->lastError = 77;
    EXPECT_EQ(kvdbSetTableCallerValue2(table_, 6), 0);
    EXPECT_EQ(session_->lastError, 0u);
    EXPECT_EQ(kvdbSetTableCallerValue2(session_, 1), KVDBRET_BADHANDLE);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_BADHANDLE));
    EXPECT_EQ(kvdbSetTableCallerValue2(nullptr, 1), KVDBRET_BADHANDLE);

    struct ModeRow {
        uint32_t mode;
        int32_t result;
    };
    for (const ModeRow& row : {ModeRow{0, 0}, ModeRow{2, 0}, ModeRow{3, KVDBRET_BADARG}}) {
        EXPECT_EQ(kvdbSetTableNameMode(table_, row.mode), row.result) << row.mode;
        if (row.result == 0) {
            EXPECT_EQ(kvdbGetTableNameMode(table_), int32_t(row.mode));
        }
    }
    EXPECT_EQ(kvdbSetTableNameMode(session_, 0), KVDBRET_BADHANDLE);
    EXPECT_EQ(kvdbGetTableNameMode(session_), -1);
    kvdbDatabase* database = handles_.database(session_);
    EXPECT_EQ(kvdbSetTableNameMode(database, 5), KVDBRET_BADARG);

    // a record leads to its table; a session to none
    kvdbRecord* record = handles_.record(table_);
    EXPECT_EQ(kvdbSetTableDataExtentSize(record, 4096), 0);
    EXPECT_EQ(kvdbGetTableDataExtentSize(table_), 4096u);
    EXPECT_EQ(kvdbSetTableNameMode(record, 1), 0);
    EXPECT_EQ(table_->nameMode, 1u);
    EXPECT_EQ(kvdbGetTableNameMode(record), 1);
    EXPECT_EQ(kvdbSetTableDataExtentSize(session_, 1), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbSetTableIndexExtentSize(session_, 1), KVDBRET_NOTABLE);
    EXPECT_EQ(kvdbGetTableIndexCount(session_), -1);
    EXPECT_EQ(kvdbGetTableFieldCountAll(nullptr), -1);
    EXPECT_EQ(kvdbGetTableAlterProgress(session_), -1);
    EXPECT_EQ(kvdbGetTableName(session_), nullptr);
    EXPECT_EQ(kvdbIsTableActive(nullptr), 0u);
    uint32_t uid = 9;
    EXPECT_EQ(kvdbGetTableUid(table_, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbGetTableUid(table_, &uid), 0);
    EXPECT_EQ(uid, 0u);

    session_->lastError = 0;
    EXPECT_EQ(kvdbTableGetDatno(table_), -1);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTACTIVE));
    EXPECT_EQ(kvdbTableGetDatno(session_), -1);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTABLE));

    kvdbFileObject* host = kvdbFileObjectCreate(session_);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(kvdbSetTableHostFile(table_, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbSetTableHostFile(table_, host), KVDBRET_NOTACTIVE);
    host->fileNumber = 4;
    EXPECT_EQ(kvdbSetTableHostFile(table_, host), 0);
    EXPECT_EQ(kvdbGetTableHostFile(table_), host);
    EXPECT_EQ(kvdbClearTableHostFile(table_), 0);
    EXPECT_EQ(kvdbGetTableHostFile(table_), nullptr);
    host->fileNumber = -1;
    kvdbFileObjectFree(host);

    uint8_t pad = 0;
    ASSERT_EQ(kvdbSetTablePadding(table_, ' ', '|'), 0);
    EXPECT_EQ(kvdbGetTablePadding(table_, &pad, nullptr), 0);
    EXPECT_EQ(pad, ' ');
}

TEST_F(TableObjectTest, PartitionDesignations)
{
    ASSERT_NE(kvdbAddIndex(table_, "a", 0, 0, 0), nullptr);
    ASSERT_NE(kvdbAddIndex(table_, "b", 0, 0, 0), nullptr);
    EXPECT_EQ(kvdbSetTablePartitionBits(table_, 4), KVDBRET_NOTABLE);   // none designated
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), -1);

    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, 1), 0);
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), 1);
    EXPECT_EQ(table_->createMode & 0x800u, 0x800u);
    EXPECT_EQ(table_->partitionBits, 0);
    EXPECT_EQ(table_->partitionRule, kMarker);
    session_->lastError = 0;
    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, 0), KVDBRET_ALREADYSET);
    EXPECT_EQ(session_->lastError, 0u);   // the partition setters store nothing
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), 1);
    EXPECT_EQ(kvdbSetTablePartitionBits(table_, 4), 0);
    EXPECT_EQ(table_->partitionBits, 4);

    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, -1), 0);
    EXPECT_EQ(table_->createMode & 0x800u, 0u);
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), -1);
    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, 0), 0);
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), 0);
    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, -2), 0);
    // a position out of range names none (a create refuses the table later)
    EXPECT_EQ(kvdbSetTablePartitionIndex(table_, 9), 0);
    EXPECT_EQ(table_->createMode & 0x800u, 0x800u);
    EXPECT_EQ(kvdbGetTablePartitionIndexNbr(table_), -1);
    EXPECT_EQ(kvdbSetTablePartitionIndex(session_, 0), KVDBRET_NOTABLE);

    // the rule: a text once; null brings the marker back, then a text again
    EXPECT_EQ(kvdbSetTablePartitionRule(table_, "first"), 0);
    EXPECT_STREQ(table_->partitionRule, "first");
    EXPECT_EQ(kvdbSetTablePartitionRule(table_, "second"), KVDBRET_ALREADYSET);
    EXPECT_STREQ(table_->partitionRule, "first");
    EXPECT_EQ(kvdbSetTablePartitionRule(table_, nullptr), 0);
    EXPECT_EQ(table_->partitionRule, kMarker);
    EXPECT_EQ(kvdbSetTablePartitionRule(table_, "third"), 0);
    EXPECT_STREQ(table_->partitionRule, "third");
}

TEST_F(TableObjectTest, IdentityField)
{
    kvdbField* id = kvdbAddField(table_, "Id", KV_INT8, 8);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(kvdbSetTableIdentityField(table_, "missing", 1, 1), KVDBRET_BADFIELD);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_BADFIELD));
    EXPECT_EQ(kvdbSetTableIdentityField(table_, nullptr, 1, 1), KVDBRET_BADFIELD);
    EXPECT_EQ(kvdbSetTableIdentityField(table_, "ID", 10, 5), 0);
    EXPECT_EQ(session_->lastError, 0u);
    EXPECT_EQ(id->status & 0x100u, 0x100u);
    EXPECT_EQ(kvdbSetTableIdentityField(table_, "Id", 1, 1), KVDBRET_IDENTITYSET);

    // the getters need an open table
    uint64_t seed = 0;
    uint64_t step = 0;
    EXPECT_EQ(kvdbGetTableIdentityField(table_), nullptr);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTACTIVE));
    table_->isOpen = 1;
    EXPECT_STREQ(kvdbGetTableIdentityFieldEx(table_, &seed, &step), "ID");
    EXPECT_EQ(seed, 10u);
    EXPECT_EQ(step, 5u);
    table_->isOpen = 0;

    // inside an alter the field is left for the alter to mark
    kvdbField* other = kvdbAddField(table_, "n", KV_INT8, 8);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(kvdbDeleteFieldByName(table_, "Id"), 0);
    EXPECT_EQ(table_->identityField, nullptr);
    table_->alterPhase = 2;
    EXPECT_EQ(kvdbSetTableIdentityField(table_, "n", 1, 1), 0);
    EXPECT_EQ(other->status & 0x100u, 0u);
    table_->alterPhase = 3;
}

TEST_F(TableObjectTest, FreeLeavesRecordsWithoutTable)
{
    kvdbRecord* records[2] = {handles_.record(table_), handles_.record(table_)};
    kvdbIndex* index = kvdbAddIndex(table_, "k", 0, 0, 0);
    kvdbField* field = kvdbAddField(table_, "f", KV_INT4, 4);
    ASSERT_NE(index, nullptr);
    ASSERT_NE(kvdbAddSegment(index, field, 1), nullptr);
    session_->alteredTables = PtrArrayCreate();
    ASSERT_EQ(PtrArrayAppend(session_->alteredTables, table_), 0);
    // a definition built piece by piece is freed piece by piece (LSan)
    auto* ifil = static_cast<IFIL*>(kvdbAllocZero(1, sizeof(IFIL)));
    ifil->pfilnam = kvdbStrDup("table");
    ifil->dnumidx = 2;
    ifil->iidxarr = static_cast<IIDX*>(kvdbAllocZero(2, sizeof(IIDX)));
    ifil->iidxarr[1].isegarr = static_cast<ISEG*>(kvdbAllocZero(1, sizeof(ISEG)));
    table_->ifil = ifil;
    table_->doda = static_cast<DODA*>(kvdbAllocZero(3, sizeof(DODA)));
    kvdbTableFree(table_);
    table_ = nullptr;
    for (kvdbRecord* record : records)
        EXPECT_EQ(record->table, nullptr);
    EXPECT_EQ(PtrArrayCount(session_->handles), 0);
    EXPECT_EQ(PtrArrayCount(session_->alteredTables), 0);
    session_->alteredTables = PtrArrayFree(session_->alteredTables);
}

struct FakeFileCalls {
    static inline std::vector<std::pair<int16_t, int32_t>> locks;
    static uint32_t info(int16_t file, int16_t mode) { return uint32_t(file * 1000 + mode); }
    static int16_t lock(int16_t file, int32_t mode, uint32_t position)
    {
        EXPECT_EQ(position, 0u);
        locks.emplace_back(file, mode);
        return 0;
    }
    static inline std::vector<uint32_t> setting;
    static int16_t set(uint16_t file, uint32_t value, uint16_t mode)
    {
        setting = {file, value, mode};
        return 0;
    }
};

TEST_F(TableObjectTest, PartitionRangeAndTableLock)
{
    ScratchInstance instance;
    g_kvdbEngineCalls.kvGetFileInfo = FakeFileCalls::info;
    g_kvdbEngineCalls.RECLOCK = FakeFileCalls::lock;
    FakeFileCalls::locks.clear();
    session_->lastError = 0;
    EXPECT_EQ(kvdbGetTableFirstPartition(table_), UINT32_MAX);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTACTIVE));
    EXPECT_EQ(kvdbGetTableLastPartition(session_), UINT32_MAX);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTABLE));
    table_->isOpen = 1;
    table_->dataFile = 5;
    EXPECT_EQ(kvdbGetTableFirstPartition(table_), 5038u);
    EXPECT_EQ(kvdbGetTableLastPartition(table_), 5039u);
    EXPECT_EQ(kvdbTableLock(table_), 0);
    EXPECT_EQ(kvdbTableUnlock(table_), 0);
    EXPECT_EQ(kvdbTableLock(session_), KVDBRET_NOTABLE);
    const std::vector<std::pair<int16_t, int32_t>> expected = {{5, 22}, {5, 18}};
    EXPECT_EQ(FakeFileCalls::locks, expected);

    g_kvdbEngineCalls.kvSetFileInfo = FakeFileCalls::set;
    EXPECT_EQ(kvdbSetTableFileInfo(table_, 7, 300), 0);
    EXPECT_EQ(FakeFileCalls::setting, (std::vector<uint32_t>{5, 300, 7}));
    EXPECT_EQ(kvdbTableUnsupported(table_, 1, 2), 454);
    EXPECT_EQ(instance.state().uerr_cod, 454);
    EXPECT_EQ(kvdbTableUnsupported(nullptr, 1, 2), 454);
    table_->isOpen = 0;
    EXPECT_EQ(kvdbSetTableFileInfo(table_, 7, 300), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableUnsupported(table_, 1, 2), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableUnsupported(session_, 1, 2), KVDBRET_NOTABLE);
}

struct FakeAdmin {
    struct Call {
        int16_t file;
        std::string text;
        int32_t number;
        int16_t mode;
        bool operator==(const Call&) const = default;
    };
    static inline std::vector<Call> calls;
    static inline int32_t field = -1;
    static inline int16_t fieldError = 914;
    static int16_t admin(int16_t file, const char* text, int32_t number, int16_t mode)
    {
        calls.push_back({file, text != nullptr ? text : "(null)", number, mode});
        kvCur().sysiocod = 3;
        return file < 0 ? 22 : 0;
    }
    static int32_t identityField(int16_t)
    {
        if (field < 0)
            kvCur().uerr_cod = fieldError;
        return field;
    }
    static int16_t identityValue(int16_t, int32_t kind, int64_t* value)
    {
        *value = kind == 2 ? 130 : kind == 3 ? 10 : 100;
        return 0;
    }
};

TEST_F(TableObjectTest, PartitionAdministrationAndIdentityOfTheOpenFile)
{
    ScratchInstance instance;
    g_kvdbEngineCalls.kvPartitionAdmin = FakeAdmin::admin;
    g_kvdbEngineCalls.kvIdentityFieldNumber = FakeAdmin::identityField;
    g_kvdbEngineCalls.kvGetIdentityValue = FakeAdmin::identityValue;
    FakeAdmin::calls.clear();
    uint16_t status = 0;
    EXPECT_EQ(kvdbPartitionAdminByName(table_, "member", 0x10, &status), 22);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTACTIVE));
    EXPECT_EQ(status, 0);
    table_->isOpen = 1;
    table_->dataFile = 6;
    EXPECT_EQ(kvdbPartitionAdminByKey(table_, "key", 0x800, &status), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(kvdbPartitionAdminByNumber(table_, 9, 0x20, nullptr), 0);
    EXPECT_EQ(kvdbPartitionAdminByName(session_, "m", 0, nullptr), 22);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTABLE));
    const std::vector<FakeAdmin::Call> expected = {{-1, "member", 0, 0x11},
                                                   {6, "key", 0, 0x802},
                                                   {6, "(null)", 9, 0x24},
                                                   {-1, "m", 0, 1}};
    EXPECT_EQ(FakeAdmin::calls, expected);

    // no identity field in the file: nothing loaded, no failure
    for (int16_t code : {914, 170, 454}) {
        FakeAdmin::fieldError = code;
        EXPECT_EQ(kvdbTableLoadIdentity(table_), 0) << code;
    }
    FakeAdmin::fieldError = 36;
    EXPECT_EQ(kvdbTableLoadIdentity(table_), 36);
    uint64_t last = 0;
    EXPECT_EQ(kvdbGetTableIdentityLast(table_, &last), KVDBRET_NOIDENTITY);

    DODA doda[2] = {};
    doda[0].fsymb = const_cast<char*>("$NULFLD$");
    doda[1].fsymb = const_cast<char*>("serial");
    table_->doda = doda;
    table_->dodaCount = 2;
    FakeAdmin::field = 2;
    EXPECT_EQ(kvdbTableLoadIdentity(table_), KVDBRET_NOSUCHFIELD);
    FakeAdmin::field = 1;
    EXPECT_EQ(kvdbTableLoadIdentity(table_), 0);
    table_->doda = nullptr;
    table_->dodaCount = 0;
    EXPECT_STREQ(kvdbGetTableIdentityField(table_), "serial");
    uint64_t seed = 0;
    uint64_t step = 0;
    EXPECT_STREQ(kvdbGetTableIdentityFieldEx(table_, &seed, &step), "serial");
    EXPECT_EQ(seed, 100u);
    EXPECT_EQ(step, 10u);
    EXPECT_EQ(kvdbGetTableIdentityLast(table_, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbGetTableIdentityLast(table_, &last), 0);
    EXPECT_EQ(last, 120u);
    table_->isOpen = 0;
    EXPECT_EQ(kvdbGetTableIdentityLast(table_, &last), KVDBRET_NOTACTIVE);
}

// Every allocation of allocation, a reset with a loaded definition and the
// release refused in turn: the allocation answers null with 4001 on the
// session and leaves nothing registered, a reset answers 4001, and the
// release frees whatever was made.
TEST_F(TableObjectTest, AllocationSweep)
{
    for (int k = 1;; ++k) {
        int32_t allocated = -1;
        int32_t reset = -1;
        kvdbTable* table = nullptr;
        bool fired = false;
        session_->lastError = 0;
        {
            SeamGuard guard;
            countdown_fault::install_calloc();
            countdown_fault::arm(k, false);
            table = kvdbTableAlloc(session_);
            allocated = table != nullptr ? 0 : int32_t(session_->lastError);
            if (table != nullptr) {
                kvdbAddField(table, "a", KV_INT4, 4);
                for (char* text : {table->name, table->physicalName, table->path,
                                   table->dataExtension, table->indexExtension})
                    kvdbFree(text);
                reset = kvdbTableReset(table);
            }
            fired = countdown_fault::fired;
        }
        if (table == nullptr) {
            EXPECT_EQ(allocated, KVDBRET_NOMEMORY) << "allocation " << k;
            EXPECT_EQ(PtrArrayCount(session_->handles), 1) << "allocation " << k;   // table_
        } else {
            EXPECT_TRUE(reset == 0 || reset == KVDBRET_NOMEMORY) << "allocation " << k;
            EXPECT_EQ(PtrArrayIndexOf(session_->handles, table), 1) << "allocation " << k;
            kvdbTableFree(table);
        }
        if (!fired) {
            EXPECT_EQ(reset, 0);
            break;
        }
        ASSERT_LT(k, 100);
    }
    EXPECT_EQ(PtrArrayCount(session_->handles), 1);
}

} // namespace
