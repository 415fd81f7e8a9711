// The plain-file object: a data file opened, created and deleted by name
// through the engine's file layer, its name completed with the owner
// session's base path each time it is used.
#include <string>

#include "files/xcreblk.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/fileobject.h"
#include "tableapi/names.h"

namespace {

constexpr uint16_t kOpenExclusive = 512;
constexpr uint16_t kOpenShared = 513;
constexpr uint32_t kPermissionMask = 6366;
constexpr int32_t kNoMemory = 83;

// Closes an open object: 0 (also for 127 and 128) or the close's code.
int32_t close_file(kvdbFileObject* object)
{
    if (object->fileNumber < 0)
        return KVDBRET_OK;
    int32_t code = kvdbEngCloseFile(object->fileNumber);
    if (code != 0 && code != 127 && code != 128)
        return code;
    object->fileNumber = -1;
    object->exclusive = 0;
    return KVDBRET_OK;
}

} // namespace

kvdbFileObject* kvdbFileObjectCreate(void* handle)
{
    auto* object = static_cast<kvdbFileObject*>(kvdbAllocZero(1, sizeof(kvdbFileObject)));
    if (object == nullptr)
        return nullptr;
    object->fileNumber = -1;
    object->owner = handle;
    object->kind = kvdbFileKindHost;
    object->transactionMode = 3;
    object->modeBits = 2;
    return object;
}

int32_t kvdbFileObjectFree(kvdbFileObject* object)
{
    if (object == nullptr)
        return KVDBRET_OK;
    close_file(object);
    kvdbFree(object->name);
    kvdbFree(object);
    return KVDBRET_OK;
}

int32_t kvdbFileObjectSetName(kvdbFileObject* object, const char* name)
{
    if (object == nullptr || name == nullptr)
        return KVDBRET_NULLVALUE;
    char* copy = kvdbStrDup(name);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(object->name);
    object->name = copy;
    return KVDBRET_OK;
}

int32_t kvdbFileObjectSetPath(kvdbFileObject* object, const char* directory, const char* name,
                              const char* extension)
{
    if (object == nullptr || directory == nullptr || name == nullptr || extension == nullptr)
        return KVDBRET_NULLARG;
    std::string file = std::string(name) + extension;
    int32_t code = KVDBRET_NOMEMORY;
    char* joined = kvdbPathJoin(directory, file.c_str(), kvdbGetPathSeparator(object->owner), &code);
    if (joined == nullptr)
        return code;
    kvdbFree(object->name);
    object->name = joined;
    return KVDBRET_OK;
}

const char* kvdbFileObjectGetName(const kvdbFileObject* object)
{
    return object != nullptr ? object->name : nullptr;
}

uint32_t kvdbFileObjectIsOpen(const kvdbFileObject* object)
{
    return object != nullptr && object->fileNumber >= 0 ? 1 : 0;
}

uint32_t kvdbFileObjectIsExclusive(const kvdbFileObject* object)
{
    return object != nullptr ? object->exclusive : 0;
}

int32_t kvdbFileObjectClose(kvdbFileObject* object)
{
    return object != nullptr ? close_file(object) : KVDBRET_NULLARG;
}

int32_t kvdbFileObjectEngineMode(const kvdbFileObject* object)
{
    if (object->kind == 1 || object->kind == 2) {
        switch (object->transactionMode) {
        case 0: return 514;
        case 1: return 530;
        case 3: return 562;
        default: return -1;
        }
    }
    if ((object->modeBits & 0x2) != 0)
        return 562;
    return (object->modeBits & 0x1) != 0 ? 530 : 514;
}

int32_t kvdbFileObjectCreateFile(kvdbFileObject* object)
{
    if (object == nullptr)
        return KVDBRET_NULLARG;
    int32_t mode = kvdbFileObjectEngineMode(object);
    if (mode < 0)
        return KVDBRET_BADMODE;
    uint16_t number = 0;
    int32_t code = kvdbEngFreeFileNumbers(2, &number);
    if (code != KVDBRET_OK)
        return code;
    auto* block = static_cast<XCREblk*>(kvdbAllocZero(1, sizeof(XCREblk)));
    if (block == nullptr)
        return kNoMemory;
    if ((object->modeBits & 0x100) != 0)
        block->x8mode = 64;
    char path[kvdbFullPathSize];
    code = kvdbFullPath(object->owner, object->name, path);
    if (code == KVDBRET_OK)
        code = kvdbEngCode(g_kvdbEngineCalls.CREATEDATFILX(
            static_cast<int16_t>(number), path, 0, 0, static_cast<uint16_t>(mode), kPermissionMask,
            nullptr, nullptr, block));
    kvdbFree(block);
    if (code == KVDBRET_OK)
        object->fileNumber = static_cast<int16_t>(number);
    return code;
}

int32_t kvdbFileObjectOpen(kvdbFileObject* object, uint32_t exclusive)
{
    if (object == nullptr)
        return KVDBRET_NULLARG;
    uint16_t number = 0;
    int32_t code = kvdbEngFreeFileNumbers(2, &number);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngOpenFile(object->owner, static_cast<int16_t>(number), object->name,
                           exclusive != 0 ? kOpenExclusive : kOpenShared);
    if (code == KVDBRET_OK) {
        object->fileNumber = static_cast<int16_t>(number);
        object->exclusive = exclusive != 0 ? 1 : 0;
    }
    return code;
}

int32_t kvdbFileObjectReopen(kvdbFileObject* object, uint32_t exclusive)
{
    if (object == nullptr)
        return KVDBRET_NULLARG;
    if (object->fileNumber >= 0 && object->exclusive == (exclusive != 0 ? 1u : 0u))
        return KVDBRET_OK;
    int32_t code = close_file(object);
    return code != KVDBRET_OK ? code : kvdbFileObjectOpen(object, exclusive);
}

int32_t kvdbFileObjectDelete(kvdbFileObject* object)
{
    if (object == nullptr)
        return KVDBRET_NULLARG;
    if (object->fileNumber < 0 || object->exclusive == 0) {
        int32_t code = kvdbFileObjectReopen(object, 1);
        if (code != KVDBRET_OK)
            return code;
    }
    int32_t code = kvdbEngDeleteOpenFile(object->fileNumber);
    if (code == KVDBRET_OK) {
        object->fileNumber = -1;
        object->exclusive = 0;
    }
    return code;
}
