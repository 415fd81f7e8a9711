// Support routines that read the engine: the open table's data file, the
// system configuration snapshot and the file-name query.
#include "base/settings.h"
#include "files/fileinfo.h"
#include "tableapi/support.h"

uint16_t kvdbTableFileNumberOrNone(void* handle)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || table->isOpen == 0)
        return 65535;
    return static_cast<uint16_t>(table->dataFile);
}

int32_t kvdbSystemConfig(uint8_t* buffer)
{
    return kvGetSystemConfig(buffer);
}

int32_t kvdbFileName(int16_t fileNumber, char* buffer, int32_t size, int32_t kind)
{
    return kvGetFileName(fileNumber, buffer, size, kind);
}
