// Copying a dictionary entry out to a caller's buffers: the NAME, and the
// file path the entry names. A database entry's file is its dictionary
// (PATH, PHY_NAME, SUPEXT), a table entry's its data file (PATH, PHY_NAME,
// DATEXT). A buffer too small for its text gets nothing written.
#include <cstdio>
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"

namespace {

constexpr uint32_t kTypeMask = 0xFFFF;

int32_t copy_name(const kvdbDictEntry& entry, char* name, int32_t size)
{
    const size_t length = std::strlen(entry.name);
    if (size <= 0 || length >= size_t(size))
        return KVDBRET_SMALLBUF;
    std::memcpy(name, entry.name, length + 1);
    return KVDBRET_OK;
}

int32_t copy_path(const kvdbDictEntry& entry, char separator, char* path, int32_t size)
{
    const bool database = (entry.type & kTypeMask) == kvdbDictTypeDatabase;
    const char* extension = database ? entry.superExtension : entry.dataExtension;
    const size_t pathLength = std::strlen(entry.path);
    // the room asked for counts one separator whenever PATH is not empty
    const size_t needed = pathLength + (pathLength > 0 ? 1 : 0) + std::strlen(entry.physicalName) +
                          std::strlen(extension);
    if (size <= 0 || needed >= size_t(size))
        return KVDBRET_SMALLBUF;
    const char last = pathLength > 0 ? entry.path[pathLength - 1] : '\0';
    const bool between = pathLength > 0 && (database || (last != '!' && last != separator));
    if (between)
        std::snprintf(path, size_t(size), "%s%c%s%s", entry.path, separator, entry.physicalName,
                      extension);
    else
        std::snprintf(path, size_t(size), "%s%s%s", entry.path, entry.physicalName, extension);
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbDatabaseCopyEntry(const kvdbDictEntry* entry, char separator, char* name,
                              int32_t nameSize, char* path, int32_t pathSize)
{
    if (entry == nullptr)
        return KVDBRET_NULLARG;
    if (name != nullptr)
        if (int32_t code = copy_name(*entry, name, nameSize); code != KVDBRET_OK)
            return code;
    return path != nullptr ? copy_path(*entry, separator, path, pathSize) : KVDBRET_OK;
}
