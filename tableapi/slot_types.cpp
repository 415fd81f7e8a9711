// What the record layer knows of a field type and a slot's field: the
// fixed-size types, the fixed twins of the variable texts, the length
// prefix widths, the hooks and the counted form.
#include "isam/isam.h"
#include "tableapi/fields.h"
#include "tableapi/slots.h"

bool kvdbSlotIsFixedSizeType(uint32_t type)
{
    switch (type) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU: case KV_INT2: case KV_INT2U:
    case KV_INT4: case KV_INT4U: case KV_MONEY: case KV_DATE: case KV_TIME:
    case KV_SFLOAT: case KV_DFLOAT: case KV_NUMBER: case KV_EFLOAT: case KV_TIMES:
    case KV_ARRAY: case KV_CURRENCY: case KV_FSTRING: case KV_INT8: case KV_INT8U:
    case KV_TIMES_MS: case KV_TIME_MS:
        return true;
    default:
        return false;
    }
}

uint32_t kvdbSlotFixedTwin(uint32_t type)
{
    switch (type) {
    case KV_STRING: return KV_FSTRING;
    case KV_PSTRING: return KV_FPSTRING;
    case KV_2STRING: return KV_F2STRING;
    case KV_4STRING: return KV_F4STRING;
    default: return type;
    }
}

int32_t kvdbSlotPrefixWidth(uint32_t type)
{
    switch (type) {
    case KV_FPSTRING: case KV_PSTRING: return 1;
    case KV_F2STRING: case KV_2STRING: return 2;
    case KV_F4STRING: case KV_4STRING: case KV_JSON: return 4;
    default: return 0;
    }
}

bool kvdbSlotIsCounted(const RecordFieldSlot* slot)
{
    return slot->field != nullptr && slot->field->option == 2 &&
           (slot->type == KV_ARRAY || slot->type == KV_2STRING);
}
