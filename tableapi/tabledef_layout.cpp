// Field positions in a table's record layout. Every walk goes over the DODA
// from its first entry with a running offset that starts at 0, adding before
// each entry the padding of the record alignment (kvfldpad) and then its
// length; the fixed part of a record ends before the first entry of a
// variable-length type.

#include "base/ascii_case.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/tabledef.h"

namespace {

constexpr int32_t kAbsent = 65535;
constexpr uint32_t kFixedLimit = 65535;
constexpr uint32_t kFormatLongFixed = 3;

bool same_name(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && kvAsciiCaseCmp(a, b) == 0;
}

uint32_t pad(const kvdbTable* table, const DODA& entry, uint32_t offset)
{
    return kvfldpad(table->alignment, entry.ftype, offset);
}

} // namespace

kvdbFieldWalk kvdbFieldWalkTo(const kvdbTable* table, const char* name, bool variableField)
{
    uint32_t offset = 0;
    for (int32_t i = 0; i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (same_name(entry.fsymb, name))
            return {int32_t(offset + pad(table, entry, offset)), true, false};
        if (table->isOpen != 0 ? offset >= table->fixedLength : variableField)
            return {-1, false, true};
        offset += pad(table, entry, offset) + entry.flen;
    }
    return {int32_t(offset), false, false};
}

int32_t kvdbIsVarFieldType(uint32_t type)
{
    return type == KV_STRING || type == KV_PSTRING || type == KV_2STRING || type == KV_4STRING ||
                   type == KV_JSON
               ? 1
               : 0;
}

int32_t kvdbTableHasVarFields(const kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i) {
        const auto* field = static_cast<const kvdbField*>(PtrArrayGet(table->fields, i));
        if (field != nullptr && kvdbIsVarFieldType(field->type) != 0)
            return 4;
    }
    return 0;
}

uint32_t kvdbTableFixedLength(kvdbTable* table)
{
    if (table->doda == nullptr)
        return 0;
    uint32_t offset = 0;
    for (int32_t i = 0; i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (kvdbIsVarFieldType(entry.ftype) != 0)
            break;
        const uint32_t next = offset + pad(table, entry, offset) + entry.flen;
        if (next > kFixedLimit) {
            table->recordFormat = kFormatLongFixed;
            break;
        }
        offset = next;
    }
    return offset;
}

int32_t kvdbTableFieldOffset(const kvdbTable* table, const kvdbField* field)
{
    if (table->doda == nullptr || field == nullptr)
        return -1;
    return kvdbFieldWalkTo(table, field->name, kvdbIsVarFieldType(field->type) != 0).offset;
}

int32_t kvdbTableRowidOffset(const kvdbTable* table)
{
    if (table->doda == nullptr)
        return 0;
    return kvdbFieldWalkTo(table, "$ROWID$", false).offset;
}

int32_t kvdbGetDodaPositionByName(const kvdbTable* table, const char* name)
{
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i)
        if (same_name(table->doda[i].fsymb, name))
            return i;
    return kAbsent;
}

int32_t kvdbTableVarFieldPosition(const kvdbTable* table, const kvdbField* field)
{
    const int32_t at = field == nullptr ? kAbsent : kvdbGetDodaPositionByName(table, field->name);
    if (at == kAbsent)
        return kAbsent;
    int32_t first = 0;
    while (first < table->dodaCount && kvdbIsVarFieldType(table->doda[first].ftype) == 0)
        ++first;
    return at < first ? -1 : at - first;
}

int32_t kvdbFieldDataLength(const kvdbField* field)
{
    int32_t prefix = 0;
    switch (field->type) {
    case KV_FPSTRING:
    case KV_PSTRING:
        prefix = 1;
        break;
    case KV_F2STRING:
    case KV_2STRING:
        prefix = 2;
        break;
    case KV_F4STRING:
    case KV_4STRING:
        prefix = 4;
        break;
    case KV_JSON:
        return 0;
    default:
        break;
    }
    const int32_t length = int32_t(field->length) - prefix;
    return length < 0 ? 0 : length;
}

int16_t kvdbIndexKeyKind(const kvdbIndex* index)
{
    const bool duplicates = index->duplicates != 0;
    const bool stats = index->distinctStats != 0;
    if (duplicates)
        return stats ? 3 : 1;
    return stats ? 4 : 0;
}

int32_t kvdbGetTableDodaPosition(void* handle, int32_t fieldNumber, uint32_t* type)
{
    const kvdbTable* table = handle == nullptr ? nullptr : kvdbGetTable(handle);
    if (table == nullptr)
        return -1;
    const auto* field = static_cast<const kvdbField*>(PtrArrayGet(table->fields, fieldNumber));
    const int32_t at = field == nullptr ? kAbsent : kvdbGetDodaPositionByName(table, field->name);
    if (at == kAbsent)
        return -1;
    if (type != nullptr)
        *type = table->doda[at].ftype;
    return at;
}

kvdbField* kvdbTableGetVarFieldByNbr(const kvdbTable* table, const uint16_t* n)
{
    if (table == nullptr || n == nullptr || table->doda == nullptr)
        return nullptr;
    int32_t number = 0;   // user field number of the entry
    int32_t found = 0;    // entries at or past the fixed length so far
    for (int32_t i = 0; i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (same_name(entry.fsymb, "$DELFLD$") || same_name(entry.fsymb, "$NULFLD$") ||
            same_name(entry.fsymb, "$ROWID$"))
            continue;
        if (entry.fadr >= table->fixedLength && found++ == *n)
            return static_cast<kvdbField*>(PtrArrayGet(table->fields, number));
        ++number;
    }
    return nullptr;
}

int32_t kvdbFieldLengthPrefixSize(const kvdbField* field)
{
    switch (field == nullptr ? 0 : field->type) {
    case KV_STRING:
    case KV_PSTRING:
        return 1;
    case KV_2STRING:
        return 2;
    case KV_4STRING:
    case KV_JSON:
        return 4;
    default:
        return 0;
    }
}

int32_t kvdbIsZeroOrFour(int16_t value)
{
    return value == 0 || value == 4 ? 1 : 0;
}
