// The slot table and where each slot lies in the image.
//
// Layout binds each DODA entry to the user field of its name ($DELFLD$,
// $NULFLD$, $ROWID$ to their hidden slots), else, for a renamed field, to
// the stored field at the entry's position among the fields that have an
// entry; a field added since the definition was loaded has no entry and no
// slot. The table's virtual fields follow. A slot carries its field's
// current number; its stored number (its bit in the null-flag bitmap) is
// the entry's place among the stored user fields, which field edits on the
// open table do not move.
//
// Refresh reads the image as outside input: a length prefix is read only
// inside the buffer, lengths are added in 64 bits, a KV_STRING terminator
// is sought only in the bytes left, and every field must end inside the
// buffer (4108). It allocates nothing. The types of a slot table's fixed
// slots are checked once when they are all of a fixed size (the table is
// remembered until its slots are dropped, and no slot type changes but by
// the refresh): later refreshes only find their places again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"

namespace {

constexpr uint32_t kNoIndexesOpen = 0x40;

bool is_fixed_format(const kvdbTable* table)
{
    return !kvdbTableHasVarRecords(table);
}

int32_t hidden_number(const char* name)
{
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "$DELFLD$") == 0)
        return KVDB_SLOT_DELFLD;
    if (std::strcmp(name, "$NULFLD$") == 0)
        return KVDB_SLOT_NULFLD;
    if (std::strcmp(name, "$ROWID$") == 0)
        return KVDB_SLOT_ROWID;
    return 0;
}

int32_t entry_length(const DODA& entry)
{
    const int32_t size = kvfldsize(entry.ftype, entry.flen);
    return size > 0 ? size : int32_t(entry.flen);
}

// The size step of a stored field in the buffer size estimate.
int64_t size_step(uint32_t type, int64_t length)
{
    switch (type) {
    case KV_FSTRING: case KV_STRING: case KV_FPSTRING: case KV_PSTRING:
        return length != 0 ? length : 1;
    case KV_F2STRING: case KV_2STRING:
        return std::max<int64_t>(length, 2);
    case KV_F4STRING: case KV_4STRING: case KV_JSON:
        return std::max<int64_t>(length, 4);
    default:
        return length != 0 ? length : 4;
    }
}

// The width that begins the variable part at a field inside the fixed part:
// the variable texts only (1 for 146 and 154, 2 for 162, 4 for 170 and 259).
// A fixed prefixed text (152, 160, 168) stays where the definition put it.
int32_t length_prefix(uint32_t type)
{
    if (type == KV_STRING)
        return 1;
    return kvdbSlotFixedTwin(type) != type || type == KV_JSON ? kvdbSlotPrefixWidth(type) : 0;
}

// The user field numbers the DODA entries bind to (-1 hidden entries);
// false when an entry finds none.
bool bind_entries(kvdbTable* table, std::vector<int32_t>& bound)
{
    const int32_t users = PtrArrayCount(table->fields);
    std::vector<bool> taken(size_t(users), false);
    std::vector<int32_t> stored;   // fields that have an entry, in their order
    for (int32_t u = 0; u < users; ++u) {
        auto* field = static_cast<kvdbField*>(PtrArrayGet(table->fields, u));
        if ((field->changeFlags & KVDB_FIELD_NEW) == 0)
            stored.push_back(u);
    }
    bound.assign(size_t(table->dodaCount), -1);
    std::vector<int32_t> unnamed;
    int32_t ordinal = 0;
    for (int32_t k = 0; k < table->dodaCount; ++k) {
        const DODA& entry = table->doda[k];
        if (hidden_number(entry.fsymb) != 0)
            continue;
        const int32_t u = entry.fsymb != nullptr ? kvdbTableFindFieldByName(table, entry.fsymb) : -1;
        if (u >= 0 && u < users && !taken[size_t(u)]) {
            bound[size_t(k)] = u;
            taken[size_t(u)] = true;
        }
        if (bound[size_t(k)] < 0)
            unnamed.push_back(k | (ordinal << 16));
        ++ordinal;
    }
    for (int32_t packed : unnamed) {
        const int32_t k = packed & 0xFFFF;
        const auto at = size_t(packed >> 16);
        if (at >= stored.size() || taken[size_t(stored[at])])
            return false;
        bound[size_t(k)] = stored[at];
        taken[size_t(stored[at])] = true;
    }
    return true;
}

// Builds the slots; the buffer size estimate into *need.
int32_t build_slots(kvdbRecord* record, int64_t* need)
{
    kvdbTable* table = record->table;
    if (table->dodaCount < 0 || (table->dodaCount > 0 && table->doda == nullptr))
        return KVDBRET_BADMODE;
    std::vector<int32_t> bound;
    if (!bind_entries(table, bound))
        return KVDBRET_BADMODE;
    const int32_t users = PtrArrayCount(table->fields);
    const int32_t virtuals = PtrArrayCount(table->virtualFields);
    const int32_t count = table->dodaCount + virtuals;
    record->fixedSlotCount = table->dodaCount;
    record->slotCount = 0;
    if (count > 0) {
        record->slots = static_cast<RecordFieldSlot*>(kvdbAllocZero(count, sizeof(RecordFieldSlot)));
        if (record->slots == nullptr)
            return KVDBRET_NOMEMORY;
    }
    record->slotCount = count;
    const bool fixedFormat = is_fixed_format(table);
    const int64_t fixedLength = table->fixedLength;
    bool userSeen = false;
    bool varBegun = false;
    int64_t size = 0;
    int32_t column = 0;   // the entry's place among the stored user fields: its null bit
    for (int32_t k = 0; k < count; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (k < table->dodaCount && hidden_number(table->doda[k].fsymb) != 0) {
            const DODA& entry = table->doda[k];
            slot.fieldNumber = hidden_number(entry.fsymb);
            slot.storedNumber = -1;
            slot.type = entry.ftype;
            slot.definedLength = slot.currentLength = entry_length(entry);
            if (entry.fadr > uint64_t(INT32_MAX))
                return KVDBRET_RECORDSHORT;
            slot.offset = int32_t(entry.fadr);
            (slot.fieldNumber == KVDB_SLOT_DELFLD ? record->deletedSlot
             : slot.fieldNumber == KVDB_SLOT_NULFLD ? record->nullSlot
                                                    : record->rowidSlot) = &slot;
            size = int64_t(entry.fadr) + slot.definedLength;
            if (!userSeen)
                ++record->hiddenSlotCount;
            continue;
        }
        userSeen = true;
        const bool stored = k < table->dodaCount;
        const int32_t number = stored ? bound[size_t(k)] : users + (k - table->dodaCount);
        kvdbField* field = kvdbFieldGet(table, number);
        if (field == nullptr)
            return KVDBRET_BADMODE;
        slot.fieldNumber = number;
        slot.field = field;
        slot.record = record;
        if (!stored || field->hooks[FieldHookVirtual] != nullptr) {
            slot.storedNumber = -1;
            slot.type = field->type;
            slot.definedLength = slot.currentLength = int32_t(field->length);
            slot.offset = -1;
            if (stored)
                return KVDBRET_BADMODE;   // a DODA entry bound to a virtual field
            continue;
        }
        const DODA& entry = table->doda[k];
        slot.keyField = PtrArrayCount(field->segments) > 0 ? 1 : 0;
        slot.type = entry.ftype;
        slot.definedLength = slot.currentLength = entry_length(entry);
        slot.storedNumber = column++;
        if (entry.fadr > uint64_t(INT32_MAX))
            return KVDBRET_RECORDSHORT;
        const int64_t offset = varBegun ? size : int64_t(entry.fadr);
        slot.offset = int32_t(std::min<int64_t>(offset, INT32_MAX));
        if (slot.type == KV_NUMBER)
            record->hasNumberField = 1;
        const int64_t w = size_step(slot.type, slot.definedLength);
        if (fixedFormat) {
            size = offset + w;
        } else if (varBegun) {
            size += w;
        } else if (offset > fixedLength) {
            if (k == 0)
                return KVDBRET_BADMODE;
            varBegun = true;
            record->fixedSlotCount = k - 1;
            size = offset + w;
        } else if (offset == fixedLength || k == count - 1) {
            varBegun = true;
            record->fixedSlotCount = k;
            size = offset + w;
        } else if (int32_t p = length_prefix(slot.type); p >= 1) {
            varBegun = true;
            record->fixedSlotCount = k;
            size = offset + p;
        } else {
            size = offset + w;
        }
    }
    *need = size;
    return KVDBRET_OK;
}

// The end of the fixed slots: a caller buffer must reach it.
int64_t fixed_end(const kvdbRecord* record)
{
    int64_t end = 0;
    for (int32_t k = 0; k < record->fixedSlotCount && k < record->slotCount; ++k) {
        const RecordFieldSlot& slot = record->slots[k];
        if (slot.offset >= 0)
            end = std::max<int64_t>(end, int64_t(slot.offset) + slot.definedLength);
    }
    return end;
}

} // namespace

void kvdbTableFieldsEdited(kvdbTable* table)
{
    if (table != nullptr && PtrArrayCount(table->records) > 0)
        ++table->layoutStamp;
}

bool kvdbTableHasVarRecords(const kvdbTable* table)
{
    return table->recordFormat == 1 || table->recordFormat == 3 || table->recordFormat == 5;
}

uint8_t kvdbRecordTerminator(const kvdbRecord* record)
{
    const kvdbTable* table = record->table;
    if (table == nullptr || table->layoutImage == nullptr || table->layoutLength < 3)
        return 0;
    return table->layoutImage[2];
}

int32_t kvdbRecordFixedEnd(const kvdbRecord* record)
{
    return int32_t(std::min<int64_t>(fixed_end(record), INT32_MAX));
}

int32_t kvdbRecordLayout(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, true, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    return kvdbRecordLayoutResolved(record);
}

int32_t kvdbRecordLayoutResolved(kvdbRecord* record)
{
    kvdbTable* table = record->table;
    if (record->layoutStamp == table->layoutStamp)
        return KVDBRET_OK;
    const bool callers = record->bufferOwnership == 1;
    uint8_t* callerBuffer = callers ? record->buffer : nullptr;
    const int32_t callerSize = record->bufferSize;
    const uint16_t ownership = record->bufferOwnership;
    const uint16_t options = record->bufferOptions;
    kvdbRecordDropImage(record);
    if (callers) {
        record->buffer = callerBuffer;
        record->bufferSize = callerSize;
        record->bufferOwnership = ownership;
        record->bufferOptions = options;
    }
    record->fixedLength = table->fixedLength;
    record->currentOffset = 0;
    record->isNew = record->isChanged = 0;
    record->hasNumberField = 0;
    int64_t need = 0;
    int32_t code = build_slots(record, &need);
    if (code == KVDBRET_OK && callers && record->bufferSize < fixed_end(record))
        code = KVDBRET_BUFFERSMALL;
    if (code == KVDBRET_OK && !callers) {
        const int64_t fixedLength = table->fixedLength;
        if (need > 0 && need < fixedLength)
            need = fixedLength;
        else if (need >= fixedLength && table->ifil != nullptr && need < table->ifil->dreclen)
            need = table->ifil->dreclen;
        need = std::max(need, fixed_end(record));
        if (need > INT32_MAX)
            code = KVDBRET_NAMELONG;
        else if (need > 0 && (record->buffer = static_cast<uint8_t*>(
                                  kvdbAllocZero(1, int32_t(need)))) == nullptr)
            code = KVDBRET_NOMEMORY;
        else
            record->bufferSize = int32_t(need);
    }
    record->recordLength = 0;
    if (code == KVDBRET_OK)
        code = kvdbRecordRefresh(record, true);
    if (code != KVDBRET_OK) {
        kvdbRecordDropSlots(record);
        record->layoutStamp = kvdbRecordNoStamp;
        return kvdbRecordFail(record, code);
    }
    record->layoutStamp = table->layoutStamp;
    if ((table->openMode & kNoIndexesOpen) != 0)
        record->currentIndex = KVDB_INDEX_NONE;
    return kvdbRecordFail(record, kvdbRecordRunLayoutCallback(record));
}

int32_t kvdbRecordVarStart(const kvdbRecord* record)
{
    const int32_t fixedCount = record->fixedSlotCount;
    if (fixedCount <= 0 || fixedCount >= record->slotCount)
        return int32_t(record->fixedLength);
    const RecordFieldSlot& first = record->slots[fixedCount];
    if (kvdbSlotIsVirtual(&first) || first.offset < 0) {
        if (!kvdbTableHasVarRecords(record->table))
            return int32_t(record->fixedLength);
        // the end of the last fixed slot: a fixed field takes its defined
        // length, whatever the length in a prefixed text's prefix
        const RecordFieldSlot& last = record->slots[fixedCount - 1];
        return last.offset + last.definedLength;
    }
    return first.offset;
}

namespace {

// The prefixed length at place (width 1, 2 or 4), the caller having checked
// that the prefix lies in the buffer.
int64_t read_prefix(const uint8_t* place, int32_t width)
{
    uint32_t value = 0;
    std::memcpy(&value, place, size_t(width));
    return value;
}

// The fixed slots of a table already found all of a fixed size: their
// types are checked and twinned, only their places are found again.
int32_t place_sized_fixed(kvdbRecord* record)
{
    const int64_t size = record->bufferSize;
    uint8_t* buffer = record->buffer;
    for (int32_t k = 0; k < record->fixedSlotCount && k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        slot.changed = 0;
        if (slot.offset < 0)
            continue;
        if (buffer == nullptr || int64_t(slot.offset) + slot.definedLength > size)
            return KVDBRET_RECORDSHORT;
        slot.place = slot.data = buffer + slot.offset;
        slot.currentLength = slot.definedLength;
    }
    return KVDBRET_OK;
}

int32_t refresh_fixed(kvdbRecord* record)
{
    if (record->slots != nullptr && record->sizedFixedSlots == record->slots)
        return place_sized_fixed(record);
    const int64_t size = record->bufferSize;
    uint8_t* buffer = record->buffer;
    bool allSized = true;
    for (int32_t k = 0; k < record->fixedSlotCount && k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        slot.changed = 0;
        if (slot.offset < 0)
            continue;   // a virtual field among the fixed slots has no bytes
        if (slot.type < 8 || slot.type > 259)
            return KVDBRET_BADMODE;
        if (slot.type == KV_JSON)
            return KVDBRET_BADFIXEDTYPE;
        // a fixed-size type is its own twin
        bool fixedSize = kvdbSlotIsFixedSizeType(slot.type);
        if (!fixedSize) {
            slot.type = kvdbSlotFixedTwin(slot.type);
            fixedSize = kvdbSlotIsFixedSizeType(slot.type);
        }
        const int64_t end = int64_t(slot.offset) + slot.definedLength;
        if (buffer == nullptr || end > size)
            return KVDBRET_RECORDSHORT;
        slot.place = buffer + slot.offset;
        if (fixedSize) {
            slot.data = slot.place;
            slot.currentLength = slot.definedLength;
            continue;
        }
        allSized = false;
        const int32_t width = kvdbSlotPrefixWidth(slot.type);
        if (width == 0)
            return KVDBRET_BADMODE;
        if (slot.definedLength < width)
            return KVDBRET_RECORDSHORT;
        const int64_t current = read_prefix(slot.place, width);
        if (current > slot.definedLength - width)
            return KVDBRET_RECORDSHORT;   // a prefix above its room
        slot.currentLength = int32_t(current);
        slot.data = slot.place + width;
    }
    if (allSized)
        record->sizedFixedSlots = record->slots;
    return KVDBRET_OK;
}

// The variable slots from start, where the variable part begins.
int32_t refresh_variable(kvdbRecord* record, bool writeTerminators, int64_t start, int64_t* end)
{
    const int64_t size = record->bufferSize;
    uint8_t* buffer = record->buffer;
    const uint8_t terminator = kvdbRecordTerminator(record);
    int64_t position = start;
    for (int32_t k = record->fixedSlotCount; k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (slot.ownsData != 0)
            kvdbFree(slot.data);
        slot.data = nullptr;
        slot.ownsData = 0;
        slot.changed = 0;
        if (kvdbSlotIsVirtual(&slot) || slot.offset < 0)
            continue;
        if (position > size || buffer == nullptr)
            return KVDBRET_RECORDSHORT;
        slot.offset = int32_t(position);
        slot.place = buffer + position;
        const int64_t left = size - position;
        if (kvdbSlotIsFixedSizeType(slot.type)) {
            if (slot.definedLength > left)
                return KVDBRET_RECORDSHORT;
            slot.data = slot.place;
            slot.currentLength = slot.definedLength;
            position += slot.definedLength;
            continue;
        }
        if (slot.type == KV_STRING) {
            if (left < 1)
                return KVDBRET_RECORDSHORT;
            if (writeTerminators)
                *slot.place = terminator;
            const auto* found = static_cast<const uint8_t*>(std::memchr(slot.place, terminator, size_t(left)));
            if (found == nullptr)
                return KVDBRET_RECORDSHORT;
            const auto at = int32_t(found - slot.place) + 1;
            slot.data = slot.place;
            slot.currentLength = at;
            position += at;
            continue;
        }
        const int32_t width = kvdbSlotPrefixWidth(slot.type);
        if (width == 0)
            return KVDBRET_BADMODE;
        if (left < width)
            return KVDBRET_RECORDSHORT;
        const int64_t current = read_prefix(slot.place, width);
        const bool fixedForm =
            slot.type == KV_FPSTRING || slot.type == KV_F2STRING || slot.type == KV_F4STRING;
        if (fixedForm) {
            if (slot.definedLength > left || slot.definedLength < width ||
                current > slot.definedLength - width)
                return KVDBRET_RECORDSHORT;
            slot.currentLength = int32_t(current);
            slot.data = slot.place + width;
            position += slot.definedLength;
            continue;
        }
        if (current > left - width)
            return KVDBRET_RECORDSHORT;
        slot.currentLength = int32_t(current);
        slot.data = current > 0 ? slot.place + width : nullptr;
        position += width + current;
    }
    *end = position;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordRefresh(kvdbRecord* record, bool writeTerminators)
{
    if (record->table == nullptr)
        return KVDBRET_NOTABLE;
    if (record->table->isOpen == 0)
        return KVDBRET_NOTACTIVE;
    // new bytes: the image is no longer the record a delete removed
    record->deletedCurrent = 0;
    int32_t code = refresh_fixed(record);
    record->repackNeeded = 0;
    int64_t end = kvdbRecordVarStart(record);
    if (code == KVDBRET_OK && record->fixedSlotCount < record->slotCount)
        code = refresh_variable(record, writeTerminators, end, &end);
    if (code != KVDBRET_OK) {
        kvdbRecordEmptySlots(record);
        return code;
    }
    if (!kvdbTableHasVarRecords(record->table))
        end = std::max<int64_t>({end, record->fixedLength, fixed_end(record)});
    record->recordLength = int32_t(std::min<int64_t>(end, record->bufferSize));
    return KVDBRET_OK;
}

RecordFieldSlot* kvdbRecordSlot(kvdbRecord* record, int32_t n)
{
    // a field that did not move sits right after the hidden slots
    if (record != nullptr && record->slots != nullptr && n >= 0) {
        const int64_t place = int64_t(record->hiddenSlotCount) + n;
        if (place < record->slotCount && record->slots[place].fieldNumber == n)
            return &record->slots[place];
    }
    const int32_t at = kvdbRecordSlotIndex(record, n);
    return at >= 0 ? &record->slots[at] : nullptr;
}

int32_t kvdbRecordSlotIndex(kvdbRecord* record, int32_t n)
{
    if (record == nullptr || record->slots == nullptr)
        return -1;
    const int64_t start = n >= 0 ? int64_t(record->hiddenSlotCount) + n : 0;
    for (int64_t k = std::max<int64_t>(start, 0); k < record->slotCount; ++k) {
        if (record->slots[k].fieldNumber == n)
            return int32_t(k);
    }
    // A field moved since the definition was loaded lies before its number.
    for (int32_t k = 0; k < std::min<int64_t>(start, record->slotCount); ++k) {
        if (record->slots[k].fieldNumber == n)
            return k;
    }
    return -1;
}
