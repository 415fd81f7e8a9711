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
//
// A function call is taken when its id is a constant and its arguments are
// computed directly: the arguments are pushed as the handlers would leave
// them, the rule runs on them and its one result is taken off the stack. A
// text the rule owns is kept alive until the whole subtree has its value
// (the parent reads it in place), then freed; as the value of the whole
// subtree it is left to the handlers. A rule that fails other than with NULL (16) leaves
// the stack as it was and the handlers run the call again.
#include "base/alloc.h"
#include "expr/eval.h"
#include "expr/functions_table.h"
#include "expr/rules.h"
#include "expr/value_stack.h"

namespace {

bool g_direct = true;

// The deepest subtree taken; a deeper one is left to the handlers.
constexpr int kMaxDepth = 8;
// The most arguments of a call taken, and the most owned result texts
// one subtree keeps alive.
constexpr int kMaxArgs = 8;
constexpr int kMaxOwned = 8;
// Room left on the stack for what a rule pushes besides its result.
constexpr int32_t kRuleRoom = 64;

struct Owned {
    const uint8_t* texts[kMaxOwned];
    int count = 0;

    ~Owned()
    {
        for (int i = 0; i < count; ++i) kvFree(const_cast<uint8_t*>(texts[i]));
    }
};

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

bool direct(const ExprNode* node, ExprRecordInfo* info, ExprValue* out, int32_t* need, int depth,
            Owned* owned);

// The call's value as the function handler would leave it.
bool call(const ExprNode* node, ExprRecordInfo* info, ExprValue* out, int32_t* need, int depth,
          Owned* owned)
{
    const ExprNode* id_node = node->payload.op.right;
    if (id_node == nullptr || id_node->nodeType != PT_CONSTANT ||
        id_node->payload.constant.valueType != PT_INTEGER)
        return false;
    const int64_t id = id_node->payload.constant.value.integer;
    if (id < 0 || id >= FN_LAST) return false;   // user functions and unknown ids
    // RAND keeps a generator: a call the handlers might run again would take
    // two numbers of its sequence, so it is always left to them
    ExprFunctionRule rule = ExprRuleOf(static_cast<int32_t>(id));
    if (rule == nullptr || rule == ExprFn_RAND) return false;

    // the argument chain holds the last argument at its top
    const ExprNode* args = node->payload.op.left;
    const int32_t n = ExprArgumentCount(args);
    if (args != nullptr && args->nodeType != PT_ARGUMENT) return false;
    if (n > kMaxArgs) return false;
    const ExprNode* arg_nodes[kMaxArgs];
    int32_t k = n;
    for (const ExprNode* a = args; a != nullptr; a = a->payload.op.left) {
        if (a->nodeType != PT_ARGUMENT || k == 0) return false;
        arg_nodes[--k] = a->payload.op.right;
    }
    if (k != 0) return false;

    ExprValue values[kMaxArgs];
    bool has_null = false;
    *need = 1;
    for (int32_t i = 0; i < n; ++i) {
        int32_t arg_need = 0;
        if (!direct(arg_nodes[i], info, &values[i], &arg_need, depth + 1, owned)) return false;
        if (i + arg_need > *need) *need = i + arg_need;
        has_null = has_null || values[i].valueType == PT_NULL;
    }
    if (n + 1 > *need) *need = n + 1;   // the id above the arguments
    // no function sees a NULL argument
    if (has_null) {
        set_integer(0, out);
        out->valueType = PT_NULL;
        return true;
    }

    const int32_t base = ExprStackCount();
    if (ExprStackReady() != 0 || base + depth + n + kRuleRoom > kExprStackEntries) return false;
    for (int32_t i = 0; i < n; ++i) {
        if (ExprStackPushValue(&values[i]) != 0) {
            ExprStackPop(ExprStackCount() - base);
            return false;
        }
    }
    const uint16_t s = rule(info, n);
    const int32_t above = ExprStackCount() - base;
    if (s == 16 && above >= 0) {
        ExprStackPop(above);
        set_integer(0, out);
        out->valueType = PT_NULL;
        return true;
    }
    if (s != 0 || above != 1) {
        if (above > 0) ExprStackPop(above);
        return false;
    }
    ExprValue* top = ExprStackTop();
    if (top->valueType == PT_TEXT && !top->borrowed && top->value.text != nullptr) {
        // the subtree's own value outlives the subtree: a text it owns is
        // left to the handlers
        if (owned->count == kMaxOwned || depth == 0) {
            ExprStackPop(1);
            return false;
        }
        owned->texts[owned->count++] = top->value.text;
        top->borrowed = 1;   // the pop leaves the text to the subtree
    }
    *out = *top;
    ExprStackPop(1);
    return true;
}

// need: the most entries the handlers would hold at once for this subtree.
bool direct(const ExprNode* node, ExprRecordInfo* info, ExprValue* out, int32_t* need, int depth,
            Owned* owned)
{
    if (node == nullptr || depth > kMaxDepth) return false;
    *need = 1;
    switch (node->nodeType) {
    case PT_FUNCTION: return call(node, info, out, need, depth, owned);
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
    if (!direct(node->payload.op.left, info, &l, &left_need, depth + 1, owned) ||
        !direct(node->payload.op.right, info, &r, &right_need, depth + 1, owned))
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
    Owned owned;
    if (!direct(node, info, out, &need, 0, &owned)) return false;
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
