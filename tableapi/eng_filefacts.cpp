// Adapters for file facts, record filters, extended segment definitions,
// batches and a key at a percent of an index.
#include "files/xcreblk.h"
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

namespace {

// 0 for a non-negative segment-definition answer, else the code it negates.
int32_t slot_or_code(int32_t answer)
{
    return answer >= 0 ? KVDBRET_OK : -answer;
}

} // namespace

int64_t kvdbEngFileInfo30(int16_t file)
{
    uint32_t flags = 0, value = 0;
    if (kvdbEngGetFileInfo(file, 33, &flags) != KVDBRET_OK || (flags & 0xC00000u) == 0)
        return -1;
    return kvdbEngGetFileInfo(file, 30, &value) == KVDBRET_OK ? static_cast<int64_t>(value) : -1;
}

int64_t kvdbEngPartitionBits(int16_t file)
{
    XCREblk xcre{};
    if (g_kvdbEngineCalls.GETXCREBLK(file, &xcre) != 0)
        return -1;
    return xcre.partbits;
}

void kvdbEngFileInfo34Flags(int16_t file, uint32_t* bit200, uint32_t* bit400, uint32_t* bit2000,
                            uint32_t* bit8000)
{
    uint32_t value = 0;
    if (kvdbEngGetFileInfo(file, 34, &value) != KVDBRET_OK)
        return;
    uint32_t* outs[] = {bit200, bit400, bit2000, bit8000};
    const uint32_t bits[] = {0x200, 0x400, 0x2000, 0x8000};
    for (int i = 0; i < 4; ++i) {
        if (outs[i] != nullptr)
            *outs[i] = (value & bits[i]) != 0 ? 1 : 0;
    }
}

int32_t kvdbEngGetXcreblk(int16_t file, XCREblk* xcre)
{
    return g_kvdbEngineCalls.GETXCREBLK(file, xcre);
}

int32_t kvdbEngPartitionAdmin(int16_t dataFile, const char* text, int32_t number, int16_t mode,
                              uint16_t* status)
{
    constexpr int16_t kMemberStateQuery = 0x800;
    kvdbEngClearSystemError();
    const int32_t code =
        kvdbEngCode(g_kvdbEngineCalls.kvPartitionAdmin(dataFile, text, number, mode));
    if (status != nullptr && (mode & kMemberStateQuery) != 0)
        *status = static_cast<uint16_t>(kvdbEngSystemError());
    return code;
}

int32_t kvdbEngIdentityField(int16_t dataFile, int32_t* number)
{
    kvdbEngClearUserError();
    const int32_t got = g_kvdbEngineCalls.kvIdentityFieldNumber(dataFile);
    if (got < 0) {
        const int32_t error = kvdbEngUserError();
        return error != 0 ? error : -1;
    }
    if (number != nullptr)
        *number = got;
    return KVDBRET_OK;
}

int32_t kvdbEngIdentityValue(int16_t dataFile, int32_t kind, int64_t* value)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvGetIdentityValue(dataFile, kind, value));
}

int32_t kvdbEngSetFileInfo(int16_t file, uint16_t mode, uint32_t value)
{
    uint32_t low = kvdbEngPutHigh(value);
    return kvdbEngCode(g_kvdbEngineCalls.kvSetFileInfo(static_cast<uint16_t>(file), low, mode));
}

int32_t kvdbEngSetSerial(kvdbTable* table, uint64_t value)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    uint32_t low = kvdbEngPutHigh(value);
    return kvdbEngCode(g_kvdbEngineCalls.kvSetFileInfo(static_cast<uint16_t>(table->dataFile), low, 1));
}

int32_t kvdbEngSetFilter(int16_t dataFile, const char* text)
{
    return kvdbEngCode(g_kvdbEngineCalls.SETRECFILTER(dataFile, text));
}

int32_t kvdbEngSetFilterEx(int16_t dataFile, uint32_t workSize, const char* text)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvsetfilter(dataFile, workSize, 0, text));
}

int32_t kvdbEngAttachFilter(int16_t dataFile, void* compiledFilter)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvsetfiltertree(dataFile, compiledFilter));
}

int32_t kvdbSegModeIsVarField(int32_t mode)
{
    int32_t masked = mode & kKeySegModeMask;
    return (masked >= 12 && masked <= 15) || masked == 257 ? 1 : 0;
}

int32_t kvdbEngKsegDefine(int16_t indexFile, int32_t segment, const KsegDefinition* definition)
{
    return slot_or_code(g_kvdbEngineCalls.KsegPutDef(indexFile, segment, definition));
}

int32_t kvdbEngKsegGet(int16_t indexFile, int32_t segment, KsegDefinition* definition)
{
    return slot_or_code(g_kvdbEngineCalls.KsegGetDef(indexFile, segment, definition));
}

int32_t kvdbEngBatch(int16_t dataFile, void* request, void* buffer, int32_t length, uint32_t mode)
{
    return kvdbEngCode(
        g_kvdbEngineCalls.kvbatchRequest(static_cast<uint16_t>(dataFile), request, buffer, length, mode));
}

int32_t kvdbEngBatchFree(uint16_t number)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvbatchFree(number));
}

int32_t kvdbEngBatchChange(uint16_t number)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvbatchSelect(number));
}
