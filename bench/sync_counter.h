// The engine's syncs to disk (file and directory flushes) counted at the
// platform seam while a SyncCounter lives: kvBenchSyncs() is the count so
// far.
#pragma once

#include <cstdint>

#include "platform/seam.h"

inline uint64_t& kvBenchSyncCount()
{
    static uint64_t count = 0;
    return count;
}

inline uint64_t kvBenchSyncs()
{
    return kvBenchSyncCount();
}

class SyncCounter {
public:
    SyncCounter() : flush_(plat().file.flush), flushDir_(plat().file.flush_dir)
    {
        saved().flush = flush_;
        saved().flushDir = flushDir_;
        plat().file.flush = [](OsHandle handle) {
            ++kvBenchSyncCount();
            return saved().flush(handle);
        };
        plat().file.flush_dir = [](const char* path) {
            ++kvBenchSyncCount();
            return saved().flushDir(path);
        };
    }
    ~SyncCounter()
    {
        plat().file.flush = flush_;
        plat().file.flush_dir = flushDir_;
    }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

private:
    struct Saved {
        uint32_t (*flush)(OsHandle) = nullptr;
        uint32_t (*flushDir)(const char*) = nullptr;
    };
    static Saved& saved()
    {
        static Saved s;
        return s;
    }
    uint32_t (*flush_)(OsHandle);
    uint32_t (*flushDir_)(const char*);
};
