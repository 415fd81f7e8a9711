// Node evaluation. The result convention of every operator handler: on
// success one entry replaces the operands; an operand whose conversion
// meets NULL (16) makes the result NULL; any other failure leaves the
// integer 0 in place of whatever the handler and its children pushed and
// returns the status.
#include "expr/eval.h"

#include <cmath>
#include <cstring>

#include "expr/value_stack.h"

namespace {

// The stack as the handler found it; failure and NULL put one entry back.
struct Frame {
    int32_t base;

    uint16_t give(uint16_t status)
    {
        ExprStackPop(ExprStackCount() - base);
        if (status == 16) return static_cast<uint16_t>(ExprStackPushNull());
        ExprStackPushInteger(0);
        return status;
    }
    uint16_t null_result()
    {
        ExprStackPop(ExprStackCount() - base);
        return static_cast<uint16_t>(ExprStackPushNull());
    }
    // A push's status as the handler's result.
    uint16_t pushed(int32_t code) { return code == 0 ? 0 : give(static_cast<uint16_t>(code)); }
};

bool top_is_null(int32_t below = 0)
{
    const ExprValue* v = ExprStackTop(below);
    return v != nullptr && v->valueType == PT_NULL;
}

uint16_t eval_child(ExprNode* child, ExprRecordInfo* info)
{
    return ExprEvalNode(child, info);
}

// Evaluates a child and pops its result as an integer: the child's status,
// else the conversion's code.
uint16_t child_integer(ExprNode* child, ExprRecordInfo* info, int64_t* out)
{
    int32_t code = 0;
    uint16_t s = ExprEvalTruth(child, info, out, &code);
    return s != 0 ? s : static_cast<uint16_t>(code);
}

// ---- chains of binary operators ---------------------------------------------
//
// The grammar is left-recursive, so a chain such as 1+1+...+1 or
// a=1 OR a=2 OR ... is a left-deep tree as deep as the chain is long. The
// binary operators therefore never recurse into their left operand: one
// walk goes down the left spine of binary operators, evaluates the operand
// at its foot, and finishes the operators on the way back up, each as its
// handler would (its right operand evaluated normally: a right operand is
// a nested expression, whose depth the parse stack bounds). The way back
// is kept in each spine node's link word.
//
// Invariant: a node's link word is non-zero only while the node is on a
// spine being walked; the walk clears it as it finishes the node. Every
// node of one spine sees the stack as the walk found it (a binary handler
// pushes nothing before its left operand), so one base serves them all.

bool is_chain_op(const ExprNode* n)
{
    return n != nullptr && n->nodeType >= PT_LOGOR && n->nodeType <= PT_MOD;
}

bool is_logical(const ExprNode* n)
{
    return n->nodeType == PT_LOGOR || n->nodeType == PT_LOGAND;
}

// A left operand's outcome: its status, and for an operand wanted as a
// truth value the integer it popped as and the pop's code.
struct Operand {
    uint16_t status;
    int64_t value;
    int32_t code;
};

// The truth value the direct evaluation gives for a node, when it gives one.
bool direct_truth(ExprNode* node, ExprRecordInfo* info, Operand* r)
{
    ExprValue v;
    if (!ExprEvalDirect(node, info, &v)) return false;
    *r = Operand{0, 0, 0};
    if (v.valueType == PT_INTEGER) r->value = v.value.integer;
    else r->code = ExprValueToInteger(&v, &r->value);
    return true;
}

// The truth value of a node that is no binary operator, as ExprEvalTruth
// takes it: the direct value, else the handler's entry popped.
Operand truth_plain(ExprNode* node, ExprRecordInfo* info)
{
    Operand r{0, 0, 0};
    if (direct_truth(node, info, &r)) return r;
    r.status = ExprEvalNode(node, info);
    if (r.status == 0) r.code = ExprPopInteger(&r.value);
    return r;
}

// ---- logical, bitwise -------------------------------------------------------

// The value of AND / OR without its push, once its left operand gave
// `left`: 0 and the value; or, with *pushed set, the entry a NULL operand
// or a failure left on the stack and the status that goes with it (0 for
// the NULL).
uint16_t logical_finish(ExprNode* node, ExprRecordInfo* info, Frame f, Operand left, int64_t* value,
                        bool* pushed)
{
    int64_t r = 0;
    *value = 0;
    *pushed = false;
    if (uint16_t s = left.status != 0 ? left.status : static_cast<uint16_t>(left.code)) {
        *pushed = true;
        return f.give(s);
    }
    const int64_t l = left.value;
    bool is_or = node->nodeType == PT_LOGOR;
    if (is_or && l != 0) {
        *value = 1;
        return 0;
    }
    if (!is_or && l == 0) return 0;
    if (uint16_t s = child_integer(node->payload.op.right, info, &r)) {
        *pushed = true;
        return f.give(s);
    }
    *value = r != 0 ? 1 : 0;
    return 0;
}

uint16_t logical_handler_finish(ExprNode* node, ExprRecordInfo* info, Frame f, Operand left)
{
    int64_t v = 0;
    bool pushed = false;
    uint16_t s = logical_finish(node, info, f, left, &v, &pushed);
    if (pushed) return s;
    return f.pushed(ExprStackPushInteger(v));
}

uint16_t bitwise_finish(ExprNode* node, ExprRecordInfo* info, Frame f, uint16_t s)
{
    int64_t l = 0, r = 0;
    if (s != 0) return f.give(s);
    int32_t lc = ExprPopInteger(&l);
    s = eval_child(node->payload.op.right, info);
    if (s != 0) return f.give(s);
    int32_t rc = ExprPopInteger(&r);
    if (lc != 0) return f.give(static_cast<uint16_t>(lc));
    if (rc != 0) return f.give(static_cast<uint16_t>(rc));
    auto a = static_cast<int32_t>(static_cast<uint32_t>(l));
    auto b = static_cast<int32_t>(static_cast<uint32_t>(r));
    switch (node->nodeType) {
    case PT_BINOR: return f.pushed(ExprStackPushInteger(a | b));
    case PT_BINXOR: return f.pushed(ExprStackPushInteger(a ^ b));
    case PT_BINAND: return f.pushed(ExprStackPushInteger(a & b));
    default: return f.give(15);
    }
}

// ExprEvalOperands once the left operand gave status s.
uint16_t operands_finish(ExprNode* node, ExprRecordInfo* info, int32_t base, int32_t depth, uint16_t s)
{
    if (s == 0) s = ExprEvalNode(node->payload.op.right, info);
    if (s == 0 && ExprStackCount() - base < depth) return 7;
    return s;
}

// ---- comparisons -------------------------------------------------------------

uint16_t compare_finish(ExprNode* node, ExprRecordInfo* info, Frame f, uint16_t left)
{
    uint16_t s = operands_finish(node, info, f.base, 2, left);
    if (s != 0) return f.give(s);
    bool v = false;
    if (!top_is_null(0) && !top_is_null(1)) {
        uint16_t c = ExprCompareResult(node->nodeType, ExprStackTop(1), ExprStackTop(0), &v);
        if (c != 0) return f.give(c);
    }
    ExprStackPop(ExprStackCount() - f.base);
    return f.pushed(ExprStackPushInteger(v ? 1 : 0));
}

// ---- arithmetic ----------------------------------------------------------------

bool decimal_class(const ExprValue* v)
{
    return v->valueType == PT_TEXT || v->valueType == PT_NUMBER || v->valueType == PT_STAMP;
}

uint16_t arith_finish(ExprNode* node, ExprRecordInfo* info, Frame f, uint16_t left)
{
    uint16_t s = operands_finish(node, info, f.base, 2, left);
    if (s != 0) return f.give(s);
    if (top_is_null(0) || top_is_null(1)) return f.null_result();
    ExprValue out;
    uint16_t c = ExprArithResult(node->nodeType, ExprStackTop(1), ExprStackTop(0), &out);
    ExprStackPop(ExprStackCount() - f.base);
    if (c != 0) return f.give(c);
    return f.pushed(out.valueType == PT_NUMBER ? ExprStackPushNumber(&out.value.number)
                                               : ExprStackPushInteger(out.value.integer));
}

// The rest of a binary operator's handler once its left operand gave
// `left` (a truth value for AND and OR, else a pushed entry): the
// handler's status with its one entry on the stack.
uint16_t handler_finish(ExprNode* node, ExprRecordInfo* info, int32_t base, Operand left)
{
    const Frame f{base};
    switch (node->nodeType) {
    case PT_LOGOR: case PT_LOGAND: return logical_handler_finish(node, info, f, left);
    case PT_BINOR: case PT_BINXOR: case PT_BINAND: return bitwise_finish(node, info, f, left.status);
    case PT_ADD: case PT_SUB: case PT_MUL: case PT_DIV: case PT_MOD:
        return arith_finish(node, info, f, left.status);
    default: return compare_finish(node, info, f, left.status);
    }
}

// Evaluates the chain of binary operators at top, as ExprEvalNode (truth
// false: only the status counts, the result is on the stack) or as
// ExprEvalTruth (truth true: the value and the pop's code as well) would;
// top_tried: the direct evaluation of top as a truth value already failed.
Operand walk(ExprNode* top, ExprRecordInfo* info, bool truth, bool top_tried)
{
    const int32_t base = ExprStackCount();
    const bool direct = ExprDirectEvaluationOn();
    ExprNode* up = nullptr;   // the lowest node whose left operand is pending
    ExprNode* n = top;
    bool want_truth = truth;  // how n's parent takes it
    Operand r{0, 0, 0};
    for (;;) {
        if (!is_chain_op(n)) {
            if (want_truth) r = truth_plain(n, info);
            else r.status = ExprEvalNode(n, info);
            break;
        }
        // a truth value the direct evaluation gives ends the descent; AND
        // and OR under direct evaluation are taken without their push
        if (want_truth && !(direct && is_logical(n)) && !(n == top && top_tried) &&
            direct_truth(n, info, &r))
            break;
        n->payload.op.link = up;
        up = n;
        want_truth = is_logical(n);
        n = n->payload.op.left;
    }
    while (up != nullptr) {
        ExprNode* node = up;
        up = node->payload.op.link;
        node->payload.op.link = nullptr;
        const bool node_truth = up == nullptr ? truth : is_logical(up);
        if (node_truth && direct && is_logical(node)) {
            int64_t v = 0;
            bool pushed = false;
            const uint16_t s = logical_finish(node, info, Frame{base}, r, &v, &pushed);
            r = Operand{s, v, 0};
            // the entry left in place of the value pops as the handler's would
            if (pushed && s == 0) r.code = ExprPopInteger(&r.value);
        } else {
            const uint16_t s = handler_finish(node, info, base, r);
            r = Operand{s, 0, 0};
            if (node_truth && s == 0) r.code = ExprPopInteger(&r.value);
        }
    }
    return r;
}

uint16_t eval_chain(ExprNode* node, ExprRecordInfo* info)
{
    return walk(node, info, false, false).status;
}

// ---- unary, not, cast ---------------------------------------------------------

uint16_t eval_unary(ExprNode* node, ExprRecordInfo* info)
{
    Frame f{ExprStackCount()};
    uint16_t s = eval_child(node->payload.op.left, info);
    if (s != 0) return f.give(s);
    if (top_is_null()) return f.null_result();
    if (node->nodeType == PT_LOGNOT || node->nodeType == PT_BINNOT) {
        int64_t v = 0;
        int32_t c = ExprPopInteger(&v);
        if (c != 0) return f.give(static_cast<uint16_t>(c));
        if (node->nodeType == PT_LOGNOT) return f.pushed(ExprStackPushInteger(v == 0 ? 1 : 0));
        return f.pushed(ExprStackPushInteger(~v));
    }
    bool minus = node->nodeType == PT_MINUS;
    if (ExprUnaryType() == PT_INTEGER) {
        int64_t v = 0;
        int32_t c = ExprPopInteger(&v);
        if (c != 0) return f.give(static_cast<uint16_t>(c));
        if (minus) v = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
        return f.pushed(ExprStackPushInteger(v));
    }
    NumberValue n, out;
    int32_t c = ExprPopNumber(&n);
    if (c != 0) return f.give(static_cast<uint16_t>(c));
    if (!minus) return f.pushed(ExprStackPushNumber(&n));
    c = kvdbNumberNegate(&n, &out);
    if (c != 0) return f.give(static_cast<uint16_t>(c));
    return f.pushed(ExprStackPushNumber(&out));
}

uint16_t eval_cast(ExprNode* node, ExprRecordInfo* info)
{
    Frame f{ExprStackCount()};
    int64_t target = 0;
    if (uint16_t s = child_integer(node->payload.op.left, info, &target)) return f.give(s);
    uint16_t s = eval_child(node->payload.op.right, info);
    if (s != 0) return f.give(s);
    const ExprValue* top = ExprStackTop();
    if (top == nullptr) return f.give(7);
    if (top->valueType == PT_NULL || top->valueType == target) return 0;
    int32_t c = 0;
    switch (target) {
    case PT_INTEGER: {
        int64_t v = 0;
        c = ExprPopInteger(&v);
        return c != 0 ? f.give(static_cast<uint16_t>(c)) : f.pushed(ExprStackPushInteger(v));
    }
    case PT_DATE: case PT_TIME: case PT_TIMEMS: {
        uint32_t v = 0;
        c = target == PT_DATE ? ExprPopDate(&v) : target == PT_TIME ? ExprPopTime(&v)
                                                                   : ExprPopTimeMs(&v);
        if (c != 0) return f.give(static_cast<uint16_t>(c));
        return f.pushed(target == PT_DATE   ? ExprStackPushDate(v)
                        : target == PT_TIME ? ExprStackPushTime(v)
                                            : ExprStackPushTimeMs(v));
    }
    case PT_STAMP: {
        double v = 0;
        c = ExprPopTimestamp(&v);
        return c != 0 ? f.give(static_cast<uint16_t>(c)) : f.pushed(ExprStackPushTimestamp(v));
    }
    case PT_NUMBER: {
        NumberValue v;
        c = ExprPopNumber(&v);
        return c != 0 ? f.give(static_cast<uint16_t>(c)) : f.pushed(ExprStackPushNumber(&v));
    }
    case PT_TEXT: {
        char text[256];
        int32_t length = sizeof text;
        c = ExprPopText(text, &length);
        if (c != 0) return f.give(static_cast<uint16_t>(c));
        return f.pushed(
            ExprStackPushText(reinterpret_cast<const uint8_t*>(text), length, 0, 0));
    }
    default: return f.give(4);
    }
}

uint16_t eval_value_node(ExprNode*, ExprRecordInfo*)
{
    Frame f{ExprStackCount()};
    return f.give(4);
}

constexpr ExprHandler handler_of(uint16_t type)
{
    switch (type) {
    case PT_FIELD: return ExprEvalField;
    case PT_CONSTANT: return ExprEvalConstant;
    case PT_LOGOR: case PT_LOGAND: case PT_BINOR: case PT_BINXOR: case PT_BINAND:
    case PT_ADD: case PT_SUB: case PT_MUL: case PT_DIV: case PT_MOD: return eval_chain;
    case PT_MINUS: case PT_PLUS: case PT_BINNOT: case PT_LOGNOT: return eval_unary;
    case PT_CAST: return eval_cast;
    case PT_FUNCTION: return ExprEvalFunction;
    case PT_ARGUMENT: return ExprEvalArguments;
    case PT_ISNULL: return ExprEvalIsNull;
    case PT_NOTNULL: return ExprEvalNotNull;
    default:
        if (type >= PT_EQ && type <= PT_GE) return eval_chain;
        if (type >= PT_INTEGER && type <= PT_VSET) return eval_value_node;
        return nullptr;   // PT_INFO and PT_RECINFO have no handler
    }
}

}  // namespace

uint16_t ExprEvalNode(ExprNode* node, ExprRecordInfo* info)
{
    if (node == nullptr || node->nodeType < PT_FIELD || node->nodeType > PT_NOTNULL) return 8;
    ExprHandler h = handler_of(node->nodeType);
    return h == nullptr ? 8 : h(node, info);
}

uint16_t ExprEvalOperands(ExprNode* node, ExprRecordInfo* info, int32_t depth)
{
    int32_t base = ExprStackCount();
    return operands_finish(node, info, base, depth, ExprEvalNode(node->payload.op.left, info));
}

uint16_t ExprEvalConstant(ExprNode* node, ExprRecordInfo*)
{
    if (node == nullptr) return 15;
    const ExprValue& v = node->payload.constant;
    if (v.valueType < PT_NULL || v.valueType > PT_VSET ||
        (v.valueType >= PT_BOOL && v.valueType <= PT_FIELD)) {
        Frame f{ExprStackCount()};
        return f.give(4);
    }
    return static_cast<uint16_t>(ExprStackPushValue(&v));
}

namespace {

uint16_t compare_order(uint16_t node_type, int32_t order, bool* result)
{
    switch (node_type) {
    case PT_EQ: *result = order == 0; return 0;
    case PT_NE: *result = order != 0; return 0;
    case PT_LT: *result = order < 0; return 0;
    case PT_LE: *result = order < 1; return 0;
    case PT_GT: *result = order > 0; return 0;
    case PT_GE: *result = order >= 0; return 0;
    default: return 15;
    }
}

}  // namespace

uint16_t ExprCompareResult(uint16_t node_type, const ExprValue* left, const ExprValue* right,
                           bool* result)
{
    *result = false;
    uint32_t type = left->valueType;
    int32_t order = 0;
    // two integers or two dates, the usual filter, compare as the general
    // conversions would (a date that is no valid day as day 0)
    if (type == right->valueType && (type == PT_INTEGER || type == PT_DATE)) {
        if (type == PT_INTEGER) {
            const int64_t l = left->value.integer, r = right->value.integer;
            order = (l > r) - (l < r);
        } else {
            const uint32_t l = ExprDateDay(left->value.u32), r = ExprDateDay(right->value.u32);
            order = (l > r) - (l < r);
        }
        return compare_order(node_type, order, result);
    }
    if (type == PT_NUMBER && right->valueType == PT_NUMBER)
        return compare_order(node_type, kvdbNumberCompare(&left->value.number, &right->value.number), result);
    if ((type == PT_TIME && right->valueType == PT_TIMEMS) ||
        (type == PT_TIMEMS && right->valueType == PT_TIME))
        type = PT_TIMEMS;
    int32_t c = ExprCompareValues(type, left, right, &order, 0, 0);
    if (c != 0) return static_cast<uint16_t>(c);
    return compare_order(node_type, order, result);
}

uint16_t ExprArithResult(uint16_t node_type, const ExprValue* left, const ExprValue* right,
                         ExprValue* out)
{
    out->textLength = 0;
    out->borrowed = 1;
    out->fixedText = 0;
    out->valueType = PT_INTEGER;
    out->value.integer = 0;
    if (decimal_class(left) || decimal_class(right)) {
        // a number converts to itself: it is read in place
        NumberValue lv, rv;
        const NumberValue* l = &left->value.number;
        const NumberValue* r = &right->value.number;
        int32_t rc = 0, lc = 0;
        if (right->valueType != PT_NUMBER) {
            rc = ExprValueToNumber(right, &rv);
            r = &rv;
        }
        if (left->valueType != PT_NUMBER) {
            lc = ExprValueToNumber(left, &lv);
            l = &lv;
        }
        if (rc != 0) return static_cast<uint16_t>(rc);
        if (lc != 0) return static_cast<uint16_t>(lc);
        int32_t c = 0;
        NumberValue result;
        switch (node_type) {
        case PT_ADD: c = kvdbNumberAdd(l, r, &result); break;
        case PT_SUB: c = kvdbNumberSub(l, r, &result); break;
        case PT_MUL: c = kvdbNumberMul(l, r, &result); break;
        case PT_DIV: c = kvdbNumberDiv(l, r, &result); break;
        case PT_MOD: {
            double a = 0, b = 0;
            if (kvdbNumberToFloat(l, &a) != 0) a = 0;
            if (kvdbNumberToFloat(r, &b) != 0) b = 0;
            if (kvdbFloatToNumber(std::fmod(a, b), &result) != 0) kvdbNumberZero(&result);
            break;
        }
        default: return 15;
        }
        if (c != 0) return static_cast<uint16_t>(c);
        out->valueType = PT_NUMBER;
        out->value.number = result;
        return 0;
    }
    int64_t l = left->value.integer, r = right->value.integer;
    if (left->valueType != PT_INTEGER || right->valueType != PT_INTEGER) {
        int32_t rc = ExprValueToInteger(right, &r);
        int32_t lc = ExprValueToInteger(left, &l);
        if (rc != 0) return static_cast<uint16_t>(rc);
        if (lc != 0) return static_cast<uint16_t>(lc);
    }
    // wrapping arithmetic in unsigned 64 bits; the one quotient that does
    // not fit (the smallest integer by -1) wraps to itself, its remainder 0
    auto ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
    int64_t v = 0;
    switch (node_type) {
    case PT_ADD: v = static_cast<int64_t>(ul + ur); break;
    case PT_SUB: v = static_cast<int64_t>(ul - ur); break;
    case PT_MUL: v = static_cast<int64_t>(ul * ur); break;
    case PT_DIV:
        if (r == 0) return 9;
        v = r == -1 ? static_cast<int64_t>(0 - ul) : l / r;
        break;
    case PT_MOD:
        if (r == 0) return 9;
        v = r == -1 ? 0 : l % r;
        break;
    default: return 15;
    }
    out->value.integer = v;
    return 0;
}

uint16_t ExprEvalTruth(ExprNode* node, ExprRecordInfo* info, int64_t* out, int32_t* pop_code)
{
    // the direct value of a whole comparison or sum needs no walk; AND and
    // OR under direct evaluation are walked, taken without their push
    Operand r{0, 0, 0};
    if (!is_chain_op(node)) r = truth_plain(node, info);
    else if (is_logical(node) && ExprDirectEvaluationOn()) r = walk(node, info, true, false);
    else if (!direct_truth(node, info, &r)) r = walk(node, info, true, true);
    *out = r.value;
    *pop_code = r.code;
    return r.status;
}
