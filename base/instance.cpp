#include "base/instance.h"

EngineInstanceState* g_kvCurrentInstance = nullptr;

void kvSetCurrentInstance(EngineInstanceState* instance)
{
    g_kvCurrentInstance = instance;
}
