// What the file-layer benchmarks share: a started file layer of their own
// instance over a scratch directory (the ratios are printed through
// bench/ratio_reporter.h).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/filestart.h"
#include "files/nodepool.h"

// Up to count distinct random 8-byte keys (as big-endian bytes, ascending),
// the same for every program that asks for the same count.
inline std::vector<std::vector<uint8_t>> kvBenchRandomKeys(uint32_t count)
{
    std::mt19937_64 rng(42);
    std::vector<uint64_t> vals(count);
    for (auto& v : vals) v = rng() | 1;
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(vals.size());
    for (uint64_t v : vals) {
        std::vector<uint8_t> k(8);
        for (int b = 0; b < 8; ++b) k[b] = static_cast<uint8_t>(v >> (56 - 8 * b));
        keys.push_back(std::move(k));
    }
    return keys;
}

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
