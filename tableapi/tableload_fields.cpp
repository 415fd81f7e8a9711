// The user fields of an open table, made from its DODA: the hidden entries
// ("$DELFLD$", "$NULFLD$", "$ROWID$") set the table's flags instead.

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fieldres.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"

namespace {

constexpr uint16_t kShortDeleteFlag = 4;

// The index objects outlive the fields a load frees until their own reload:
// their segments forget those fields.
void forget_fields(kvdbIndex* index)
{
    for (int32_t s = 0; index != nullptr && s < PtrArrayCount(index->segments); ++s) {
        auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, s));
        if (segment->field != kvdbRowidMarker())
            segment->field = nullptr;
    }
}

void forget_fields(kvdbTable* table)
{
    forget_fields(table->rowidIndex);
    forget_fields(table->recbytIndex);
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i)
        forget_fields(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i)));
}

bool is_name(const char* text, const char* name)
{
    return kvAsciiCaseCmp(text, name) == 0;
}

} // namespace

bool kvdbTableHasShortDelete(const kvdbTable* table)
{
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (entry.fsymb != nullptr && is_name(entry.fsymb, "$DELFLD$"))
            return entry.flen == kShortDeleteFlag;
    }
    return false;
}

int32_t kvdbTableFieldsFromDoda(kvdbTable* table, bool shortDelete)
{
    table->hasDeleteFlag = table->hasNullFlags = 0;
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (entry.fsymb == nullptr)
            continue;
        if (is_name(entry.fsymb, "$DELFLD$")) {
            table->hasDeleteFlag = 1;
            if (shortDelete && entry.flen == kShortDeleteFlag)
                table->createMode |= KVDB_CREATE_SHORT_DELFLD;
        } else if (is_name(entry.fsymb, "$NULFLD$")) {
            table->hasNullFlags = 1;
        } else if (is_name(entry.fsymb, "$ROWID$")) {
            table->hasRowid = 1;
            table->rowidFieldNumber = i;
        } else {
            kvdbField* field = kvdbAddField(table, entry.fsymb, entry.ftype, entry.flen);
            if (field == nullptr) {
                const int32_t code = kvdbGetError(table);
                return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
            }
            field->changeFlags = 0;
            continue;
        }
        ++table->hiddenFieldCount;
    }
    return KVDBRET_OK;
}

int32_t kvdbTableLoadFields(kvdbTable* table, int32_t count, const DODA* doda)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    if (table->isOpen == 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    ++table->layoutStamp;
    kvdbTableReleaseLayout(table);
    kvdbTableFreeDoda(table);
    forget_fields(table);
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i)
        kvdbFieldFree(static_cast<kvdbField*>(PtrArrayGet(table->fields, i)));
    PtrArrayClear(table->fields);
    if (doda != nullptr && count >= 1) {
        if (int32_t code = kvdbTableMakeRecordLayout(table, count, doda); code != KVDBRET_OK)
            return code;
        if (const int32_t fields = kvdbTableLayoutFieldCount(table); fields >= 0)
            table->dodaCount = fields;
        if (int32_t code = kvdbTableCopyDoda(table, count, doda); code != KVDBRET_OK)
            return code;
    } else {
        bool layout = false;
        if (int32_t code = kvdbTableReadStoredLayout(table, false, &layout); code != KVDBRET_OK)
            return kvdbSessionFail(table, code);
    }
    table->hiddenFieldCount = 0;
    if (int32_t code = kvdbTableFieldsFromDoda(table, false); code != KVDBRET_OK)
        return kvdbSessionFail(table, code);
    kvdbReadFieldDefaults(table);
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i)
        static_cast<kvdbField*>(PtrArrayGet(table->fields, i))->changeFlags = 0;
    const int32_t code = kvdbTableCallback(table, 14, KVDBRET_OK);
    return code != KVDBRET_OK ? kvdbSessionFail(table, code) : KVDBRET_OK;
}
