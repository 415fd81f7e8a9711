// The match of a table's name inside one of its file names.
#include <cstring>

#include "tableapi/tablemaint.h"

int32_t kvdbFileNameMatchesTable(const char* tableName, const char* fileName, char separator,
                                 int32_t* start, int32_t* end)
{
    if (tableName == nullptr || fileName == nullptr || tableName[0] == '\0')
        return 0;
    const size_t length = std::strlen(tableName);
    for (const char* at = std::strstr(fileName, tableName); at != nullptr;
         at = std::strstr(at + 1, tableName)) {
        if (at != fileName && at[-1] != separator)
            continue;
        const char next = at[length];
        const int32_t kind = next == '_' ? 1 : next == '.' || next == '\0' ? 2 : 0;
        if (kind == 0)
            continue;
        if (start != nullptr)
            *start = int32_t(at - fileName);
        if (end != nullptr)
            *end = int32_t(at - fileName + length);
        return kind;
    }
    return 0;
}
