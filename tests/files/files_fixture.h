// A started file layer for one test: a scratch instance with its pools, the
// file table, node and data buffers built as start-up builds them, the
// header format words set, and a working directory of its own that also
// receives the status log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/filestart.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "io_recorder.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

struct FilesGeometry {
    int32_t files = 16;
    uint32_t index_buffers = 3;
    uint32_t data_buffers = 4;
    uint32_t page = 2048;
    uint32_t share_percent = 0;   // dedicated-page limit as a percentage
};

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { start(FilesGeometry{}); }

    void TearDown() override { stop(); }

    void start(const FilesGeometry& g)
    {
        stop();
        log_ = std::make_unique<LogCapture>();
        inst_ = std::make_unique<ScratchInstance>("kvTEST_FILES", false);
        EngineInstanceState& s = inst_->state();
        ASSERT_EQ(start_files_layer(s, g.files, g.index_buffers, g.data_buffers, g.page), 0);
        s.data_buffer_share =
            g.share_percent >= 1 && g.share_percent <= 99 ? g.data_buffers * g.share_percent / 100 : 0;
        started_ = true;
    }

    void stop()
    {
        recorder_.reset();
        if (!started_) return;
        EngineInstanceState& s = inst_->state();
        for (int32_t n = 0; n < s.file_table_size; ++n) {
            FCB* f = s.fcb_table[n];
            if (f == nullptr) continue;
            if (f->mirrorhandle > 0) kvOsCloseFile(f, f->mirrorhandle);
            f->mirrorhandle = kInvalidOsHandle;
            if (f->oshandle >= 0 && (f->first == nullptr || f->first == f)) kvOsCloseFile(f, f->oshandle);
            f->oshandle = kFcbNoHandle;
        }
        kvfilesrelease();
        kvCloseStatusLog();
        inst_.reset();
        log_.reset();
        started_ = false;
    }

    EngineInstanceState& inst() { return inst_->state(); }
    std::string path(const std::string& name) const { return log_->dir().file(name); }
    std::vector<StatusLogEntry> log_entries()
    {
        kvCloseStatusLog();
        return log_->entries();
    }
    bool log_has(const std::string& text)
    {
        for (const auto& e : log_entries()) {
            if (e.message.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // An FCB of the table, open on a file of the test directory (created when
    // asked), status 'y', linked as most recently used.
    FCB* open_fcb(int16_t filno, const std::string& name, bool create, uint16_t mode = 0)
    {
        FCB* f = kvallocfcb(filno);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return nullptr;
        const std::string p = path(name);
        std::strncpy(f->name, p.c_str(), sizeof f->name - 1);
        hset16(f, hdroff::kFileMode, mode);
        f->first = f;
        f->oshandle = create ? kvOsCreateFile(f, f->name, mode) : kvOsOpenFile(f, f->name, mode);
        EXPECT_NE(f->oshandle, kInvalidOsHandle) << p;
        f->status = kFcbOpen;
        kvlrutouch(f);
        return f;
    }

    // Makes the file `name` of the test directory f's mirror: its path kept
    // after f's own name, as the layer keeps it, opened and marked in use.
    // Returns the mirror's handle, kInvalidOsHandle when it does not open.
    OsHandle attach_mirror(FCB* f, const std::string& name)
    {
        const size_t at = std::strlen(f->name) + 1;
        std::strcpy(f->name + at, path(name).c_str());
        f->mirrorname = f->name + at;
        f->mirrorhandle = kvOsOpenFile(f, f->mirrorname, 0);
        f->mirrorstate = 1;
        return f->mirrorhandle;
    }

    // Records (and can fail) the transfers at the seam from now on, until
    // the next call or the end of the test.
    IoRecorder& record_io()
    {
        recorder_.reset();
        recorder_ = std::make_unique<IoRecorder>();
        return *recorder_;
    }
    std::vector<Transfer>& io() { return recorder_->transfers(); }

    std::unique_ptr<IoRecorder> recorder_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ScratchInstance> inst_;
    bool started_ = false;
};
