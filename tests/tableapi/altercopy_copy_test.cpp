// The full copy on tables the interface's create made, driven directly on
// edited field and index objects: the values converted between old and new
// types, defaults of the new fields, $ROWID$ and identity values kept,
// duplicates passed over or refused, own index files under their old
// names, progress, and encryption kept. After a refused copy the table,
// opened again by name, has its old definition, every record and the same
// files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "altercopy_fixture.h"
#include "support/master_password.h"
#include "tableapi/alloc.h"
#include "tableapi/session.h"

namespace {

using acfix::AlterCopyTest;
using acfix::Rows;

std::vector<uint32_t> g_progress;
int32_t g_stopAt = -1;   // progress at which callback 17 answers 77

int32_t progress(void* handle)
{
    const auto percent = uint32_t(kvdbGetTableAlterProgress(handle));
    g_progress.push_back(percent);
    return g_stopAt >= 0 && percent >= uint32_t(g_stopAt) ? 77 : 0;
}

class FullCopy : public AlterCopyTest {
protected:
    void SetUp() override
    {
        AlterCopyTest::SetUp();
        g_progress.clear();
        g_stopAt = -1;
    }
    static kvdbField* add(kvdbTable* t, const char* name, uint32_t type, uint32_t length, uint32_t kind,
                          const char* literal = nullptr)
    {
        kvdbField* f = kvdbAddField(t, name, type, length);
        EXPECT_NE(f, nullptr) << name;
        if (literal != nullptr) {
            EXPECT_EQ(kvdbFieldSetDefault(f, reinterpret_cast<const uint8_t*>(literal),
                                          int32_t(std::strlen(literal) + 1)),
                      0);
        }
        if (kind != KVDB_DEFAULT_NONE) {
            EXPECT_EQ(kvdbFieldSetDefaultKind(f, kind), 0) << name;
        }
        return f;
    }
    // The stored rows, definition and files stay as they were after a
    // refused copy, with the table opened again by name.
    void expect_unchanged(kvdbTable* t, const std::string& name, const Rows& rows,
                          const std::vector<std::string>& def, const std::set<std::string>& names)
    {
        reopen(t, name);
        EXPECT_EQ(definition(t), def);
        bool ok = false;
        EXPECT_EQ(read_all(t, &ok), rows);
        EXPECT_TRUE(ok);
        for (int32_t i = 0; i < PtrArrayCount(t->indexes); ++i)
            EXPECT_EQ(count_by_index(t, i), int32_t(rows.size())) << i;
        EXPECT_EQ(files(), names);
    }
};

TEST_F(FullCopy, ValuesConvertedAndNewFieldsGetTheirDefaults)
{
    kvdbFree(session_->userName);
    session_->userName = kvdbStrDup("alice");
    kvdbTable* t = make("orders", 20);
    const Rows before = read_all(t);
    ASSERT_EQ(before.size(), 20u);
    ASSERT_EQ(kvdbFieldSetType(kvdbFieldGetByName(t, "t"), KV_TIME_MS), 0);
    ASSERT_EQ(kvdbFieldSetType(kvdbFieldGetByName(t, "tm"), KV_TIME), 0);
    ASSERT_EQ(kvdbDeleteFieldByName(t, "grp"), 0);
    add(t, "who", KV_FSTRING, 16, KVDB_DEFAULT_USER);
    add(t, "blank", KV_FSTRING, 8, KVDB_DEFAULT_EMPTY);
    add(t, "lit", KV_FSTRING, 8, KVDB_DEFAULT_LITERAL, "abc");
    add(t, "num", KV_INT4, 4, KVDB_DEFAULT_LITERAL, "42");
    add(t, "when", KV_TIMES, 8, 6);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "the object after the copy" : "opened again by name");
        const std::vector<std::string> def = {"id:59:4",  "label:144:12", "t:258:4",  "tm:83:4",
                                              "who:144:16", "blank:144:8", "lit:144:8", "num:51:4",
                                              "when:124:8", "index orders_id"};
        EXPECT_EQ(definition(t), def);
        kvdbRecord* r = kvdbRecordAlloc(t);
        ASSERT_EQ(kvdbRecordSetIndex(r, 0), 0);
        int32_t seen = 0;
        double when = -1;
        for (int32_t code = kvdbRecordFirst(r); code == 0; code = kvdbRecordNext(r), ++seen) {
            uint32_t id = 0, ms = 0, secs = 0;
            int32_t num = 0;
            ASSERT_EQ(kvdbRecordGetFieldAsUnsigned(r, 0, &id), 0);
            EXPECT_EQ(kvdbRecordGetFieldAsTimeMs(r, 2, &ms), 0);
            EXPECT_EQ(ms, (3600 + id) * 1000) << "the same instant in milliseconds";
            EXPECT_EQ(kvdbRecordGetFieldAsTime(r, 3, &secs), 0);
            EXPECT_EQ(secs, id) << "the milliseconds dropped";
            EXPECT_EQ(value_text(r, 1), "L" + std::to_string(id));
            EXPECT_EQ(value_text(r, 4), "alice");
            const std::string blank = value_text(r, 5);
            EXPECT_TRUE(blank == "<null>" || blank.find_first_not_of(' ') == std::string::npos) << blank;
            EXPECT_EQ(value_text(r, 6), "abc");
            EXPECT_EQ(kvdbRecordGetFieldAsSigned(r, 7, &num), 0);
            EXPECT_EQ(num, 42);
            double stamp = 0;
            EXPECT_EQ(kvdbRecordGetFieldAsDateTime(r, 8, &stamp), 0);
            EXPECT_GT(stamp, 0);
            if (when < 0)
                when = stamp;
            EXPECT_EQ(stamp, when) << "one time taken for every record";
            uint64_t rowid = 0;
            EXPECT_EQ(kvdbRecordGetRowid(r, &rowid), 0);
            EXPECT_EQ(std::to_string(rowid), before.at(id).at("$ROWID$")) << id;
        }
        EXPECT_EQ(seen, 20);
        kvdbRecordFree(r);
        if (pass == 0)
            reopen(t, "orders");
    }
    EXPECT_EQ(PtrArrayCount(session_->alteredTables), 1);
}

// Values reach a field of another type by their value where the image
// would read as another number: a negative short into a long, a text into
// a number and back, an integer into a double; a same-size pair keeps its
// image (money in hundredths into an integer, as the in-place change reads
// an integer as money).
TEST_F(FullCopy, RetypedValuesKeepTheirValue)
{
    kvdbTable* t = table(session_);
    kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
    kvdbAddField(t, "small", KV_INT2, 2);
    kvdbAddField(t, "digits", KV_FSTRING, 8);
    kvdbAddField(t, "count", KV_INT4, 4);
    kvdbAddField(t, "ratio", KV_INT4, 4);
    kvdbAddField(t, "price", KV_MONEY, 4);
    ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, "vals_id", 0, 0, 0), id, 1), nullptr);
    ASSERT_EQ(kvdbCreateTable(t, "vals", 0), 0) << kvdbGetError(t);
    ASSERT_EQ(kvdbOpenTable(t, "vals", 0), 0);
    kvdbRecord* r = kvdbRecordAlloc(t);
    kvdbRecordClear(r);
    kvdbRecordSetFieldAsUnsigned(r, 0, 1);
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, 1, -5), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsString(r, 2, "123"), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, 3, -77), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsSigned(r, 4, 3), 0);
    ASSERT_EQ(kvdbRecordSetFieldAsMoney(r, 5, 1234), 0);
    ASSERT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
    kvdbRecordFree(r);
    const struct {
        const char* field;
        uint32_t type;
        uint32_t length;
        const char* text;   // the value after the copy, as the string getter writes it
    } rows[] = {
        {"small", KV_INT4, 4, "-5"},
        {"digits", KV_INT4, 4, "123"},
        {"count", KV_FSTRING, 12, "-77"},
        {"ratio", KV_DFLOAT, 8, nullptr},
        {"price", KV_INT4, 4, "1234"},
    };
    for (const auto& row : rows) {
        kvdbField* f = kvdbFieldGetByName(t, row.field);
        ASSERT_EQ(kvdbFieldSetType(f, row.type), 0) << row.field;
        ASSERT_EQ(kvdbFieldSetLength(f, row.length), 0) << row.field;
    }
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    reopen(t, "vals");
    const acfix::Row after = read_all(t).at(1);
    for (const auto& row : rows) {
        EXPECT_EQ(kvdbFieldGetType(kvdbFieldGetByName(t, row.field)), row.type) << row.field;
        if (row.text != nullptr) {
            EXPECT_EQ(after.at(row.field), row.text) << row.field;
        }
    }
    kvdbRecord* check = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordFirst(check), 0);
    double ratio = 0;
    EXPECT_EQ(kvdbRecordGetFieldAsFloat(check, 4, &ratio), 0);
    EXPECT_EQ(ratio, 3.0);
    kvdbRecordFree(check);
}

// A KV_STRING value of 1000 bytes, past the first work buffer, arrives whole.
TEST_F(FullCopy, LongTextCopiedWhole)
{
    kvdbTable* t = table(session_);
    kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
    kvdbAddField(t, "note", KV_STRING, 2000);
    ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, "notes_id", 0, 0, 0), id, 1), nullptr);
    ASSERT_EQ(kvdbCreateTable(t, "notes", 0), 0) << kvdbGetError(t);
    ASSERT_EQ(kvdbOpenTable(t, "notes", 0), 0);
    const std::string longText(1000, 'x');
    kvdbRecord* r = kvdbRecordAlloc(t);
    for (uint32_t k = 1; k <= 3; ++k) {
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsUnsigned(r, 0, k);
        const std::string text = k == 2 ? longText : std::string(k * 10, char('a' + k));
        ASSERT_EQ(kvdbRecordSetFieldAsString(r, 1, text.c_str()), 0);
        ASSERT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
    }
    kvdbRecordFree(r);
    const Rows before = read_all(t);
    ASSERT_EQ(before.at(2).at("note"), longText);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    reopen(t, "notes");
    const Rows after = read_all(t);
    ASSERT_EQ(after.size(), 3u);
    for (const auto& [key, row] : before)
        EXPECT_EQ(after.at(key).at("note"), row.at("note")) << key;
}

// A unique index on a field with repeated values: with skip-duplicates the
// repeats are dropped, one record per value kept; without, the copy fails
// with 2 and nothing changes.
TEST_F(FullCopy, DuplicatesPassedOverOrRefused)
{
    kvdbTable* kept = make("kept", 9);
    kvdbIndex* byGroup = kvdbAddIndex(kept, "kept_grp", 0, 0, 0);
    ASSERT_NE(kvdbAddSegment(byGroup, kvdbFieldGetByName(kept, "grp"), 1), nullptr);
    ASSERT_EQ(copy(kept, 1), 0) << kvdbGetError(kept);
    reopen(kept, "kept");
    const Rows rows = read_all(kept);
    EXPECT_EQ(rows.size(), 3u);
    std::set<std::string> groups;
    for (const auto& [key, row] : rows)
        groups.insert(row.at("grp"));
    EXPECT_EQ(groups, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(count_by_index(kept, 1), 3);

    kvdbTable* t = make("orders", 9, 0, "ownlabel");
    const Rows before = read_all(t);
    const auto def = definition(t);
    const auto names = files();
    byGroup = kvdbAddIndex(t, "orders_grp", 0, 0, 0);
    ASSERT_NE(kvdbAddSegment(byGroup, kvdbFieldGetByName(t, "grp"), 1), nullptr);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    EXPECT_EQ(copy(t, 0), 2);
    EXPECT_EQ(kvdbGetError(t), 2);
    expect_unchanged(t, "orders", before, def, names);
}

// A refused copy inside a transaction leaves no saved file state for the
// transaction's end to act on: its new files are gone and their file
// number may already belong to another file.
TEST_F(FullCopy, RefusedCopyInTransactionListsNoFileState)
{
    kvdbTable* t = make("orders", 9);
    const Rows before = read_all(t);
    kvdbIndex* byGroup = kvdbAddIndex(t, "orders_grp", 0, 0, 0);
    ASSERT_NE(kvdbAddSegment(byGroup, kvdbFieldGetByName(t, "grp"), 1), nullptr);
    session_->transactionActive = 1;
    EXPECT_EQ(kvdbTableAlterInternal(t, t->openMode, 0, 0, 0, 0), 2);
    EXPECT_EQ(PtrArrayCount(t->savedFileStates), 0);
    session_->transactionActive = 0;
    reopen(t, "orders");
    EXPECT_EQ(read_all(t), before);
}

// Index files with names of their own carry them again afterwards, a new
// own-file index gets the name it was given, and no other file is left.
TEST_F(FullCopy, OwnIndexFilesKeepTheirNames)
{
    kvdbTable* t = make("orders", 10, 0, "ownlabel");
    auto names = files();
    kvdbIndex* byGroup = kvdbAddIndex(t, "orders_grp", 0, 1, 0);
    ASSERT_NE(kvdbAddSegment(byGroup, kvdbFieldGetByName(t, "grp"), 1), nullptr);
    ASSERT_EQ(kvdbIndexSetFileName(byGroup, nullptr, "owngroup"), 0);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    names.insert("owngroup.idx");
    EXPECT_EQ(files(), names);
    reopen(t, "orders");
    EXPECT_STREQ(kvdbIndexGetName(kvdbIndexGet(t, 2)), "orders_grp");
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(count_by_index(t, i), 10) << i;
}

TEST_F(FullCopy, IdentityKeepsItsNextValue)
{
    kvdbTable* t = table(session_);
    kvdbField* id = kvdbAddField(t, "id", KV_INT4U, 4);
    kvdbAddField(t, "seq", KV_INT4, 4);
    ASSERT_NE(kvdbAddSegment(kvdbAddIndex(t, "ids_id", 0, 0, 0), id, 1), nullptr);
    ASSERT_EQ(kvdbSetTableIdentityField(t, "seq", 100, 5), 0);
    ASSERT_EQ(kvdbCreateTable(t, "ids", 0), 0) << kvdbGetError(t);
    ASSERT_EQ(kvdbOpenTable(t, "ids", 0), 0);
    kvdbRecord* r = kvdbRecordAlloc(t);
    for (uint32_t k = 1; k <= 4; ++k) {
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsUnsigned(r, 0, k);
        ASSERT_EQ(kvdbRecordWrite(r), 0) << kvdbGetError(t);
    }
    kvdbRecordFree(r);
    uint64_t last = 0;
    ASSERT_EQ(kvdbGetTableIdentityLast(t, &last), 0);
    const Rows before = read_all(t);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    reopen(t, "ids");
    EXPECT_STREQ(kvdbGetTableIdentityField(t), "seq");
    uint64_t after = 0;
    EXPECT_EQ(kvdbGetTableIdentityLast(t, &after), 0);
    EXPECT_EQ(after, last);
    const Rows rows = read_all(t);
    for (const auto& [key, row] : before)
        EXPECT_EQ(rows.at(key).at("seq"), row.at("seq")) << key;
}

TEST_F(FullCopy, ProgressRunsFromZeroToHundred)
{
    kvdbTable* t = make("orders", 40);
    ASSERT_EQ(kvdbCallbackSet(t, 17, progress), 0);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    ASSERT_GE(g_progress.size(), 3u);
    EXPECT_EQ(g_progress.front(), 0u);
    EXPECT_EQ(g_progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
    EXPECT_EQ(std::adjacent_find(g_progress.begin(), g_progress.end()), g_progress.end()) << "each change once";

    // open mode 0x40: no count, so no percentages between
    g_progress.clear();
    kvdbTable* raw = make("rawdata", 10, 0, "rawlabel", KVDB_OPEN_DATA_ONLY);
    const auto names = files();
    ASSERT_EQ(kvdbCallbackSet(raw, 17, progress), 0);
    add(raw, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(raw), 0) << kvdbGetError(raw);
    EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 100}));
    EXPECT_EQ(files(), names);
    reopen(raw, "rawdata");
    EXPECT_EQ(read_all(raw).size(), 10u);
    EXPECT_EQ(count_by_index(raw, 1), 10);
}

TEST_F(FullCopy, CallbackRefusalLeavesTheTableAsItWas)
{
    kvdbTable* t = make("orders", 20, 0, "ownlabel");
    const Rows before = read_all(t);
    const auto def = definition(t);
    const auto names = files();
    ASSERT_EQ(kvdbCallbackSet(t, 17, progress), 0);
    g_stopAt = 50;
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    EXPECT_EQ(copy(t), 77);
    EXPECT_EQ(g_progress.back(), 50u);
    expect_unchanged(t, "orders", before, def, names);
}

bool file_holds(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// One cipher code of each encryption mode (0 substitution with the
// caller's key; 2, 5, 8, 26 and 62 modes 2, 4, 5, 3 and 8 with a drawn
// key): a table encrypted with it is copied into new files under the same
// cipher and key, which read back after a reopen and hold no clear text.
TEST_F(FullCopy, EveryCipherKept)
{
    const MasterKeyScope keys;
    ASSERT_TRUE(start_encryption("correct horse"));
    const char key[] = "thirteenbytes";
    for (const char* cipher : {"0", "2", "5", "8", "26", "62"}) {
        SCOPED_TRACE(cipher);
        const std::string name = std::string("c") + cipher;
        ASSERT_EQ(kvdbSetEncryption(cipher, key, 13), 0);
        kvdbTable* t = make(name.c_str(), 0);
        ASSERT_EQ(kvdbSetEncryption(nullptr, nullptr, 0), 0);
        kvdbRecord* r = kvdbRecordAlloc(t);
        kvdbRecordClear(r);
        kvdbRecordSetFieldAsUnsigned(r, 0, 1);
        kvdbRecordSetFieldAsString(r, 1, "HIDDENLABEL");
        ASSERT_EQ(kvdbRecordWrite(r), 0);
        kvdbRecordFree(r);
        reopen(t, name.c_str());
        ASSERT_FALSE(file_holds(file(name + ".dat"), "HIDDENLABEL"));
        add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
        ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
        reopen(t, name.c_str());
        EXPECT_FALSE(file_holds(file(name + ".dat"), "HIDDENLABEL"));
        EXPECT_EQ(read_all(t).at(1).at("label"), "HIDDENLABEL");
    }
}

TEST_F(FullCopy, EncryptionKept)
{
    const char key[] = "thirteenbytes";
    ASSERT_EQ(kvdbSetEncryption("0", key, 13), 0);
    kvdbTable* t = make("secret", 0);
    ASSERT_EQ(kvdbSetEncryption(nullptr, nullptr, 0), 0);
    kvdbRecord* r = kvdbRecordAlloc(t);
    kvdbRecordClear(r);
    kvdbRecordSetFieldAsUnsigned(r, 0, 1);
    kvdbRecordSetFieldAsString(r, 1, "HIDDENLABEL");
    ASSERT_EQ(kvdbRecordWrite(r), 0);
    kvdbRecordFree(r);
    reopen(t, "secret");
    ASSERT_FALSE(file_holds(file("secret.dat"), "HIDDENLABEL")) << "the table is encrypted";
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    reopen(t, "secret");
    EXPECT_FALSE(file_holds(file("secret.dat"), "HIDDENLABEL")) << "the new file is encrypted too";
    EXPECT_EQ(read_all(t).at(1).at("label"), "HIDDENLABEL");
    // a table created afterwards is not encrypted: the copy's key choice was reset
    kvdbTable* plain = make("plain", 0);
    kvdbRecord* p = kvdbRecordAlloc(plain);
    kvdbRecordClear(p);
    kvdbRecordSetFieldAsUnsigned(p, 0, 1);
    kvdbRecordSetFieldAsString(p, 1, "OPENLABEL");
    ASSERT_EQ(kvdbRecordWrite(p), 0);
    kvdbRecordFree(p);
    reopen(plain, "plain");
    EXPECT_TRUE(file_holds(file("plain.dat"), "OPENLABEL"));
}

// A table created with transaction modes keeps them: the new files are
// made without and given them before they take the old names.
TEST_F(FullCopy, TransactionModesKept)
{
    const struct {
        uint32_t createMode;
        uint32_t keepBits;   // the create keeps the transaction bits (internal create 2)
    } rows[] = {{KVDB_CREATE_TRANSACTION, 0}, {KVDB_CREATE_TRANSACTION_LOG, 0}, {KVDB_CREATE_TRANSACTION, 1}};
    for (const auto& row : rows) {
        const uint32_t createMode = row.createMode;
        const std::string name = "tx" + std::to_string(createMode) + "k" + std::to_string(row.keepBits);
        kvdbTable* t = make(name, 6, createMode, (name + "own").c_str());
        ASSERT_EQ(kvdbGetTableCreateMode(t) & createMode, createMode);
        add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
        ASSERT_EQ(kvdbTableAlterInternal(t, t->openMode, 0, 0, row.keepBits, 0), 0)
            << createMode << " " << kvdbGetError(t);
        reopen(t, name);
        EXPECT_EQ(kvdbGetTableCreateMode(t) & createMode, createMode) << kvdbGetTableCreateMode(t);
        fill(t, 7, 7);
        EXPECT_EQ(read_all(t).size(), 7u);
        EXPECT_EQ(count_by_index(t, 1), 7);
    }
}

// Virtual fields stay with the caller's object: the new files get no
// stored field for them, and the record copy reads none.
TEST_F(FullCopy, VirtualFieldsNeitherStoredNorCopied)
{
    kvdbTable* t = make("orders", 5);
    ASSERT_EQ(kvdbSetVirtualFieldHook(t, [](void*) { return 0; }), 0);
    ASSERT_NE(kvdbAddVirtualField(t, "v", KV_INT4, 4, nullptr), nullptr);
    add(t, "extra", KV_INT4U, 4, KVDB_DEFAULT_NONE);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    EXPECT_EQ(PtrArrayCount(t->virtualFields), 1) << "the object keeps it";
    EXPECT_EQ(kvdbFieldGetByName(t, "extra") != nullptr, true);
    kvdbCloseTable(t);
    kvdbTable* stored = table(session_);
    ASSERT_EQ(kvdbOpenTable(stored, "orders", 0), 0) << kvdbGetError(stored);
    EXPECT_EQ(kvdbFieldGetByName(stored, "v"), nullptr) << "no stored field of that name";
    EXPECT_NE(kvdbFieldGetByName(stored, "extra"), nullptr);
    EXPECT_EQ(read_all(stored).size(), 5u);
}

// Binary literal defaults: the stored length counts a terminating byte,
// and a literal kind without bytes is the empty value.
TEST_F(FullCopy, BinaryDefaults)
{
    kvdbTable* t = make("orders", 3);
    const uint8_t bytes[] = {0xAB, 0xCD, 0x00};
    kvdbField* bin = kvdbAddField(t, "bin", KV_ARRAY, 4);
    ASSERT_EQ(kvdbFieldSetDefault(bin, bytes, 3), 0);
    kvdbField* none = kvdbAddField(t, "none", KV_ARRAY, 4);
    ASSERT_EQ(kvdbFieldSetDefaultKind(none, KVDB_DEFAULT_LITERAL), 0);
    ASSERT_EQ(copy(t), 0) << kvdbGetError(t);
    reopen(t, "orders");
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_EQ(kvdbRecordSetIndex(r, 0), 0);
    int32_t seen = 0;
    const int32_t binNo = kvdbRecordGetFieldNumber(r, "bin");
    const int32_t noneNo = kvdbRecordGetFieldNumber(r, "none");
    for (int32_t code = kvdbRecordFirst(r); code == 0; code = kvdbRecordNext(r), ++seen) {
        uint8_t value[4] = {1, 1, 1, 1};
        ASSERT_EQ(kvdbRecordGetFieldAsBinary(r, binNo, value, 4), 0);
        EXPECT_EQ(value[0], 0xAB);
        EXPECT_EQ(value[1], 0xCD);
        EXPECT_EQ(value[2], 0x00) << "the terminating byte is not part of the value";
        uint8_t empty[4] = {1, 1, 1, 1};
        ASSERT_EQ(kvdbRecordGetFieldAsBinary(r, noneNo, empty, 4), 0);
        EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);
    }
    EXPECT_EQ(seen, 3);
    kvdbRecordFree(r);
}

// The 4-byte $DELFLD$ asked for by the copy is what the reopened table has.
TEST_F(FullCopy, ShortDeleteFlag)
{
    kvdbTable* t = make("orders", 4);
    ASSERT_EQ(kvdbGetTableCreateMode(t) & KVDB_CREATE_SHORT_DELFLD, 0u);
    const Rows before = read_all(t);
    // inside a transaction the replaced files stay listed until it ends (the
    // layer's own begin sets no flag: the session's flag is set as an
    // active transaction leaves it)
    session_->transactionActive = 1;
    ASSERT_EQ(kvdbTableAlterInternal(t, t->openMode, 0, 0, 0, 1), 0) << kvdbGetError(t);
    ASSERT_EQ(PtrArrayCount(t->savedFileStates), 1);
    const auto* state = static_cast<const kvdbSavedFileState*>(PtrArrayGet(t->savedFileStates, 0));
    EXPECT_STREQ(state->oldName, "orders");
    EXPECT_STRNE(state->newName, "orders");
    session_->transactionActive = 0;
    reopen(t, "orders");
    EXPECT_NE(kvdbGetTableCreateMode(t) & KVDB_CREATE_SHORT_DELFLD, 0u);
    EXPECT_EQ(read_all(t), before);
}

// The engine copies no records behind the no-record-copy flag, so the
// table layer still does: no record is lost.
TEST_F(FullCopy, NoRecordCopyKeepsTheRecords)
{
    kvdbTable* t = make("orders", 8, 0, "ownlabel");
    const Rows before = read_all(t);
    const auto names = files();
    ASSERT_EQ(kvdbTableAlterInternal(t, t->openMode, 0, 1, 0, 0), 0) << kvdbGetError(t);
    reopen(t, "orders");
    EXPECT_EQ(read_all(t), before);
    EXPECT_EQ(count_by_index(t, 1), 8);
    EXPECT_EQ(files(), names);
}

TEST_F(FullCopy, BadInput)
{
    kvdbTable* closed = table(session_);
    EXPECT_EQ(kvdbTableAlterInternal(closed, 0, 0, 0, 0, 0), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbTableAlterInternal(nullptr, 0, 0, 0, 0, 0), KVDBRET_NOTABLE);
}

} // namespace
