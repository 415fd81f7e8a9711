// The filter-callback texts: "@@" and a marker character, then the table's
// physical name (by name) or nothing, handed to the data file as its record
// filter. Mode bit 1 sets the "?" text, bit 2 the "!" text, in that order.
// This engine refuses both texts with 454. The texts are built in a
// 512-byte buffer: three characters, at most 508 of the name, the
// terminator.
#include <cstring>
#include <utility>

#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"

namespace {

constexpr size_t kTextBuffer = 512;
constexpr size_t kHead = 3;   // "@@" and the marker
constexpr uint32_t kModeQuery = 0x1;
constexpr uint32_t kModeBang = 0x2;

int32_t set_callback(void* handle, uint32_t mode, bool byName)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (mode < 1 || mode > 3)
        return kvdbSessionFail(handle, KVDBRET_BADARG);
    if (table->isOpen == 0)
        return kvdbSessionFail(handle, KVDBRET_NOTACTIVE);
    const char* name = table->physicalName != nullptr && table->physicalName[0] != '\0'
                           ? table->physicalName
                           : " ";
    const size_t nameLength = byName ? std::strlen(name) : 0;
    if (kHead + nameLength + 1 > kTextBuffer)
        return kvdbSessionFail(handle, KVDBRET_NAMELONG);
    char text[kTextBuffer] = "@@ ";
    std::memcpy(text + kHead, name, nameLength);
    for (const auto& [bit, marker] : {std::pair{kModeQuery, '?'}, std::pair{kModeBang, '!'}}) {
        if ((mode & bit) == 0)
            continue;
        text[2] = marker;
        const int32_t code = kvdbEngSetFilter(table->dataFile, text);
        if (code != KVDBRET_OK)
            return kvdbSessionFail(handle, code);
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSetTableFilterCallbackByName(void* handle, uint32_t mode)
{
    return set_callback(handle, mode, true);
}

int32_t kvdbSetTableFilterCallback(void* handle, uint32_t mode)
{
    return set_callback(handle, mode, false);
}
