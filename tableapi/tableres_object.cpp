// The resource object: allocation, release, its lock, accessors and
// setters. A resource is not resolvable, so each call checks the kind
// itself; the object's data pointer is null exactly when its length is 0.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/tableres.h"

namespace {

bool is_resource(const void* handle)
{
    return handle != nullptr && *static_cast<const uint16_t*>(handle) == KVDB_KIND_RESOURCE;
}

const kvdbResource* readable(const kvdbResource* resource)
{
    return is_resource(resource) ? resource : nullptr;
}

// The setters' check: the resource, or null with *code set (4099 stored on
// a foreign handle's session).
kvdbResource* settable(void* handle, int32_t* code)
{
    if (handle == nullptr) {
        *code = KVDBRET_NULLARG;
        return nullptr;
    }
    if (!is_resource(handle)) {
        *code = kvdbSessionFail(handle, KVDBRET_NOTRESOURCE);
        return nullptr;
    }
    *code = KVDBRET_OK;
    return static_cast<kvdbResource*>(handle);
}

int32_t fail(kvdbResource* resource, int32_t code)
{
    return resource->table != nullptr ? kvdbSessionFail(resource->table, code) : code;
}

} // namespace

int32_t kvdbResourceCheck(kvdbResource* resource)
{
    if (resource == nullptr)
        return KVDBRET_NULLARG;
    if (!is_resource(resource))
        return KVDBRET_NOTRESOURCE;
    return resource->table == nullptr ? KVDBRET_NOTABLE : KVDBRET_OK;
}

int32_t kvdbResourceFail(kvdbResource* resource, int32_t code)
{
    return code == KVDBRET_OK || !is_resource(resource) ? code : fail(resource, code);
}

kvdbResource* kvdbResourceAlloc(void* handle, uint32_t type, uint32_t number, const char* name)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbSessionFail(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    auto* resource = static_cast<kvdbResource*>(kvdbAllocZero(1, int32_t(sizeof(kvdbResource))));
    char* copy = name != nullptr ? kvdbStrDup(name) : nullptr;
    if (resource == nullptr || (name != nullptr && copy == nullptr)) {
        kvdbFree(resource);
        kvdbFree(copy);
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return nullptr;
    }
    resource->kind = KVDB_KIND_RESOURCE;
    resource->table = table;
    resource->type = type;
    resource->number = number;
    resource->name = copy;
    return resource;
}

int32_t kvdbResourceUnlock(kvdbResource* resource)
{
    int32_t code = kvdbResourceCheck(resource);
    if (code != KVDBRET_OK)
        return kvdbResourceFail(resource, code);
    if (resource->locked == 0)
        return KVDBRET_OK;
    resource->locked = 0;
    code = kvdbEngLockRecord(resource->table->dataFile, 0, resource->lockPosition);
    return fail(resource, code);
}

int32_t kvdbResourceFree(kvdbResource* resource)
{
    if (resource == nullptr)
        return KVDBRET_NULLARG;
    if (!is_resource(resource))
        return KVDBRET_NOTRESOURCE;
    const int32_t code = resource->table != nullptr ? kvdbResourceUnlock(resource) : KVDBRET_OK;
    kvdbFree(resource->data);
    kvdbFree(resource->name);
    kvdbFree(resource);
    return code;
}

uint32_t kvdbResourceIsLocked(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->locked : 0;
}

uint32_t kvdbResourceGetType(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->type : 0;
}

uint32_t kvdbResourceGetNumber(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->number : 0;
}

const char* kvdbResourceGetName(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->name : nullptr;
}

uint32_t kvdbResourceGetDataLength(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->dataLength : 0;
}

const uint8_t* kvdbResourceGetData(const kvdbResource* resource)
{
    return readable(resource) != nullptr ? resource->data : nullptr;
}

int32_t kvdbResourceSetType(void* handle, uint32_t type)
{
    int32_t code = KVDBRET_OK;
    kvdbResource* resource = settable(handle, &code);
    if (resource != nullptr)
        resource->type = type;
    return code;
}

int32_t kvdbResourceSetNumber(void* handle, uint32_t number)
{
    int32_t code = KVDBRET_OK;
    kvdbResource* resource = settable(handle, &code);
    if (resource != nullptr)
        resource->number = number;
    return code;
}

int32_t kvdbResourceSetName(void* handle, const char* name)
{
    int32_t code = KVDBRET_OK;
    kvdbResource* resource = settable(handle, &code);
    if (resource == nullptr)
        return code;
    char* copy = nullptr;
    if (name != nullptr && (copy = kvdbStrDup(name)) == nullptr)
        return fail(resource, KVDBRET_NOMEMORY);
    kvdbFree(resource->name);
    resource->name = copy;
    return KVDBRET_OK;
}

int32_t kvdbResourceSetData(void* handle, const void* data, int32_t length)
{
    int32_t code = KVDBRET_OK;
    kvdbResource* resource = settable(handle, &code);
    if (resource == nullptr)
        return code;
    uint8_t* copy = nullptr;
    if (data != nullptr && length >= 1) {
        copy = static_cast<uint8_t*>(kvdbAllocZero(1, length));
        if (copy == nullptr)
            return fail(resource, KVDBRET_NOMEMORY);
        std::memcpy(copy, data, size_t(length));
    }
    kvdbFree(resource->data);
    resource->data = copy;
    resource->dataLength = copy != nullptr ? uint32_t(length) : 0;
    return KVDBRET_OK;
}
