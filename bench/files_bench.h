// What the file-layer benchmarks share: a started file layer of their own
// instance over a scratch directory (the ratios are printed through
// bench/ratio_reporter.h).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/filestart.h"
#include "files/nodepool.h"

// An instance with node and data buffers as start-up builds them, and one
// file of the scratch directory open as file number 1.
class BenchFiles {
public:
    BenchFiles(const std::string& instance, uint32_t page, uint32_t index_buffers,
               uint32_t data_buffers, const std::vector<char>& content)
        : instance_(instance)
    {
        char tmpl[] = "/tmp/kvbench_filesXXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/bench.dat";
        FILE* f = std::fopen(file_.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        kvRegisterInstance(instance_.c_str());
        const uint32_t node_bytes = page + kNodeOverflowBytes;
        kvSizePools(node_bytes, page, index_buffers, data_buffers);
        kvsizenodepool(node_bytes);
        kvfilesbuild(4, index_buffers, data_buffers, node_bytes, page);
        EngineInstanceState& s = kvCur();
        s.engine_started = 1;
        s.open_handle_limit = 32767;
        fcb_ = kvallocfcb(1);
        std::strcpy(fcb_->name, file_.c_str());
        fcb_->first = fcb_;
        fcb_->oshandle = kvOsOpenFile(fcb_, fcb_->name, 0);
        fcb_->status = kFcbOpen;
    }
    ~BenchFiles()
    {
        kvOsCloseFile(fcb_, fcb_->oshandle);
        kvfilesrelease();
        for (int id = 0; id < kPoolCount; ++id) kvPoolFreeList(id);
        kvUnregisterInstance(instance_.c_str());
        std::remove(file_.c_str());
        ::rmdir(dir_.c_str());
    }
    BenchFiles(const BenchFiles&) = delete;
    BenchFiles& operator=(const BenchFiles&) = delete;

    FCB* fcb() const { return fcb_; }
    const std::string& file() const { return file_; }

private:
    std::string instance_;
    std::string dir_;
    std::string file_;
    FCB* fcb_ = nullptr;
};
