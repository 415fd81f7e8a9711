// The index objects of an open table, made from its IFIL: one per IIDX with
// a key length of 0 or more, hidden ones included; "$RECBYT$" and "$ROWID$"
// are then taken out of the index list and kept apart. Index k's engine
// file is the data file's number + 1 + k. A stored index name is used only
// when the table is opened under its physical name without an index name
// prefix; every other index is named "<name>_<k>", k counting the hidden
// indexes too.

#include <cstdio>
#include <cstring>

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/virtualfilter.h"

namespace {

constexpr int32_t kNameBuffer = 128;
constexpr uint32_t kAnyLength = 0x80 | 0x400;   // segment modes that take any length
constexpr uint32_t kIdleAlter = 3;

bool is_name(const char* text, const char* name)
{
    return text != nullptr && kvAsciiCaseCmp(text, name) == 0;
}

kvdbField* user_field_named(kvdbTable* table, const char* name)
{
    if (name == nullptr)
        return nullptr;
    const int32_t number = kvdbFieldFind(table, name, kvdbFieldNameHash(name));
    return number >= 0 && number < PtrArrayCount(table->fields)
               ? static_cast<kvdbField*>(PtrArrayGet(table->fields, number))
               : nullptr;
}

// The name index i gets: 0 or 4043 when the made-up name passes 127
// characters.
int32_t index_name(const kvdbTable* table, const IIDX& entry, int32_t i, char* out)
{
    const bool stored = entry.ridxnam != nullptr && entry.ridxnam[0] != '\0' &&
                        table->virtualKind == 0 && table->name != nullptr &&
                        table->physicalName != nullptr &&
                        std::strcmp(table->name, table->physicalName) == 0 &&
                        table->indexNamePrefix == nullptr;
    const auto* view = static_cast<const kvdbVirtualFilter*>(table->virtualFilter);
    const char* base = stored                                  ? entry.ridxnam
                       : table->indexNamePrefix != nullptr     ? table->indexNamePrefix
                       : view != nullptr && view->name != nullptr ? view->name
                                                               : table->name;
    const int n = stored ? std::snprintf(out, kNameBuffer, "%s", base)
                         : std::snprintf(out, kNameBuffer, "%s_%d", base != nullptr ? base : "", i);
    return n < 0 || n >= kNameBuffer ? KVDBRET_NAMELONG : KVDBRET_OK;
}

// The condition text and file-mode flag of a loaded index.
int32_t load_condition(kvdbTable* table, kvdbIndex* index)
{
    const bool dataOnly = (table->openMode & KVDB_OPEN_DATA_ONLY) != 0;
    index->conditionState = -1;
    index->fileModeFlag = dataOnly ? 0 : -1;
    if (table->alterPhase == kIdleAlter || dataOnly)
        return KVDBRET_OK;
    const auto file = static_cast<int16_t>(index->fileNumber);
    const int32_t length = kvdbEngIdxCondition(file, 0, nullptr);
    if (length < 0)
        return -length;
    if (length > 0) {
        char* text = kvdbAllocString(length);
        if (text == nullptr)
            return KVDBRET_NOMEMORY;
        const int32_t read = kvdbEngIdxCondition(file, length + 1, text);
        if (read < 0 || read > length) {
            kvdbFree(text);
            return read < 0 ? -read : KVDBRET_BADMODE;
        }
        index->conditionText = text;
    }
    index->conditionState = length > 0 ? 1 : 0;
    uint32_t mode = 0;
    index->fileModeFlag = kvdbEngGetFileInfo(file, 26, &mode) == KVDBRET_OK && (mode & 0x20) != 0;
    return KVDBRET_OK;
}

// The user field whose place among the entries after the fixed part
// (hidden ones passed over) is position.
kvdbField* field_after_fixed_part(kvdbTable* table, int32_t position)
{
    int32_t ordinal = 0;
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        if (entry.fadr < table->fixedLength || kvdbIsHiddenName(entry.fsymb))
            continue;
        if (ordinal++ == position)
            return user_field_named(table, entry.fsymb);
    }
    return nullptr;
}

// A segment whose length differs from what the field keeps is stored by
// offset, unless its mode takes any length.
bool by_offset_instead(const kvdbField* field, const ISEG& stored)
{
    const uint32_t mode = uint16_t(stored.segmode);
    return (mode & kAnyLength) == 0 && stored.slength != int32_t(field->length) &&
           stored.slength != kvdbFieldDataLength(field);
}

kvdbSegment* by_offset(kvdbIndex* index, const ISEG& stored)
{
    return kvdbAddSegmentByOffset(index, uint16_t(stored.soffset), stored.slength,
                                  uint16_t(stored.segmode));
}

// One stored segment: 0, 4014, or the add's code.
int32_t load_segment(kvdbTable* table, kvdbIndex* index, const ISEG& stored, int32_t number)
{
    const uint32_t mode = uint16_t(stored.segmode);
    const uint32_t family = mode & 0x10F;
    kvdbSegment* segment = nullptr;
    if (kvdbSegModeIsVarField(int32_t(mode)) != 0) {
        kvdbField* field = kvdbTableFieldForSegment(table, &stored);
        if (field == nullptr)
            return KVDBRET_BADFIELD;
        if (field == kvdbRowidMarker()) {
            segment = by_offset(index, stored);
            if (segment != nullptr)
                segment->field = field;
        } else if (field->type != KV_JSON && by_offset_instead(field, stored)) {
            segment = by_offset(index, stored);
        } else {
            segment = kvdbIndexAddFieldSegment(index, field, mode, 1);
        }
    } else if (family == 4 || family == 5) {
        kvdbField* field = field_after_fixed_part(table, stored.soffset);
        if (field == nullptr)
            return KVDBRET_BADFIELD;
        segment = by_offset_instead(field, stored) ? by_offset(index, stored)
                                                   : kvdbIndexAddFieldSegment(index, field, mode, 1);
    } else {
        kvdbField* field = kvdbTableFieldForSegment(table, &stored);
        segment = field != nullptr && field != kvdbRowidMarker()
                      ? kvdbIndexAddFieldSegment(index, field, mode, 1)
                      : by_offset(index, stored);
    }
    if (segment == nullptr) {
        const int32_t code = kvdbGetError(table);
        return code != KVDBRET_OK ? code : KVDBRET_BADFIELD;
    }
    segment->offset = uint16_t(stored.soffset);
    segment->length = stored.slength;
    segment->changeFlags = 0;
    segment->definitionEntry = const_cast<ISEG*>(&stored);
    segment->defState = -1;
    if (table->alterPhase != kIdleAlter) {
        // read now; a segment whose definition cannot be read has none, as
        // a read on first use would leave it
        segment->defState = 0;
        kvdbSegmentLoadKsegDef(segment, number);
    }
    return KVDBRET_OK;
}

// Takes a hidden index out of the list and keeps it as the table's.
void keep_hidden(kvdbTable* table, kvdbIndex* index, kvdbIndex** slot)
{
    PtrArrayRemove(table->indexes, index);
    kvdbIndexFree(*slot);
    *slot = index;
}

int32_t load_index(kvdbTable* table, IIDX& entry, int32_t i)
{
    char name[kNameBuffer];
    if (int32_t code = index_name(table, entry, i, name); code != KVDBRET_OK)
        return code;
    kvdbIndex* index = kvdbIndexNew(table, name, uint16_t(entry.ikeytyp),
                                    uint32_t(entry.ikeydup & 1), entry.inulkey != 0 ? 1 : 0);
    if (index == nullptr) {
        const int32_t code = kvdbGetError(table);
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    }
    index->distinctStats = entry.ikeydup == 3 || entry.ikeydup == 4 ? 1 : 0;
    ++table->loadedIndexCount;
    index->emptyChar = uint16_t(entry.iempchr);
    if (entry.aidxnam != nullptr && (index->fileName = kvdbStrDup(entry.aidxnam)) == nullptr)
        return KVDBRET_NOMEMORY;
    index->definitionValue = entry.ipadchr;
    index->fileNumber = static_cast<uint16_t>(table->dataFile + 1 + i);
    index->definitionEntry = &entry;
    index->changeFlags = 0;
    if (int32_t code = load_condition(table, index); code != KVDBRET_OK)
        return code;
    for (int32_t j = 0; entry.isegarr != nullptr && j < entry.inumseg; ++j)
        if (int32_t code = load_segment(table, index, entry.isegarr[j], j); code != KVDBRET_OK)
            return code;
    index->keyLength = entry.ikeylen;
    if (is_name(entry.ridxnam, "$RECBYT$")) {
        table->hasRecbytIndex = 1;
        table->recbytFileNumber = table->dataFile + 1 + i;
        keep_hidden(table, index, &table->recbytIndex);
    } else if (is_name(entry.ridxnam, "$ROWID$")) {
        table->hasRowid = 1;
        table->rowidFileNumber = table->dataFile + 1 + i;
        keep_hidden(table, index, &table->rowidIndex);
    }
    return KVDBRET_OK;
}

} // namespace

kvdbField* kvdbTableFieldForSegment(kvdbTable* table, const ISEG* segment)
{
    if (table == nullptr || segment == nullptr || table->doda == nullptr)
        return nullptr;
    const uint32_t mode = uint16_t(segment->segmode);
    const DODA* entry = nullptr;
    if (kvdbSegModeIsVarField(int32_t(mode)) != 0) {
        // a position past the DODA names no field
        if (segment->soffset >= 0 && segment->soffset < table->dodaCount)
            entry = &table->doda[segment->soffset];
    } else {
        const bool anyLength = (mode & kAnyLength) != 0;
        for (int32_t i = 0; i < table->dodaCount && entry == nullptr; ++i) {
            const DODA& d = table->doda[i];
            if (d.fadr == uint64_t(uint16_t(segment->soffset)) &&
                (anyLength || d.flen == uint16_t(segment->slength)))
                entry = &d;
        }
    }
    if (entry == nullptr)
        return nullptr;
    if (kvdbField* field = user_field_named(table, entry->fsymb); field != nullptr)
        return field;
    return is_name(entry->fsymb, "$ROWID$") ? kvdbRowidMarker() : nullptr;
}

int32_t kvdbTableLoadDefinition(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    table->loadedIndexCount = 0;
    IFIL* ifil = table->ifil;
    for (int32_t i = 0; ifil != nullptr && ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i) {
        IIDX& entry = ifil->iidxarr[i];
        if (entry.ikeylen < 0) {
            table->refreshPending = 1;
            if (table->session != nullptr)
                table->session->refreshPending = 1;
            continue;
        }
        if (int32_t code = load_index(table, entry, i); code != KVDBRET_OK)
            return kvdbSessionFail(table, code);
    }
    return KVDBRET_OK;
}

int32_t kvdbTableReloadIndexes(kvdbTable* table, const IFIL* ifil)
{
    if (table == nullptr)
        return KVDBRET_NULLARG;
    if (table->isOpen == 0)
        return kvdbSessionFail(table, KVDBRET_NOTACTIVE);
    // every segment goes, so no field keeps one in its list
    for (int32_t i = 0; i < PtrArrayCount(table->fields); ++i) {
        auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, i));
        field->segments = PtrArrayFree(field->segments);
    }
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i)
        kvdbIndexFree(static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i)));
    PtrArrayFree(table->indexes);
    table->partitionIndex = nullptr;
    kvdbIndexFree(table->recbytIndex);
    kvdbIndexFree(table->rowidIndex);
    table->recbytIndex = table->rowidIndex = nullptr;
    table->hasRecbytIndex = 0;
    if ((table->indexes = PtrArrayCreate()) == nullptr)
        return kvdbSessionFail(table, KVDBRET_NOMEMORY);
    kvdbTableFreeIfil(table);
    int32_t code = KVDBRET_OK;
    if (ifil != nullptr) {
        code = kvdbTableCopyIfil(table, ifil);
    } else {
        IFIL* read = nullptr;
        int32_t length = 0;
        code = kvdbReadIfil(table->dataFile, &read, &length);
        if (code == KVDBRET_OK) {
            table->ifil = read;
            table->ifilBlockSize = static_cast<uint32_t>(length);
        }
    }
    bool called = false;
    const int32_t answer = kvdbTableCallback(table, 18, code, &called);
    if (called ? answer != KVDBRET_OK : code != KVDBRET_OK)
        return kvdbSessionFail(table, called ? answer : code);
    return kvdbTableLoadDefinition(table);
}

void kvdbTableFindPartitionIndex(kvdbTable* table)
{
    table->partitionIndex = nullptr;
    const int64_t key = kvdbEngFileInfo30(table->dataFile);
    if (key < 0)
        return;
    const int64_t position = key - (table->hasRowid != 0 ? 1 : 0) -
                             (table->hasRecbytIndex != 0 ? 1 : 0);
    if (position >= 0 && position < PtrArrayCount(table->indexes))
        table->partitionIndex = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, int32_t(position)));
}
