// Which alter steps a table's edits need: the user fields' change flags
// against the stored record layout, and the indexes' and segments' change
// flags against the files they live in. A change that keeps every stored
// byte where it is asks for the stored layout to be rewritten (0x1); a
// change of the records themselves asks for the ISAM layer's in-place
// layout change (0x200) on a table whose create mode has 0x10000, else for
// the full copy (0x10).
//
// A type change keeps the stored bytes only when the compatible-type table
// accepts the stored type and the stored length stays the field's length:
// a 4-byte float is not an 8-byte double however the table pairs them.
// Rename, retype and resize are judged each on its own, so a renamed field
// whose type changed incompatibly still goes through the copy.
#include <vector>

#include "base/ascii_case.h"
#include "tableapi/alter.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tablemaint.h"

namespace {

constexpr uint32_t kSerialModeMask = 0x10F;
constexpr uint32_t kSerialMode = 3;
constexpr uint32_t kSerialFieldMode = 257;
constexpr uint32_t kFreshFlags = 0xF;   // new, deleted, moved, 0x8
constexpr uint32_t kRebuildIndexFlags = 0x3F0;
constexpr int16_t kInfoIsMember = 13;   // 0: a host file (not a member of another)
constexpr int16_t kInfoMembers = 29;    // indexes kept in the file

bool is_hidden_entry(const char* name)
{
    return name != nullptr && kvdbIsHiddenName(name) != 0;
}

kvdbField* field_at(const kvdbTable* table, int32_t i)
{
    return static_cast<kvdbField*>(PtrArrayGet(table->fields, i));
}

kvdbIndex* index_at(const kvdbTable* table, int32_t i)
{
    return static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
}

kvdbSegment* segment_at(const kvdbIndex* index, int32_t i)
{
    return static_cast<kvdbSegment*>(PtrArrayGet(index->segments, i));
}

// The stored DODA entry of every user field (-1 none), by name first and
// then, for renamed fields, the user entries left over in order.
std::vector<int32_t> stored_entries(const kvdbTable* table)
{
    const int32_t users = PtrArrayCount(table->fields);
    std::vector<int32_t> map(size_t(users > 0 ? users : 0), -1);
    if (table->doda == nullptr || table->dodaCount <= 0)
        return map;
    std::vector<bool> taken(size_t(table->dodaCount), false);
    for (int32_t i = 0; i < table->dodaCount; ++i)
        if (table->doda[i].fsymb == nullptr || is_hidden_entry(table->doda[i].fsymb))
            taken[size_t(i)] = true;
    for (int32_t f = 0; f < users; ++f) {
        const kvdbField* field = field_at(table, f);
        if (field == nullptr || field->name == nullptr ||
            (field->changeFlags & (KVDB_FIELD_NEW | KVDB_FIELD_NAME)) != 0)
            continue;
        for (int32_t i = 0; i < table->dodaCount; ++i)
            if (!taken[size_t(i)] && kvAsciiCaseCmp(table->doda[i].fsymb, field->name) == 0) {
                taken[size_t(i)] = true;
                map[size_t(f)] = i;
                break;
            }
    }
    int32_t next = 0;
    for (int32_t f = 0; f < users; ++f) {
        const kvdbField* field = field_at(table, f);
        if (field == nullptr || (field->changeFlags & KVDB_FIELD_NEW) != 0 || map[size_t(f)] >= 0)
            continue;
        while (next < table->dodaCount && taken[size_t(next)])
            ++next;
        if (next >= table->dodaCount)
            break;
        taken[size_t(next)] = true;
        map[size_t(f)] = next;
    }
    return map;
}

// The table's identity field as the caller named it (the setter marks the
// field's status, not its change flags): pending when the data file's
// identity definition is not yet on that field's stored entry.
bool identity_pending(const kvdbTable* table, const kvdbField* field, int32_t entry)
{
    if (table->identityField == nullptr || field->name == nullptr ||
        kvAsciiCaseCmp(table->identityField, field->name) != 0)
        return false;
    if (entry < 0 || table->dataFile < 0)
        return true;
    int32_t number = -1;
    return kvdbEngIdentityField(table->dataFile, &number) != 0 || number != entry;
}

struct FieldWalk {
    uint32_t steps = 0;
    bool ended = false;
};

// The change of the records themselves: the layout change where the table
// allows it, else the copy, which ends the walk when end is set.
void record_change(const kvdbTable* table, FieldWalk& walk, bool end)
{
    if ((table->createMode & KVDB_CREATE_ROWID_BY_FIELD) != 0) {
        walk.steps |= KVDB_STEP_LAYOUT;
        return;
    }
    walk.steps = (walk.steps & ~KVDB_STEP_LAYOUT) | KVDB_STEP_COPY;
    walk.ended = end;
}

uint32_t classify_fields(kvdbTable* table, bool apply)
{
    FieldWalk walk;
    const std::vector<int32_t> stored = stored_entries(table);
    const int32_t users = PtrArrayCount(table->fields);
    for (int32_t f = 0; f < users && !walk.ended; ++f) {
        kvdbField* field = field_at(table, f);
        if (field == nullptr)
            continue;
        const uint32_t flags = field->changeFlags;
        const DODA* entry = stored[size_t(f)] >= 0 ? &table->doda[stored[size_t(f)]] : nullptr;
        if ((flags & (KVDB_FIELD_NEW | KVDB_FIELD_DELETED | KVDB_FIELD_MOVED)) != 0) {
            record_change(table, walk, true);
            if (walk.ended)
                break;
        } else {
            if ((flags & KVDB_FIELD_NAME) != 0)
                walk.steps |= KVDB_STEP_DODA;
            if ((flags & KVDB_FIELD_TYPE) != 0) {
                const bool keeps = entry != nullptr &&
                                   kvdbAlterTypesCompatible(field->type, entry->ftype) != 0 &&
                                   kvdbFieldNormalLength(entry->ftype, entry->flen) == field->length;
                if (keeps) {
                    walk.steps |= KVDB_STEP_DODA;
                } else {
                    record_change(table, walk, true);
                    if (walk.ended)
                        break;
                }
            } else if ((flags & KVDB_FIELD_LENGTH) != 0) {
                const bool variable = kvdbIsVarFieldType(field->type) != 0;
                // a shorter variable field would keep stored values longer
                // than it: only the copy cuts them
                const bool shorter = entry == nullptr || field->length < entry->flen;
                if (variable && !shorter) {
                    walk.steps |= KVDB_STEP_DODA;
                    if (apply)
                        for (int32_t s = 0; s < PtrArrayCount(field->segments); ++s)
                            if (auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(field->segments, s)))
                                segment->changeFlags |= KVDB_SEGMENT_FIELD;
                } else {
                    record_change(table, walk, variable);
                    if (walk.ended)
                        break;
                }
            }
        }
        if ((flags & KVDB_FIELD_IDENTITY) != 0 || identity_pending(table, field, stored[size_t(f)]))
            walk.steps |= KVDB_STEP_IDENTITY;
        if ((flags & KVDB_FIELD_ATTRIBUTES) != 0)
            walk.steps |= KVDB_STEP_ATTRIBUTES;
    }
    return walk.steps;
}

// A segment whose key bytes change: its own flags, or a lengthened
// variable-length field under it (the field walk marks those too).
bool segment_changed(const kvdbSegment* segment)
{
    if ((segment->changeFlags & (KVDB_SEGMENT_DELETED | KVDB_SEGMENT_MOVED | KVDB_SEGMENT_MODE |
                                 KVDB_SEGMENT_FIELD)) != 0)
        return true;
    const kvdbField* field = kvdbSegmentRealField(segment);
    return field != nullptr && (field->changeFlags & KVDB_FIELD_LENGTH) != 0;
}

// Whether the stored entry after the index's own is a further member of
// its file (an entry without a file name joins the file before it): such a
// file cannot be dropped for one index alone.
bool file_has_more(const kvdbTable* table, const kvdbIndex* index)
{
    const auto* loaded = static_cast<const IIDX*>(index->definitionEntry);
    const IFIL* ifil = table->ifil;
    if (loaded == nullptr || ifil == nullptr || loaded < ifil->iidxarr || loaded >= ifil->iidxarr + ifil->dnumidx)
        return true;   // not known: not droppable
    for (const IIDX* next = loaded + 1; next < ifil->iidxarr + ifil->dnumidx; ++next) {
        if (next->ikeylen < 0)
            continue;
        return next->aidxnam == nullptr || next->aidxnam[0] == '\0';
    }
    return false;
}

bool own_file(const kvdbIndex* index)
{
    return index->fileName != nullptr && index->fileName[0] != '\0';
}

uint32_t classify_indexes(kvdbTable* table, uint32_t* noSegments, bool apply)
{
    const int32_t users = PtrArrayCount(table->indexes);
    const bool hidden = table->hasRecbytIndex != 0 || table->hasRowid != 0;
    if (users == 0)
        return hidden ? 0 : KVDB_STEP_REBUILD;
    uint32_t steps = 0;
    bool keeps = false;
    bool droppable = false;
    for (int32_t i = 0; i < users; ++i) {
        kvdbIndex* index = index_at(table, i);
        if (index == nullptr)
            continue;
        if (PtrArrayCount(index->segments) == 0 && (index->changeFlags & KVDB_INDEX_DELETED) == 0) {
            steps |= KVDB_STEP_REBUILD;
            if (noSegments != nullptr)
                *noSegments = 1;
            continue;
        }
        const uint32_t flags = index->changeFlags;
        if ((flags & KVDB_INDEX_NEW) != 0) {
            steps |= own_file(index) ? KVDB_STEP_ADD_DROP : KVDB_STEP_ADD_DROP | KVDB_STEP_REBUILD;
            keeps = keeps || own_file(index) || hidden;
            continue;
        }
        if ((flags & KVDB_INDEX_DELETED) != 0) {
            if (index == table->partitionIndex) {
                if (apply)
                    kvdbSetTablePartitionIndex(table, -1);
                steps |= KVDB_STEP_COPY;
            }
            uint32_t member = 1;
            uint32_t members = 2;
            const bool read = index->fileNumber != 65535 &&
                              kvdbEngGetFileInfo(int16_t(index->fileNumber), kInfoIsMember, &member) == 0 &&
                              kvdbEngGetFileInfo(int16_t(index->fileNumber), kInfoMembers, &members) == 0;
            if (read && member == 0 && members <= 1 && !file_has_more(table, index)) {
                steps |= KVDB_STEP_ADD_DROP;
                droppable = true;
            } else {
                steps |= KVDB_STEP_REBUILD;
            }
            continue;
        }
        if ((flags & kRebuildIndexFlags) != 0)
            steps |= KVDB_STEP_REBUILD;
        else if ((flags & KVDB_INDEX_DISTINCT) != 0)
            steps |= KVDB_STEP_STATISTICS;
        bool changed = (flags & kRebuildIndexFlags) != 0;
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
            const kvdbSegment* segment = segment_at(index, s);
            if (segment == nullptr)
                continue;
            if ((segment->changeFlags & KVDB_SEGMENT_NEW) != 0 || segment_changed(segment)) {
                steps |= KVDB_STEP_REBUILD;
                changed = true;
            }
        }
        if (kvdbIndexLiveSegmentCount(index) == 0) {
            if (apply)
                index->changeFlags |= KVDB_INDEX_DELETED;
            continue;
        }
        keeps = keeps || hidden || own_file(index) || (i == 0 && !changed && flags == 0);
    }
    if (!keeps)
        steps |= KVDB_STEP_REBUILD;
    if (steps == KVDB_STEP_ADD_DROP && !droppable)
        steps |= KVDB_STEP_ONLY_ADDS;
    return steps;
}

} // namespace

int32_t kvdbAlterTypesCompatible(uint32_t newType, uint32_t oldType)
{
    auto in = [oldType](std::initializer_list<uint32_t> types) {
        for (uint32_t type : types)
            if (type == oldType)
                return 1;
        return 0;
    };
    switch (newType) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU:
        return in({KV_BOOL, KV_CHAR, KV_CHARU});
    case KV_INT2: case KV_INT2U:
        return in({KV_INT2, KV_INT2U});
    case KV_INT4: case KV_INT4U: case KV_MONEY: case KV_DATE:
        return in({KV_INT4, KV_INT4U, KV_DATE, KV_TIME, KV_TIME_MS});
    case KV_TIME:
        return in({KV_INT4, KV_INT4U, KV_DATE, KV_TIME});
    case KV_DFLOAT: case KV_TIMES: case KV_TIMES_MS:
        return in({KV_SFLOAT, KV_DFLOAT, KV_TIMES, KV_TIMES_MS});
    case KV_TIME_MS:
        return in({KV_INT4, KV_INT4U, KV_DATE, KV_TIME_MS});
    default:
        return 0;
    }
}

int32_t kvdbTableStoredEntryOf(const kvdbTable* table, int32_t fieldNumber)
{
    if (table == nullptr || fieldNumber < 0 || fieldNumber >= PtrArrayCount(table->fields))
        return -1;
    return stored_entries(table)[size_t(fieldNumber)];
}

uint32_t kvdbTableClassifyFieldChanges(kvdbTable* table)
{
    return table != nullptr ? classify_fields(table, true) : 0;
}

uint32_t kvdbTableClassifyIndexChanges(kvdbTable* table, uint32_t* noSegments)
{
    if (noSegments != nullptr)
        *noSegments = 0;
    return table != nullptr ? classify_indexes(table, noSegments, true) : 0;
}

// A question about the definition: nothing is marked or cleared.
uint32_t kvdbGetTableAlterNeed(void* handle)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return 0;
    uint32_t noSegments = 0;
    return classify_fields(table, false) | classify_indexes(table, &noSegments, false);
}

int32_t kvdbTableIdentityPending(const kvdbTable* table)
{
    if (table == nullptr)
        return 0;
    const std::vector<int32_t> stored = stored_entries(table);
    for (int32_t f = 0; f < PtrArrayCount(table->fields); ++f) {
        const kvdbField* field = field_at(table, f);
        if (field != nullptr &&
            ((field->changeFlags & (KVDB_FIELD_NEW | KVDB_FIELD_IDENTITY)) != 0 ||
             identity_pending(table, field, stored[size_t(f)])) &&
            table->identityField != nullptr && field->name != nullptr &&
            kvAsciiCaseCmp(table->identityField, field->name) == 0)
            return 1;
    }
    return 0;
}

int32_t kvdbIndexLiveSegmentCount(const kvdbIndex* index)
{
    if (index == nullptr)
        return 0;
    int32_t live = 0;
    for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
        const kvdbSegment* segment = segment_at(index, s);
        if (segment != nullptr && (segment->changeFlags & KVDB_SEGMENT_DELETED) == 0)
            ++live;
    }
    return live;
}

namespace {

const kvdbSegment* first_serial(const kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const kvdbIndex* index = index_at(table, i);
        if (index == nullptr || (index->changeFlags & kFreshFlags) != 0)
            continue;
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
            const kvdbSegment* segment = segment_at(index, s);
            if (segment == nullptr || (segment->changeFlags & kFreshFlags) != 0)
                continue;
            const uint32_t mode = segment->mode & kSerialModeMask;
            if (mode == kSerialMode || mode == kSerialFieldMode)
                return segment;
        }
    }
    return nullptr;
}

} // namespace

int32_t kvdbTableHasSerialSegment(const kvdbTable* table)
{
    return table != nullptr && first_serial(table) != nullptr ? 1 : 0;
}

const ISEG* kvdbTableSerialSegmentLink(const kvdbTable* table)
{
    const kvdbSegment* segment = table != nullptr ? first_serial(table) : nullptr;
    return segment != nullptr ? static_cast<const ISEG*>(segment->definitionEntry) : nullptr;
}

int32_t kvdbTableIndexFileNumber(const kvdbTable* table, int32_t n)
{
    constexpr int32_t kNone = 65535;
    if (table == nullptr || table->ifil == nullptr || table->dataFile < 0 || n < 0)
        return kNone;
    const int32_t hidden = (table->hasRecbytIndex != 0) + (table->hasRowid != 0);
    int32_t position = 0;   // IIDX positions of entries with a key length
    int32_t user = 0;
    for (int32_t i = 0; i < table->ifil->dnumidx; ++i) {
        if (table->ifil->iidxarr[i].ikeylen < 0)
            continue;
        if (position >= hidden && user++ == n)
            return table->dataFile + 1 + position;
        ++position;
    }
    return kNone;
}
