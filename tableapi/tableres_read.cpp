// Reads of resource records: into a resource object (first, next, by type
// and number, by name, optionally locked) and straight into a caller's
// buffer. The 12-byte head {type, number, total length} comes first; the
// record is then read whole. Lengths come from the file, so the name's
// terminator is looked for inside the record and the data length is what
// is left after it.
#include <cstring>

#include "files/resources.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableres.h"

namespace {

constexpr uint32_t kKeyBytes = 8;
constexpr int32_t kCut = 404;         // the record does not fit the buffer
constexpr int32_t kNoResource = 408;
constexpr int32_t kBadMode = 406;
constexpr uint32_t kLockFlag = 1;

uint32_t word(const uint8_t* p)
{
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The head of the resource the key and mode select: 0 with head and
// position, the engine's code, or 408 when the engine answers no position.
int32_t read_head(int16_t file, const void* key, uint32_t mode, uint8_t (&head)[kResHeadBytes],
                  uint64_t* position)
{
    int32_t code = kvdbEngGetResourceAt(file, key, head, sizeof head, mode | kResHeadOnly, position);
    if (code == KVDBRET_OK && *position == 0)
        code = kNoResource;
    return code;
}

// Takes type, number, name and data of a whole record into the object:
// 0, 4108 without a terminated name, 4001 (the object then unchanged).
int32_t take_record(kvdbResource* resource, const uint8_t* record, uint32_t length)
{
    if (length <= kKeyBytes)
        return KVDBRET_RECORDSHORT;
    const auto* name = reinterpret_cast<const char*>(record + kKeyBytes);
    const auto* end = static_cast<const uint8_t*>(std::memchr(name, 0, length - kKeyBytes));
    if (end == nullptr)
        return KVDBRET_RECORDSHORT;
    const size_t nameLength = size_t(end - record) - kKeyBytes;
    const uint32_t dataLength = length - kKeyBytes - uint32_t(nameLength) - 1;
    char* nameCopy = nullptr;
    uint8_t* dataCopy = nullptr;
    if (nameLength != 0) {
        nameCopy = kvdbAllocString(int32_t(nameLength));
        if (nameCopy == nullptr)
            return KVDBRET_NOMEMORY;
        std::memcpy(nameCopy, name, nameLength);
    }
    if (dataLength != 0) {
        dataCopy = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(dataLength)));
        if (dataCopy == nullptr) {
            kvdbFree(nameCopy);
            return KVDBRET_NOMEMORY;
        }
        std::memcpy(dataCopy, end + 1, dataLength);
    }
    resource->type = word(record);
    resource->number = word(record + 4);
    kvdbFree(resource->name);
    resource->name = nameCopy;
    kvdbFree(resource->data);
    resource->data = dataCopy;
    resource->dataLength = dataLength;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbResourceReadInto(int16_t file, uint32_t mode, const void* key, void* buffer, uint32_t* size)
{
    if (key == nullptr || buffer == nullptr || size == nullptr)
        return KVDBRET_NULLARG;
    uint8_t head[kResHeadBytes] = {};
    uint64_t at = 0;
    int32_t code = read_head(file, key, mode, head, &at);
    if (code != KVDBRET_OK)
        return code;
    const uint32_t given = *size;
    *size = word(head + 8);
    if (*size > given)
        return kCut;
    code = kvdbEngGetResourceAt(file, key, buffer, given, mode, &at);
    return code == KVDBRET_OK && at == 0 ? kNoResource : code;
}

int32_t kvdbTableReadResource(void* handle, uint16_t mode, const void* key, void* buffer, uint32_t* size)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const int32_t code = kvdbResourceReadInto(table->dataFile, mode, key, buffer, size);
    return code == KVDBRET_OK ? code : kvdbSessionFail(table, code);
}

int32_t kvdbResourceRead(kvdbResource* resource, uint32_t type, uint32_t number, const char* name,
                         uint32_t lock, int16_t mode)
{
    int32_t code = kvdbResourceCheck(resource);
    if (code == KVDBRET_OK)
        code = kvdbResourceUnlock(resource);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    uint32_t key[2] = {type, number};
    const void* searched = key;
    switch (mode) {
    case KVDB_RESREAD_EXACT:
    case KVDB_RESREAD_FIRST:
        break;
    case KVDB_RESREAD_NEXT:
        key[0] = resource->type;
        key[1] = resource->number;
        break;
    case KVDB_RESREAD_NAME:
        searched = name;
        break;
    default:
        return kvdbResourceFail(resource, kBadMode);
    }
    const int16_t file = resource->table->dataFile;
    uint8_t head[kResHeadBytes] = {};
    uint64_t at = 0;
    code = read_head(file, searched, uint32_t(mode) | (lock != 0 ? kLockFlag : 0), head, &at);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    resource->locked = lock;
    resource->lockPosition = lock != 0 ? at : 0;
    uint32_t length = word(head + 8);
    if (length <= kKeyBytes)
        return kvdbResourceFail(resource, KVDBRET_RECORDSHORT);
    auto* record = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length)));
    if (record == nullptr)
        return kvdbResourceFail(resource, KVDBRET_NOMEMORY);
    const uint32_t found[2] = {word(head), word(head + 4)};
    code = kvdbEngGetResourceAt(file, found, record, length, KVDB_RESREAD_EXACT, &at);
    if (code == KVDBRET_OK && at == 0)
        code = kNoResource;
    if (code == KVDBRET_OK)
        code = take_record(resource, record, length);
    kvdbFree(record);
    return kvdbResourceFail(resource, code);
}

int32_t kvdbResourceFirst(kvdbResource* resource, uint32_t lock)
{
    return kvdbResourceRead(resource, 0, 0, nullptr, lock, KVDB_RESREAD_FIRST);
}

int32_t kvdbResourceNext(kvdbResource* resource, uint32_t lock)
{
    return kvdbResourceRead(resource, 0, 0, nullptr, lock, KVDB_RESREAD_NEXT);
}

int32_t kvdbResourceFind(kvdbResource* resource, uint32_t type, uint32_t number, uint32_t lock)
{
    return kvdbResourceRead(resource, type, number, nullptr, lock, KVDB_RESREAD_EXACT);
}

int32_t kvdbResourceFindByName(kvdbResource* resource, const char* name, uint32_t lock)
{
    return kvdbResourceRead(resource, 0, 0, name, lock, KVDB_RESREAD_NAME);
}
