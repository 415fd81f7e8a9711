// The file layer's positioned transfers as the platform sees them: while an
// IoRecorder lives, every read and write at the seam is logged, and reads or
// writes (of every handle, or of one handle) can be made to fail.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/seam.h"

struct Transfer {
    bool write;
    uint64_t pos;
    uint32_t len;
};

namespace iorec {

struct State {
    std::vector<Transfer> log;
    bool fail_reads = false;      // reads of every handle fail with 5
    bool fail_writes = false;     // writes of every handle fail with 112
    bool fail_one = false;        // transfers of `failing` fail, both ways
    OsHandle failing = 0;
    bool fail_at = false;         // writes that start at `failing_pos` fail
    uint64_t failing_pos = 0;
    bool fail_read_at = false;    // reads that start at `failing_read_pos` fail
    uint64_t failing_read_pos = 0;
    int failed = 0;               // transfers that were made to fail
};
inline State g;

inline bool fails(OsHandle h, bool all)
{
    if (!all && !(g.fail_one && h == g.failing)) return false;
    ++g.failed;
    return true;
}

inline uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    g.log.push_back({false, pos, len});
    if (fails(h, g.fail_reads || (g.fail_read_at && pos == g.failing_read_pos))) {
        *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}

inline uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    g.log.push_back({true, pos, len});
    if (fails(h, g.fail_writes || (g.fail_at && pos == g.failing_pos))) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}

}  // namespace iorec

class IoRecorder {
public:
    IoRecorder()
    {
        iorec::g = iorec::State{};
        plat().file.read_at = iorec::read_at;
        plat().file.write_at = iorec::write_at;
    }
    ~IoRecorder() { iorec::g = iorec::State{}; }
    IoRecorder(const IoRecorder&) = delete;
    IoRecorder& operator=(const IoRecorder&) = delete;

    std::vector<Transfer>& transfers() { return iorec::g.log; }
    void fail_reads(bool on) { iorec::g.fail_reads = on; }
    void fail_writes(bool on) { iorec::g.fail_writes = on; }
    void fail_handle(OsHandle h)
    {
        iorec::g.fail_one = true;
        iorec::g.failing = h;
    }
    void fail_writes_at(uint64_t pos, bool on = true)
    {
        iorec::g.fail_at = on;
        iorec::g.failing_pos = pos;
    }
    void fail_reads_at(uint64_t pos, bool on = true)
    {
        iorec::g.fail_read_at = on;
        iorec::g.failing_read_pos = pos;
    }
    int failed() const { return iorec::g.failed; }

private:
    SeamGuard guard_;
};
