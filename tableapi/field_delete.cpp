// Deleting and moving fields. Deleting a field first deletes every index
// segment that uses it; a new field then leaves the list and is freed, a
// stored one is only marked deleted until an alter applies it. No segment
// keeps a pointer to a field that is freed.

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"

namespace {

// Segments marked deleted stay in their index and may still name the field.
void forget_field(kvdbTable* table, const kvdbField* field)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
            auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, s));
            if (segment->field == field)
                segment->field = nullptr;
        }
    }
}

int32_t delete_at(kvdbTable* table, int32_t number)
{
    auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, number));
    if (field == nullptr)
        return KVDBRET_BADFIELD;
    while (PtrArrayCount(field->segments) > 0) {
        const int32_t code = kvdbSegmentDelete(PtrArrayGet(field->segments, 0));
        if (code != KVDBRET_OK)
            return code;
    }
    if (table->identityField != nullptr && field->name != nullptr &&
        kvAsciiCaseCmp(table->identityField, field->name) == 0) {
        table->identityField = static_cast<char*>(kvdbFree(table->identityField));
        table->identitySeed = 0;
        table->identityIncrement = 0;
    }
    if ((field->changeFlags & KVDB_FIELD_NEW) != 0) {
        PtrArrayRemoveAt(table->fields, number);
        forget_field(table, field);
        kvdbFieldFree(field);
    } else {
        field->changeFlags |= KVDB_FIELD_DELETED;
    }
    kvdbTableFieldsEdited(table);   // no record keeps a slot on the field
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbDeleteField(void* handle, int32_t number)
{
    kvdbTable* table = kvdbGetTable(handle);
    int32_t code = KVDBRET_NOTABLE;
    if (table != nullptr)
        code = (number < 0 || number >= PtrArrayCount(table->fields)) ? KVDBRET_BADPOS
                                                                       : delete_at(table, number);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}

int32_t kvdbDeleteFieldByName(void* handle, const char* name)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    const int32_t number = name == nullptr ? -1 : kvdbTableFindFieldByName(table, name);
    if (number < 0 || number >= PtrArrayCount(table->fields))
        return kvdbFieldStored(handle, KVDBRET_BADFIELD);
    const int32_t code = delete_at(table, number);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}

int32_t kvdbMoveField(void* handle, int32_t position)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (field->table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    const int32_t from = PtrArrayIndexOf(field->table->fields, field);
    if (from < 0)
        return kvdbFieldStored(handle, KVDBRET_BADFIELD);
    if (from == position)
        return KVDBRET_OK;
    const int32_t code = PtrArrayMove(field->table->fields, from, position);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    field->changeFlags |= KVDB_FIELD_MOVED;
    kvdbTableFieldsEdited(field->table);   // records find the field at its new number
    return KVDBRET_OK;
}
