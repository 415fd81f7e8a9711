// Reading at a record offset: seek, reread, the engine's current record set
// without a read, and the record at a percentage of the current index.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"

namespace {

constexpr int16_t kNoFile = -1;   // 65535 as the engine's file word

// Reads the record at offset; on success current offset := offset and new
// := 0 (changed too when clearChanged).
int32_t read_at(kvdbRecord* record, uint64_t offset, bool clearChanged)
{
    RecordPendingImage kept;
    int32_t code = kvdbRecordKeepPending(record, &kept);
    if (code != KVDBRET_OK)
        return code;
    const uint32_t changed = record->isChanged;
    code = kvdbRecordAfterRead(record, &kept, kvdbRecordReadAt(record, offset));
    if (code != KVDBRET_OK)
        return code;
    record->currentOffset = offset;
    if (!clearChanged)
        record->isChanged = changed;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordSeek(void* handle, uint64_t offset)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordNavReady(handle, &record);
    if (code == KVDBRET_OK)
        code = read_at(record, offset, true);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordReread(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordNavReady(handle, &record);
    if (code == KVDBRET_OK)
        code = read_at(record, record->currentOffset, false);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSetCurrentOffset(void* handle, uint64_t offset)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    const bool open = record->table != nullptr && record->table->isOpen != 0;
    if (open)
        if (int32_t code = kvdbRecordUseContext(record); code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    const int16_t file = open ? record->table->dataFile : kNoFile;
    const int32_t code = kvdbEngSetCurrent(file, offset, nullptr, 0);
    if (code == KVDBRET_OK)
        record->currentOffset = offset;
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSeekPercent(void* handle, uint16_t percent)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordNavReady(handle, &record);
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = kvdbRecordKeyFacts(record, &facts);
    if (code == KVDBRET_OK)
        code = kvdbRecordGetKeyBuffer(record, facts.length);
    uint64_t offset = 0;
    if (code == KVDBRET_OK)
        code = kvdbEngKeyAtPercent(facts.file, record->keyBuffer, percent, &offset);
    if (code == KVDBRET_OK)
        code = read_at(record, offset, true);
    return kvdbRecordFail(record, code);
}
