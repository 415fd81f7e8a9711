// What the session tests share: every test starts without engine instances
// and with the engine-call table as the engine has it, and ends by putting
// both back; a recorder of the ISAM lock-mode calls at the engine-call seam.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/instance_guard.h"
#include "tableapi/eng_calls.h"

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        kvdbEngineCallsReset();
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        drop_all_instances();
    }
};

// Records each kvIsamLockMode call; answers from `answers` by position
// (0 past its end); query 128 answers `query`.
struct LockRecorder {
    static inline std::vector<int32_t> calls;
    static inline std::vector<int64_t> answers;
    static inline int64_t query = 0;
    static int64_t call(int32_t mode)
    {
        if (mode == 128)
            return query;
        calls.push_back(mode);
        size_t i = calls.size() - 1;
        return i < answers.size() ? answers[i] : 0;
    }
    static void install()
    {
        calls.clear();
        answers.clear();
        query = 0;
        g_kvdbEngineCalls.kvIsamLockMode = call;
    }
};
