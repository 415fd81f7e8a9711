// The names a create gives a table's files and the deletion of a table's
// files by name, which undoes a create whose dictionary entry failed.
#include <cstdio>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/tablecreate.h"

namespace {

constexpr uint16_t kDeleteMode = 2;
constexpr uint16_t kIgnoreUpdateMark = 0x4000;
constexpr uint32_t kOpenIgnoresMark = 0x4;

} // namespace

char* kvdbTableDataFileName(kvdbTable* table)
{
    if (table == nullptr || table->ifil == nullptr || table->ifil->pfilnam == nullptr)
        return nullptr;
    return kvdbStrDup(table->ifil->pfilnam);
}

int32_t kvdbTableIndexFileName(kvdbTable* table, char* buffer, int32_t size)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    const char* extension = table->indexExtension != nullptr ? table->indexExtension : ".idx";
    if (size < 1)
        return KVDBRET_SMALLBUF;
    const int written = std::snprintf(buffer, size_t(size), "%c%s", '?', extension);
    if (written < 0 || written >= size) {
        buffer[0] = '\0';
        return KVDBRET_SMALLBUF;
    }
    return KVDBRET_OK;
}

int32_t kvdbDeleteTableFiles(kvdbTable* table, const char* name, const char* path,
                             const char* extension, const char* password)
{
    if (extension == nullptr)
        return KVDBRET_BADARG;
    int32_t code = KVDBRET_OK;
    char* joined = kvdbPathJoin(path, name, kvdbGetPathSeparator(table), &code);
    if (joined == nullptr)
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    const bool ignoreMark = table != nullptr && (table->openMode & kOpenIgnoresMark) != 0;
    const uint16_t mode = ignoreMark ? uint16_t(kDeleteMode | kIgnoreUpdateMark) : kDeleteMode;
    int16_t file = -1;
    code = kvdbOpenDataFile(table, joined, mode, password, extension, &file, 0);
    kvdbFree(joined);
    return code != KVDBRET_OK ? code : kvdbEngDeleteFiles(file);
}
