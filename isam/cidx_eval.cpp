// Asking and evaluating index conditions: whether a data file's condition
// list holds a condition for a relative key, and whether a record image
// satisfies it.
#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "isam/cidx.h"
#include "isam/ifilset.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNoCondition = 598;
constexpr uint16_t kNoMemory = 435;

int32_t refuse(uint16_t code)
{
    kvCur().uerr_cod = code;
    return -static_cast<int32_t>(code);
}

// The entry of an index condition (the first group only) for the key.
const ExprCondEntry* find_entry(const ExprCondList* list, uint16_t relkey)
{
    if (list == nullptr || list->entries == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->first; ++i) {
        const ExprCondEntry* e = list->entries[i];
        if (e != nullptr && e->relativeKey == relkey) return e;
    }
    return nullptr;
}

}  // namespace

int32_t kvcondflag(int16_t datno, int32_t relative_key)
{
    EngineInstanceState& inst = kvCur();
    if (datno < 0 || datno >= inst.file_table_size || inst.fcb_table == nullptr) return 0;
    const FCB* f = inst.fcb_table[datno];
    if (f == nullptr || f->condlist == nullptr || f->condlist_kind != static_cast<uint32_t>(kExprKindCondList))
        return 0;
    if (relative_key < 0 || relative_key > 0xFFFF) return 0;
    const auto* list = static_cast<const ExprCondList*>(f->condlist);
    return find_entry(list, static_cast<uint16_t>(relative_key)) != nullptr ? 0x10 : 0;
}

int32_t kvcondeval(void* conditions, int16_t datno, uint16_t relkey, const uint8_t* image,
                   const RecordLayoutDef* layout, int32_t record_len, int32_t extra)
{
    (void)extra;
    EngineInstanceState& inst = kvCur();
    if (conditions == nullptr || image == nullptr) return refuse(kNoCondition);
    if (inst.exprStack == nullptr && (inst.exprStack = kvAlloc(kFilterBufferBytes)) == nullptr)
        return refuse(kNoMemory);

    void* object = conditions;
    uint32_t kind = static_cast<uint32_t>(kExprKindTree);
    if (relkey != kCidxTreeSelector) {
        const ExprCondEntry* e = find_entry(static_cast<const ExprCondList*>(conditions), relkey);
        if (e == nullptr || e->object == nullptr) return refuse(kNoCondition);
        object = e->object;
        kind = e->kind;
    }
    // the fixed part is the data file's record length, when it is open
    const uint32_t length = record_len < 0 ? 0u : static_cast<uint32_t>(record_len);
    uint32_t fixed = length;
    if (datno >= 0 && datno < inst.file_table_size && inst.fcb_table != nullptr && inst.fcb_table[datno] != nullptr)
        fixed = hget16(inst.fcb_table[datno], hdroff::kRecLen);

    inst.exprStatus = 0;
    int32_t result = 0;
    if (kind == static_cast<uint32_t>(kExprKindTree)) {
        result = ExprEvaluate(object, image, layout, fixed, length);
        if (result < 0) return result;   // the value stack: uerr_cod is set
    } else {
        result = ExprEvalCallback(object, static_cast<int32_t>(kind), datno, image, layout, fixed, length);
    }
    if (inst.exprStatus != 0) return refuse(kNoCondition);
    return result != 0 ? 1 : 0;
}
