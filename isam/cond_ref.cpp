// Taking a further reference on a record filter or condition object, the
// counterpart of kvcondfree: a context keeps the filter that was set when
// it was saved, alive for as long as the context holds it.
#include <cstdint>

#include "expr/expr.h"
#include "expr/tree.h"
#include "isam/isam.h"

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
