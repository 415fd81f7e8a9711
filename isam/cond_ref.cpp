// Taking and releasing references on record filters and condition objects:
// a context keeps the filter that was set when it was saved, alive for as
// long as the context holds it; closes, filter changes and condition
// stores release theirs by kind.
#include <cstdint>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "expr/value_stack.h"
#include "isam/isam.h"

namespace {

// A callback object: the count in front of the text; at the last reference
// the application's uninit hook, then the block.
void release_callback(void* object)
{
    auto* count = static_cast<uint32_t*>(object) - 1;
    if (*count > 1) {
        --*count;
        return;
    }
    kvfiltercb_uninit(static_cast<const char*>(object));
    kvFree(count);
}

void release_list(ExprCondList* list)
{
    if (list->entries != nullptr) {
        const uint32_t n = uint32_t{list->first} + list->second;
        for (uint32_t i = 0; i < n; ++i) {
            ExprCondEntry* e = list->entries[i];
            if (e == nullptr) continue;
            if (e->object != nullptr) {
                if (e->kind == static_cast<uint32_t>(kExprKindCallback)) release_callback(e->object);
                else if (e->kind != static_cast<uint32_t>(kExprKindForeign)) ExprFree(e->object);
            }
            kvFree(e);
        }
    }
    kvevalbuffree(&kvCur().exprStack);
    if (list->entries != nullptr) kvFree(list->entries);
    kvFree(list);
}

}  // namespace

void* kvcondacquire(void* object, int32_t kind)
{
    if (object == nullptr) return nullptr;
    switch (kind) {
    case kExprKindTree: return ExprNodeAddRef(static_cast<ExprNode*>(object));
    case kExprKindCallback: ++*(static_cast<uint32_t*>(object) - 1); return object;
    case kExprKindForeign: ++*static_cast<uint32_t*>(object); return object;
    default: return nullptr;
    }
}

void kvcondfree(void* object, int32_t kind)
{
    if (object == nullptr) return;
    switch (kind) {
    case kExprKindTree: ExprFree(object); return;
    case kExprKindCallback: release_callback(object); return;
    case kExprKindBlock: kvFree(object); return;
    case kExprKindForeign: return;
    default: release_list(static_cast<ExprCondList*>(object)); return;
    }
}

void kvevalbuffree(void** cell)
{
    if (cell == nullptr || *cell == nullptr) return;
    EngineInstanceState* inst = kvGetCurrentInstance();
    // the instance's value stack: its entries' texts go first
    if (inst != nullptr && cell == &inst->exprStack) ExprStackReset();
    kvFree(*cell);
    *cell = nullptr;
}
