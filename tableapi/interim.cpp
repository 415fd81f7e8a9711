// Least bodies of calls whose modules come later; a call that cannot do
// its work answers 454 (not supported) with the code in uerr_cod rather
// than claim work it did not do. The dictionary object is
// a block without table or record: it can be made, freed and closed while
// closed; its open and create answer 454, so a logon or attach that needs
// the session dictionary fails and leaves the session logged off.
#include "base/errors.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/fileobject.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/interim.h"
#include "tableapi/record.h"
#include "tableapi/session.h"
#include "tableapi/slots.h"

namespace {

constexpr int32_t kNotSupported = 454;

int32_t not_supported()
{
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

} // namespace

// Virtual tables come later: no view definition is loaded or removed.
int32_t kvdbVirtualTableLoad(kvdbTable* table)
{
    return kvdbSessionFail(table, not_supported());
}

int32_t kvdbVirtualTableRemoveDef(void* physical, uint32_t number)
{
    (void)number;
    return kvdbSessionFail(physical, not_supported());
}

// Owned by modules that come later: nothing makes a virtual filter or a
// criteria set yet, so the table's reset and release meet only the empty
// state these answer for.
void* kvdbVirtualFilterFree(void* filter)
{
    kvdbFree(filter);
    return nullptr;
}

void kvdbCriteriaSetFree(kvdbCriteriaSet* set)
{
    kvdbFree(set);
}

// The alter module comes later: no change is applied, and the caller is
// told so.
int32_t kvdbAlterTable(void* handle, uint32_t mode)
{
    (void)mode;
    return kvdbSessionFail(handle, not_supported());
}

// Virtual tables come later: a filter is a plain block with its name and
// never a filter text.
void* kvdbVirtualFilterNew(const char* name)
{
    return kvdbStrDup(name != nullptr ? name : "");
}

// ---- calls of the records into later modules ----

int32_t kvdbRecordApplyTableFilter(void* handle)
{
    (void)handle;
    return not_supported();
}

bool kvdbVirtualFilterHasText(const void* filter)
{
    (void)filter;
    return false;
}

namespace {

// The setters' marks: record and slot changed, the field not null.
int32_t mark_set(kvdbRecord* record, RecordFieldSlot* slot, int32_t code)
{
    if (code != KVDBRET_OK)
        return kvdbSessionFail(record, code);
    slot->changed = 1;
    record->isChanged = 1;
    kvdbRecordClearNullFlag(record, slot);
    return KVDBRET_OK;
}

// The setters' first steps: the record laid out, the field's slot, a
// value given.
int32_t setter_access(void* handle, int32_t n, const void* value, kvdbRecord** record,
                      RecordFieldSlot** slot)
{
    kvdbTable* table = nullptr;
    if (int32_t code = kvdbRecordFieldAccess(handle, n, record, &table, slot); code != 0)
        return code;
    return value == nullptr ? kvdbSessionFail(*record, KVDBRET_NULLARG) : KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordSetFieldAsString(void* handle, int32_t n, const char* text)
{
    kvdbRecord* record = nullptr;
    RecordFieldSlot* slot = nullptr;
    if (int32_t code = setter_access(handle, n, text, &record, &slot); code != 0)
        return code;
    const uint32_t t = slot->type;
    const bool varText = t == KV_STRING || t == KV_PSTRING || t == KV_2STRING || t == KV_4STRING ||
                         t == KV_JSON;
    if (text[0] != '\0' || !varText)
        return kvdbSessionFail(record, not_supported());
    return mark_set(record, slot, kvdbSlotPutVarString(record, slot, nullptr, 0));
}

int32_t kvdbRecordSetFieldAsNumber(void* handle, int32_t n, const NumberValue* number)
{
    kvdbRecord* record = nullptr;
    RecordFieldSlot* slot = nullptr;
    if (int32_t code = setter_access(handle, n, number, &record, &slot); code != 0)
        return code;
    if (slot->type != KV_NUMBER)
        return kvdbSessionFail(record, not_supported());
    return mark_set(record, slot, kvdbSlotPutNumber(slot, number));
}

int32_t kvdbBatchEnd(void* handle)
{
    (void)handle;
    return KVDBRET_OK;
}

int32_t kvdbRecordRangeOff(void* handle)
{
    (void)handle;
    return KVDBRET_OK;
}

int32_t kvdbRecordSetOff(void* handle)
{
    auto* record = static_cast<kvdbRecord*>(handle);
    if (record == nullptr || kvdbHandleKindWord(record) != KVDB_KIND_RECORD)
        return KVDBRET_NOTRECORD;
    record->setPrefix = static_cast<uint8_t*>(kvdbFree(record->setPrefix));
    record->setActive = 0;
    record->setSignificantLength = record->setPrefixKeyLength = 0;
    record->setSelected = 0;
    return KVDBRET_OK;
}
