// Images that arrive from outside the record's own reads: a copy of the
// caller's bytes, a caller's buffer, a length the caller or the engine
// sets. Every size is checked before a byte is written: bytes or a buffer
// that end before the fixed slots do change nothing.
#include <algorithm>
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"

namespace {

constexpr uint32_t kTakeAsItIs = 0x10000;

// The record resolved on an open table and laid out: 0 or the code.
int32_t laid_out(void* handle, kvdbRecord** record)
{
    int32_t code = kvdbRecordResolve(handle, true, record);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(*record);
    return code;
}

// Points the slots that lie in the old image at the same bytes of the new.
void move_slots(kvdbRecord* record, const uint8_t* old, uint8_t* now)
{
    for (int32_t k = 0; k < record->slotCount; ++k) {
        RecordFieldSlot& slot = record->slots[k];
        if (slot.place != nullptr)
            slot.place = now + (slot.place - old);
        if (slot.data != nullptr && slot.ownsData == 0)
            slot.data = now + (slot.data - old);
    }
}

// Makes the record length `length`, growing an own buffer with its bytes.
int32_t set_length(kvdbRecord* record, int64_t length)
{
    if (length < 0 || length > INT32_MAX)
        return KVDBRET_BADARG;
    if (length > record->bufferSize) {
        if (record->bufferOwnership == 1)
            return KVDBRET_BUFFERSMALL;
        auto* grown = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length)));
        if (grown == nullptr)
            return KVDBRET_NOMEMORY;
        if (record->buffer != nullptr && record->bufferSize > 0)
            std::memcpy(grown, record->buffer, size_t(record->bufferSize));
        move_slots(record, record->buffer, grown);
        kvdbFree(record->buffer);
        record->buffer = grown;
        record->bufferSize = int32_t(length);
    }
    record->recordLength = int32_t(length);
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordSetData(void* handle, const uint8_t* bytes, int32_t length)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK && record->bufferOwnership == 1)
        code = KVDBRET_NOTSUPPORTED;
    if (code == KVDBRET_OK && (bytes == nullptr || length < 1))
        code = KVDBRET_BADARG;
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(record);
    if (code == KVDBRET_OK && length < kvdbRecordFixedEnd(record))
        code = KVDBRET_RECORDSHORT;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    uint8_t saved[8] = {};
    bool haveSaved = false;
    if (record->isNew == 0) {
        const RecordFieldSlot* rowid = record->rowidSlot;
        if (rowid == nullptr) {
            kvdbRecordFail(record, KVDBRET_NOROWID);
        } else if (rowid->data != nullptr) {
            std::memcpy(saved, rowid->data, size_t(std::clamp(rowid->definedLength, 0, 8)));
            haveSaved = true;
        }
    }
    auto* image = static_cast<uint8_t*>(kvdbAllocZero(1, length));
    if (image == nullptr)
        return kvdbRecordFail(record, KVDBRET_NOMEMORY);
    std::memcpy(image, bytes, size_t(length));
    kvdbRecordEmptySlots(record);
    kvdbFree(record->buffer);
    record->buffer = image;
    record->bufferSize = record->recordLength = length;
    record->isChanged = 1;
    if ((code = kvdbRecordRefresh(record, false)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (haveSaved) {
        RecordFieldSlot* rowid = record->rowidSlot;
        if (rowid == nullptr || rowid->data == nullptr)
            return kvdbRecordFail(record, KVDBRET_BADMODE);
        const int32_t n = std::max(rowid->definedLength, 0);
        std::memcpy(rowid->data, saved, size_t(std::min(n, 8)));
        if (n > 8)
            std::memset(rowid->data + 8, 0, size_t(n - 8));
    }
    return KVDBRET_OK;
}

int32_t kvdbRecordSetBuffer(void* handle, uint8_t* buffer, int32_t length, uint32_t flags)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (buffer == nullptr) {
        kvdbRecordDropImage(record);
        return kvdbRecordClear(record);
    }
    if (length < 1)
        return kvdbRecordFail(record, KVDBRET_BADARG);
    if ((code = kvdbRecordLayout(record)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (length < kvdbRecordFixedEnd(record))
        return kvdbRecordFail(record, KVDBRET_BUFFERSMALL);
    kvdbRecordEmptySlots(record);
    if (record->bufferOwnership != 1 && record->buffer != buffer)
        kvdbFree(record->buffer);
    record->buffer = buffer;
    record->bufferSize = record->recordLength = length;
    record->bufferOwnership = uint16_t(flags & 0xFFFF);
    record->bufferOptions = uint16_t(flags >> 16);
    record->currentOffset = 0;
    record->repackNeeded = 0;
    // Without the option bit the caller's buffer receives the empty image;
    // with it the caller's image is read as it is: a refresh that writes
    // nothing, leaving the slots empty (4108) when the image does not hold
    // its fields.
    code = (flags & kTakeAsItIs) != 0 ? kvdbRecordRefresh(record, false) : kvdbRecordClear(record);
    record->isNew = record->isChanged = 1;
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSetLength(void* handle, int32_t length)
{
    kvdbRecord* record = nullptr;
    int32_t code = laid_out(handle, &record);
    if (code == KVDBRET_OK)
        code = set_length(record, length);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSyncVarLength(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = laid_out(handle, &record);
    uint32_t length = 0;
    if (code == KVDBRET_OK)
        code = kvdbEngVarRecordLength(record->table->dataFile, &length);
    if (code == KVDBRET_OK)
        code = set_length(record, length);
    return kvdbRecordFail(record, code);
}
