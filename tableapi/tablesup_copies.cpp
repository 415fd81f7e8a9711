// What an alter's full copy carries from the old table to the new one: the
// resources of the data file that the table layer and its callers keep
// there, and the fields' defaults. The resources the engine keeps, and the
// partition rule, which the target's create writes again, stay behind.
#include <cstring>

#include "files/resources.h"
#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"
#include "tableapi/tableres.h"

namespace {

constexpr uint32_t kFirstBuffer = 4096;
constexpr int32_t kCut = 404;         // the record was cut to the buffer
constexpr int32_t kNoResource = 408;  // no (further) resource
constexpr uint32_t kFieldNoCopy = 0x2;

uint32_t word(const uint8_t* p)
{
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The resources a copy takes: the caller's own types above 0x10000, the
// table layer's pad bytes and view definitions (2), type 10, the field
// defaults (0, 11 and 12) and the highest view number (3, 0: without it a
// view made after the copy would take a number in use).
bool copied(uint32_t type, uint32_t number)
{
    return type > 0x10000 || type == 2 || type == 10 || (type == 0 && (number == 11 || number == 12)) ||
           (type == 3 && number == 0);
}

// Adds to target's data file every resource of source's that copied()
// takes, less the view definitions (2) and the highest view number (3)
// without withViews: 0 or the code.
int32_t copy_resources(const kvdbTable* source, const kvdbTable* target, bool withViews)
{
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t key[2] = {0, 0};
    int32_t code = KVDBRET_OK;
    for (;;) {
        uint32_t length = 0;
        code = kvdbFileReadResource(source->dataFile, key, kResNext, &buffer, &capacity, &length);
        if (code != KVDBRET_OK)
            break;
        key[0] = word(buffer);
        key[1] = word(buffer + 4);
        if (!copied(key[0], key[1]) || (!withViews && (key[0] == 2 || key[0] == 3)))
            continue;
        code = kvdbEngAddResource(target->dataFile, buffer, length);
        if (code != KVDBRET_OK)
            break;
    }
    kvdbFree(buffer);
    return code == kNoResource ? KVDBRET_OK : code;
}

} // namespace

int32_t kvdbFileReadResource(int16_t file, const uint32_t key[2], uint32_t mode, uint8_t** buffer,
                              uint32_t* capacity, uint32_t* length)
{
    if (*buffer == nullptr) {
        *buffer = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(kFirstBuffer)));
        if (*buffer == nullptr)
            return KVDBRET_NOMEMORY;
        *capacity = kFirstBuffer;
    }
    int32_t code = KVDBRET_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t size = *capacity;
        code = kvdbResourceReadInto(file, mode, key, *buffer, &size);
        if (code == KVDBRET_OK)
            *length = size;
        if (code != kCut || attempt == 1)
            break;
        auto* larger = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(size)));
        if (larger == nullptr)
            return KVDBRET_NOMEMORY;
        kvdbFree(*buffer);
        *buffer = larger;
        *capacity = size;
    }
    return code;
}

int32_t kvdbTableCopyResources(void* sourceHandle, void* targetHandle)
{
    kvdbTable* source = kvdbOpenTableOrFail(sourceHandle);
    if (source == nullptr)
        return kvdbGetTable(sourceHandle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    kvdbTable* target = kvdbOpenTableOrFail(targetHandle);
    if (target == nullptr)
        return kvdbGetTable(targetHandle) == nullptr ? KVDBRET_NOTABLE : KVDBRET_NOTACTIVE;
    const int32_t code = copy_resources(source, target, true);
    return code == KVDBRET_OK ? KVDBRET_OK : kvdbSessionFail(targetHandle, code);
}

int32_t kvdbTableCopyResourcesFiltered(kvdbTable* source, kvdbTable* target, uint32_t withViews)
{
    if (source == nullptr || target == nullptr)
        return KVDBRET_NOTABLE;
    if (source->isOpen == 0 || target->isOpen == 0)
        return KVDBRET_NOTACTIVE;
    return withViews != 0 ? kvdbTableCopyResources(source, target) : copy_resources(source, target, false);
}

namespace {

int32_t copy_default(const kvdbField* from, void* targetHandle)
{
    kvdbField* to = kvdbFieldGetByName(targetHandle, from->name);
    if (to == nullptr)
        return kvdbGetError(targetHandle);   // the lookup's code
    int32_t code = KVDBRET_OK;
    if (from->defaultKind == KVDB_DEFAULT_LITERAL && from->defaultValue != nullptr && from->defaultLength > 0)
        code = kvdbFieldSetDefault(to, from->defaultValue, int32_t(from->defaultLength));
    if (code == KVDBRET_OK)
        code = kvdbFieldSetDefaultKind(to, from->defaultKind);
    if (code == KVDBRET_OK)
        code = kvdbFieldSetDefaultDateTimeTypes(to, from->defaultDateType, from->defaultTimeType);
    return code;
}

} // namespace

int32_t kvdbTableCopyFieldDefaults(void* sourceHandle, void* targetHandle)
{
    kvdbTable* source = kvdbTableOrFail(sourceHandle);
    if (source == nullptr)
        return KVDBRET_NOTABLE;
    if (kvdbTableOrFail(targetHandle) == nullptr)
        return KVDBRET_NOTABLE;
    for (PtrArray* list : {source->fields, source->virtualFields})
        for (int32_t i = 0; i < PtrArrayCount(list); ++i) {
            const auto* field = static_cast<const kvdbField*>(PtrArrayGet(list, i));
            if (field == nullptr || (field->status & kFieldNoCopy) != 0 ||
                field->defaultKind == KVDB_DEFAULT_NONE)
                continue;
            const int32_t code = copy_default(field, targetHandle);
            if (code != KVDBRET_OK)
                return code;
        }
    return KVDBRET_OK;
}
