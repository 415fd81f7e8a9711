// Batch begin and the requests it runs. A retrieval or delete request is
// the plain block (counter words 0, 4, 8, a u16 prefix length at 12, up to
// 1024 prefix bytes from 14) or, when a filter, range or partial field
// list is set, the extended one (mode word 0, counters 8, 12, 16, the
// lengths and counts at 20..24, pointers from 32). The batch owns its key
// block and buffer; the request block lives for one call.
#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/batch.h"
#include "tableapi/alloc.h"
#include "tableapi/batch.h"
#include "tableapi/batch_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/handles.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordset.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kPlainRequestBytes = batchreq::kKey + kBatchPrefixLimit;

void put_u16(uint8_t* at, uint32_t value)
{
    const auto v = uint16_t(value);
    std::memcpy(at, &v, sizeof v);
}

void put_pointer(uint8_t* at, const void* pointer)
{
    const auto v = uint64_t(reinterpret_cast<uintptr_t>(pointer));
    std::memcpy(at, &v, sizeof v);
}

bool extended_setup(const kvdbRecord* record)
{
    return record->batchFilterText != nullptr || PtrArrayCount(record->partialFields) > 0 ||
           record->batchSegmentCount > 0;
}

// Takes the key prefix of the batch from the image and, unless the
// request is extended with a range, puts it into the request.
int32_t set_key_prefix(kvdbRecord* record, uint8_t* request, bool extended, int32_t significant)
{
    RecordKeyFacts facts{};
    const bool byRange = extended && record->batchSegmentCount > 0;
    uint8_t* key = nullptr;
    if (int32_t code = kvdbRecordPrefixKey(record, significant, &facts, byRange ? nullptr : &key);
        code != KVDBRET_OK || byRange)
        return code;
    record->batchKey = key;
    record->batchSignificantLength = significant;
    record->batchKeyLength = facts.length;
    if (extended) {
        put_u16(request + batchreq::kExtKeyLength, uint32_t(significant));
        put_pointer(request + batchreq::kExtKeyPtr, key);
    } else {
        put_u16(request + batchreq::kKeyLength, uint32_t(significant));
        std::memcpy(request + batchreq::kKey, key, size_t(std::min(significant, kBatchPrefixLimit)));
    }
    return KVDBRET_OK;
}

int32_t alloc_buffer(kvdbRecord* record, int32_t size)
{
    const int64_t bytes = size >= 1 ? int64_t(size) : int64_t(record->fixedLength) * 128;
    if (bytes < 1 || bytes > INT32_MAX)
        return KVDBRET_NOMEMORY;
    record->batchBuffer = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(bytes)));
    if (record->batchBuffer == nullptr)
        return KVDBRET_NOMEMORY;
    record->batchBufferSize = uint32_t(bytes);
    record->batchCursor = record->batchBuffer;
    return KVDBRET_OK;
}

int32_t take_number(kvdbRecord* record)
{
    const uint16_t number = kvdbSessionTakeBatchNumber(record->session);
    if (number == 0)
        return KVDBRET_NOBATCHNBR;
    record->batchNumber = number;
    return kvdbEngBatchChange(number);
}

// Fills an extended request: mode word, the partial field list as slot
// positions (into fields), the filter text and the range, whose operator
// words go to the engine as a copy (into operators): the engine writes
// mirrored operators back into the words it is given, and the batch's own
// must define the same range at the next begin. The caller keeps both
// until the run.
int32_t extend_request(kvdbRecord* record, uint8_t* request, uint32_t engineMode,
                       std::vector<uint32_t>* fields, std::vector<uint32_t>* operators)
{
    std::memcpy(request + batchreq::kExtMode, &engineMode, sizeof engineMode);
    if (PtrArrayCount(record->partialFields) > 0) {
        auto position = [&](const RecordFieldSlot* slot) { return uint32_t(slot - record->slots); };
        if (record->nullSlot != nullptr)
            fields->push_back(position(record->nullSlot));
        if (record->rowidSlot != nullptr)
            fields->push_back(position(record->rowidSlot));
        for (int32_t n : kvdbBatchPartialList(record))
            fields->push_back(uint32_t(kvdbRecordSlotIndex(record, n)));
        put_u16(request + batchreq::kExtFieldCount, uint32_t(fields->size()));
        put_pointer(request + batchreq::kExtFieldsPtr, fields->data());
    }
    if (record->batchFilterText != nullptr)
        put_pointer(request + batchreq::kExtFilterPtr, record->batchFilterText);
    if (record->batchSegmentCount > 0) {
        RecordKeyFacts facts{};
        if (int32_t code = kvdbRecordKeyFacts(record, &facts); code != KVDBRET_OK)
            return code;
        // the keys were copied with the key length current then
        if (facts.length != record->batchRangeKeyLength)
            return KVDBRET_NAMELONG;
        // the batch's range would take the place of the record's own range
        // on the index, and its end leave the index with none
        if (record->rangeActive != 0 && record->rangeIndexFile == uint16_t(facts.file))
            return KVDBRET_BATCHSETUP;
        put_u16(request + batchreq::kExtRangeSegments, record->batchSegmentCount);
        put_u16(request + batchreq::kExtKeyLength, uint32_t(facts.length));
        const auto* words = static_cast<const uint32_t*>(record->batchOperators);
        operators->assign(words, words + record->batchSegmentCount);
        put_pointer(request + batchreq::kExtOperatorsPtr, operators->data());
        put_pointer(request + batchreq::kExtKeyPtr, record->batchLowerKeys);
        put_pointer(request + batchreq::kExtUpperPtr, record->batchUpperKeys);
    }
    return KVDBRET_OK;
}

// The engine mode of a begin of modes 1..3.
uint32_t begin_mode(uint32_t mode, uint32_t modeWord)
{
    const bool stored = (modeWord & 0x200000) != 0;
    const uint32_t base = mode == 3 ? (stored ? 0x210003 : 0x10023) : (stored ? 0x200003 : 0x23);
    return base | kvdbBatchEngineFlags(modeWord);
}

// The current index's file; an index without a key answers as a set-on
// does (the session's last error, 4045 when that is clear).
int32_t index_file(kvdbRecord* record, int16_t* file)
{
    RecordKeyFacts facts{};
    const int32_t code = kvdbRecordPrefixKey(record, 0, &facts, nullptr);
    *file = facts.file;
    return code;
}

int32_t begin_retrieval(kvdbRecord* record, uint32_t mode, int32_t significant, int32_t size, bool extended)
{
    if (mode == 3 && extended)
        return KVDBRET_NOTSUPPORTED;
    std::vector<uint8_t> request(size_t(extended ? batchreq::kExtBytes : kPlainRequestBytes), 0);
    int16_t file = record->table->dataFile;
    int32_t code = mode == 3 ? KVDBRET_OK : index_file(record, &file);
    // an extended mode 2 still hands the engine a key block, with prefix
    // length 0: the engine keeps its place in the index there
    if (code == KVDBRET_OK && (mode == 1 || (mode == 2 && extended)))
        code = set_key_prefix(record, request.data(), extended, mode == 1 ? significant : 0);
    if (code == KVDBRET_OK)
        code = alloc_buffer(record, size);
    if (code == KVDBRET_OK)
        code = take_number(record);
    std::vector<uint32_t> fields;
    std::vector<uint32_t> operators;
    uint32_t engineMode = begin_mode(mode, record->batchModeWord);
    if (code == KVDBRET_OK && extended) {
        code = extend_request(record, request.data(), engineMode, &fields, &operators);
        engineMode = BATCH_EXTENDED;
    }
    if (code == KVDBRET_OK)
        code = kvdbRecordBatchRequest(file, request.data(), record, engineMode, extended);
    if (code == KVDBRET_OK)
        kvdbBatchKeepCounters(record, request.data(), extended);
    // a chunk cannot hold a negative number of records
    if (code == KVDBRET_OK && record->batchLeft < 0)
        code = KVDBRET_RECORDSHORT;
    return code;
}

// Mode 4: the plain request on the current index, in a transaction of its
// own when the table's files take part in transactions and none is open.
int32_t begin_delete(kvdbRecord* record, int32_t significant)
{
    std::vector<uint8_t> request(size_t(kPlainRequestBytes), 0);
    int16_t file = -1;
    int32_t code = index_file(record, &file);
    if (code != KVDBRET_OK)
        return code;
    const bool own = kvdbBatchNeedsTransaction(record);
    if (own && (code = kvdbTransBegin(record->session)) != KVDBRET_OK)
        return code;
    code = set_key_prefix(record, request.data(), false, significant);
    if (code == KVDBRET_OK)
        code = take_number(record);
    if (code == KVDBRET_OK)
        code = kvdbEngBatch(file, request.data(), nullptr, 0, 0x4 | kvdbBatchEngineFlags(record->batchModeWord));
    if (code == KVDBRET_OK)
        kvdbBatchKeepCounters(record, request.data(), false);
    if (own)
        code = code == KVDBRET_OK ? kvdbTransCommit(record->session) : (kvdbTransAbort(record->session), code);
    return code;
}

int32_t begin(kvdbRecord* record, uint32_t modeWord, int32_t significant, int32_t size)
{
    if (record->batchNumber != 0)
        return KVDBRET_BATCHACTIVE;
    int32_t code = kvdbRecordNavReady(record, &record);
    if (code == KVDBRET_OK)
        code = kvdbRecordRepack(record, false);
    if (code != KVDBRET_OK)
        return code;
    kvdbBatchClearState(record);
    record->batchModeWord = modeWord | (size == 0 ? 0x80000u : 0u);
    const bool extended = extended_setup(record);
    const uint32_t mode = modeWord & 0xFF;
    switch (mode) {
    case 1:
    case 2:
    case 3:
        return begin_retrieval(record, mode, significant, size, extended);
    case 4:
        return begin_delete(record, significant);
    case 5:
    case 6:
        if (extended)
            return KVDBRET_NOTSUPPORTED;
        if ((code = alloc_buffer(record, size)) != KVDBRET_OK)
            return code;
        record->batchCursor = record->batchBuffer + kBatchHeaderBytes;
        return take_number(record);
    default:
        return KVDBRET_BADBATCHMODE;
    }
}

} // namespace

int32_t kvdbRecordBatchRequest(int16_t file, uint8_t* request, kvdbRecord* record, uint32_t engineMode,
                               bool extended)
{
    int32_t code = kvdbEngBatch(file, request, record->batchBuffer, int32_t(record->batchBufferSize), engineMode);
    for (int32_t tries = 0; code == 429 && (record->batchModeWord & 0x80000) != 0 && tries < 8; ++tries) {
        uint32_t needed = 0;
        std::memcpy(&needed, request + kvdbBatchCounterBase(extended) + 4, sizeof needed);
        if (int64_t(needed) + kBatchHeaderBytes > INT32_MAX)
            return KVDBRET_NOMEMORY;
        auto* grown = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(needed) + kBatchHeaderBytes));
        if (grown == nullptr)
            return KVDBRET_NOMEMORY;
        kvdbFree(record->batchBuffer);
        record->batchBuffer = record->batchCursor = grown;
        record->batchBufferSize = needed + kBatchHeaderBytes;
        // a read becomes a request for the next chunk
        auto next = [](uint32_t m) { return (m & ~3u) + 2; };
        if (extended) {
            uint32_t word = 0;
            std::memcpy(&word, request + batchreq::kExtMode, sizeof word);
            word = next(word);
            std::memcpy(request + batchreq::kExtMode, &word, sizeof word);
        } else {
            engineMode = next(engineMode);
        }
        code = kvdbEngBatch(file, request, record->batchBuffer, int32_t(record->batchBufferSize), engineMode);
    }
    return code;
}

void kvdbBatchKeepCounters(kvdbRecord* record, const uint8_t* request, bool extended)
{
    uint32_t words[3] = {};
    std::memcpy(words, request + kvdbBatchCounterBase(extended), sizeof words);
    record->batchTotal = words[0];
    record->batchSize = words[1];
    record->batchLeft = int32_t(words[2]);
    record->batchCursor = record->batchBuffer;
}

int32_t kvdbBatchBegin(void* handle, uint32_t modeWord, int32_t significant, int32_t size)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    const bool wasActive = record->batchNumber != 0;
    code = begin(record, modeWord, significant, size);
    if (code != KVDBRET_OK && !wasActive)
        kvdbBatchDrop(record);
    return kvdbRecordFail(record, code);
}
