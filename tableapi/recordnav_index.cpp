// The record's current index: its selection, its engine file and key, and
// the facts the other navigation files share.
//
// Key lengths are the engine's (the key length of the table's IFIL entry
// for the index file), not the index object's sum of its segments: a
// prefixed field counts its prefix in the object but only its data in the
// stored key, so a position part placed by the object's length would lie
// past the key the engine writes.
#include <cstring>

#include "base/ascii_case.h"
#include "base/errors.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordset.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/table.h"
#include "tableapi/virtualfilter.h"

namespace {

constexpr uint32_t kVirtualView = 0x10000;

int32_t user_index_count(const kvdbTable* table)
{
    return PtrArrayCount(table->indexes);
}

kvdbIndex* user_index(const kvdbTable* table, int32_t n)
{
    if (n < 0 || n >= user_index_count(table))
        return nullptr;
    return static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, n));
}

bool newly_added(const kvdbIndex* index)
{
    return (index->changeFlags & KVDB_INDEX_NEW) != 0;
}

// The file of index n, or -1 with the code in *code.
int32_t file_of(const kvdbRecord* record, int32_t n, int32_t* code)
{
    const kvdbTable* table = record->table;
    switch (n) {
    case KVDB_INDEX_RECBYT:
        if (table->hasRecbytIndex != 0 && table->recbytFileNumber > 0)
            return table->recbytFileNumber;
        break;
    case KVDB_INDEX_ROWID:
        if (table->hasRowid != 0 && table->rowidFileNumber > 0)
            return table->rowidFileNumber;
        break;
    case KVDB_INDEX_NONE:
        return table->dataFile;
    case KVDB_INDEX_PARTITION: {
        const kvdbIndex* index = table->partitionIndex;
        return index != nullptr && !newly_added(index) ? index->fileNumber : table->dataFile;
    }
    default:
        if (const kvdbIndex* index = user_index(table, n); index != nullptr)
            return newly_added(index) ? table->dataFile : index->fileNumber;
        break;
    }
    *code = KVDBRET_NOINDEX;
    return -1;
}

// The IFIL entry of an index file of the table, or null.
const IIDX* stored_entry(const kvdbTable* table, int32_t file)
{
    const IFIL* ifil = table->ifil;
    const int32_t k = file - table->dataFile - 1;
    if (ifil == nullptr || ifil->iidxarr == nullptr || k < 0 || k >= ifil->dnumidx)
        return nullptr;
    return &ifil->iidxarr[k];
}

// The index object of number n (hidden ones included), or null.
const kvdbIndex* index_object(const kvdbTable* table, int32_t n)
{
    switch (n) {
    case KVDB_INDEX_RECBYT: return table->recbytIndex;
    case KVDB_INDEX_ROWID: return table->rowidIndex;
    case KVDB_INDEX_PARTITION: return table->partitionIndex;
    default: return user_index(table, n);
    }
}

// Selecting 10002 on a view: its filter may name an index and a key prefix
// that make the record a record set on that index.
int32_t select_view_set(kvdbRecord* record)
{
    kvdbTable* table = record->table;
    const auto* filter = static_cast<const kvdbVirtualFilter*>(table->virtualFilter);
    if (filter == nullptr)
        return KVDBRET_BADMODE;
    if (filter->secondValue == -1 || filter->firstValue < 0 ||
        filter->firstValue >= user_index_count(table)) {
        record->currentIndex = KVDB_INDEX_NONE;
        return KVDBRET_OK;
    }
    if (filter->secondValue != 0)
        return KVDBRET_NOTALLOWED;
    const uint32_t length = filter->firstBlockLength;
    int32_t code = KVDBRET_OK;
    const int32_t file = file_of(record, filter->firstValue, &code);
    const IIDX* entry = file >= 0 ? stored_entry(table, file) : nullptr;
    const kvdbIndex* named = user_index(table, filter->firstValue);
    const int32_t keyLength = entry != nullptr ? entry->ikeylen : named != nullptr ? named->keyLength : 0;
    if (length > uint32_t(keyLength > 0 ? keyLength : 0) || length > 0xFFFF)
        return KVDBRET_NAMELONG;
    if (record->setActive != 0 && (code = kvdbRecordSetOff(record)) != KVDBRET_OK)
        return code;
    auto* prefix = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length > 0 ? length : 1)));
    if (prefix == nullptr)
        return KVDBRET_NOMEMORY;
    if (length > 0 && filter->firstBlock != nullptr)
        std::memcpy(prefix, filter->firstBlock, length);
    kvdbFree(record->setPrefix);
    record->setPrefix = prefix;
    record->setSignificantLength = uint16_t(length);
    record->setPrefixKeyLength = uint16_t(length);
    record->setActive = 1;
    record->currentIndex = filter->firstValue;
    return KVDBRET_OK;
}

int32_t set_index(kvdbRecord* record, int32_t n)
{
    kvdbTable* table = record->table;
    if ((table->openMode & KVDB_OPEN_DATA_ONLY) != 0 && n != KVDB_INDEX_NONE)
        return KVDBRET_NOTSUPPORTED;
    switch (n) {
    case KVDB_INDEX_RECBYT:
    case KVDB_INDEX_ROWID:
    case KVDB_INDEX_PARTITION:
    case 0:
        record->currentIndex = n;
        return KVDBRET_OK;
    case KVDB_INDEX_NONE:
        if (table->virtualKind != kVirtualView) {
            record->currentIndex = n;
            return KVDBRET_OK;
        }
        return select_view_set(record);
    default:
        if (n < 0 || n >= user_index_count(table))
            return KVDBRET_NOINDEX;
        record->currentIndex = n;
        return KVDBRET_OK;
    }
}

} // namespace

int32_t kvdbRecordNavReady(void* handle, kvdbRecord** out)
{
    int32_t code = kvdbRecordResolve(handle, true, out);
    if (code == KVDBRET_OK)
        code = kvdbRecordUseContextResolved(*out);
    if (code == KVDBRET_OK)
        code = kvdbRecordLayoutResolved(*out);
    return code;
}

int32_t kvdbRecordResolveWith(void* handle, const void* pointer, int32_t nullCode, kvdbRecord** out)
{
    int32_t code = kvdbRecordResolve(handle, true, out);
    if (code == KVDBRET_OK && pointer == nullptr)
        code = nullCode;
    return code;
}

int32_t kvdbRecordKeyFacts(kvdbRecord* record, RecordKeyFacts* facts)
{
    const kvdbTable* table = record->table;
    if (record->currentIndex == KVDB_INDEX_NONE)
        return KVDB_NO_CURRENT_INDEX;
    int32_t code = KVDBRET_OK;
    const int32_t file = file_of(record, record->currentIndex, &code);
    if (file < 0)
        return code;
    if (file == table->dataFile)
        return KVDB_NO_CURRENT_INDEX;
    const IIDX* entry = stored_entry(table, file);
    const kvdbIndex* index = index_object(table, record->currentIndex);
    facts->file = int16_t(file);
    facts->length = entry != nullptr ? entry->ikeylen : index != nullptr ? index->keyLength : 0;
    const bool duplicates = entry != nullptr ? (entry->ikeydup & 1) != 0
                                             : index != nullptr && index->duplicates != 0;
    facts->position = duplicates ? kvdbIndexDuplicateSuffix(table) : 0;
    if (facts->position > facts->length)
        facts->position = 0;
    return KVDBRET_OK;
}

int32_t kvdbRecordNoKeyCode(const kvdbRecord* record)
{
    const uint32_t last = record->session != nullptr ? record->session->lastError : 0;
    return last != 0 ? int32_t(last) : KVDBRET_NOINDEX;
}

int32_t kvdbRecordKeyFromImage(kvdbRecord* record, const RecordKeyFacts& facts, uint8_t* key, bool pad)
{
    return kvdbEngBuildKey(facts.file, record->buffer, key, pad && facts.position > 0 ? 1 : 0,
                           record->recordLength);
}

void kvdbRecordKeyPutPosition(const RecordKeyFacts& facts, uint8_t* key, uint64_t offset)
{
    uint8_t* part = key + facts.length - facts.position;
    for (int32_t i = facts.position - 1; i >= 0; --i) {
        part[i] = uint8_t(offset);
        offset >>= 8;
    }
}

bool kvdbRecordKeysMatch(const RecordKeyFacts& facts, const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, size_t(facts.length - facts.position)) == 0;
}

bool kvdbTableHasAnyIndex(const kvdbTable* table)
{
    return user_index_count(table) > 0 || table->hasRecbytIndex != 0 || table->hasRowid != 0;
}

int32_t kvdbRecordSetIndex(void* handle, int32_t n)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = set_index(record, n);
    return kvdbRecordFail(record, code);
}

int32_t kvdbRecordSetIndexByName(void* handle, const char* name)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (name == nullptr)
        return kvdbRecordFail(record, KVDBRET_NULLARG);
    int32_t n = -1;
    if (kvAsciiCaseCmp(name, "$RECBYT$") == 0)
        n = KVDB_INDEX_RECBYT;
    else if (kvAsciiCaseCmp(name, "$ROWID$") == 0)
        n = KVDB_INDEX_ROWID;
    else
        n = kvdbIndexFindByName(record->table, name);
    if (n < 0)
        return kvdbRecordFail(record, KVDBRET_NOINDEX);
    return kvdbRecordFail(record, set_index(record, n));
}

int32_t kvdbRecordGetIndexNbr(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr ? record->currentIndex : -1;
}

const char* kvdbRecordGetIndexName(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, false, &record); code != KVDBRET_OK) {
        kvdbRecordFail(record, code);
        return nullptr;
    }
    const kvdbIndex* index = index_object(record->table, record->currentIndex);
    return index != nullptr ? index->name : nullptr;
}

int32_t kvdbRecordIndexFileNumber(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    const int32_t file = code == KVDBRET_OK ? file_of(record, record->currentIndex, &code) : -1;
    if (file < 0)
        kvSetUserError(uint16_t(code));
    return file;
}

int32_t kvdbRecordIndexCount(void* handle)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, false, &record) != KVDBRET_OK)
        return -1;
    const kvdbTable* table = record->table;
    return user_index_count(table) + (table->hasRecbytIndex != 0 ? 1 : 0) + (table->hasRowid != 0 ? 1 : 0);
}

int32_t kvdbRecordGetKeyLength(void* handle)
{
    kvdbRecord* record = nullptr;
    if (kvdbRecordResolve(handle, true, &record) != KVDBRET_OK)
        return -1;
    RecordKeyFacts facts{};
    const int32_t code = kvdbRecordKeyFacts(record, &facts);
    if (code != KVDBRET_OK) {
        kvdbRecordFail(record, code);
        return -1;
    }
    return facts.length;
}
