// Adapters the full copy adds: the engine's temporary file names, the
// setting of a data file's identity value and of an open file's mode.
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

int32_t kvdbEngTempName(char* buffer, int32_t size)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvTempNameChecked(buffer, size));
}

int32_t kvdbEngSetIdentityValue(int16_t dataFile, int64_t value)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvSetIdentityValue(dataFile, value));
}

int32_t kvdbEngSetFileMode(int16_t file, uint16_t mode)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvSetFileMode(file, mode));
}
