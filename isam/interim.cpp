// Least bodies of ISAM-layer services whose own modules come later. Each
// does only what is true while the ISAM layer has built nothing.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/isam.h"

namespace {

// Leaves "not supported" in uerr_cod of the current instance, when there is
// one: some callers (parameter lists) work without an instance.
void not_supported()
{
    if (EngineInstanceState* inst = kvGetCurrentInstance())
        inst->uerr_cod = NOT_SUPPORTED_ERR;
}

} // namespace

uint16_t kvisamerr(uint16_t code, int16_t filno)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) {
        inst->isamerr_cod = code;
        inst->isamerr_fil = static_cast<uint16_t>(filno);
    }
    return code;
}

// Stands in for the key-map growth: without key maps there is nothing to
// reallocate; with them the growth is not yet supported.
int kvkeymapgrow(int32_t new_limit)
{
    (void)new_limit;
    EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr && inst.index_lists == nullptr)
        return 1;
    inst.uerr_cod = NOT_SUPPORTED_ERR;
    return 0;
}

// Stands in for the index-list reset: clears the slots when the lists exist.
void kvidxlistclear(int16_t datno, int32_t first_slot)
{
    EngineInstanceState& inst = kvCur();
    if (inst.index_lists == nullptr || datno < 0 || first_slot < 0)
        return;
    uint16_t* list = inst.index_lists[datno];
    if (list == nullptr)
        return;
    for (int32_t slot = first_slot; slot < kIndexListSlots; ++slot)
        list[slot] = kIndexListEnd;
}

// Stands in for the byte-order reversal by field type: the type table lives
// in the ISAM layer, so nothing is reversed and uerr_cod says so.
int kvfldrevbytes(uint32_t type, uint8_t* value, uint32_t length)
{
    (void)type;
    (void)value;
    (void)length;
    not_supported();
    return 0;
}

// Stands in for the field look-up in a record layout: the layout's field
// table belongs to the ISAM layer, so no field is found and uerr_cod says
// that the look-up is not supported.
uint8_t* kvfldloc(uint8_t* image, const RecordLayoutDef* layout, uint32_t* length,
                  uint32_t* beyond_fixed, uint32_t record_length, uint32_t fixed_length,
                  uint32_t field_number)
{
    (void)image;
    (void)layout;
    (void)record_length;
    (void)fixed_length;
    (void)field_number;
    if (length != nullptr)
        *length = 0;
    if (beyond_fixed != nullptr)
        *beyond_fixed = 0;
    not_supported();
    return nullptr;
}
