// A virtual table's view filter, checked on the image before a write. The
// filter text is compiled once, against the physical file's layout image
// and field names that the filter block keeps, and the compiled filter
// stays in the block (it is freed with the block).
#include <cstring>

#include "expr/expr.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/eng_result.h"
#include "tableapi/record.h"
#include "tableapi/recordwrite.h"
#include "tableapi/virtualfilter.h"

namespace {

constexpr uint32_t kVirtualTable = 0x10000;
// What the compiler's callers answer for a text that does not compile.
constexpr int32_t kFilterDoesNotCompile = 597;

// The engine's user error, or the fallback when the call left none.
int32_t user_error_or(int32_t fallback)
{
    const int32_t word = kvdbEngUserError();
    return word > 0 ? word : fallback;
}

int32_t compile(kvdbVirtualFilter* filter)
{
    const size_t length = std::strlen(filter->filterText) + 1;   // the compiler reads the terminator
    if (length > size_t(INT32_MAX))
        return kFilterDoesNotCompile;
    kvdbEngClearUserError();
    int32_t kind = 0;
    void* compiled =
        ExprCompile(reinterpret_cast<const RecordLayoutDef*>(filter->layoutImage), filter->fieldNames,
                    filter->filterText, int32_t(length), &kind);
    if (compiled == nullptr)
        return user_error_or(kFilterDoesNotCompile);
    filter->compiled = compiled;
    filter->compiledKind = kind;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordViewCheck(kvdbRecord* record)
{
    const kvdbTable* table = record->table;
    auto* filter = static_cast<kvdbVirtualFilter*>(table->virtualFilter);
    if (table->virtualKind != kVirtualTable || filter == nullptr || filter->filterText == nullptr ||
        filter->filterText[0] == 0)
        return KVDBRET_OK;
    if (filter->layoutImage == nullptr)
        return KVDBRET_BADMODE;
    if (filter->compiled == nullptr) {
        if (int32_t code = compile(filter); code != KVDBRET_OK)
            return code;
    }
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(filter->layoutImage);
    kvdbEngClearUserError();
    const int32_t answer =
        filter->compiledKind == kExprKindCallback
            ? ExprEvalCallback(filter->compiled, filter->compiledKind, table->dataFile, record->buffer,
                               layout, record->fixedLength, uint32_t(record->recordLength))
            : ExprEvaluate(filter->compiled, record->buffer, layout, record->fixedLength,
                           uint32_t(record->recordLength));
    if (answer < 0)
        return user_error_or(-answer);
    return answer == 0 ? KVDB_ENG_VIEW_REFUSED : KVDBRET_OK;
}
