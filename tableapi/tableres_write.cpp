// Add, update and delete of the resource an object holds the key of. An
// update or a delete that succeeds ends the lock its read took (the
// engine's write releases the record); an add releases it first.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/tableres.h"

namespace {

constexpr uint32_t kKeyBytes = 8;

// The record of the object's key, followed by its data when withData:
// a layer block of *length bytes, or null (4001).
uint8_t* build_record(const kvdbResource* resource, bool withData, uint32_t* length)
{
    const size_t nameLength = resource->name != nullptr ? std::strlen(resource->name) : 0;
    const uint32_t dataLength = withData ? resource->dataLength : 0;
    *length = uint32_t(kKeyBytes + nameLength + 1 + dataLength);
    auto* record = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(*length)));
    if (record == nullptr)
        return nullptr;
    std::memcpy(record, &resource->type, 4);
    std::memcpy(record + 4, &resource->number, 4);
    if (nameLength != 0)
        std::memcpy(record + kKeyBytes, resource->name, nameLength);
    if (dataLength != 0)
        std::memcpy(record + kKeyBytes + nameLength + 1, resource->data, dataLength);
    return record;
}

// Checks, 4004 without data, and the data copied into the object.
int32_t take_data(kvdbResource* resource, const void* data, int32_t length)
{
    int32_t code = kvdbResourceCheck(resource);
    if (code == KVDBRET_OK && (data == nullptr || length < 1))
        code = KVDBRET_BADARG;
    if (code == KVDBRET_OK)
        code = kvdbResourceSetData(resource, data, length);
    return code;
}

// A successful update or delete ends the lock the read took.
void end_lock(kvdbResource* resource)
{
    resource->locked = 0;
    resource->lockPosition = 0;
}

} // namespace

int32_t kvdbResourceAdd(kvdbResource* resource, const void* data, int32_t length)
{
    int32_t code = take_data(resource, data, length);
    if (code == KVDBRET_OK)
        code = kvdbResourceUnlock(resource);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    resource->lockPosition = 0;
    uint32_t size = 0;
    uint8_t* record = build_record(resource, true, &size);
    if (record == nullptr)
        return kvdbResourceFail(resource, KVDBRET_NOMEMORY);
    code = kvdbEngAddResource(resource->table->dataFile, record, size);
    if (code == KVDBRET_OK && resource->number == KVDB_RESOURCE_NEXT_NUMBER)
        std::memcpy(&resource->number, record + 4, 4);
    kvdbFree(record);
    return kvdbResourceFail(resource, code);
}

int32_t kvdbResourceUpdate(kvdbResource* resource, const void* data, int32_t length)
{
    int32_t code = take_data(resource, data, length);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    uint32_t size = 0;
    uint8_t* record = build_record(resource, true, &size);
    if (record == nullptr)
        return kvdbResourceFail(resource, KVDBRET_NOMEMORY);
    code = kvdbEngUpdateResource(resource->table->dataFile, record, size);
    kvdbFree(record);
    if (code == KVDBRET_OK)
        end_lock(resource);
    return kvdbResourceFail(resource, code);
}

int32_t kvdbResourceDelete(kvdbResource* resource)
{
    int32_t code = kvdbResourceCheck(resource);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    uint32_t size = 0;
    uint8_t* record = build_record(resource, false, &size);
    if (record == nullptr)
        return kvdbResourceFail(resource, KVDBRET_NOMEMORY);
    code = kvdbEngDeleteResource(resource->table->dataFile, record);
    kvdbFree(record);
    if (code == KVDBRET_OK) {
        end_lock(resource);
        kvdbResourceSetData(resource, nullptr, 0);
    }
    return kvdbResourceFail(resource, code);
}
