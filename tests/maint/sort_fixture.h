// A started file layer for the sort tests: a scratch instance, a working
// directory of its own that is also the temporary directory, helpers that
// make records, run a whole sort and list the work files left behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/filestart.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

using Record = std::vector<uint8_t>;

// Records of `size` bytes drawn from a small alphabet, so that equal
// records and equal prefixes are common.
inline std::vector<Record> random_records(uint32_t seed, uint32_t size, uint64_t count, int alphabet = 4)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    std::vector<Record> out(count, Record(size));
    for (auto& r : out) {
        // the leading bytes vary little, the rest freely
        for (uint32_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(i < 10 ? pick(rng) : rng());
    }
    return out;
}

inline uint64_t capacity_for(uint32_t kb, uint32_t size)
{
    const uint64_t n = static_cast<uint64_t>(kb) * 1024 / (size + 8);
    return n == 0 ? 1 : n;
}

// A directory of its own under /dev/shm when there is one (else under the
// system's temporary directory), removed with its contents at the end.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kvsort.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class SortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = std::make_unique<LogCapture>();
        inst_ = std::make_unique<ScratchInstance>("kvTEST_SORT", false);
        ASSERT_EQ(start_files_layer(inst_->state(), 16, 3, 4, 2048), 0);
        inst().sort_memory = 64;
        // every create flushes: on a memory file system that costs nothing
        scratch_ = std::make_unique<ScratchDirectory>();
        use_directory(scratch_->path().empty() ? log_->dir().path() : scratch_->path());
    }

    void TearDown() override
    {
        inst().temp_directory = nullptr;
        EngineInstanceState& s = inst();
        for (int32_t n = 0; n < s.file_table_size; ++n) {
            FCB* f = s.fcb_table[n];
            if (f != nullptr && f->oshandle >= 0 && (f->first == nullptr || f->first == f))
                kvOsCloseFile(f, f->oshandle);
            if (f != nullptr) f->oshandle = kFcbNoHandle;
        }
        kvfilesrelease();
        kvCloseStatusLog();
        inst_.reset();
        log_.reset();
        scratch_.reset();
    }

    EngineInstanceState& inst() { return inst_->state(); }
    const std::string& dir() const { return dir_; }
    // Makes path (ending without a separator) the temporary directory.
    void use_directory(const std::string& path)
    {
        dir_ = path + "/";
        inst().temp_directory = dir_.data();
    }

    // Names of the work files in the temporary directory, sorted.
    std::vector<std::string> work_files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("swT", 0) == 0) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The path of run r of a sort.
    std::string run_path(const SortContext* ctx, int r) const
    {
        char name[kSortNameBytes];
        std::memcpy(name, ctx->name, sizeof name);
        std::snprintf(name + 28, sizeof name - 28, "%03d", r);
        return dir_ + name;
    }

    // Opens, puts every record and takes them all back; the records taken,
    // with the code of the last take in *end (1 expected).
    std::vector<Record> sort_all(const std::vector<Record>& in, uint32_t size, int32_t fan_in, int* end,
                                 bool scan = false, FCB* data = nullptr)
    {
        std::vector<Record> out;
        SortContext* ctx = kvsortopen(static_cast<uint16_t>(size), fan_in, data);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return out;
        ctx->scan_selection = scan ? 1 : 0;
        for (const auto& r : in) {
            const int16_t rc = kvsortput(ctx, r.data());
            EXPECT_EQ(rc, 0);
            if (rc != 0) {
                kvsortabort(ctx);
                return out;
            }
        }
        Record buffer(size);
        int16_t rc = 0;
        while ((rc = kvsortget(ctx, buffer.data())) == 0) out.push_back(buffer);
        if (rc != 1 && rc != 1135) kvsortabort(ctx);
        *end = rc;
        return out;
    }

    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ScratchDirectory> scratch_;
    std::unique_ptr<ScratchInstance> inst_;
    std::string dir_;
};
