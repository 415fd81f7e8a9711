// The record expression and the table's compiled filters evaluated on the
// record. The expression is compiled against copies of the table's layout
// image and field names that it owns, so it stays valid when the table's
// definitions are loaded again; it is freed through the engine instance
// that compiled it.
#include <cstring>

#include "base/instance.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordfilter.h"
#include "tableapi/session.h"
#include "tableapi/tablesup.h"

namespace {

// The evaluator's answer when its value stack cannot be had.
constexpr int32_t kNoValueStack = -435;

void free_tree(kvdbRecord* record)
{
    if (record->exprTree != nullptr && kvGetCurrentInstance() != nullptr)
        kvcondfree(record->exprTree, int32_t(record->exprIsCallback));
    record->exprTree = nullptr;
}

// Fresh copies of the table's layout image and field names: 0, 4001, 4025
// without a layout image, or the engine's error reading the names.
int32_t take_definitions(kvdbRecord* record)
{
    const kvdbTable* table = record->table;
    if (table->layoutImage == nullptr || table->layoutLength == 0)
        return KVDBRET_BADMODE;
    void* names = nullptr;
    if (int32_t code = kvdbEngReadFieldNames(table->dataFile, &names, nullptr); code != KVDBRET_OK)
        return code;
    auto* layout = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(table->layoutLength)));
    if (layout == nullptr) {
        kvdbFree(names);
        return KVDBRET_NOMEMORY;
    }
    std::memcpy(layout, table->layoutImage, table->layoutLength);
    kvdbFree(record->exprLayout);
    kvdbFree(record->exprFieldTable);
    record->exprLayout = layout;
    record->exprFieldTable = names;
    return KVDBRET_OK;
}

int32_t set_expression(kvdbRecord* record, const char* text)
{
    if (text == nullptr)
        return KVDBRET_NULLARG;
    if (text[0] == 0)
        return KVDBRET_BADARG;
    const size_t length = std::strlen(text) + 1;   // the compiler reads the terminator
    if (length > size_t(INT32_MAX))
        return KVDBRET_NAMELONG;
    char* copy = kvdbStrDup(text);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(record->exprText);
    record->exprText = copy;
    if (int32_t code = take_definitions(record); code != KVDBRET_OK)
        return code;
    free_tree(record);
    EngineInstanceState* instance = kvGetCurrentInstance();
    if (instance == nullptr)
        return KVDBRET_EXPRFALSE;
    instance->exprStatus = 0;
    int32_t kind = 0;
    record->exprTree = ExprCompile(static_cast<const RecordLayoutDef*>(record->exprLayout), record->exprFieldTable,
                                   copy, int32_t(length), &kind);
    record->exprIsCallback = uint32_t(kind);
    if (record->exprTree == nullptr)
        return KVDBRET_EXPRFALSE + instance->exprStatus;
    return KVDBRET_OK;
}

int32_t evaluate(kvdbRecord* record)
{
    EngineInstanceState* instance = kvGetCurrentInstance();
    if (record->exprTree == nullptr || instance == nullptr)
        return KVDBRET_EXPRFALSE;
    if (int32_t code = kvdbRecordRepack(record, true); code != KVDBRET_OK)
        return code;
    instance->exprStatus = 0;
    const auto* layout = static_cast<const RecordLayoutDef*>(record->exprLayout);
    const int32_t answer =
        record->exprIsCallback != 0
            ? ExprEvalCallback(record->exprTree, 1, record->table->dataFile, record->buffer, layout,
                               record->fixedLength, uint32_t(record->recordLength))
            : ExprEvaluate(record->exprTree, record->buffer, layout, record->fixedLength,
                           uint32_t(record->recordLength));
    if (answer == kNoValueStack)
        return KVDBRET_NOEVALSTACK;
    if (instance->exprStatus != 0)
        return KVDBRET_EXPRFALSE + instance->exprStatus;
    return answer > 0 ? KVDBRET_OK : KVDBRET_EXPRFALSE;
}

int32_t eval_table_filter(kvdbRecord* record, uint32_t n)
{
    const kvdbTable* table = record->table;
    const auto* item = static_cast<const kvdbCompiledFilter*>(PtrArrayGet(table->compiledFilters, int32_t(n)));
    if (item == nullptr || n > uint32_t(INT32_MAX))
        return KVDBRET_BADARG;
    if (item->expression == nullptr)
        return KVDBRET_EXPRFALSE;
    if (item->result == 1)
        return KVDBRET_NOTSUPPORTED;
    if (int32_t code = kvdbRecordRepack(record, true); code != KVDBRET_OK)
        return code;
    EngineInstanceState* instance = kvGetCurrentInstance();
    if (instance == nullptr || ExprStackReady() != 0)
        return KVDBRET_NOEVALSTACK;
    instance->exprStatus = 0;
    const int32_t before = ExprStackCount();
    const int32_t answer =
        ExprEvaluateTree(item->expression, record->buffer, reinterpret_cast<const RecordLayoutDef*>(table->layoutImage),
                         record->fixedLength, uint32_t(record->recordLength));
    int32_t code = KVDBRET_OK;
    if (instance->exprStatus != 0)
        code = KVDBRET_EXPRFALSE + instance->exprStatus;
    else if (answer != 0)
        code = KVDBRET_EXPRFALSE;
    else if (ExprStackCount() <= before)
        code = KVDBRET_BADMODE;
    if (code != KVDBRET_OK && ExprStackCount() > before)
        ExprStackPop(ExprStackCount() - before);
    return code;
}

// Runs the step on the record of an open table: its code, or the
// handle's; stored.
template <typename Step>
int32_t on_record(void* handle, Step step)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = step(record);
    return kvdbSessionFail(handle, code);
}

// Evaluates filter n, then takes its value with the pop: either's code.
template <typename Pop>
int32_t eval_and_pop(void* handle, uint32_t n, Pop pop)
{
    return on_record(handle, [n, pop](kvdbRecord* record) {
        const int32_t code = eval_table_filter(record, n);
        return code == KVDBRET_OK ? pop() : code;
    });
}

} // namespace

int32_t kvdbRecordSetExpression(void* handle, const char* text)
{
    return on_record(handle, [text](kvdbRecord* record) { return set_expression(record, text); });
}

int32_t kvdbRecordEvaluate(void* handle)
{
    return on_record(handle, evaluate);
}

void kvdbRecordFreeExpression(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return;
    free_tree(record);
    record->exprFieldTable = kvdbFree(record->exprFieldTable);
    record->exprText = static_cast<char*>(kvdbFree(record->exprText));
    record->exprLayout = kvdbFree(record->exprLayout);
    record->exprIsCallback = 0;
}

const char* kvdbRecordGetExpression(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr ? record->exprText : nullptr;
}

int32_t kvdbRecordEvalTableFilter(void* handle, uint32_t n)
{
    return on_record(handle, [n](kvdbRecord* record) { return eval_table_filter(record, n); });
}

int32_t kvdbRecordEvalInteger(void* handle, uint32_t n, int32_t* out)
{
    return eval_and_pop(handle, n, [out] {
        int64_t value = 0;
        const int32_t code = ExprPopInteger(&value);
        if (code == KVDBRET_OK && out != nullptr)
            *out = int32_t(uint32_t(uint64_t(value)));   // the low half
        return code;
    });
}

int32_t kvdbRecordEvalDate(void* handle, uint32_t n, uint32_t* out)
{
    return eval_and_pop(handle, n, [out] { return ExprPopDate(out); });
}

int32_t kvdbRecordEvalTime(void* handle, uint32_t n, uint32_t* out)
{
    return eval_and_pop(handle, n, [out] { return ExprPopTime(out); });
}

int32_t kvdbRecordEvalTimestamp(void* handle, uint32_t n, double* out)
{
    return eval_and_pop(handle, n, [out] { return ExprPopTimestamp(out); });
}

int32_t kvdbRecordEvalNumber(void* handle, uint32_t n, NumberValue* out)
{
    return eval_and_pop(handle, n, [out] { return ExprPopNumber(out); });
}

int32_t kvdbRecordEvalText(void* handle, uint32_t n, char* buffer, int32_t* length)
{
    return eval_and_pop(handle, n, [buffer, length] { return ExprPopText(buffer, length); });
}
