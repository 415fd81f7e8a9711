// The small rules of the full copy: the temporary table name made from an
// engine temporary file name, the data file mode a create mode gives, and
// the look-up of an index file name in the copy's name lists.
#include <cstring>
#include <string>

#include "tableapi/alloc.h"
#include "tableapi/altercopy.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

constexpr int32_t kEngineNameSize = 256;   // 255 characters and the terminator

} // namespace

char* kvdbTempTableNameOf(const char* engineName, char separator)
{
    if (engineName == nullptr)
        return nullptr;
    std::string name = engineName;
    if (const size_t at = name.rfind(separator); at != std::string::npos) {
        name.erase(0, at);
        name[0] = 'c';
    }
    for (char& c : name) {
        if (c == '.')
            c = 'd';
    }
    return kvdbStrDup(name.c_str());
}

char* kvdbTempTableName(void* handle)
{
    char buffer[kEngineNameSize] = {};
    if (const int32_t code = kvdbEngTempName(buffer, kEngineNameSize); code != KVDBRET_OK) {
        kvdbSessionFail(handle, code);
        return nullptr;
    }
    char* name = kvdbTempTableNameOf(buffer, kvdbGetPathSeparator(handle));
    if (name == nullptr)
        kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    return name;
}

uint32_t kvdbTableModeFromCreateMode(const kvdbTable* table, uint32_t createMode)
{
    if (table == nullptr)
        return 0;
    uint32_t mode = 0;
    if ((createMode & KVDB_CREATE_TRANSACTION_LOG) != 0)
        mode |= 0x30;
    else if ((createMode & KVDB_CREATE_TRANSACTION) != 0)
        mode |= 0x10;
    if ((createMode & KVDB_CREATE_MODE_40) != 0)
        mode |= 0x40;
    if ((createMode & KVDB_CREATE_MODE_80) != 0)
        mode |= 0x80;
    if ((createMode & KVDB_CREATE_MODE_400) != 0)
        mode |= 0x400;
    if (table->recordFormat != 0)
        mode |= 0x4;
    return mode;
}

const char* kvdbFindByFileName(kvdbTable* table, const char* fileName, const char* const* items,
                               const char* const* names, int32_t count)
{
    if (table == nullptr || fileName == nullptr || items == nullptr || names == nullptr)
        return nullptr;
    for (int32_t k = 0; k < count; ++k) {
        if (items[k] == nullptr || names[k] == nullptr)
            continue;
        char full[kvdbFullPathSize];
        if (kvdbFullPath(table, items[k], full) == KVDBRET_OK && std::strcmp(full, fileName) == 0)
            return names[k];
    }
    return nullptr;
}
