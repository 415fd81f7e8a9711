// Expressions compiled on a table. A compile works on the table's record
// layout image and field name list; a closed table makes them from its
// DODA (built from the create mode when it has none yet), an open one reads
// the names its data file stores. Each compiled expression stays in the
// table's compiled-filter list, numbered by its position, until the table
// is freed.
//
// User-defined functions are visible to a compile only while the engine
// instance's switch for them is on: the compile turns it on for the call
// and off again whatever the outcome.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"

namespace {

constexpr int32_t kNamesReadCallback = 22;
constexpr uint32_t kOrdinaryTableKind = 4;
constexpr uint32_t kRawOpen = KVDB_OPEN_READONLY | KVDB_OPEN_NO_CALLBACKS;
// the parser word that ends a compile quietly, with 0 and nothing stored
constexpr int32_t kQuietParserWord = -KVDBRET_EXPRFALSE;

// The table's callback of that kind when it may run: table callbacks fire
// only on ordinary tables and not while the table is open raw. Null else.
kvdbCallback table_callback(kvdbTable* table, int32_t kind)
{
    if (table->tableKind != kOrdinaryTableKind || (table->openMode & kRawOpen) == kRawOpen)
        return nullptr;
    return kvdbCallbackGet(table, kind);
}

// The field type that holds a value of the expression's value type; 0 for
// a value type no field holds.
uint32_t field_type_of(uint32_t valueType)
{
    switch (valueType) {
    case PT_INTEGER: return KV_INT4;
    case PT_DATE: return KV_DATE;
    case PT_TIME: return KV_TIME;
    case PT_TIMEMS: return KV_TIME_MS;
    case PT_STAMP: return KV_TIMES;
    case PT_NUMBER: return KV_NUMBER;
    case PT_TEXT: return KV_STRING;
    default: return 0;
    }
}

// The layout image and the field name list a compile needs: 0 or a code.
int32_t prepare_definitions(kvdbTable* table)
{
    if (table->doda == nullptr && kvdbTableBuildDodaByMode(table, 1) != 1)
        return KVDBRET_NOMEMORY;
    if (table->layoutImage == nullptr) {
        // the user and hidden fields, never more entries than the DODA has
        const int32_t fields = PtrArrayCount(table->fields) + int32_t(table->hiddenFieldCount);
        const int32_t count = std::min(fields, table->dodaCount);
        int32_t code = kvdbTableMakeRecordLayout(table, count, table->doda);
        if (code == KVDBRET_OK)
            code = kvdbTableMakeFieldNames(table, count, table->doda);
        if (code != KVDBRET_OK)
            return code;
    }
    if (table->fieldNameList == nullptr) {
        void* names = nullptr;
        int32_t code = kvdbEngReadFieldNames(table->dataFile, &names, nullptr);
        if (code == KVDBRET_OK)
            table->fieldNameList = static_cast<uint8_t*>(names);
        if (kvdbCallback callback = table_callback(table, kNamesReadCallback)) {
            table->callbackResult = code;
            code = callback(table);
        }
        if (code != KVDBRET_OK)
            return code;
    }
    return KVDBRET_OK;
}

// Appends the expression to the table's list: 0 with *number its position,
// or 4001 with the expression released.
int32_t keep(kvdbTable* table, void* expression, int32_t kind, uint32_t* number)
{
    if (table->compiledFilters == nullptr)
        table->compiledFilters = PtrArrayCreate();
    auto* item = static_cast<kvdbCompiledFilter*>(kvdbAllocZero(1, sizeof(kvdbCompiledFilter)));
    if (item == nullptr || table->compiledFilters == nullptr ||
        PtrArrayAppend(table->compiledFilters, item) != KVDBRET_OK) {
        kvdbFree(item);
        kvcondfree(expression, kind);
        return KVDBRET_NOMEMORY;
    }
    item->expression = expression;
    item->result = uint64_t(kind);
    if (number != nullptr)
        *number = uint32_t(PtrArrayCount(table->compiledFilters) - 1);
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableCompileFilter(void* handle, const char* text, uint32_t* type, uint32_t* number)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (text == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    if (text[0] == 0)
        return kvdbSessionFail(handle, KVDBRET_BADARG);
    // the compiler reads the terminator too
    const size_t length = std::strlen(text) + 1;
    if (length > size_t(INT32_MAX))
        return kvdbSessionFail(handle, KVDBRET_NAMELONG);
    int32_t code = prepare_definitions(table);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    EngineInstanceState* instance = kvGetCurrentInstance();
    if (instance == nullptr)
        return kvdbSessionFail(handle, KVDBRET_EXPRFALSE);

    instance->exprStatus = 0;
    instance->userFunctionsEnabled = 1;
    int32_t kind = 0;
    void* expression = ExprCompile(reinterpret_cast<const RecordLayoutDef*>(table->layoutImage),
                                   table->fieldNameList, text, int32_t(length), &kind);
    instance->userFunctionsEnabled = 0;
    if (expression == nullptr) {
        const int32_t word = instance->exprStatus;
        return word == kQuietParserWord ? KVDBRET_OK
                                        : kvdbSessionFail(handle, KVDBRET_EXPRFALSE + word);
    }
    code = keep(table, expression, kind, number);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    // a callback filter is a text, not a tree: it has no value
    const uint32_t valueType =
        kind == kExprKindTree ? ExprNodeValueType(ExprNodeRight(static_cast<ExprNode*>(expression)))
                              : 0;
    const uint32_t fieldType = field_type_of(valueType);
    if (fieldType == 0)
        return kvdbSessionFail(handle, KVDBRET_BADCONVERT);
    if (type != nullptr)
        *type = fieldType;
    return KVDBRET_OK;
}

void kvdbTableFreeCompiledFilters(kvdbTable* table)
{
    // the expressions live in the pools of the instance that compiled them;
    // with none current they went with it
    const bool instance = kvGetCurrentInstance() != nullptr;
    for (int32_t i = 0; i < PtrArrayCount(table->compiledFilters); ++i) {
        auto* item = static_cast<kvdbCompiledFilter*>(PtrArrayGet(table->compiledFilters, i));
        if (instance)
            kvcondfree(item->expression, int32_t(item->result));
        kvdbFree(item);
    }
    table->compiledFilters = PtrArrayFree(table->compiledFilters);
}
