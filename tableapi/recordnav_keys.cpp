// Questions the current index answers without reading a record: a key-only
// walk, the position of the record's key, the offset at an ordinal and an
// estimate of the keys between two values.
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"

namespace {

// The record ready and the key facts of its current index, the key buffer
// grown to the key.
int32_t key_ready(void* handle, kvdbRecord** record, RecordKeyFacts* facts)
{
    int32_t code = kvdbRecordNavReady(handle, record);
    if (code == KVDBRET_OK)
        code = kvdbRecordKeyFacts(*record, facts);
    if (code == KVDBRET_OK)
        code = kvdbRecordGetKeyBuffer(*record, facts->length);
    return code;
}

// The record ready and the key that places the current record on its
// index: built from the image, with the current offset as its position
// part.
int32_t placed_key(kvdbRecord* record, RecordKeyFacts* facts, std::vector<uint8_t>* key)
{
    int32_t code = key_ready(record, &record, facts);
    if (code != KVDBRET_OK)
        return code;
    key->assign(size_t(facts->length), 0);
    code = kvdbRecordKeyFromImage(record, *facts, key->data(), false);
    if (code == KVDBRET_OK && facts->position > 0)
        kvdbRecordKeyPutPosition(*facts, key->data(), record->currentOffset);
    return code;
}

} // namespace

int32_t kvdbRecordMoveKey(void* handle, uint64_t* offset, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, offset, KVDBRET_NULLARG, &record);
    if (code == KVDBRET_OK && (mode < KVDB_MOVE_FIRST || mode > KVDB_MOVE_PREV))
        code = KVDBRET_BADMODE;
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = key_ready(record, &record, &facts);
    if (code == KVDBRET_OK)
        code = kvdbEngReadKey(record->table->dataFile, facts.file, offset, record->keyBuffer, facts.length,
                              mode);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordGetIndexPosition(void* handle, uint64_t* out)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, out, KVDBRET_NULLARG, &record);
    RecordKeyFacts facts{};
    std::vector<uint8_t> key;
    if (code == KVDBRET_OK)
        code = placed_key(record, &facts, &key);
    uint64_t firstOffset = 0;
    if (code == KVDBRET_OK)
        code = kvdbEngReadKey(record->table->dataFile, facts.file, &firstOffset, record->keyBuffer,
                              facts.length, KVDB_MOVE_FIRST);
    if (code == KVDBRET_OK)
        code = kvdbEngRangeEntries(facts.file, record->keyBuffer, key.data(), out);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordGetOrdinalOffset(void* handle, uint64_t* inout)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, inout, KVDBRET_NULLARG, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordFirst(record);
    RecordKeyFacts facts{};
    std::vector<uint8_t> key;
    if (code == KVDBRET_OK)
        code = placed_key(record, &facts, &key);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    uint64_t found = 0;
    if (*inout > uint64_t(INT32_MAX) ||
        kvdbEngOrdinalKey(facts.file, key.data(), int32_t(*inout), record->keyBuffer, &found) != KVDBRET_OK)
        return kvdbRecordFail(record, KVDBRET_NOTINLIST);
    *inout = found;
    return KVDBRET_OK;
}

uint64_t kvdbRecordEstimateKeys(void* handle, const void* low, const void* high)
{
    kvdbRecord* record = nullptr;
    RecordKeyFacts facts{};
    int32_t code = key_ready(handle, &record, &facts);
    uint64_t estimate = 0;
    if (code == KVDBRET_OK) {
        // the engine reads key-length bytes of each end; copies keep the
        // caller's keys as they are
        std::vector<uint8_t> lowKey;
        std::vector<uint8_t> highKey;
        const auto copy = [&](const void* key, std::vector<uint8_t>* out) {
            const auto* bytes = static_cast<const uint8_t*>(key);
            if (bytes != nullptr)
                out->assign(bytes, bytes + facts.length);
            return bytes != nullptr ? out->data() : nullptr;
        };
        code = kvdbEngEstimateKeys(facts.file, copy(low, &lowKey), copy(high, &highKey), &estimate);
    }
    if (code != KVDBRET_OK) {
        kvdbRecordFail(record, code);
        return 0;
    }
    return estimate;
}
