#include "support/instance_guard.h"

#include <stdexcept>

#include "base/alloc.h"
#include "base/registry.h"
#include "base/teardown.h"

ScratchInstance::ScratchInstance(const std::string& name, bool size_pools) : name_(name)
{
    if (const char* current = kvCurrentInstanceName())
        previous_ = current;
    if (kvRegisterInstance(name_.c_str()) != 0)
        throw std::runtime_error("cannot register the scratch instance " + name_);
    inst_ = kvGetCurrentInstance();
    if (size_pools)
        kvSizePools(2048 + 1032, 2048, 3, 3);
}

ScratchInstance::~ScratchInstance()
{
    kvSetCurrentInstance(inst_);
    for (int id = 0; id < kPoolCount; ++id)
        kvPoolFreeList(id);
    kvUnregisterInstance(name_.c_str());
    if (!previous_.empty())
        kvSwitchInstance(previous_.c_str());
}

void drop_all_instances()
{
    while (const char* name = kvCurrentInstanceName()) {
        EngineInstanceState& inst = kvCur();
        if (inst.engine_started != 0)
            kvStopEngineParts();
        kvHeapFreeAndNull(&inst.isam_context_hash);
        std::string copy = name;
        if (kvUnregisterInstance(copy.c_str()) != 0)
            break;
    }
}
