// File adapters: file information, free file numbers, opening, closing and
// deleting files by number or by name.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/names.h"

namespace {

constexpr uint16_t kNoFileNumber = 0xFFFF;

} // namespace

int32_t kvdbEngGetFileInfo(int16_t file, int16_t mode, uint32_t* value)
{
    // 0xFFFFFFFF, a size word of 2 to 4 GiB and a partition number with
    // bit 31 are values: only the user error tells a failure
    kvdbEngClearUserError();
    uint32_t got = g_kvdbEngineCalls.kvGetFileInfo(file, mode);
    int32_t error = kvdbEngUserError();
    if (error != 0)
        return error;
    if (value != nullptr)
        *value = got;
    return KVDBRET_OK;
}

int32_t kvdbEngHasFileMode40(int16_t file)
{
    uint32_t value = 0;
    return kvdbEngGetFileInfo(file, 26, &value) == KVDBRET_OK && (value & 0x40u) != 0 ? 1 : 0;
}

int32_t kvdbEngFileModeWord(int16_t file, uint32_t* word)
{
    uint32_t mode = 0;
    uint32_t extended = 0;
    int32_t code = kvdbEngGetFileInfo(file, 3, &mode);
    if (code == KVDBRET_OK)
        code = kvdbEngGetFileInfo(file, 26, &extended);
    if (code != KVDBRET_OK)
        return code;
    if ((extended & 0x200u) != 0)
        mode |= 0x30u;
    else if ((extended & 0x400u) != 0)
        mode = (mode & ~0x30u) | 0x10u;
    *word = mode;
    return KVDBRET_OK;
}

int32_t kvdbEngFreeFileNumbers(int16_t count, uint16_t* first)
{
    kvdbEngClearUserError();
    uint16_t got = g_kvdbEngineCalls.kvFreeFileNumber(count);
    if (got == kNoFileNumber)
        return kvdbEngUserError();
    if (first != nullptr)
        *first = got;
    return KVDBRET_OK;
}

int32_t kvdbEngCloseFile(int16_t fileNumber)
{
    return kvdbEngCode(g_kvdbEngineCalls.CLOSEFILE(fileNumber, 0));
}

int32_t kvdbEngDeleteOpenFile(int16_t fileNumber)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDeleteOpenFile(fileNumber));
}

int32_t kvdbEngCloseFiles(int16_t dataFile)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvCloseIsamFile(dataFile));
}

int32_t kvdbEngDeleteFiles(int16_t dataFile)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvDeleteIsamFile(dataFile));
}

int32_t kvdbEngOpenFile(void* handle, int16_t fileNumber, const char* name, uint16_t mode)
{
    char path[kvdbFullPathSize];
    int32_t code = kvdbFullPath(handle, name, path);
    if (code != KVDBRET_OK)
        return code;
    return kvdbEngCode(g_kvdbEngineCalls.OPENFILE(fileNumber, path, mode));
}

int32_t kvdbEngOpenFileFree(void* handle, const char* name, uint16_t mode, uint16_t* number,
                            int16_t count)
{
    uint16_t first = 0;
    int32_t code = kvdbEngFreeFileNumbers(count, &first);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngOpenFile(handle, static_cast<int16_t>(first), name, mode);
    if (code == KVDBRET_OK && number != nullptr)
        *number = first;
    return code;
}
