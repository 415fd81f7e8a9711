// The internal open on sets the engine made from a table's own built
// definition: a fresh table object of the same physical name gets back the
// fields, indexes, hidden parts and create mode; the index names follow the
// name it is opened under; open modes 0x40 (no index file opened) and raw
// (a made-up "rawfld" field on a file without layout); the callbacks of an
// open and of a failed one; a failure at any engine call leaves the table
// inactive with no file open.
#include <gtest/gtest.h>

#include <string>
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/ifil_build.h"
#include "tableapi/codes.h"
#include "tableapi/fileobject.h"
#include "tableapi/session.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"
#include "tableload_fixture.h"

namespace {

using tableload::inst;
using tableload::read_back;

class TableLoadOpen : public tableload::TableLoadTest {
protected:
    static std::vector<std::string> index_names(const kvdbTable* t)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            out.emplace_back(static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i))->name);
        return out;
    }
    // The table holds nothing of a failed open.
    void expect_unloaded(const kvdbTable* t)
    {
        EXPECT_EQ(t->isOpen, 0u);
        EXPECT_EQ(t->dataFile, -1);
        EXPECT_EQ(PtrArrayCount(t->fields), 0);
        EXPECT_EQ(PtrArrayCount(t->indexes), 0);
        EXPECT_EQ(t->rowidIndex, nullptr);
        EXPECT_EQ(t->recbytIndex, nullptr);
        EXPECT_EQ(t->doda, nullptr);
        EXPECT_EQ(t->ifil, nullptr);
        EXPECT_EQ(t->layoutImage, nullptr);
        EXPECT_EQ(t->workText, nullptr);
        EXPECT_EQ(open_numbers(), std::vector<int>{});
    }
};

TEST_F(TableLoadOpen, AFreshTableGetsBackWhatItsDefinitionMade)
{
    const uint32_t modes[] = {0,       0x100,  0x1000,        0x2000,
                              0x10000, 0x20,   0x40 | 0x200,  0x400 | 0x100, 0x20 | 0x40 | 0x200 | 0x400};
    int k = 0;
    for (uint32_t mode : modes) {
        SCOPED_TRACE(testing::Message() << "create mode 0x" << std::hex << mode);
        next_directory("m" + std::to_string(k++));
        kvdbTable* def = define_orders("orders", mode);
        create(def);
        kvdbTable* t = table("orders");
        const uint32_t stamp = t->layoutStamp;
        ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
        EXPECT_EQ(t->isOpen, 1u);
        EXPECT_GE(t->dataFile, 0);
        EXPECT_EQ(t->layoutStamp, stamp + 1);
        EXPECT_EQ(t->createMode, read_back(def));
        EXPECT_EQ(t->fixedLength, def->ifil->dreclen);
        EXPECT_EQ(t->alignment, 8u);
        // a variable-length file reads back as format 1, or 4 when it is
        // variable only for create mode 0x2000
        EXPECT_EQ(t->recordFormat, (def->ifil->dfilmod & 0x4) == 0 ? 0u
                                   : def->recordFormat == 4       ? 4u
                                                                  : 1u);
        EXPECT_EQ(t->hiddenFieldCount, def->hiddenFieldCount);
        EXPECT_EQ(t->hasDeleteFlag, def->hasDeleteFlag);
        EXPECT_EQ(t->hasNullFlags, def->hasNullFlags);
        EXPECT_EQ(t->hasRowid, def->hasRowid);
        EXPECT_EQ(t->hasRecbytIndex, def->hasRecbytIndex);
        EXPECT_EQ(t->rowidFieldNumber, def->hasRowid != 0 ? def->rowidFieldNumber : 0);
        EXPECT_EQ(t->dataExtentSize, def->dataExtentSize);
        EXPECT_STREQ(t->indexExtension, ".idx");

        tableload::expect_same_fields(def, t);
        uint32_t length = 0;
        const uint8_t* literal = kvdbFieldGetDefault(kvdbFieldGetByName(t, "name"), &length);
        ASSERT_NE(literal, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(literal), length), "abc");
        tableload::expect_same_indexes(def, t);
        kvdbEngCloseFiles(t->dataFile);
        t->isOpen = 0;
    }
}

TEST_F(TableLoadOpen, UnderAnotherNameEveryIndexIsNamedAfterThatName)
{
    create(define_orders("orders"));
    kvdbTable* t = table("sales", "orders");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0);
    EXPECT_EQ(index_names(t), (std::vector<std::string>{"sales_2", "sales_3"}));
    EXPECT_STREQ(t->recbytIndex->name, "sales_0");
    EXPECT_STREQ(t->rowidIndex->name, "sales_1");
    // open already: refused, the files and objects stay as they are
    const std::vector<int> files = open_numbers();
    EXPECT_EQ(kvdbTableOpenInternal(t, 0), KVDBRET_ACTIVE);
    EXPECT_EQ(open_numbers(), files);
    EXPECT_EQ(PtrArrayCount(t->indexes), 2);
    EXPECT_EQ(kvdbTableOpenInternal(nullptr, 0), KVDBRET_NULLARG);
}

TEST_F(TableLoadOpen, DataFileOnlyGivesTheIndexObjectsWithTheirFilesClosed)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    ASSERT_EQ(kvdbTableOpenInternal(t, KVDB_OPEN_DATA_ONLY), 0) << kvdbGetError(t);
    EXPECT_EQ(open_numbers(), std::vector<int>{t->dataFile});
    EXPECT_EQ(index_names(t), (std::vector<std::string>{"byId", "byName"}));
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i))->fileModeFlag, 0);
    EXPECT_EQ(PtrArrayCount(t->fields), 4);
}

TEST_F(TableLoadOpen, RawOpenOfAFileWithoutLayoutMakesUpOneField)
{
    create_plain("plain");
    kvdbTable* t = table("plain");
    ASSERT_EQ(kvdbTableOpenInternal(t, KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS), 0)
        << kvdbGetError(t);
    ASSERT_EQ(PtrArrayCount(t->fields), 1);
    auto* field = static_cast<kvdbField*>(PtrArrayGet(t->fields, 0));
    EXPECT_STREQ(field->name, "rawfld");
    EXPECT_EQ(field->type, uint32_t(KV_ARRAY));
    EXPECT_EQ(field->length, 24u);
    EXPECT_EQ(t->alignment, 1u);
    EXPECT_EQ(t->dodaCount, 1);
    EXPECT_EQ(PtrArrayCount(t->indexes), 1);
    kvdbEngCloseFiles(t->dataFile);
    t->isOpen = 0;

    // opened plainly, the missing layout ends the open
    kvdbTable* plain = table("plain");
    EXPECT_NE(kvdbTableOpenInternal(plain, 0), 0);
    expect_unloaded(plain);
}

struct Trace {
    static inline std::vector<int> kinds;
    static inline int refuse = -1;   // the kind that answers 77
    template <int K>
    static int32_t callback(void*)
    {
        kinds.push_back(K);
        return K == refuse ? 77 : 0;
    }
};

void set_trace(kvdbTable* t)
{
    kvdbCallbackSet(t, 10, Trace::callback<10>);
    kvdbCallbackSet(t, 11, Trace::callback<11>);
    kvdbCallbackSet(t, 12, Trace::callback<12>);
    kvdbCallbackSet(t, 13, Trace::callback<13>);
    kvdbCallbackSet(t, 14, Trace::callback<14>);
    kvdbCallbackSet(t, 15, Trace::callback<15>);
    kvdbCallbackSet(t, 18, Trace::callback<18>);
    kvdbCallbackSet(t, 19, Trace::callback<19>);
    kvdbCallbackSet(t, 20, Trace::callback<20>);
}

TEST_F(TableLoadOpen, CallbacksOfAnOpenAndOfAFailedOne)
{
    create(define_orders("orders"));
    struct Row {
        uint32_t openMode;
        int refuse;
        std::vector<int> expected;
        int32_t code;
    };
    const Row rows[] = {
        {0, -1, {20, 10, 13, 12, 18, 15, 14}, 0},
        {0, 15, {20, 10, 13, 12, 18, 15, 19}, 77},
        {0, 20, {20, 19}, 77},
        {KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS, -1, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.openMode << " " << row.refuse);
        kvdbTable* t = table("orders");
        set_trace(t);
        Trace::kinds.clear();
        Trace::refuse = row.refuse;
        EXPECT_EQ(kvdbTableOpenInternal(t, row.openMode), row.code);
        EXPECT_EQ(Trace::kinds, row.expected);
        EXPECT_EQ(t->tableKind, 4u);
        if (row.code != 0) {
            expect_unloaded(t);
            EXPECT_EQ(kvdbGetError(t), row.code);
        } else {
            kvdbEngCloseFiles(t->dataFile);
            t->isOpen = 0;
        }
    }
}

// Fails engine call number failAt (counted over the entries the open uses)
// with code 36; 0 fails none. The closes are left alone: they are what
// takes a failed open back.
struct Sweep {
    static inline int calls = 0;
    static inline int failAt = 0;
    static bool hit()
    {
        if (++calls != failAt)
            return false;
        inst().uerr_cod = 36;
        inst().isamerr_cod = 36;
        return true;
    }
    static const KvdbEngineCalls& real() { return kvdbEngineCallDefaults(); }
    static void install()
    {
        KvdbEngineCalls& e = g_kvdbEngineCalls;
        e.kvOpenFileIfil = [](int16_t f, const char* n, uint16_t m) -> int16_t {
            return hit() ? int16_t(-1) : real().kvOpenFileIfil(f, n, m);
        };
        e.kvOpenIfilExt = [](IFIL* i, const char* d, const char* x, const char* p) -> int16_t {
            return hit() ? int16_t(36) : real().kvOpenIfilExt(i, d, x, p);
        };
        e.OPENFILE = [](int16_t f, const char* n, uint16_t m) -> int16_t {
            return hit() ? int16_t(36) : real().OPENFILE(f, n, m);
        };
        e.kvGetFileInfo = [](int16_t f, int16_t m) -> uint32_t {
            return hit() ? 0u : real().kvGetFileInfo(f, m);
        };
        e.kvGetDoda = [](int16_t f, int32_t l, void* b, int32_t m) -> int32_t {
            return hit() ? 0 : real().kvGetDoda(f, l, b, m);
        };
        e.kvGetIfil = [](int16_t f, int32_t l, void* b) -> int32_t {
            return hit() ? 0 : real().kvGetIfil(f, l, b);
        };
        e.kvGetResource = [](int16_t f, const void* k, void* b, uint32_t s, uint32_t m) -> uint32_t {
            return hit() ? 0u : real().kvGetResource(f, k, b, s, m);
        };
        e.GETXCREBLK = [](int16_t f, XCREblk* x) -> int16_t {
            return hit() ? int16_t(36) : real().GETXCREBLK(f, x);
        };
        e.kvIdentityFieldNumber = [](int16_t f) -> int32_t {
            return hit() ? -1 : real().kvIdentityFieldNumber(f);
        };
        e.kvGetIdentityValue = [](int16_t f, int32_t k, int64_t* v) -> int16_t {
            return hit() ? int16_t(36) : real().kvGetIdentityValue(f, k, v);
        };
        e.kvPartitionAdmin = [](int16_t f, const char* t, int32_t n, int16_t m) -> int16_t {
            return hit() ? int16_t(36) : real().kvPartitionAdmin(f, t, n, m);
        };
    }
};

TEST_F(TableLoadOpen, AFailureAtAnyEngineCallLeavesTheTableInactiveWithNoFileOpen)
{
    kvdbTable* def = define_orders("orders");
    kvdbSetTableIdentityField(def, "id", 1, 1);
    create(def);
    for (uint32_t openMode : {0u, uint32_t(KVDB_OPEN_DATA_ONLY)}) {
        int failures = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "open mode " << openMode << ", call " << n);
            kvdbTable* t = table("orders");
            Sweep::calls = 0;
            Sweep::failAt = n;
            Sweep::install();
            const int32_t code = kvdbTableOpenInternal(t, openMode);
            kvdbEngineCallsReset();
            if (code != 0) {
                ++failures;
                expect_unloaded(t);
            } else {
                EXPECT_EQ(t->isOpen, 1u);
                kvdbEngCloseFiles(t->dataFile);
                t->isOpen = 0;
            }
            if (Sweep::calls < n)
                break;   // every call was made without a failure
        }
        EXPECT_GT(failures, 5);
    }
}

TEST_F(TableLoadOpen, NamesTooLongForTheirBuffersGive4043)
{
    create(define_orders("orders"));
    // "host!member" is made in 512 bytes, a path joined with the name in 386
    struct Row {
        size_t host;
        size_t member;
        size_t path;
    };
    for (Row row : {Row{400, 112, 0}, Row{0, 300, 100}}) {
        SCOPED_TRACE(testing::Message() << row.host << " " << row.member << " " << row.path);
        kvdbTable* t = table(std::string(row.member, 'm'));
        kvdbFileObject* host = nullptr;
        if (row.host > 0) {
            host = kvdbFileObjectCreate(session_);
            ASSERT_EQ(kvdbFileObjectSetName(host, std::string(row.host, 'h').c_str()), 0);
            t->hostFile = host;
        } else {
            set_text(&t->path, std::string(row.path, 'p'));
        }
        EXPECT_EQ(kvdbTableOpenInternal(t, 0), KVDBRET_NAMELONG);
        expect_unloaded(t);
        t->hostFile = nullptr;
        kvdbFileObjectFree(host);
    }
    // one character less fits, and the open goes on to find no such file
    kvdbTable* t = table(std::string(100, 'm'));
    kvdbFileObject* host = kvdbFileObjectCreate(session_);
    ASSERT_EQ(kvdbFileObjectSetName(host, std::string(400, 'h').c_str()), 0);
    t->hostFile = host;
    const int32_t code = kvdbTableOpenInternal(t, 0);
    EXPECT_NE(code, KVDBRET_NAMELONG);
    EXPECT_NE(code, 0);
    t->hostFile = nullptr;
    kvdbFileObjectFree(host);
}

} // namespace

namespace {

class TableLoadReload : public TableLoadOpen {};

TEST_F(TableLoadReload, FieldsComeFromACallersDodaOrFromTheFile)
{
    kvdbTable* def = define_orders("orders");
    create(def);
    kvdbTable* t = table("orders");
    EXPECT_EQ(kvdbTableLoadFields(nullptr, 0, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbTableLoadFields(t, 0, nullptr), KVDBRET_NOTACTIVE);
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0);
    const auto names = [](const kvdbTable* x) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < PtrArrayCount(x->fields); ++i)
            out.emplace_back(static_cast<kvdbField*>(PtrArrayGet(x->fields, i))->name);
        return out;
    };
    const std::vector<std::string> all{"id", "name", "amount", "code"};
    // the caller's DODA: its first three entries are the hidden ones
    const uint32_t stamp = t->layoutStamp;
    ASSERT_EQ(kvdbTableLoadFields(t, 5, def->doda), 0);
    EXPECT_EQ(names(t), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(t->dodaCount, 5);
    EXPECT_EQ(t->layoutStamp, stamp + 1);
    EXPECT_EQ(t->hiddenFieldCount, 3u);
    ASSERT_NE(t->layoutImage, nullptr);
    EXPECT_EQ(t->layoutImage[0], 2);
    EXPECT_NE(t->doda, def->doda);
    // from the file, with the attributes read again
    ASSERT_EQ(kvdbTableLoadFields(t, 0, nullptr), 0);
    EXPECT_EQ(names(t), all);
    EXPECT_EQ(kvdbFieldGetByName(t, "id")->status, 7u);
    EXPECT_EQ(t->dodaCount, def->dodaCount);
    // callback 14 gives the result
    Trace::kinds.clear();
    Trace::refuse = 14;
    set_trace(t);
    EXPECT_EQ(kvdbTableLoadFields(t, 0, nullptr), 77);
    EXPECT_EQ(Trace::kinds, (std::vector<int>{13, 12, 14}));
    EXPECT_EQ(names(t), all);
}

TEST_F(TableLoadReload, ReloadBringsBackFieldsIndexesAndCreateMode)
{
    create(define_orders("orders", KVDB_CREATE_LONG_POSITIONS | KVDB_CREATE_SHORT_DELFLD));
    kvdbTable* t = table("orders");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0);
    const uint32_t mode = t->createMode;
    ASSERT_NE(mode & KVDB_CREATE_SHORT_DELFLD, 0u);
    // what a replaced file leaves: objects and settings that no longer hold
    kvdbTableDropObjects(t);
    t->createMode = 0;
    t->fixedLength = 0;
    set_trace(t);
    Trace::kinds.clear();
    Trace::refuse = -1;
    ASSERT_EQ(kvdbTableReloadDefinition(t), 0) << kvdbGetError(t);
    EXPECT_EQ(Trace::kinds, (std::vector<int>{13, 12, 14, 18, 15}));
    EXPECT_EQ(t->createMode, mode);
    EXPECT_EQ(t->loaderFlag, 1u);
    EXPECT_EQ(PtrArrayCount(t->fields), 4);
    EXPECT_EQ(index_names(t), (std::vector<std::string>{"byId", "byName"}));
    EXPECT_NE(t->fixedLength, 0u);
    EXPECT_EQ(t->partitionIndex, nullptr);
    EXPECT_EQ(t->partitionBits, 0);
    // a refusing callback is the reload's answer; the loader flag comes back
    Trace::refuse = 15;
    EXPECT_EQ(kvdbTableReloadDefinition(t), 77);
    EXPECT_EQ(t->loaderFlag, 1u);
}

// A reload whose field load fails keeps the index objects: none of their
// segments may then point at a field the load freed.
TEST_F(TableLoadReload, AFailedFieldLoadLeavesNoSegmentOnAFreedField)
{
    create(define_orders("orders"));
    kvdbTable* t = table("orders");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0);
    ASSERT_GT(PtrArrayCount(t->indexes), 0);
    g_kvdbEngineCalls.kvGetDoda = [](int16_t, int32_t, void*, int32_t) -> int32_t {
        inst().uerr_cod = 23;
        return 0;
    };
    EXPECT_EQ(kvdbTableReloadDefinition(t), 23);
    kvdbEngineCallsReset();
    std::vector<const void*> fields;
    for (int32_t f = 0; f < PtrArrayCount(t->fields); ++f)
        fields.push_back(PtrArrayGet(t->fields, f));
    for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i) {
        const auto* x = static_cast<const kvdbIndex*>(PtrArrayGet(t->indexes, i));
        for (int32_t s = 0; s < PtrArrayCount(x->segments); ++s) {
            const auto* seg = static_cast<const kvdbSegment*>(PtrArrayGet(x->segments, s));
            if (seg->field != nullptr && seg->field != kvdbRowidMarker()) {
                EXPECT_NE(std::find(fields.begin(), fields.end(), seg->field), fields.end())
                    << x->name << " segment " << s;
            }
        }
    }
    // the table goes back on its files in full
    ASSERT_EQ(kvdbTableReloadDefinition(t), 0) << kvdbGetError(t);
    EXPECT_EQ(index_names(t), (std::vector<std::string>{"byId", "byName"}));
    kvdbEngCloseFiles(t->dataFile);
    t->isOpen = 0;
}

TEST_F(TableLoadReload, ReopenAfterTheFilesWereClosedAndOfAMissingFile)
{
    kvdbTable* def = define_orders("orders");
    create(def);
    kvdbTable* t = table("orders");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0);
    ASSERT_EQ(kvdbTableCloseFiles(t), 0);
    EXPECT_EQ(open_numbers(), std::vector<int>{});
    ASSERT_EQ(kvdbTableReopen(t, 0), 0) << kvdbGetError(t);
    EXPECT_GE(t->dataFile, 0);
    EXPECT_EQ(t->isOpen, 1u);
    tableload::expect_same_fields(def, t);
    tableload::expect_same_indexes(def, t);
    EXPECT_EQ(t->createMode, read_back(def));
    // files that are gone: the open's code, the layout released
    ASSERT_EQ(kvdbTableCloseFiles(t), 0);
    set_text(&t->physicalName, "gone");
    EXPECT_EQ(kvdbTableReopen(t, 0), 12);
    EXPECT_EQ(t->layoutImage, nullptr);
    EXPECT_EQ(t->loaderFlag, 1u);
    EXPECT_EQ(t->dataFile, -1);
}

} // namespace

namespace {

TEST_F(TableLoadOpen, APartitionedTableFindsItsPartitionIndexBitsAndRule)
{
    kvdbTable* def = define_orders("parts", KVDB_CREATE_PARTITION);
    ASSERT_EQ(kvdbSetTablePartitionIndex(def, 0), 0);
    ASSERT_EQ(kvdbSetTablePartitionBits(def, 12), 0);
    create(def);
    kvdbTable* t = table("parts");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
    ASSERT_NE(t->partitionIndex, nullptr);
    EXPECT_STREQ(t->partitionIndex->name, "byId");
    EXPECT_NE(t->createMode & KVDB_CREATE_PARTITION, 0u);
    EXPECT_EQ(t->partitionBits, 12);
    EXPECT_EQ(t->partitionRule, reinterpret_cast<char*>(1));   // none stored: the marker
}

} // namespace

namespace {

TEST_F(TableLoadOpen, DuringAnAlterConditionsAndSegmentDefinitionsAreReadAtOnce)
{
    kvdbTable* def = define_orders("orders");
    ASSERT_EQ(kvdbIndexSetCondition(PtrArrayGet(def->indexes, 0), "id > 5"), 0);
    create(def);
    struct Row {
        uint32_t alterPhase;
        uint32_t openMode;
        int32_t conditionState;   // of byId; byName has none
        int32_t fileModeFlag;
        int32_t defState;
    };
    const Row rows[] = {
        {3, 0, -1, -1, -1},                    // outside an alter: on first use
        {2, 0, 1, 0, 0},                       // inside: now
        {2, KVDB_OPEN_DATA_ONLY, -1, 0, 0},    // no index file to ask
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.alterPhase << " " << row.openMode);
        kvdbTable* t = table("orders");
        t->alterPhase = row.alterPhase;
        ASSERT_EQ(kvdbTableOpenInternal(t, row.openMode), 0) << kvdbGetError(t);
        auto* byId = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 0));
        auto* byName = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 1));
        EXPECT_EQ(byId->conditionState, row.conditionState);
        if (row.conditionState == 1) {
            EXPECT_STREQ(byId->conditionText, "id > 5");
        }
        EXPECT_EQ(byName->conditionState, row.conditionState == 1 ? 0 : -1);
        EXPECT_EQ(byId->fileModeFlag, row.fileModeFlag);
        auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(byId->segments, 0));
        EXPECT_EQ(segment->defState, row.defState);
        kvdbEngCloseFiles(t->dataFile);
        t->isOpen = 0;
    }
}

} // namespace

namespace {

TEST_F(TableLoadOpen, TableKindComesFromTheHostFileAndThePath)
{
    struct Row {
        uint32_t hostKind;   // 0: no host file
        const char* name;
        const char* path;
        uint32_t kind;
    };
    const Row rows[] = {
        {1, "t", "", 1},          {2, "kvdbdict", "", 2}, {2, "t", "", 3},
        {0, "t", "db.fdd!", 3},   {0, "t", "a.fdd!", 3},  {0, "t", ".fdd!", 4},
        {0, "t", "db.fdd", 4},    {0, "t", "", 4},        {3, "t", "x.fdd!", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.hostKind << " " << row.name << " " << row.path);
        kvdbTable* t = table(row.name);
        set_text(&t->path, row.path);
        kvdbFileObject* host = nullptr;
        if (row.hostKind != 0) {
            host = kvdbFileObjectCreate(session_);
            host->kind = row.hostKind == 3 ? kvdbFileKindHost : row.hostKind;
            t->hostFile = host;
        }
        EXPECT_EQ(kvdbTableComputeKind(t), row.kind);
        EXPECT_EQ(t->tableKind, row.kind);
        t->hostFile = nullptr;
        kvdbFileObjectFree(host);
    }
}

TEST_F(TableLoadOpen, TheIndexExtensionIsTheOneTheDataFileKeeps)
{
    kvdbTable* def = define_orders("orders");
    set_text(&def->indexExtension, ".ndx");
    create(def);
    kvdbTable* t = table("orders");
    ASSERT_STREQ(t->indexExtension, ".idx");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
    EXPECT_STREQ(t->indexExtension, ".ndx");
}

TEST_F(TableLoadOpen, CallbacksThatAcceptAMissingLayoutLetTheOpenGoOn)
{
    create_plain("plain");
    kvdbTable* t = table("plain");
    set_trace(t);
    Trace::kinds.clear();
    Trace::refuse = -1;
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
    EXPECT_EQ(Trace::kinds, (std::vector<int>{20, 10, 13, 12, 18, 15, 14}));
    EXPECT_EQ(PtrArrayCount(t->fields), 0);
    EXPECT_EQ(t->fixedLength, 24u);
    // the index stands on record bytes
    ASSERT_EQ(PtrArrayCount(t->indexes), 1);
    auto* index = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, 0));
    ASSERT_EQ(PtrArrayCount(index->segments), 1);
    EXPECT_EQ(static_cast<kvdbSegment*>(PtrArrayGet(index->segments, 0))->field, nullptr);
}

} // namespace

namespace {

TEST_F(TableLoadOpen, ALayoutWithAnUnnamedEntryKeepsTheNamesAfterIt)
{
    // a set the ISAM layer made, whose stored layout has an entry without
    // a name between two named ones
    ifilbuild::Set s;
    s.data = file("gaps");
    s.reclen = 12;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0));
    ifilbuild::Built built(s);
    DODA doda[3] = {{const_cast<char*>("first"), 0, KV_INT4U, 4, 0, {}},
                    {nullptr, 4, KV_INT4, 4, 0, {}},
                    {const_cast<char*>("third"), 8, KV_INT4, 4, 0, {}}};
    ASSERT_EQ(kvdbCreateIfilFiles(&built.ifil, doda, 3, nullptr, 6366, nullptr, ".dat", ".idx"), 0)
        << inst().isamerr_cod;
    kvdbTable* t = table("gaps");
    ASSERT_EQ(kvdbTableOpenInternal(t, 0), 0) << kvdbGetError(t);
    ASSERT_EQ(PtrArrayCount(t->fields), 2);
    EXPECT_STREQ(static_cast<kvdbField*>(PtrArrayGet(t->fields, 0))->name, "first");
    EXPECT_STREQ(static_cast<kvdbField*>(PtrArrayGet(t->fields, 1))->name, "third");
    EXPECT_EQ(t->dodaCount, 3);
}

} // namespace
