#include "base/instance.h"

namespace {

// Null, or an instance of the ring.
EngineInstanceState* g_current_instance = nullptr;

} // namespace

EngineInstanceState* kvGetCurrentInstance()
{
    return g_current_instance;
}

void kvSetCurrentInstance(EngineInstanceState* instance)
{
    g_current_instance = instance;
}
