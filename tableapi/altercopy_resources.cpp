// The resources a definition copy carries into the new data file: those of
// the table copy, without the view definitions and the highest view number
// when the new table is not the same table.
#include <cstring>

#include "files/resources.h"
#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"

namespace {

constexpr int32_t kNoResource = 408;
constexpr uint32_t kViewType = 2;
constexpr uint32_t kViewNumberType = 3;

uint32_t word(const uint8_t* p)
{
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// What the table copy takes (kvdbTableCopyResources): the callers' types
// above 0x10000, types 2 and 10, type 0 numbers 11 and 12, type 3 number 0.
bool copied(uint32_t type, uint32_t number, bool withViews)
{
    if (!withViews && (type == kViewType || type == kViewNumberType))
        return false;
    return type > 0x10000 || type == kViewType || type == 10 || (type == 0 && (number == 11 || number == 12)) ||
           (type == kViewNumberType && number == 0);
}

} // namespace

int32_t kvdbTableCopyResourcesFiltered(kvdbTable* source, kvdbTable* target, uint32_t withViews)
{
    if (withViews != 0)
        return kvdbTableCopyResources(source, target);
    if (source == nullptr || target == nullptr)
        return KVDBRET_NOTABLE;
    if (source->isOpen == 0 || target->isOpen == 0)
        return KVDBRET_NOTACTIVE;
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
        if (copied(key[0], key[1], false) && (code = kvdbEngAddResource(target->dataFile, buffer, length)) != KVDBRET_OK)
            break;
    }
    kvdbFree(buffer);
    return code == kNoResource ? KVDBRET_OK : code;
}
