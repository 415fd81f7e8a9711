// A registered instance with sized pools, for tests of routines that need
// kvAlloc but not a started engine. Made current for the object's lifetime.
#pragma once

#include <string>

#include "base/alloc.h"
#include "base/registry.h"

class PoolInstance {
public:
    PoolInstance()
    {
        static int serial = 0;
        name_ = "pooltest" + std::to_string(++serial);
        kvRegisterInstance(name_.c_str());
        kvSwitchInstance(name_.c_str());
        kvSizePools(3080, 2048, 3, 3);
    }
    ~PoolInstance()
    {
        for (int id = 0; id < kPoolCount; ++id) kvPoolFreeList(id);
        kvUnregisterInstance(name_.c_str());
    }
    PoolInstance(const PoolInstance&) = delete;
    PoolInstance& operator=(const PoolInstance&) = delete;
    EngineInstanceState& state() { return *kvGetCurrentInstance(); }

private:
    std::string name_;
};
