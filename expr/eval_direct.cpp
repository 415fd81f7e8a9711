// The direct evaluation of a small subtree (fields, constants, null tests,
// comparisons, arithmetic) into a value without the value stack: a filter
// such as "qty > 500 AND id % 7 = 3" then reads its fields and compares
// them in place instead of pushing and popping every operand.
//
// Invariant: it gives a value only where the handlers would succeed, and
// then exactly the value they would leave. Each step below is the handler's
// own step on values (the field load, the constant, ExprCompareResult,
// ExprArithResult, the null test); any failure status makes it answer
// false, and the caller runs the handlers, which meet the failure as
// before. The handlers' stack use is counted along (an operator keeps its
// left value while the right one is computed), so a stack too full for
// them is left to them too.
#include "expr/eval.h"
#include "expr/value_stack.h"

namespace {

bool g_direct = true;

// The deepest subtree taken; a deeper one is left to the handlers.
constexpr int kMaxDepth = 8;

bool constant_value(const ExprNode* node, ExprValue* out)
{
    const ExprValue& v = node->payload.constant;
    switch (v.valueType) {
    case PT_NULL: case PT_INTEGER: case PT_DATE: case PT_TIME: case PT_TIMEMS: case PT_STAMP:
    case PT_NUMBER: case PT_TEXT:
        *out = v;
        return true;
    default: return false;   // value sets and what the handler refuses
    }
}

void set_integer(int64_t v, ExprValue* out)
{
    out->valueType = PT_INTEGER;
    out->value.integer = v;
    out->textLength = 0;
    out->borrowed = 1;
    out->fixedText = 0;
}

// need: the most entries the handlers would hold at once for this subtree.
bool direct(const ExprNode* node, ExprRecordInfo* info, ExprValue* out, int32_t* need, int depth)
{
    if (node == nullptr || depth > kMaxDepth) return false;
    *need = 1;
    switch (node->nodeType) {
    case PT_FIELD: return ExprLoadField(info, node->payload.constant.value.integer, out) == 0;
    case PT_CONSTANT: return constant_value(node, out);
    case PT_ISNULL: case PT_NOTNULL: {
        const int64_t n = node->payload.constant.value.integer;
        if (info == nullptr || n < 0 || n >= info->slotCount) return false;
        const bool is_null = ExprFieldIsNull(info, static_cast<int32_t>(n)) != 0;
        set_integer(is_null == (node->nodeType == PT_ISNULL) ? 1 : 0, out);
        return true;
    }
    case PT_EQ: case PT_NE: case PT_LT: case PT_LE: case PT_GT: case PT_GE:
    case PT_ADD: case PT_SUB: case PT_MUL: case PT_DIV: case PT_MOD: break;
    default: return false;
    }
    ExprValue l, r;
    int32_t left_need = 0, right_need = 0;
    if (!direct(node->payload.op.left, info, &l, &left_need, depth + 1) ||
        !direct(node->payload.op.right, info, &r, &right_need, depth + 1))
        return false;
    *need = left_need > right_need + 1 ? left_need : right_need + 1;
    const bool has_null = l.valueType == PT_NULL || r.valueType == PT_NULL;
    if (node->nodeType >= PT_EQ && node->nodeType <= PT_GE) {
        bool v = false;
        // a comparison with NULL is false
        if (!has_null && ExprCompareResult(node->nodeType, &l, &r, &v) != 0) return false;
        set_integer(v ? 1 : 0, out);
        return true;
    }
    if (has_null) {
        set_integer(0, out);
        out->valueType = PT_NULL;
        return true;
    }
    return ExprArithResult(node->nodeType, &l, &r, out) == 0;
}

}  // namespace

bool ExprEvalDirect(ExprNode* node, ExprRecordInfo* info, ExprValue* out)
{
    if (!g_direct) return false;
    int32_t need = 0;
    if (!direct(node, info, out, &need, 0)) return false;
    const EngineInstanceState& inst = kvCur();
    return inst.exprStack != nullptr && inst.exprStackCount + need <= kExprStackEntries;
}

bool ExprDirectEvaluationOn()
{
    return g_direct;
}

void ExprSetDirectEvaluation(bool on)
{
    g_direct = on;
}
