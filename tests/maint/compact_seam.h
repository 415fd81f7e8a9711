// A recorder at the platform seam for the compaction tests: every file call
// (open, write, read, flush, rename, remove, and the directory flush) is
// written down with the path it concerns (a handle's path as it was
// opened), in order; the k-th call can fail, or end the process (for a
// forked child); rules fail the n-th call of a kind whose path holds a text.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace cmpseam {

struct Call {
    std::string kind;   // "open", "write", "read", "flush", "rename", "remove", "dirflush"
    std::string path;   // rename: the old name
    std::string to;     // rename: the new name
};

struct Rule {
    std::string kind;
    std::string text;   // a part of the path (rename: of "old -> new")
    int nth = 1;        // the n-th such call fails
    uint32_t code = 5;
    int seen = 0;
};

struct State {
    std::vector<Call> calls;
    std::map<OsHandle, std::string> names;
    int fail_at = 0;      // the k-th call fails (0 none)
    int exit_at = 0;      // the k-th call ends the process with _exit(kExitCode)
    bool fired = false;
    std::vector<Rule> rules;
};
constexpr int kExitCode = 77;

inline State& state()
{
    static State s;
    return s;
}

// Notes the call; true when it is to fail.
inline bool note(const char* kind, const std::string& path, const std::string& to = {})
{
    State& s = state();
    s.calls.push_back({kind, path, to});
    const int k = static_cast<int>(s.calls.size());
    if (s.exit_at != 0 && k == s.exit_at) _exit(kExitCode);
    if (s.fail_at != 0 && k == s.fail_at) {
        s.fired = true;
        return true;
    }
    const std::string subject = to.empty() ? path : path + " -> " + to;
    for (Rule& r : s.rules)
        if (r.kind == kind && subject.find(r.text) != std::string::npos && ++r.seen == r.nth) {
            s.fired = true;
            return true;
        }
    return false;
}

inline uint32_t open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                     OsHandle* out)
{
    if (note("open", path)) return 24;
    const uint32_t rc = plat_defaults().file.open(path, access, share, disposition, flags, out);
    if (rc == 0) state().names[*out] = path;
    return rc;
}
inline uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (note("write", state().names[h])) {
        *done = 0;
        return 28;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
inline uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (note("read", state().names[h])) {
        *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
// Flushes are written down but not made: what a test reads back comes from
// the page cache either way, and a forced write to the disk per call would
// make a sweep slow.
inline uint32_t flush(OsHandle h) { return note("flush", state().names[h]) ? 5 : 0; }
inline uint32_t rename(const char* from, const char* to)
{
    if (note("rename", from, to)) return 5;
    return plat_defaults().file.rename(from, to);
}
inline uint32_t remove(const char* path)
{
    if (note("remove", path)) return 5;
    return plat_defaults().file.remove(path);
}

inline uint32_t flush_dir(const char* path) { return note("dirflush", path) ? 5 : 0; }

// Installs the recorder (inside a SeamGuard) with a fresh state.
inline void install()
{
    state() = State{};
    FileCalls& f = plat().file;
    f.open = open;
    f.write_at = write_at;
    f.read_at = read_at;
    f.flush = flush;
    f.rename = rename;
    f.remove = remove;
    f.flush_dir = flush_dir;
}

// The index of the first (last) call of a kind, -1 none.
inline int first_of(const std::vector<Call>& calls, const std::string& kind)
{
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].kind == kind) return static_cast<int>(i);
    return -1;
}
inline int last_of(const std::vector<Call>& calls, const std::string& kind)
{
    for (size_t i = calls.size(); i-- > 0;)
        if (calls[i].kind == kind) return static_cast<int>(i);
    return -1;
}

}  // namespace cmpseam
