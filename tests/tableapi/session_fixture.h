// What the session tests share: every test starts without engine instances
// and with the engine-call table as the engine has it, and ends by putting
// both back; a recorder of the ISAM lock-mode calls at the engine-call seam.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/instance_guard.h"
#include "support/tempdir.h"
#include "tableapi/eng_calls.h"

// The open of a session dictionary whose file is missing answers this.
constexpr int32_t kMissingDictionary = 12;

// Each test runs in a fresh working directory, so that no session
// dictionary a test made is found by the next one.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        kvdbEngineCallsReset();
        dir_ = std::make_unique<TempDir>();
        cwd_ = std::make_unique<ScopedCwd>(dir_->path());
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        drop_all_instances();
        cwd_.reset();
        dir_.reset();
    }
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ScopedCwd> cwd_;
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
