// The reads every record operation ends in, the variable-length protocol
// they share, and the pending image a failed read puts back.
//
// Variable-length records: the engine is given the buffer size; when it
// answers that the buffer is short (153, or 598, 938 with a length above
// the buffer) the record's length is asked with a read of length 0, which
// also makes that record current, the buffer is grown to it and the
// current record read again whole. A record shorter than the buffer leaves
// the tail from its length to the buffer size filled with byte 2 of the
// table's record layout.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"

namespace {

constexpr int32_t kBufferShort = 153;
constexpr int32_t kTooSmall598 = 598;
constexpr int32_t kTooSmall938 = 938;
constexpr int32_t kTooSmall893 = 893;
constexpr int32_t kAfterRead = 7;
constexpr int32_t kBeforeRead = 6;

bool buffer_small(int32_t code, bool byIndex)
{
    return code == kTooSmall598 || code == kTooSmall938 || (byIndex && code == kTooSmall893);
}

// The record's length, the buffer grown to it and the current record read
// again into it.
int32_t read_whole(kvdbRecord* record, uint32_t length)
{
    if (int32_t(length) < 0)
        return KVDBRET_BADPOS;
    if (int32_t code = kvdbRecordSetLength(record, int32_t(length)); code != KVDBRET_OK)
        return code;
    return kvdbEngReReadVarRecord(record->table->dataFile, record->buffer, length);
}

// Runs read (a callable taking the length word, null for fixed-length
// records) with the variable-length protocol.
template <typename Read>
int32_t read_image(kvdbRecord* record, bool byIndex, Read read)
{
    if (!kvdbTableHasVarRecords(record->table))
        return read(nullptr);
    uint32_t length = uint32_t(record->bufferSize);
    int32_t code = read(&length);
    while (buffer_small(code, byIndex) && int64_t(length) > record->bufferSize) {
        if ((code = kvdbRecordSetLength(record, int32_t(length))) != KVDBRET_OK)
            return code;
        length = uint32_t(record->bufferSize);
        code = read(&length);
    }
    if (code == kBufferShort) {
        length = 0;
        code = read(&length);
        if (code == KVDBRET_OK)
            code = read_whole(record, length);
    } else if (code == KVDBRET_OK && int64_t(length) > record->bufferSize) {
        code = read_whole(record, length);
    }
    if (code != KVDBRET_OK)
        return code;
    if (int32_t(length) < 0)
        return KVDBRET_BADPOS;
    if (int32_t(length) < record->bufferSize)
        std::memset(record->buffer + length, kvdbRecordTerminator(record),
                    size_t(record->bufferSize - int32_t(length)));
    record->recordLength = int32_t(length);
    return KVDBRET_OK;
}

// The kind-7 callback when the callbacks are on and one is set, after the
// slots are refreshed.
int32_t after_read_callback(kvdbRecord* record)
{
    if (!kvdbRecordCallbacksOn(record) || record->callbacks.slot[kAfterRead] == nullptr)
        return KVDBRET_OK;
    if (int32_t code = kvdbRecordRefresh(record, false); code != KVDBRET_OK)
        return code;
    return kvdbRecordRunCallback(record, kAfterRead);
}

int32_t data_file(const kvdbRecord* record)
{
    return record->table->dataFile;
}

// A record read by offset while a record set is active is put back into
// the set: its key must begin with the set prefix, and the set is formed
// around it.
int32_t rejoin_set(kvdbRecord* record)
{
    RecordKeyFacts facts{};
    int32_t code = kvdbRecordKeyFacts(record, &facts);
    if (code == KVDBRET_OK)
        code = kvdbRecordGetKeyBuffer(record, facts.length);
    if (code == KVDBRET_OK)
        code = kvdbEngCurrentKey(facts.file, record->keyBuffer, nullptr);
    if (code != KVDBRET_OK)
        return code;
    const uint16_t significant = record->setSignificantLength;
    if (significant > facts.length ||
        (significant > 0 && std::memcmp(record->keyBuffer, record->setPrefix, significant) != 0))
        return 118;
    if ((code = kvdbEngSelectSet(record->setNumber)) != KVDBRET_OK)
        return code;
    record->setSelected = 1;
    return read_image(record, false, [&](uint32_t* length) {
        return kvdbEngChangeSet(facts.file, record->buffer, significant, length);
    });
}

void drop_pending(RecordPendingImage* kept)
{
    kvdbFree(kept->image);
    kvdbFree(kept->slots);
    *kept = RecordPendingImage{};
}

// A pointer of a kept slot moved from the old buffer to the current one.
uint8_t* rebase(uint8_t* pointer, const RecordPendingImage& kept, uint8_t* buffer)
{
    const auto p = reinterpret_cast<uintptr_t>(pointer);
    const auto old = reinterpret_cast<uintptr_t>(kept.buffer);
    if (pointer == nullptr || p < old || p > old + uintptr_t(kept.bufferSize))
        return pointer;
    return buffer + (p - old);
}

} // namespace

int32_t kvdbRecordGetKeyBuffer(kvdbRecord* record, int32_t length)
{
    if (length <= record->keyBufferSize)
        return KVDBRET_OK;
    auto* grown = static_cast<uint8_t*>(kvdbAllocZero(1, length));
    if (grown == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(record->keyBuffer);
    record->keyBuffer = grown;
    record->keyBufferSize = length;
    return KVDBRET_OK;
}

int32_t kvdbRecordReadByIndex(kvdbRecord* record, int32_t mode)
{
    return read_image(record, true,
                      [&](uint32_t* length) { return kvdbEngReadByIndex(record, mode, length); });
}

int32_t kvdbRecordReadInSet(kvdbRecord* record, int32_t mode, const uint8_t* prefix)
{
    RecordKeyFacts facts{};
    if (int32_t code = kvdbRecordKeyFacts(record, &facts); code != KVDBRET_OK)
        return code;
    return read_image(record, false, [&](uint32_t* length) {
        return kvdbEngReadInSet(int16_t(data_file(record)), facts.file, prefix, record->buffer,
                                int16_t(record->setSignificantLength), &record->currentOffset, mode, length);
    });
}

int32_t kvdbRecordReadInRange(kvdbRecord* record, int32_t mode)
{
    return read_image(record, false,
                      [&](uint32_t* length) { return kvdbEngReadInRange(record, mode, length); });
}

int32_t kvdbRecordReadByKey(kvdbRecord* record, void* target, int32_t mode)
{
    if (int32_t code = kvdbRecordRunCallback(record, kBeforeRead); code != KVDBRET_OK)
        return code;
    int32_t code = read_image(record, false, [&](uint32_t* length) {
        return kvdbEngFindByKey(record, target, mode, length);
    });
    return code != KVDBRET_OK ? code : after_read_callback(record);
}

int32_t kvdbRecordReadAt(kvdbRecord* record, uint64_t offset)
{
    if (int32_t code = kvdbRecordRunCallback(record, kBeforeRead); code != KVDBRET_OK)
        return code;
    const auto file = int16_t(data_file(record));
    int32_t code = read_image(record, false, [&](uint32_t* length) {
        return length == nullptr ? kvdbEngReadAt(file, offset, record->buffer)
                                 : kvdbEngReadVarAt(file, offset, record->buffer, length);
    });
    if (code == KVDBRET_OK && record->setActive != 0)
        code = rejoin_set(record);
    return code != KVDBRET_OK ? code : after_read_callback(record);
}

int32_t kvdbRecordKeepPending(kvdbRecord* record, RecordPendingImage* kept)
{
    *kept = RecordPendingImage{};
    if (record->isNew == 0 && record->isChanged == 0)
        return KVDBRET_OK;
    const uint32_t deleted = record->deletedCurrent;   // a repack's refresh clears it
    // longer values not yet in the image go into it first, so the kept
    // image holds every value
    if (record->repackNeeded != 0)
        if (int32_t code = kvdbRecordRepack(record, false); code != KVDBRET_OK)
            return code;
    const int32_t length = record->recordLength > 0 ? record->recordLength : 0;
    kept->image = static_cast<uint8_t*>(kvdbAllocZero(1, length > 0 ? length : 1));
    kept->slots = static_cast<RecordFieldSlot*>(
        kvdbAllocZero(record->slotCount > 0 ? record->slotCount : 1, int32_t(sizeof(RecordFieldSlot))));
    if (kept->image == nullptr || kept->slots == nullptr) {
        drop_pending(kept);
        return KVDBRET_NOMEMORY;
    }
    if (length > 0 && record->buffer != nullptr)
        std::memcpy(kept->image, record->buffer, size_t(length));
    if (record->slotCount > 0)
        std::memcpy(kept->slots, record->slots, sizeof(RecordFieldSlot) * size_t(record->slotCount));
    kept->kept = true;
    kept->buffer = record->buffer;
    kept->bufferSize = record->bufferSize;
    kept->recordLength = length;
    kept->slotCount = record->slotCount;
    kept->currentOffset = record->currentOffset;
    kept->repackNeeded = record->repackNeeded;
    kept->deletedCurrent = deleted;
    return KVDBRET_OK;
}

int32_t kvdbRecordEndPending(kvdbRecord* record, RecordPendingImage* kept, int32_t code)
{
    if (code != KVDBRET_OK && kept->kept && record->slotCount == kept->slotCount) {
        // the buffer only grows during a read, so the image fits
        if (kept->recordLength > 0)
            std::memcpy(record->buffer, kept->image, size_t(kept->recordLength));
        for (int32_t k = 0; k < kept->slotCount; ++k) {
            RecordFieldSlot slot = kept->slots[k];
            slot.place = rebase(slot.place, *kept, record->buffer);
            if (slot.ownsData == 0) {
                slot.data = rebase(slot.data, *kept, record->buffer);
            } else if (record->slots[k].ownsData == 0 || record->slots[k].data != slot.data) {
                // a refresh during the read freed the block
                slot.data = nullptr;
                slot.ownsData = 0;
            }
            record->slots[k] = slot;
        }
        record->recordLength = kept->recordLength;
        record->currentOffset = kept->currentOffset;
        record->repackNeeded = kept->repackNeeded;
        record->deletedCurrent = kept->deletedCurrent;
    }
    drop_pending(kept);
    return code;
}

int32_t kvdbRecordAfterRead(kvdbRecord* record, RecordPendingImage* kept, int32_t code)
{
    if (code != KVDBRET_OK && kept->kept)
        return kvdbRecordEndPending(record, kept, code);
    drop_pending(kept);
    // a failed read laid no record of its own into the buffer: a record
    // deleted before it still has no current record to rewrite
    const uint32_t deleted = record->deletedCurrent;
    const int32_t refreshed = kvdbRecordRefresh(record, false);
    if (code != KVDBRET_OK) {
        record->deletedCurrent = deleted;
        return code;
    }
    if (refreshed != KVDBRET_OK)
        return refreshed;
    record->isNew = 0;
    record->isChanged = 0;
    return KVDBRET_OK;
}
