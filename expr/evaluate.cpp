// Evaluation of a compiled tree on a record image: the yes/no filter and
// the evaluation that leaves a value for a typed pop.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/value_stack.h"
#include "isam/isam.h"

namespace {

bool root_in_range(const ExprNode* expression)
{
    return expression != nullptr && expression->nodeType >= PT_FIELD && expression->nodeType <= PT_NOTNULL;
}

// A binding for a tree compiled without record information: one unnamed
// slot per field of the layout (repeats expanded), no null-field bitmap.
template <typename Run>
int32_t eval_temporary(ExprNode* expression, const uint8_t* record, const RecordLayoutDef* layout,
                       uint32_t fixed_length, uint32_t record_length, Run run)
{
    const uint32_t fields = layout == nullptr ? 0 : layout->field_count;
    const uint64_t bytes = sizeof(ExprFieldSlot) * (uint64_t{fields} + 1);
    if (bytes > 0x7FFFFFFF) return 5;
    auto* slots = static_cast<ExprFieldSlot*>(kvAlloc(static_cast<int32_t>(bytes)));
    if (slots == nullptr) return 5;
    std::memset(slots, 0, static_cast<size_t>(bytes));
    uint32_t slot = 0;
    for (uint32_t i = 0; slot < fields; ++i) {
        const RecordLayoutEntry* e = kvlayoutentry(layout, i);
        if (e == nullptr) break;
        for (uint32_t r = 0; r <= e->repeats && slot < fields; ++r, ++slot) {
            slots[slot].fieldType = e->type;
            slots[slot].length = e->length;
        }
    }
    ExprRecordInfo info{};
    info.slots = slots;
    info.layout = layout;
    info.record = record;
    info.fixedLength = fixed_length;
    info.recordLength = record_length;
    ExprBindRecord(&info);
    const int32_t s = root_in_range(expression) ? run(expression, &info) : 8;
    kvFree(slots);
    return s;
}

// Binds the record for the tree and runs its root: run(root, info) gives
// the status; a root outside the node kinds gives 8.
template <typename Run>
int32_t with_binding(void* tree, const uint8_t* record, const RecordLayoutDef* layout, uint32_t fixed_length,
                     uint32_t record_length, Run run)
{
    auto* root = static_cast<ExprNode*>(tree);
    if (root == nullptr) return 16;
    if (root->nodeType == PT_RECINFO) {
        if (ExprRecordInfo* info = ExprTreeRecordInfo(root)) {
            info->record = record;
            info->fixedLength = fixed_length;
            info->recordLength = record_length;
            if (info->slots != nullptr)
                if (int32_t s = ExprBindRecordFields(info, info->bindLimit)) return s;
            ExprNode* expression = ExprNodeRight(root);
            return root_in_range(expression) ? run(expression, info) : 8;
        }
        return eval_temporary(ExprNodeRight(root), record, layout, fixed_length, record_length, run);
    }
    return eval_temporary(root, record, layout, fixed_length, record_length, run);
}

}  // namespace

int32_t ExprEvaluateTree(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                         uint32_t fixed_length, uint32_t record_length)
{
    ExprStackReset();
    return with_binding(tree, record, layout, fixed_length, record_length,
                        [](ExprNode* expression, ExprRecordInfo* info) -> int32_t {
                            return ExprEvalNode(expression, info);
                        });
}

int32_t ExprEvaluate(void* tree, const uint8_t* record, const RecordLayoutDef* layout,
                     uint32_t fixed_length, uint32_t record_length)
{
    EngineInstanceState& inst = kvCur();
    if (ExprStackReady() != 0) {
        inst.uerr_cod = 435;
        return -435;
    }
    if (inst.exprStackCount != 0) ExprStackReset();
    // the root's value popped as an integer: a NULL or a failed conversion
    // is a no
    int64_t value = 0;
    int32_t pop_code = 7;
    const int32_t status = with_binding(tree, record, layout, fixed_length, record_length,
                                        [&](ExprNode* expression, ExprRecordInfo* info) -> int32_t {
                                            return ExprEvalTruth(expression, info, &value, &pop_code);
                                        });
    inst.exprStatus = status;
    const int32_t result = status == 0 && pop_code == 0 && value != 0 ? 1 : 0;
    if (inst.exprStackCount != 0) ExprStackReset();
    return result;
}
