// A blank engine instance for a test: registered under its own name, made
// current, its pools sized as start-up sizes them for a 2048-byte page.
// On destruction its pools are emptied, it is unregistered and the instance
// that was current before is current again.
#pragma once

#include <string>

#include "base/instance.h"

class ScratchInstance {
public:
    explicit ScratchInstance(const std::string& name = "kvTEST_SCRATCH", bool size_pools = true);
    ~ScratchInstance();
    ScratchInstance(const ScratchInstance&) = delete;
    ScratchInstance& operator=(const ScratchInstance&) = delete;

    EngineInstanceState& state() const { return *inst_; }

private:
    std::string name_;
    std::string previous_;
    EngineInstanceState* inst_ = nullptr;
};

// Stops the engine of every started instance of the ring and unregisters
// them all.
void drop_all_instances();
