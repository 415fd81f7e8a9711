// Finding by key: the five find modes with a key built from the image or
// given by the caller, by $ROWID$, the offset of the entry a search finds,
// and the key built for the caller.
//
// On an index with duplicates a search key ends in a position part: 0xFF
// for find modes 2 and 3 (so they step over every entry of the value),
// 0x00 otherwise. Mode 0 there searches greater-or-equal and then checks
// that the key found equals the built one but for the position part.
#include <cstring>
#include <vector>

#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int32_t kBeforeKey = 4;
constexpr int32_t kAfterKey = 5;
constexpr int32_t kNotFound = 101;

bool bad_mode(int32_t mode)
{
    return mode < KVDB_FIND_EQ || mode > KVDB_FIND_GE;
}

bool pads(int32_t mode)
{
    return mode == KVDB_FIND_LE || mode == KVDB_FIND_GT;
}

// The steps every key search takes before its key: the record resolved
// with its context and layout, an index, the image repacked, the key facts.
int32_t prepare(void* handle, kvdbRecord** record, int32_t mode, RecordKeyFacts* facts)
{
    int32_t code = kvdbRecordResolve(handle, true, record);
    if (code == KVDBRET_OK && bad_mode(mode))
        code = KVDBRET_BADFINDMODE;
    if (code == KVDBRET_OK && !kvdbTableHasAnyIndex((*record)->table))
        code = KVDBRET_NOINDEXSEL;
    if (code == KVDBRET_OK)
        code = kvdbRecordNavReady(*record, record);
    if (code == KVDBRET_OK)
        code = kvdbRecordRepack(*record, false);
    if (code != KVDBRET_OK)
        return code;
    if ((*record)->currentIndex == KVDB_INDEX_NONE)
        return KVDB_NO_CURRENT_INDEX;
    code = kvdbRecordKeyFacts(*record, facts);
    if (code == KVDBRET_NOINDEX || (code == KVDBRET_OK && facts->length <= 0))
        code = kvdbRecordNoKeyCode(*record);
    return code;
}

// The search key: built from the image between the kind-4 and kind-5
// callbacks, or the caller's.
int32_t search_key(kvdbRecord* record, const RecordKeyFacts& facts, const void* given, int32_t mode,
                   std::vector<uint8_t>* key)
{
    key->assign(size_t(facts.length), 0);
    if (given != nullptr) {
        std::memcpy(key->data(), given, size_t(facts.length));
        return KVDBRET_OK;
    }
    int32_t code = kvdbRecordRunCallback(record, kBeforeKey);
    if (code == KVDBRET_OK)
        code = kvdbRecordKeyFromImage(record, facts, key->data(), pads(mode));
    if (code == KVDBRET_OK)
        code = kvdbRecordRunCallback(record, kAfterKey);
    return code;
}

int32_t find(void* handle, const void* given, int32_t mode)
{
    kvdbRecord* record = nullptr;
    RecordKeyFacts facts{};
    int32_t code = prepare(handle, &record, mode, &facts);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    std::vector<uint8_t> key;
    if ((code = search_key(record, facts, given, mode, &key)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    RecordPendingImage kept;
    if ((code = kvdbRecordKeepPending(record, &kept)) != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (given == nullptr && mode == KVDB_FIND_EQ && facts.position > 0) {
        code = kvdbRecordReadByKey(record, key.data(), KVDB_FIND_GE);
        std::vector<uint8_t> found(size_t(facts.length));
        if (code == KVDBRET_OK)
            code = kvdbEngCurrentKey(facts.file, found.data(), nullptr);
        if (code == KVDBRET_OK && !kvdbRecordKeysMatch(facts, found.data(), key.data())) {
            // the record at the next greater key stays read and current
            // (no longer a deleted one), unless the record held an image
            // of its own
            record->deletedCurrent = 0;
            code = kvdbRecordAfterRead(record, &kept, kNotFound);
            return kvdbRecordFail(record, code);
        }
    } else {
        code = kvdbRecordReadByKey(record, key.data(), mode);
    }
    return kvdbRecordFail(record, kvdbRecordAfterRead(record, &kept, code));
}

int32_t find_offset(void* handle, const void* given, uint64_t* offset, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, offset, KVDBRET_NULLVALUE, &record);
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = prepare(record, &record, mode, &facts);
    if (code == KVDBRET_OK)
        code = kvdbRecordGetKeyBuffer(record, facts.length);
    std::vector<uint8_t> key;
    if (code == KVDBRET_OK)
        code = search_key(record, facts, given, mode, &key);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    // a caller's key is searched the same way, so that its zero position
    // finds the value's first entry as a read by that key does
    const bool equalOnDuplicates = mode == KVDB_FIND_EQ && facts.position > 0;
    uint64_t found = 0;
    code = kvdbEngFindKey(record->table->dataFile, facts.file, key.data(), record->keyBuffer, facts.length,
                          &found, equalOnDuplicates ? KVDB_FIND_GE : mode);
    if (code == KVDBRET_OK && equalOnDuplicates && !kvdbRecordKeysMatch(facts, record->keyBuffer, key.data()))
        code = kNotFound;
    if (code == KVDBRET_OK)
        *offset = found;
    return kvdbRecordFail(record, code);
}

} // namespace

int32_t kvdbRecordFind(void* handle, int32_t mode)
{
    return find(handle, nullptr, mode);
}

int32_t kvdbRecordFindByTarget(void* handle, const void* key, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, key, KVDBRET_NULLVALUE, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    return find(handle, key, mode);
}

int32_t kvdbRecordFindRowid(void* handle, uint64_t rowid, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK && bad_mode(mode))
        code = KVDBRET_BADFINDMODE;
    if (code == KVDBRET_OK)
        code = kvdbRecordLayout(record);
    if (code == KVDBRET_OK && record->rowidSlot == nullptr)
        code = KVDBRET_NOROWID;
    if (code == KVDBRET_OK && (record->table->openMode & KVDB_OPEN_DATA_ONLY) != 0)
        code = KVDBRET_NOTSUPPORTED;
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    const int32_t remembered = record->currentIndex;
    if ((code = kvdbRecordClear(record)) != KVDBRET_OK)
        return code;
    RecordFieldSlot* slot = record->rowidSlot;
    if (slot == nullptr || slot->data == nullptr)
        return kvdbRecordFail(record, KVDBRET_NOROWID);
    uint8_t bytes[8];
    for (int32_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(rowid >> (8 * i));
    const int32_t width = slot->definedLength;
    std::memset(slot->data, 0, size_t(width > 0 ? width : 0));
    std::memcpy(slot->data, bytes, size_t(width < 8 ? (width > 0 ? width : 0) : 8));
    record->currentIndex = KVDB_INDEX_ROWID;
    code = find(record, nullptr, mode);
    record->currentIndex = remembered;
    return code;
}

int32_t kvdbRecordFindOffset(void* handle, uint64_t* offset, int32_t mode)
{
    return find_offset(handle, nullptr, offset, mode);
}

int32_t kvdbRecordFindKeyOffset(void* handle, const void* key, uint64_t* offset, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolveWith(handle, key, KVDBRET_NULLVALUE, &record);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    return find_offset(handle, key, offset, mode);
}

int32_t kvdbRecordBuildKey(void* handle, int32_t mode, void* key, uint32_t* length)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK && (key == nullptr || length == nullptr))
        code = KVDBRET_NULLVALUE;
    RecordKeyFacts facts{};
    if (code == KVDBRET_OK)
        code = prepare(record, &record, mode, &facts);
    if (code == KVDBRET_OK && *length < uint32_t(facts.length)) {
        *length = uint32_t(facts.length);
        code = KVDBRET_SMALLBUF;
    }
    std::vector<uint8_t> built;
    if (code == KVDBRET_OK)
        code = search_key(record, facts, nullptr, mode, &built);
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    std::memcpy(key, built.data(), built.size());
    *length = uint32_t(facts.length);
    return KVDBRET_OK;
}
