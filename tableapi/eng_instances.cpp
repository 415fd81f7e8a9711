// Engine-instance adapters.
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

int32_t kvdbEngRegisterInstance(const char* name)
{
    return name != nullptr ? kvdbEngCode(g_kvdbEngineCalls.kvRegisterInstance(name)) : 0;
}

int32_t kvdbEngUnregisterInstance(const char* name)
{
    return name != nullptr ? kvdbEngCode(g_kvdbEngineCalls.kvUnregisterInstance(name)) : 0;
}

int32_t kvdbEngSwitchInstance(const char* name)
{
    return kvdbEngCode(g_kvdbEngineCalls.kvSwitchInstance(name));
}

const char* kvdbEngCurrentInstanceName()
{
    return g_kvdbEngineCalls.kvCurrentInstanceName();
}
