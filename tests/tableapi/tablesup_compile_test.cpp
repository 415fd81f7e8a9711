// Expressions compiled on a table: on a closed table over the definitions
// the compile makes itself, on an open one over the field names its data
// file stores (a set the ISAM layer created from the table's definitions),
// with table callback 22 standing in for a read of the names that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "files/xcreblk.h"
#include "isam/ifilset_fixture.h"
#include "platform/seam.h"
#include "support/countdown_fault.h"
#include "support/handle_builders.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/table.h"
#include "tableapi/lists.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"

namespace {

using setfix::inst;

constexpr int32_t kNamesReadCallback = 22;
constexpr uint32_t kOrdinaryTableKind = 4;

class TableCompile : public setfix::IsamSetTest {
protected:
    void SetUp() override
    {
        setfix::IsamSetTest::SetUp();
        session_ = handles_.session();
        table_ = kvdbTableAlloc(session_);
        ASSERT_NE(table_, nullptr);
        kvdbFree(table_->path);
        table_->path = kvdbStrDup(log_.dir().path().c_str());
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        if (data_ >= 0) {
            table_->isOpen = 0;
            EXPECT_EQ(kvCloseIsamFile(data_), 0);
        }
        kvdbTableFree(table_);   // with its compiled filters, while the instance lives
        ExprUserFuncFree();
        setfix::IsamSetTest::TearDown();
    }

    int32_t compile(const char* text)
    {
        type_ = number_ = 0xEEEE;
        return kvdbTableCompileFilter(table_, text, &type_, &number_);
    }
    int32_t filters() const { return PtrArrayCount(table_->compiledFilters); }
    const kvdbCompiledFilter* filter(int32_t n) const
    {
        return static_cast<const kvdbCompiledFilter*>(PtrArrayGet(table_->compiledFilters, n));
    }

    // The table's files made by the ISAM layer from its own definitions and
    // left open on the table, which keeps the record layout image the data
    // file stores and no field name list.
    void open_set()
    {
        kvdbAddField(table_, "id", KV_INT4U, 4);
        kvdbAddField(table_, "name", KV_FSTRING, 12);
        kvdbIndex* byId = kvdbAddIndex(table_, "byId", 0, 0, 0);
        ASSERT_NE(kvdbAddSegment(byId, kvdbFieldGetByName(table_, "id"), 1), nullptr);
        kvdbTableChooseHiddenIndexes(table_);
        ASSERT_EQ(kvdbTableBuildDodaByMode(table_, 1), 1);
        ASSERT_EQ(kvdbTableBuildIfil(table_, 1), 1);
        XCREblk blocks[2] = {};
        ASSERT_EQ(kvCreateIfilXcre(table_->ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks), 0)
            << inst().isamerr_cod;
        data_ = table_->ifil->tfilno;
        ASSERT_EQ(kvPutDoda(data_, table_->doda, table_->dodaCount), 0) << inst().uerr_cod;
        table_->dataFile = data_;
        table_->isOpen = 1;
        void* image = nullptr;
        int32_t length = 0;
        ASSERT_EQ(kvdbEngReadFieldList(data_, &image, &length), 0);
        table_->layoutImage = static_cast<uint8_t*>(image);
        table_->layoutLength = uint32_t(length);
        ASSERT_EQ(table_->fieldNameList, nullptr);
    }

    HandleBuilder handles_;
    kvdbSession* session_ = nullptr;
    kvdbTable* table_ = nullptr;
    int16_t data_ = -1;
    uint32_t type_ = 0;
    uint32_t number_ = 0;
};

// "a > 1" on a closed table without definitions: the compile builds the
// DODA, the layout image and the name list, and its filter 0 decides a
// record of that layout by the field's value.
TEST_F(TableCompile, AGreaterThanOneOnAnIntegerFieldIsFilterZeroOfType51)
{
    kvdbField* a = kvdbAddField(table_, "a", KV_INT4, 4);
    ASSERT_EQ(compile("a > 1"), 0);
    EXPECT_EQ(type_, uint32_t(KV_INT4));
    EXPECT_EQ(number_, 0u);
    ASSERT_NE(table_->doda, nullptr);
    EXPECT_EQ(table_->dodaCount, 3);   // $DELFLD$, $NULFLD$, a
    ASSERT_NE(table_->layoutImage, nullptr);
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(table_->layoutImage);
    EXPECT_EQ(layout->field_count, 3u);
    ASSERT_NE(table_->fieldNameList, nullptr);
    ASSERT_EQ(filters(), 1);
    EXPECT_EQ(filter(0)->result, 0u);

    const int32_t at = kvdbTableFieldOffset(table_, a);
    const uint32_t fixed = kvdbTableFixedLength(table_);
    ASSERT_EQ(uint32_t(at) + 4, fixed);
    std::vector<uint8_t> record(fixed, 0);
    for (int32_t value : {2, 1, -7}) {
        std::memcpy(&record[size_t(at)], &value, 4);
        EXPECT_EQ(ExprEvaluate(filter(0)->expression, record.data(), layout, fixed, fixed),
                  value > 1 ? 1 : 0)
            << value;
    }

    ASSERT_EQ(compile("a < 5"), 0);
    EXPECT_EQ(number_, 1u);
}

// The value type of each expression and the field type it gives; a
// callback filter has none and gives 4019, yet is kept and numbered.
TEST_F(TableCompile, EveryValueTypeGivesItsFieldType)
{
    kvdbAddField(table_, "a", KV_INT4, 4);
    kvdbAddField(table_, "s", KV_FSTRING, 10);
    struct Row {
        const char* text;
        int32_t code;
        uint32_t type;
        uint64_t result;
    };
    const Row rows[] = {
        {"a > 1", 0, KV_INT4, 0},
        {"a + 1", 0, KV_INT4, 0},
        {"{d '2024-01-31'}", 0, KV_DATE, 0},
        {"CURDATE()", 0, KV_DATE, 0},
        {"{t '12:30:15'}", 0, KV_TIME, 0},
        {"'12:30:15:250'", 0, KV_TIME_MS, 0},
        {"{ts '2024-01-31 12:30:15'}", 0, KV_TIMES, 0},
        {"PI()", 0, KV_NUMBER, 0},
        {"UPPER(s)", 0, KV_STRING, 0},
        {"@filter_hook", KVDBRET_BADCONVERT, 0xEEEE, 1},
    };
    int32_t n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        session_->lastError = 0;
        EXPECT_EQ(compile(r.text), r.code);
        EXPECT_EQ(type_, r.type);
        EXPECT_EQ(number_, uint32_t(n));
        EXPECT_EQ(session_->lastError, uint32_t(r.code));
        ASSERT_EQ(filters(), ++n);
        EXPECT_EQ(filter(n - 1)->result, r.result);
    }
}

// A text that does not compile gives 4071 plus the parser's status and
// adds nothing; a null or empty text is refused before any work.
TEST_F(TableCompile, ATextThatDoesNotCompileGives4071PlusTheParserWord)
{
    kvdbAddField(table_, "a", KV_INT4, 4);
    struct Row {
        const char* text;
        int32_t code;
    };
    const Row rows[] = {
        {"a >", KVDBRET_EXPRFALSE + 1},
        {"nosuch > 1", KVDBRET_EXPRFALSE + 1},
        {"a > (1", KVDBRET_EXPRFALSE + 1},
        {"#full text", KVDBRET_EXPRFALSE},   // refused by the compiler, no parse
        {nullptr, KVDBRET_NULLARG},
        {"", KVDBRET_BADARG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text != nullptr ? r.text : "(null)");
        session_->lastError = 0;
        inst().exprStatus = 99;
        EXPECT_EQ(compile(r.text), r.code);
        EXPECT_EQ(session_->lastError, uint32_t(r.code));
        EXPECT_EQ(type_, 0xEEEEu);
        EXPECT_EQ(number_, 0xEEEEu);
        EXPECT_EQ(filters(), 0);
    }
    EXPECT_EQ(kvdbTableCompileFilter(session_, "a > 1", &type_, &number_), KVDBRET_NOTABLE);
    EXPECT_EQ(session_->lastError, uint32_t(KVDBRET_NOTABLE));
}

// User-defined functions are known to the table's compiles only: the
// switch is on during the call and off after it, also after a failure and
// also when it was on before.
TEST_F(TableCompile, UserFunctionsAreVisibleOnlyDuringTheCompile)
{
    kvdbAddField(table_, "a", KV_INT4, 4);
    ExprUserFn fn = [](void**, void* result) { *static_cast<uint32_t*>(result) = 45015250; };
    ASSERT_EQ(ExprRegisterUserFunction("msclock", fn, KV_TIME_MS, nullptr, 0), 0);

    ASSERT_EQ(compile("msclock()"), 0);
    EXPECT_EQ(type_, uint32_t(KV_TIME_MS));
    EXPECT_EQ(inst().userFunctionsEnabled, 0);

    inst().userFunctionsEnabled = 1;
    EXPECT_EQ(compile("msclock( >"), KVDBRET_EXPRFALSE + 1);
    EXPECT_EQ(inst().userFunctionsEnabled, 0);

    // outside a table compile the name is unknown
    int32_t kind = 0;
    const RecordLayoutDef* layout = reinterpret_cast<const RecordLayoutDef*>(table_->layoutImage);
    void* tree = ExprCompile(layout, table_->fieldNameList, "msclock()", 10, &kind);
    EXPECT_EQ(tree, nullptr);
    ExprFree(tree);
}

// On an open table the names come from the data file: the same bytes the
// table's own builder makes from its DODA.
TEST_F(TableCompile, AnOpenTableReadsTheNamesItsDataFileStores)
{
    open_set();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(compile("id > 1 AND name = 'x'"), 0);
    EXPECT_EQ(type_, uint32_t(KV_INT4));
    ASSERT_NE(table_->fieldNameList, nullptr);

    uint8_t* built = kvdbGetTableFieldNameList(table_);
    ASSERT_NE(built, nullptr);
    size_t length = 0;
    while (built[length] != 0)
        length += built[length];
    EXPECT_EQ(std::vector<uint8_t>(table_->fieldNameList, table_->fieldNameList + length),
              std::vector<uint8_t>(built, built + length));
    kvdbFree(built);
}

// The read of the names fails (through the engine seam): without callback
// 22 its code ends the compile; with it, on an ordinary table not opened
// raw, the callback sees that code and its own answer decides, a name list
// it installs being the one compiled against.
TEST_F(TableCompile, Callback22StandsInForAFailedReadOfTheNames)
{
    open_set();
    ASSERT_FALSE(HasFatalFailure());
    constexpr int32_t kReadFailure = 417;
    g_kvdbEngineCalls.kvGetDoda = [](int16_t, int32_t, void*, int32_t) -> int32_t {
        kvSetUserError(kReadFailure);
        return 0;
    };
    static int32_t seen = -1;
    static int32_t answer = 0;
    kvdbCallback install_names = [](void* handle) -> int32_t {
        auto* table = static_cast<kvdbTable*>(handle);
        seen = table->callbackResult;
        if (answer == 0)
            kvdbTableMakeFieldNames(table, table->dodaCount, table->doda);
        return answer;
    };

    struct Row {
        const char* what;
        uint32_t kind;
        uint32_t openMode;
        bool callback;
        int32_t answer;
        int32_t code;
        bool called;
    };
    const Row rows[] = {
        {"no callback", kOrdinaryTableKind, 0, false, 0, kReadFailure, false},
        {"callback installs names", kOrdinaryTableKind, 0, true, 0, 0, true},
        {"callback refuses", kOrdinaryTableKind, 0, true, 4242, 4242, true},
        {"not an ordinary table", 0, 0, true, 0, kReadFailure, false},
        {"opened raw", kOrdinaryTableKind, 0x120, true, 0, kReadFailure, false},
        {"read-only is not raw", kOrdinaryTableKind, 0x20, true, 0, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        table_->fieldNameList = static_cast<uint8_t*>(kvdbFree(table_->fieldNameList));
        table_->tableKind = r.kind;
        table_->openMode = r.openMode;
        ASSERT_EQ(kvdbCallbackSet(table_, kNamesReadCallback, r.callback ? install_names : nullptr),
                  0);
        seen = -1;
        answer = r.answer;
        session_->lastError = 0;
        const int32_t before = filters();
        EXPECT_EQ(compile("id > 1"), r.code);
        EXPECT_EQ(seen, r.called ? kReadFailure : -1);
        EXPECT_EQ(filters(), before + (r.code == 0 ? 1 : 0));
        if (r.code != 0)
            EXPECT_EQ(session_->lastError, uint32_t(r.code));
        else
            EXPECT_EQ(type_, uint32_t(KV_INT4));
    }
}

// A filter reads the record layout image it was compiled on, so it goes
// with that image: when the builder replaces the image, and when the reset
// forgets it (its callers release the image first). The name list made with
// the image goes with the reset too, so that an open's image never meets
// the names of the layout before it.
TEST_F(TableCompile, FiltersGoWithTheLayoutImageTheyWereCompiledOn)
{
    kvdbAddField(table_, "a", KV_INT4, 4);
    ASSERT_EQ(compile("a > 1"), 0);
    ASSERT_EQ(filters(), 1);
    ASSERT_EQ(kvdbTableMakeRecordLayout(table_, table_->dodaCount, table_->doda), 0);
    EXPECT_EQ(filters(), 0);
    ASSERT_EQ(compile("a > 1"), 0);
    EXPECT_EQ(number_, 0u);

    for (char* text : {table_->name, table_->physicalName, table_->path, table_->dataExtension,
                       table_->indexExtension})
        kvdbFree(text);
    kvdbTableFreeIfil(table_);
    kvdbTableFreeDoda(table_);
    kvdbFree(table_->layoutImage);
    ASSERT_EQ(kvdbTableReset(table_), 0);
    EXPECT_EQ(filters(), 0);
    EXPECT_EQ(table_->fieldNameList, nullptr);

    kvdbAddField(table_, "a", KV_INT4, 4);
    ASSERT_EQ(compile("a > 1"), 0);
    EXPECT_EQ(number_, 0u);
}

// Every allocation of a compile on a closed table refused in turn: the
// compile fails cleanly (4001, or the parser's failure) or succeeds, and the
// flag for user functions is off after each; the table's free releases what
// was kept (the leak checker watches the rest).
TEST_F(TableCompile, AllocationSweep)
{
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        TearDown();
        SetUp();
        kvdbAddField(table_, "a", KV_INT4, 4);
        int32_t code = -1;
        bool fired = false;
        {
            SeamGuard guard;
            countdown_fault::install_calloc();
            countdown_fault::arm(k, false);
            code = compile("a > 1 AND a < 9");
            fired = countdown_fault::fired;
        }
        EXPECT_EQ(inst().userFunctionsEnabled, 0);
        if (!fired) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(filters(), 1);
            EXPECT_GT(k, 1);
            break;
        }
        EXPECT_TRUE(code == 0 || code == KVDBRET_NOMEMORY || code == KVDBRET_EXPRFALSE + 1) << code;
        EXPECT_EQ(filters(), code == 0 ? 1 : 0);
        ASSERT_LT(k, 60);
    }
}

} // namespace
