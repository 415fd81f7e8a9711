// Copy and clone. Both records lie on one table: the destination takes the
// source's image and slot table, built before anything of the destination
// is let go, so a failed allocation leaves it as it was. A stored copy is
// made the data file's current record from the stored image read at its
// offset, never from the source's buffer: a changed source holds values
// that are not stored, and current keys built from them would be stale.
#include <algorithm>
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/recordset.h"
#include "tableapi/record_internal.h"
#include "tableapi/table.h"

namespace {

RecordFieldSlot* moved(const kvdbRecord* from, RecordFieldSlot* slot, RecordFieldSlot* to)
{
    return slot != nullptr ? to + (slot - from->slots) : nullptr;
}

// The engine's code for a buffer shorter than the stored record.
constexpr int32_t kStoredLonger = 153;

// The stored record at the destination's offset made current.
int32_t make_current(kvdbRecord* record)
{
    kvdbTable* table = record->table;
    const bool variable = kvdbTableHasVarRecords(table);
    const int32_t size = std::max<int32_t>({record->bufferSize, int32_t(table->fixedLength),
                                      table->ifil != nullptr ? table->ifil->dreclen : 0, 1});
    auto* scratch = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    if (scratch == nullptr)
        return KVDBRET_NOMEMORY;
    uint32_t length = uint32_t(size);
    int32_t code = variable ? kvdbEngReadVarAt(table->dataFile, record->currentOffset, scratch, &length)
                            : kvdbEngReadAt(table->dataFile, record->currentOffset, scratch);
    if (variable && code == kStoredLonger) {
        // The image shrank since it was read: the stored record is longer
        // than the buffer; its length comes from the engine at the offset.
        kvdbFree(scratch);
        scratch = nullptr;
        code = kvdbEngSetCurrent(table->dataFile, record->currentOffset, nullptr, 0);
        if (code == KVDBRET_OK)
            code = kvdbEngVarRecordLength(table->dataFile, &length);
        if (code == KVDBRET_OK && (length == 0 || length > uint32_t(INT32_MAX)))
            code = KVDBRET_RECORDSHORT;
        if (code == KVDBRET_OK) {
            scratch = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length)));
            code = scratch == nullptr ? KVDBRET_NOMEMORY
                                      : kvdbEngReadVarAt(table->dataFile, record->currentOffset,
                                                         scratch, &length);
        }
    }
    if (!variable)
        length = table->fixedLength;
    if (code == KVDBRET_OK)
        code = kvdbEngSetCurrent(table->dataFile, record->currentOffset, scratch, length);
    kvdbFree(scratch);
    return code;
}

} // namespace

int32_t kvdbRecordCopy(void* source, void* destination)
{
    kvdbRecord* from = nullptr;
    int32_t code = kvdbRecordResolve(source, true, &from);
    kvdbRecord* to = code == KVDBRET_OK ? kvdbGetRecord(destination) : nullptr;
    if (code == KVDBRET_OK && to == nullptr)
        code = KVDBRET_NOTRECORD;
    // The offset of another table's record means nothing in this data file.
    if (code == KVDBRET_OK && to->table != from->table)
        code = to->table == nullptr ? KVDBRET_NOTABLE : KVDBRET_BADARG;
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(from);
    if (code == KVDBRET_OK)
        code = kvdbRecordRepack(from, true);
    if (code != KVDBRET_OK || from == to)
        return kvdbRecordFail(from, code);
    const int32_t size = std::max(from->bufferSize, 1);
    auto* image = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    auto* slots = from->slotCount > 0 ? static_cast<RecordFieldSlot*>(
                                            kvdbAllocZero(from->slotCount, sizeof(RecordFieldSlot)))
                                      : nullptr;
    if (image == nullptr || (from->slotCount > 0 && slots == nullptr)) {
        kvdbFree(image);
        kvdbFree(slots);
        return kvdbRecordFail(from, KVDBRET_NOMEMORY);
    }
    if (from->buffer != nullptr && from->bufferSize > 0)
        std::memcpy(image, from->buffer, size_t(from->bufferSize));
    for (int32_t k = 0; k < from->slotCount; ++k) {
        slots[k] = from->slots[k];
        slots[k].record = slots[k].field != nullptr ? to : nullptr;
        slots[k].place = slots[k].data = nullptr;
        slots[k].ownsData = 0;
    }
    kvdbRecordSetOff(to);
    kvdbRecordDropImage(to);
    to->keyBuffer = static_cast<uint8_t*>(kvdbFree(to->keyBuffer));
    to->keyBufferSize = 0;
    to->hasFilter = 0;
    to->fullTextState = 0;
    to->buffer = image;
    to->slots = slots;
    to->slotCount = from->slotCount;
    to->fixedSlotCount = from->fixedSlotCount;
    to->hiddenSlotCount = from->hiddenSlotCount;
    to->deletedSlot = moved(from, from->deletedSlot, slots);
    to->nullSlot = moved(from, from->nullSlot, slots);
    to->rowidSlot = moved(from, from->rowidSlot, slots);
    to->hasNumberField = from->hasNumberField;
    to->bufferSize = from->bufferSize;
    to->recordLength = from->recordLength;
    to->fixedLength = from->fixedLength;
    to->currentOffset = from->currentOffset;
    to->isNew = from->isNew;
    to->isChanged = from->isChanged;
    to->layoutStamp = from->layoutStamp;
    to->currentIndex = from->currentIndex;
    to->repackNeeded = 0;
    code = kvdbRecordRefresh(to, false);
    to->recordLength = from->recordLength;
    if (code == KVDBRET_OK)
        code = kvdbRecordUseContext(to);
    if (code == KVDBRET_OK && to->isNew == 0 && to->currentOffset != 0)
        code = make_current(to);
    return kvdbRecordFail(from, code);
}

kvdbRecord* kvdbRecordClone(void* handle)
{
    kvdbRecord* from = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, true, &from); code != KVDBRET_OK) {
        kvdbRecordFail(from, code);
        return nullptr;
    }
    kvdbRecord* clone = kvdbRecordAlloc(from->table);
    if (clone == nullptr)
        return nullptr;
    int32_t code = KVDBRET_OK;
    if (from->contextSlot >= 0) {
        code = kvdbTableContextAddRef(from->table, from->contextSlot);
        if (code == KVDBRET_OK)
            clone->contextSlot = from->contextSlot;
    }
    if (code == KVDBRET_OK)
        code = kvdbRecordCopy(from, clone);
    if (code == KVDBRET_OK && from->setActive != 0 && from->setPrefix != nullptr) {
        const int32_t length = std::max<int32_t>(from->setPrefixKeyLength, 1);
        clone->setPrefix = static_cast<uint8_t*>(kvdbAllocZero(1, length));
        if (clone->setPrefix == nullptr) {
            code = KVDBRET_NOMEMORY;
        } else {
            std::memcpy(clone->setPrefix, from->setPrefix, size_t(from->setPrefixKeyLength));
            clone->setSignificantLength = from->setSignificantLength;
            clone->setPrefixKeyLength = from->setPrefixKeyLength;
            clone->setActive = 1;
        }
    }
    if (code != KVDBRET_OK) {
        kvdbRecordFree(clone);
        kvdbRecordFail(from, code);
        return nullptr;
    }
    return clone;
}
