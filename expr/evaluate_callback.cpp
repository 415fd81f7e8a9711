// Callback filters: deciding a record through the application's hook and
// starting the filters of a filter object or condition list.
#include "base/errors.h"
#include "base/instance.h"
#include "expr/expr.h"

int32_t ExprCallCallback(void* text, int32_t kind, int16_t datno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length)
{
    (void)kind;
    (void)datno;
    return kvfiltercb(static_cast<const char*>(text), record, layout, fixed_length, record_length);
}

int32_t ExprEvalCallback(void* text, int32_t kind, int16_t datno, const uint8_t* record,
                         const RecordLayoutDef* layout, uint32_t fixed_length,
                         uint32_t record_length)
{
    const int32_t r = ExprCallCallback(text, kind, datno, record, layout, fixed_length, record_length);
    EngineInstanceState& inst = kvCur();
    if (r >= 0) {
        inst.exprStatus = 0;
        return r;
    }
    inst.exprStatus = r == INT32_MIN ? INT32_MAX : -r;
    return 0;
}

int32_t ExprCallbackInit(const char* file_name, void* object, int32_t kind)
{
    (void)file_name;
    if (object == nullptr) return 0;
    if (kind == kExprKindTree) return 1;
    if (kind == kExprKindCallback) {
        kvfiltercb_init(static_cast<const char*>(object));
        return 1;
    }
    if (kind != kExprKindCondList) return 0;
    const auto* list = static_cast<const ExprCondList*>(object);
    if (list->entries == nullptr) return 0;
    int32_t started = 0;
    for (int32_t i = int32_t{list->first} + list->second - 1; i >= 0; --i) {
        const ExprCondEntry* e = list->entries[i];
        if (e == nullptr) continue;
        if (e->kind == static_cast<uint32_t>(kExprKindForeign)) {
            kvCur().uerr_cod = NOT_SUPPORTED_ERR;
            return 0;
        }
        if (e->kind == static_cast<uint32_t>(kExprKindCallback) && e->object != nullptr) {
            kvfiltercb_init(static_cast<const char*>(e->object));
            ++started;
        }
    }
    return started;
}
