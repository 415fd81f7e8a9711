// A bare engine instance for the file layer's tests: zero-filled, made
// current for the test, with a working directory of its own (the status log
// lands there) and an empty least-recently-used ring of files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "support/tempdir.h"

class FileLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvCloseStatusLog();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        inst_ = static_cast<EngineInstanceState*>(std::calloc(1, sizeof(EngineInstanceState)));
        inst_->open_handle_limit = 32767;
        inst_->engine_started = 1;
        sentinel_ = new_fcb("");
        sentinel_->lrunext = sentinel_;
        sentinel_->lruprev = sentinel_;
        inst_->file_lru_sentinel = sentinel_;
        inst_->file_lru_anchor = sentinel_;
        saved_ = kvGetCurrentInstance();
        kvSetCurrentInstance(inst_);
    }

    void TearDown() override
    {
        kvCloseStatusLog();
        kvSetCurrentInstance(saved_);
        for (FCB* f : fcbs_)
            std::free(f);
        std::free(inst_);
        cwd_.reset();
    }

    // A zero-filled FCB named name, without handles, status open.
    FCB* new_fcb(const std::string& name)
    {
        auto* f = static_cast<FCB*>(std::calloc(1, sizeof(FCB)));
        std::strncpy(f->name, name.c_str(), sizeof f->name - 1);
        f->oshandle = kFcbNoHandle;
        f->mirrorhandle = kFcbNoHandle;
        f->status = kFcbOpen;
        fcbs_.push_back(f);
        return f;
    }

    std::string log_text()
    {
        kvCloseStatusLog();
        return read_file(dir_.file(kStatusLogName));
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    EngineInstanceState& inst() { return *inst_; }
    int16_t sysio() const { return static_cast<int16_t>(inst_->sysiocod); }

    TempDir dir_;

private:
    std::unique_ptr<ScopedCwd> cwd_;
    EngineInstanceState* inst_ = nullptr;
    EngineInstanceState* saved_ = nullptr;
    FCB* sentinel_ = nullptr;
    std::vector<FCB*> fcbs_;
};
