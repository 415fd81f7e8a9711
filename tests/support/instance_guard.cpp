#include "support/instance_guard.h"

#include <stdexcept>

#include "base/alloc.h"
#include "base/registry.h"
#include "base/teardown.h"
#include "files/filestart.h"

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
    // a files layer built on the instance and never stopped (a fuzz target
    // leaving at exit) gives back its buffers and lists before the pools go
    if (inst_->fcb_table != nullptr || inst_->node_rings != nullptr || inst_->page_rings != nullptr)
        kvfilesrelease();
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
