// The records of a running batch: handed out of a retrieval buffer, put
// into an add or update buffer, and the batch's end. A retrieval entry is
// the position (u32, or high and low word with long positions or a
// partitioned table), for a variable-length table or a partial field list
// a u32 image length, then the image. An add entry is a zeroed position
// area, for a variable-length table a u32 length, then the image; an
// update entry has no position area; with mode-word bit 0x200000 an entry
// is the image alone. Every entry is checked against the buffer's end
// before a byte of it is read.
#include <algorithm>
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/batch.h"
#include "tableapi/batch_internal.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldset.h"
#include "tableapi/handles.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/table.h"

namespace {

constexpr uint32_t kStoredOnly = 0x200000;

uint32_t mode_of(const kvdbRecord* record)
{
    return record->batchModeWord & 0xFF;
}

int32_t position_bytes(const kvdbRecord* record)
{
    return (record->table->createMode & (KVDB_CREATE_LONG_POSITIONS | KVDB_CREATE_PARTITION)) != 0 ? 8 : 4;
}

uint32_t get_u32(const uint8_t* at)
{
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void put_u32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, sizeof v);
}

// The record resolved on an open table with a batch of one of the modes.
int32_t running(void* handle, kvdbRecord** record, uint32_t low, uint32_t high)
{
    int32_t code = kvdbRecordResolve(handle, true, record);
    if (code == KVDBRET_OK && (*record)->batchNumber == 0)
        code = KVDBRET_NOBATCH;
    if (code == KVDBRET_OK && (mode_of(*record) < low || mode_of(*record) > high))
        code = KVDBRET_BADBATCHMODE;
    if (code == KVDBRET_OK)
        code = kvdbRecordNavReady(*record, record);
    return code;
}

int32_t next_chunk(kvdbRecord* record)
{
    const bool physical = mode_of(record) == 3;
    int16_t file = record->table->dataFile;
    if (!physical) {
        RecordKeyFacts facts{};
        if (int32_t code = kvdbRecordKeyFacts(record, &facts); code != KVDBRET_OK)
            return code;
        file = facts.file;
    }
    std::vector<uint8_t> request(size_t(14 + kBatchPrefixLimit), 0);
    const int32_t prefix = std::min(record->batchSignificantLength, kBatchPrefixLimit);
    if (record->batchKey != nullptr && prefix > 0) {
        const auto length = uint16_t(prefix);
        std::memcpy(request.data() + 12, &length, sizeof length);
        std::memcpy(request.data() + 14, record->batchKey, size_t(prefix));
    }
    uint32_t mode = (record->batchModeWord & kStoredOnly) != 0 ? 0x200002 : 0x22;
    if (physical)
        mode |= 0x10000;
    mode |= kvdbBatchEngineFlags(record->batchModeWord);
    int32_t code = kvdbEngBatchChange(record->batchNumber);
    if (code == KVDBRET_OK)
        code = kvdbRecordBatchRequest(file, request.data(), record, mode, false);
    if (code != KVDBRET_OK)
        return code;
    record->batchLeft = int32_t(get_u32(request.data() + 8));
    record->batchCursor = record->batchBuffer;
    if (record->batchLeft == 0)
        return 428;
    return record->batchLeft < 0 ? KVDBRET_RECORDSHORT : KVDBRET_OK;
}

// The bytes a listed field of the type takes in a partial image at p
// (before end), and where its value lies: false when it runs past end.
bool partial_value(const RecordFieldSlot& slot, const uint8_t* p, const uint8_t* end, int64_t* used,
                   ByteBuffer* value)
{
    const int64_t room = end - p;
    int64_t prefix = 0;
    int64_t bytes = 0;
    switch (slot.type) {
    case 146: {
        const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(room)));
        if (zero == nullptr)
            return false;
        bytes = zero - p;
        *used = bytes + 1;
        *value = ByteBuffer{int32_t(bytes), const_cast<uint8_t*>(p), int32_t(bytes)};
        return true;
    }
    case 154: prefix = 1; break;
    case 162: prefix = 2; break;
    case 170:
    case 259: prefix = 4; break;
    default: bytes = slot.definedLength; break;
    }
    if (room < prefix)
        return false;
    if (prefix == 1)
        bytes = p[0];
    else if (prefix == 2)
        bytes = p[0] | (int64_t(p[1]) << 8);
    else if (prefix == 4)
        bytes = int64_t(get_u32(p));
    if (bytes < 0 || room - prefix < bytes)
        return false;
    *used = prefix + bytes;
    *value = ByteBuffer{int32_t(bytes), const_cast<uint8_t*>(p + prefix), int32_t(bytes)};
    return true;
}

// A partial image: null flags (bit k for the k-th listed field) when the
// table has them, the $ROWID$ value when it has one, then the listed
// fields in ascending number; every part bounded by the image's length,
// which they must fill exactly.
int32_t take_partial(kvdbRecord* record, const uint8_t* image, int64_t length)
{
    const std::vector<int32_t> list = kvdbBatchPartialList(record);
    const uint8_t* p = image;
    const uint8_t* end = image + length;
    const uint8_t* flags = nullptr;
    if (record->nullSlot != nullptr) {
        const int64_t bytes = (int64_t(list.size()) + (record->rowidSlot != nullptr ? 1 : 0) + 8) / 8;
        if (end - p < bytes)
            return KVDBRET_RECORDSHORT;
        flags = p;
        p += bytes;
    }
    if (RecordFieldSlot* rowid = record->rowidSlot; rowid != nullptr) {
        const int64_t bytes = rowid->definedLength;
        if (end - p < bytes || rowid->place == nullptr)
            return KVDBRET_RECORDSHORT;
        std::memcpy(rowid->place, p, size_t(bytes));
        p += bytes;
    }
    for (size_t k = 0; k < list.size(); ++k) {
        const RecordFieldSlot* slot = kvdbRecordSlot(record, list[k]);
        if (slot == nullptr)
            continue;   // the engine was given no slot for it
        int64_t used = 0;
        ByteBuffer value{};
        if (!partial_value(*slot, p, end, &used, &value))
            return KVDBRET_RECORDSHORT;
        if (flags == nullptr || kvdbBitTest(flags, uint32_t(k)) == 0) {
            if (int32_t code = kvdbRecordSetFieldAsBuffer(record, list[k], &value); code != KVDBRET_OK)
                return code;
        }
        p += used;
    }
    return p == end ? KVDBRET_OK : KVDBRET_RECORDSHORT;
}

int32_t next_record(kvdbRecord* record)
{
    int32_t code = KVDBRET_OK;
    if (record->batchLeft <= 0 && (code = next_chunk(record)) != KVDBRET_OK)
        return code;
    const bool partial = PtrArrayCount(record->partialFields) > 0;
    const uint8_t* end = record->batchBuffer + record->batchBufferSize;
    const uint8_t* at = record->batchCursor;
    const int64_t room = end - at;
    const int32_t positionBytes = position_bytes(record);
    const bool stored = (record->batchModeWord & kStoredOnly) != 0;
    const bool variable = kvdbTableHasVarRecords(record->table);
    const int64_t head = positionBytes + (!stored && (variable || partial) ? 4 : 0);
    if (room < head)
        return KVDBRET_RECORDSHORT;
    if ((code = kvdbRecordClear(record)) != KVDBRET_OK)
        return code;
    const uint64_t position = positionBytes == 8 ? (uint64_t(get_u32(at)) << 32) | get_u32(at + 4) : get_u32(at);
    if (stored) {
        // such a batch hands out positions only; nothing is delivered
        return KVDBRET_OK;
    }
    const int64_t length =
        variable || partial ? int64_t(get_u32(at + positionBytes)) : int64_t(record->fixedLength);
    if (length > room - head)
        return KVDBRET_RECORDSHORT;
    if (partial) {
        code = take_partial(record, at + head, length);
    } else if ((code = kvdbRecordSetLength(record, int32_t(length))) == KVDBRET_OK) {
        std::memcpy(record->buffer, at + head, size_t(length));
    }
    if (code != KVDBRET_OK)
        return code;
    record->batchCursor += head + length;
    record->batchLeft -= 1;
    record->currentOffset = position;
    record->isNew = record->isChanged = 0;
    if (partial)
        return KVDBRET_OK;
    if ((code = kvdbRecordRefresh(record, false)) == KVDBRET_OK && record->recordLength > length)
        code = KVDBRET_RECORDSHORT;
    return code;
}

// Passes the pending entries of an add or update batch to the engine; the
// entries stay when it fails.
int32_t flush(kvdbRecord* record)
{
    const uint32_t entries = record->batchTotal;
    if (entries == 0)
        return KVDBRET_OK;
    const bool stored = (record->batchModeWord & kStoredOnly) != 0;
    int16_t file = record->table->dataFile;
    uint32_t mode = stored ? 0x200006 : 0x26;
    if (mode_of(record) == 6) {
        RecordKeyFacts facts{};
        if (int32_t code = kvdbRecordKeyFacts(record, &facts); code != KVDBRET_OK)
            return code;
        file = facts.file;
        mode = stored ? 0x200005 : 0x25;
    }
    const bool own = kvdbBatchNeedsTransaction(record);
    int32_t code = own ? kvdbTransBegin(record->session) : KVDBRET_OK;
    if (code != KVDBRET_OK)
        return code;
    uint8_t* header = record->batchBuffer;
    std::memset(header, 0, size_t(kBatchHeaderBytes));
    put_u32(header + 8, entries);
    code = kvdbEngBatchChange(record->batchNumber);
    if (code == KVDBRET_OK)
        code = kvdbEngBatch(file, header, nullptr, int32_t(record->batchBufferSize) - kBatchHeaderBytes,
                            mode | kvdbBatchEngineFlags(record->batchModeWord));
    if (code == KVDBRET_OK) {
        record->batchTotal = 0;
        record->batchCursor = record->batchBuffer + kBatchHeaderBytes;
    }
    if (own)
        code = code == KVDBRET_OK ? kvdbTransCommit(record->session) : (kvdbTransAbort(record->session), code);
    return code;
}

int32_t add_record(kvdbRecord* record)
{
    int32_t code = kvdbRecordRepack(record, true);
    if (code == KVDBRET_OK)
        code = kvdbRecordClearIdentityNull(record);
    if (code != KVDBRET_OK)
        return code;
    const bool stored = (record->batchModeWord & kStoredOnly) != 0;
    const bool variable = kvdbTableHasVarRecords(record->table);
    const int64_t area = !stored && mode_of(record) == 5 ? position_bytes(record) : 0;
    const int64_t lengthWord = !stored && variable ? 4 : 0;
    const int64_t needed = record->recordLength + area + lengthWord;
    auto left = [&] { return int64_t(record->batchBufferSize) - (record->batchCursor - record->batchBuffer); };
    if (left() < needed) {
        if ((code = flush(record)) != KVDBRET_OK)
            return code;
        if (left() < needed) {
            if (needed + kBatchHeaderBytes > INT32_MAX)
                return KVDBRET_NOMEMORY;
            auto* grown = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(needed + kBatchHeaderBytes)));
            if (grown == nullptr)
                return KVDBRET_NOMEMORY;
            kvdbFree(record->batchBuffer);
            record->batchBuffer = grown;
            record->batchBufferSize = uint32_t(needed + kBatchHeaderBytes);
            record->batchCursor = grown + kBatchHeaderBytes;
        }
    }
    uint8_t* at = record->batchCursor;
    std::memset(at, 0, size_t(area));
    if (lengthWord != 0)
        put_u32(at + area, uint32_t(record->recordLength));
    std::memcpy(at + area + lengthWord, record->buffer, size_t(record->recordLength));
    record->batchCursor += needed;
    record->batchTotal += 1;
    return KVDBRET_OK;
}

int32_t end(kvdbRecord* record)
{
    int32_t code = kvdbRecordNavReady(record, &record);
    if (code == KVDBRET_OK && (mode_of(record) == 5 || mode_of(record) == 6))
        code = flush(record);
    if (code == KVDBRET_OK)
        code = kvdbEngBatchChange(record->batchNumber);
    if (code == KVDBRET_OK) {
        uint8_t request[kBatchHeaderBytes] = {};
        const uint32_t mode = (record->batchModeWord & 0x1000) != 0 ? 0x8001 : 0x1;
        code = kvdbEngBatch(record->table->dataFile, request, nullptr, 0, mode);
        if (code == 426)
            code = KVDBRET_OK;
    }
    if (code == KVDBRET_OK)
        code = kvdbEngBatchFree(record->batchNumber);
    return code;
}

} // namespace

std::vector<int32_t> kvdbBatchPartialList(const kvdbRecord* record)
{
    std::vector<int32_t> list;
    for (int32_t i = 0; i < PtrArrayCount(record->partialFields); ++i)
        list.push_back(int32_t(reinterpret_cast<uintptr_t>(PtrArrayGet(record->partialFields, i))) - 1);
    std::sort(list.begin(), list.end());
    return list;
}

bool kvdbBatchNeedsTransaction(const kvdbRecord* record)
{
    return kvdbIsTransActive(record->session) == 0 &&
           (record->table->createMode & (KVDB_CREATE_TRANSACTION | KVDB_CREATE_TRANSACTION_LOG)) != 0;
}

void kvdbBatchClearState(kvdbRecord* record)
{
    record->batchKey = static_cast<uint8_t*>(kvdbFree(record->batchKey));
    record->batchBuffer = static_cast<uint8_t*>(kvdbFree(record->batchBuffer));
    record->batchCursor = nullptr;
    record->batchBufferSize = 0;
    record->batchNumber = 0;
    record->batchModeWord = 0;
    record->batchTotal = record->batchSize = 0;
    record->batchLeft = 0;
    record->batchSignificantLength = record->batchKeyLength = 0;
}

void kvdbBatchDrop(kvdbRecord* record)
{
    if (record->batchNumber != 0) {
        kvdbEngBatchFree(record->batchNumber);
        kvdbSessionReturnBatchNumber(record->session, int16_t(record->batchNumber));
    }
    kvdbBatchClearState(record);
}

int32_t kvdbBatchNextRecord(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = running(handle, &record, 1, 3);
    if (code == KVDBRET_OK)
        code = next_record(record);
    return kvdbRecordFail(record, code);
}

int32_t kvdbBatchAddRecord(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = running(handle, &record, 5, 6);
    if (code == KVDBRET_OK)
        code = add_record(record);
    return kvdbRecordFail(record, code);
}

int32_t kvdbBatchEnd(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (record->batchNumber == 0)
        return KVDBRET_OK;
    if (record->table != nullptr && record->table->isOpen != 0) {
        if (int32_t code = end(record); code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    }
    kvdbSessionReturnBatchNumber(record->session, int16_t(record->batchNumber));
    kvdbBatchClearState(record);
    return KVDBRET_OK;
}

void kvdbBatchRelease(kvdbRecord* record)
{
    if (record == nullptr || record->batchNumber == 0)
        return;
    if (kvdbBatchEnd(record) != KVDBRET_OK)
        kvdbBatchDrop(record);
}
