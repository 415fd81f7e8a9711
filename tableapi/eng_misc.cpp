// Adapters for a record read again, renames, data-file creation by name,
// the stored record layout and the request entry.
#include "files/xcreblk.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/names.h"

namespace {

constexpr int32_t kOutOfMemory = 83;

} // namespace

int32_t kvdbEngReReadVarRecord(int16_t dataFile, void* buffer, uint32_t length)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvRereadVarRecord(dataFile, buffer, length));
}

int32_t kvdbEngRenameIfil(IFIL* ifil)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvRenameIfil(ifil));
}

int32_t kvdbEngRenameTableFiles(kvdbTable* table, IFIL* ifil)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    IFIL* copy = nullptr;
    int32_t code = kvdbIfilFullPathCopy(table, ifil, &copy);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngCode(
        g_kvdbEngineCalls.kvRenameIfilExt(copy, table->dataExtension, table->indexExtension));
    kvdbIfilFreeCopy(copy);
    return code;
}

int32_t kvdbEngCreateDataFile(void* handle, int16_t fileNumber, const char* name,
                              uint16_t recordLength, uint16_t extensionSize, uint16_t fileMode,
                              uint32_t permissionMask, const char* group, const char* password)
{
    auto* xcre = static_cast<XCREblk*>(kvdbAllocZero(1, sizeof(XCREblk)));
    if (xcre == nullptr)
        return kOutOfMemory;
    char path[kvdbFullPathSize];
    int32_t code = kvdbFullPath(handle, name, path);
    if (code == KVDBRET_OK)
        code = kvdbEngCode(g_kvdbEngineCalls.CREATEDATFILX(fileNumber, path, recordLength, extensionSize,
                                                           fileMode, permissionMask, group, password,
                                                           xcre));
    kvdbFree(xcre);
    return code;
}

int32_t kvdbEngReadDoda(int16_t dataFile, void** out, int32_t* length)
{
    return kvdbReadRecordLayout(dataFile, out, length, 4);
}

int32_t kvdbEngReadFieldList(int16_t dataFile, void** out, int32_t* length)
{
    return kvdbReadRecordLayout(dataFile, out, length, 1);
}

int32_t kvdbEngReadFieldNames(int16_t dataFile, void** out, int32_t* length)
{
    return kvdbReadRecordLayout(dataFile, out, length, 2);
}

int32_t kvdbEngRequest(void* block)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvreqstub(block));
}
