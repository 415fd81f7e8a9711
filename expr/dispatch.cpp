// The handlers of function calls and argument lists, and the call of a
// user-defined function.
//
// A call leaves exactly one entry in place of everything its arguments
// pushed: the rule's result, NULL (an argument was NULL, or the rule met
// NULL: status 16, which the call turns into success), or the integer 0
// with the failing status.
#include <cstring>

#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/rules.h"
#include "expr/value_stack.h"

namespace {

constexpr int32_t kTextBlock = 256;

struct CallFrame {
    int32_t base = ExprStackCount();

    int32_t above() const { return ExprStackCount() - base; }
    uint16_t give(uint16_t status)
    {
        if (above() > 0) ExprStackPop(above());
        if (status == 16) return static_cast<uint16_t>(ExprStackPushNull());
        ExprStackPushInteger(0);
        return status;
    }
};

bool any_null(int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const ExprValue* v = ExprStackTop(i);
        if (v != nullptr && v->valueType == PT_NULL) return true;
    }
    return false;
}

// Pops the top entry into a slot block by the slot's value type.
int32_t pop_into(uint32_t type, void* block)
{
    switch (type) {
    case PT_INTEGER: {
        int64_t v = 0;
        int32_t c = ExprPopInteger(&v);
        if (c == 0) {
            auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
            std::memcpy(block, &low, sizeof low);
        }
        return c;
    }
    case PT_DATE: return ExprPopDate(static_cast<uint32_t*>(block));
    case PT_TIME: return ExprPopTime(static_cast<uint32_t*>(block));
    case PT_TIMEMS: return ExprPopTimeMs(static_cast<uint32_t*>(block));
    case PT_STAMP: return ExprPopTimestamp(static_cast<double*>(block));
    case PT_NUMBER: return ExprPopNumber(static_cast<NumberValue*>(block));
    case PT_TEXT: {
        int32_t length = kTextBlock;
        return ExprPopText(static_cast<char*>(block), &length);
    }
    default: return 4;   // refused at registration
    }
}

int32_t push_result(uint32_t type, const void* block)
{
    switch (type) {
    case PT_INTEGER: {
        int32_t v;
        std::memcpy(&v, block, sizeof v);
        return ExprStackPushInteger(v);
    }
    case PT_DATE: case PT_TIME: case PT_TIMEMS: {
        uint32_t v;
        std::memcpy(&v, block, sizeof v);
        return type == PT_DATE ? ExprStackPushDate(v)
               : type == PT_TIME ? ExprStackPushTime(v) : ExprStackPushTimeMs(v);
    }
    case PT_STAMP: {
        double v;
        std::memcpy(&v, block, sizeof v);
        return ExprStackPushTimestamp(v);
    }
    case PT_NUMBER: {
        NumberValue v;
        std::memcpy(&v, block, sizeof v);
        return ExprStackPushNumber(&v);
    }
    case PT_TEXT: {
        // the application fills the block: never read beyond it
        const auto* text = static_cast<const uint8_t*>(block);
        const size_t n = strnlen(reinterpret_cast<const char*>(text), kTextBlock);
        return ExprStackPushText(text, static_cast<int32_t>(n), 1, 0);
    }
    default: return 2;
    }
}

}  // namespace

// The list is a chain of links, the last argument's at the top: the first
// argument is evaluated first. The chain is walked without recursion, down
// the previous-link words and back up through each link's link word (zero
// again once its argument is evaluated), so a list of any length is safe.
// A link position that holds no operator node is a missing link (8).
uint16_t ExprEvalArguments(ExprNode* node, ExprRecordInfo* info)
{
    ExprNode* up = nullptr;
    uint16_t s = 0;
    for (ExprNode* n = node; n != nullptr; n = n->payload.op.left) {
        if (n->nodeType < PT_LOGOR || n->nodeType > PT_ARGUMENT) {
            s = 8;
            break;
        }
        n->payload.op.link = up;
        up = n;
    }
    while (up != nullptr) {
        ExprNode* n = up;
        up = n->payload.op.link;
        n->payload.op.link = nullptr;
        if (s == 0) s = ExprEvalNode(n->payload.op.right, info);
    }
    return s;
}

uint16_t ExprCallUserFunction(const ExprUserFunction* entry, int32_t arg_count)
{
    if (entry == nullptr) return 13;
    if (arg_count != static_cast<int32_t>(entry->argCount)) return 14;
    // each pop takes the top: slot 0 receives the last argument
    for (uint32_t i = 0; i < entry->argCount; ++i)
        if (int32_t c = pop_into(entry->argTypes[i], entry->argBuffers[i]))
            return static_cast<uint16_t>(c);
    entry->function(entry->argBuffers, entry->resultBuffer);
    return static_cast<uint16_t>(push_result(entry->resultType, entry->resultBuffer));
}

uint16_t ExprEvalFunction(ExprNode* node, ExprRecordInfo* info)
{
    CallFrame frame;
    if (node == nullptr) return frame.give(8);
    ExprNode* args = node->payload.op.left;
    if (uint16_t s = ExprEvalArguments(args, info)) return frame.give(s);
    const int32_t n = (args != nullptr && args->nodeType == PT_ARGUMENT) ? ExprArgumentCount(args) : 0;
    if (frame.above() < n) return frame.give(7);

    // no function sees a NULL argument
    if (n > 0 && any_null(n)) {
        ExprStackPop(frame.above());
        return static_cast<uint16_t>(ExprStackPushNull());
    }

    ExprNode* id_node = node->payload.op.right;
    if (uint16_t s = ExprEvalNode(id_node, info)) return frame.give(s);
    int64_t id = 0;
    if (int32_t c = ExprPopInteger(&id)) return frame.give(static_cast<uint16_t>(c));

    uint16_t s = 13;
    if (id == kFunctionUser) {
        const auto* entry = id_node->nodeType == PT_CONSTANT
                                ? static_cast<const ExprUserFunction*>(id_node->payload.constant.userFunction)
                                : nullptr;
        s = ExprCallUserFunction(entry, n);
    } else if (id >= 0 && id < FN_LAST) {
        if (ExprFunctionRule rule = ExprRuleOf(static_cast<int32_t>(id))) s = rule(info, n);
    }
    if (s != 0) return frame.give(s);
    return 0;
}
