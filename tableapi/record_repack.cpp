// Repack: the image rebuilt from the slots after a variable value changed
// size, and the calls that hand the image out (they repack exactly first).
// The variable part is written from where the refresh begins it, so the
// record length is the end of the last field; an empty KV_STRING keeps its
// terminator. Sizes are summed in 64 bits. A failed repack leaves the old
// image and slots as they were.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/slots.h"

namespace {

// The bytes a variable slot takes in the image, or -1 for a type that has
// no place there.
int64_t var_width(const RecordFieldSlot& slot)
{
    if (kvdbSlotIsFixedSizeType(slot.type))
        return slot.definedLength;
    switch (slot.type) {
    case KV_FPSTRING: case KV_F2STRING: case KV_F4STRING:
        return slot.definedLength;
    case KV_STRING:
        return std::max(slot.currentLength, 1);
    case KV_PSTRING: case KV_2STRING: case KV_4STRING: case KV_JSON:
        return int64_t(kvdbSlotPrefixWidth(slot.type)) + std::max(slot.currentLength, 0);
    default:
        return -1;
    }
}

// The last variable slot that is written (virtual slots end the run).
int32_t written_end(const kvdbRecord* record)
{
    int32_t k = record->fixedSlotCount;
    while (k < record->slotCount && !kvdbSlotIsVirtual(&record->slots[k]) &&
           record->slots[k].offset >= 0)
        ++k;
    return k;
}

void copy_value(uint8_t* to, const uint8_t* from, int64_t n)
{
    if (n > 0 && from != nullptr)
        std::memcpy(to, from, size_t(n));
}

// Writes the variable slots into image from start; points the slots there.
void write_variable(kvdbRecord* record, uint8_t* image, int64_t start, int32_t end,
                    uint8_t terminator)
{
    int64_t position = start;
    for (int32_t k = record->fixedSlotCount; k < end; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        uint8_t* place = image + position;
        const int32_t width = kvdbSlotPrefixWidth(slot.type);
        const int32_t current = std::max(slot.currentLength, 0);
        uint8_t* data = place;
        if (slot.type == KV_STRING) {
            copy_value(place, slot.data, current);
            if (current < 1)
                *place = terminator;
        } else if (kvdbSlotIsFixedSizeType(slot.type)) {
            copy_value(place, slot.data, slot.definedLength);
        } else {
            const auto prefix = uint32_t(current);
            std::memcpy(place, &prefix, size_t(width));
            copy_value(place + width, slot.data, current);
            const bool fixedForm =
                slot.type == KV_FPSTRING || slot.type == KV_F2STRING || slot.type == KV_F4STRING;
            data = fixedForm || current > 0 ? place + width : nullptr;
        }
        if (slot.ownsData != 0)
            kvdbFree(slot.data);
        slot.ownsData = 0;
        slot.offset = int32_t(position);
        slot.place = place;
        slot.data = data;
        if (slot.type == KV_STRING)
            slot.currentLength = std::max(current, 1);
        position += var_width(slot);
    }
}

} // namespace

int32_t kvdbRecordRepack(kvdbRecord* record, bool exact)
{
    if (record->repackNeeded == 0)
        return KVDBRET_OK;
    const int64_t start = kvdbRecordVarStart(record);
    const int32_t end = written_end(record);
    int64_t needed = start;
    for (int32_t k = record->fixedSlotCount; k < end; ++k) {
        const int64_t w = var_width(record->slots[k]);
        if (w < 0)
            return KVDBRET_BADMODE;
        needed += w;
    }
    if (needed > INT32_MAX)
        return KVDBRET_NAMELONG;
    const bool callers = record->bufferOwnership == 1;
    if (callers && needed > record->bufferSize)
        return KVDBRET_BUFFERSMALL;
    int64_t size = exact && !callers ? needed : std::max<int64_t>(needed, record->bufferSize);
    size = std::max<int64_t>(size, kvdbRecordFixedEnd(record));
    auto* image = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(std::max<int64_t>(size, 1))));
    if (image == nullptr)
        return KVDBRET_NOMEMORY;
    const int64_t fixedBytes = std::min<int64_t>({int64_t(record->fixedLength), record->bufferSize, size});
    if (record->buffer != nullptr && fixedBytes > 0)
        std::memcpy(image, record->buffer, size_t(fixedBytes));
    for (int32_t k = 0; k < record->fixedSlotCount && k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (slot.offset < 0 || slot.place == nullptr)
            continue;
        slot.place = image + slot.offset;
        slot.data = slot.place + kvdbSlotPrefixWidth(slot.type);
    }
    write_variable(record, image, start, end, kvdbRecordTerminator(record));
    if (callers) {
        // The caller's buffer keeps its place: the image goes into it and
        // the slots are found again there.
        std::memcpy(record->buffer, image, size_t(std::min<int64_t>(size, record->bufferSize)));
        kvdbFree(image);
        kvdbRecordRefresh(record, false);
    } else {
        kvdbFree(record->buffer);
        record->buffer = image;
        record->bufferSize = int32_t(size);
    }
    record->recordLength = int32_t(needed);
    record->repackNeeded = 0;
    return KVDBRET_OK;
}

namespace {

// The record laid out and repacked exactly: 0, or the code stored.
int32_t ready(void* handle, kvdbRecord** out)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayoutResolved(record);
    if (code == KVDBRET_OK)
        code = kvdbRecordRepack(record, true);
    *out = code == KVDBRET_OK ? record : nullptr;
    return kvdbRecordFail(record, code);
}

} // namespace

uint8_t* kvdbRecordGetBuffer(void* handle)
{
    kvdbRecord* record = nullptr;
    return ready(handle, &record) == KVDBRET_OK ? record->buffer : nullptr;
}

int32_t kvdbRecordGetLength(void* handle)
{
    kvdbRecord* record = nullptr;
    return ready(handle, &record) == KVDBRET_OK ? record->recordLength : 0;
}

int32_t kvdbRecordGetBufferSize(void* handle)
{
    kvdbRecord* record = nullptr;
    return ready(handle, &record) == KVDBRET_OK ? record->bufferSize : 0;
}

int32_t kvdbRecordGetFieldOffset(void* handle, int32_t n)
{
    kvdbRecord* record = nullptr;
    if (ready(handle, &record) != KVDBRET_OK)
        return 0;
    RecordFieldSlot* slot = kvdbRecordSlot(record, n);
    if (slot == nullptr || slot->place == nullptr)
        return 0;
    return int32_t(slot->place - record->buffer);
}

int32_t kvdbRecordCompare(void* a, void* b)
{
    kvdbRecord* first = nullptr;
    kvdbRecord* second = nullptr;
    if (int32_t code = ready(a, &first); code != KVDBRET_OK)
        return code;
    if (int32_t code = ready(b, &second); code != KVDBRET_OK)
        return kvdbRecordFail(first, code);
    if (first->recordLength != second->recordLength)
        return KVDBRET_DIFFERENT;
    // Hidden fields precede the first user field's slot: the comparison
    // begins after them, not at field 0's data (null for a virtual field 0).
    const int32_t hidden = std::min(first->hiddenSlotCount, first->slotCount);
    int32_t from = 0;
    for (int32_t k = 0; k < hidden; ++k) {
        const RecordFieldSlot& slot = first->slots[k];
        from = std::max(from, slot.offset + slot.definedLength);
    }
    from = std::min(from, first->recordLength);
    const int32_t n = first->recordLength - from;
    if (n > 0 && std::memcmp(first->buffer + from, second->buffer + from, size_t(n)) != 0)
        return KVDBRET_DIFFERENT;
    return KVDBRET_OK;
}
