// Least bodies of the expression services until the expression language is
// built: a filter or condition that needs them is refused with 454; having
// nothing to start is true now.
#include "base/errors.h"
#include "base/instance.h"
#include "expr/expr.h"

namespace {

void not_supported()
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = NOT_SUPPORTED_ERR;
}

}  // namespace

// Stands in for the compiler: nothing compiles yet.
void* ExprCompile(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  int32_t text_length, int32_t* kind)
{
    (void)layout;
    (void)field_names;
    (void)text;
    (void)text_length;
    if (kind != nullptr) *kind = kExprKindTree;
    not_supported();
    return nullptr;
}

// Stands in for the evaluator: no tree can exist, so none is evaluated.
int32_t ExprEvaluate(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                     uint32_t fixed_length, uint32_t record_length)
{
    (void)tree;
    (void)record;
    (void)layout;
    (void)fixed_length;
    (void)record_length;
    not_supported();
    return 0;
}

// Stands in for calling a callback filter: none can be started yet.
int32_t ExprEvalCallback(void* filter, int32_t kind, int16_t filno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length)
{
    (void)filter;
    (void)kind;
    (void)filno;
    (void)record;
    (void)layout;
    (void)fixed_length;
    (void)record_length;
    not_supported();
    return 0;
}

// Stands in for starting callback filters: a null object starts nothing
// (0, no error); any filter object needs the language and gives 454.
int32_t ExprCallbackInit(const char* file_name, void* object, int32_t kind)
{
    (void)file_name;
    (void)kind;
    if (object == nullptr) return 0;
    not_supported();
    return 0;
}

// Stand in for the handlers of function calls, argument lists and the
// null tests: their rules are not built, so each leaves the integer 0 as
// its result and reports 454.
#include "expr/eval.h"
#include "expr/functions_table.h"
#include "expr/value_stack.h"

namespace {

uint16_t handler_not_supported()
{
    not_supported();
    ExprStackPushInteger(0);
    return NOT_SUPPORTED_ERR;
}

}  // namespace

uint16_t ExprEvalFunction(ExprNode* node, ExprRecordInfo* info)
{
    (void)node;
    (void)info;
    return handler_not_supported();
}

uint16_t ExprEvalArguments(ExprNode* node, ExprRecordInfo* info)
{
    (void)node;
    (void)info;
    return handler_not_supported();
}

uint16_t ExprEvalIsNull(ExprNode* node, ExprRecordInfo* info)
{
    (void)node;
    (void)info;
    return handler_not_supported();
}

uint16_t ExprEvalNotNull(ExprNode* node, ExprRecordInfo* info)
{
    (void)node;
    (void)info;
    return handler_not_supported();
}

// Stands in for the registry of user-defined functions: none can be
// registered yet.
const ExprKeyword* ExprFindUserFunction(const char* name)
{
    (void)name;
    return nullptr;
}
