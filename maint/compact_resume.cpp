// The data file of a compaction interrupted between its two renames, put
// back under its name from the names the status log holds.
//
// Invariants:
// - Nothing happens unless the data file's name holds no file: every rename
//   here refuses to replace an existing file, and the callers come here
//   only after an open of the data file answered 12.
// - Only names of the data file's own last logged compaction are used, and
//   only when both are temporary names of the right shape in the data
//   file's directory: nothing read from the log reaches another path.
// - The old file (the original, whole) is preferred: renamed back with its
//   segments, after which the copy is deleted (kept when a segment did not
//   follow). Only with no old file left is
//   the copy, complete before the first rename, given the data file's name.
//   Index files keep the rebuild mark the compaction set before its renames.
// - A run settled later in the log (kCompactSettledLine with the data file's
//   name) is no run to finish or undo: a temporary it left is stale (after a
//   finished compaction the indexes hold the copy's positions, and the old
//   file put back would serve records off keys that point elsewhere).
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/open.h"
#include "files/segments.h"
#include "maint/compact.h"
#include "maint/compact_resume.h"
#include "platform/seam.h"

namespace {

constexpr int16_t kNotFoundErr = 12;
constexpr uint64_t kLogTailBytes = 8u << 20;   // the part of a long log that is read
constexpr uint32_t kMaxSegments = 999;         // "%s.%03d"
constexpr int32_t kLogLine = 0;
constexpr char kUserMark[] = " - User# ";

struct LoggedRun {
    std::string old_name;
    std::string copy_name;
};

// The tail of the status log, as its path is made when it is opened.
std::string read_log_tail()
{
    const EngineInstanceState& inst = kvCur();
    std::string path = inst.local_directory != nullptr ? inst.local_directory : "";
    path += kStatusLogName;
    OsHandle h = kInvalidOsHandle;
    const uint32_t share = kFileShareRead | kFileShareWrite;
    if (plat().file.open(path.c_str(), kFileAccessRead, share, kFileOpenExisting, 0, &h) != 0) return {};
    std::string text;
    uint64_t size = 0;
    if (plat().file.size(h, &size) == 0) {
        const uint64_t start = size > kLogTailBytes ? size - kLogTailBytes : 0;
        text.resize(static_cast<size_t>(size - start));
        size_t got = 0;
        while (got < text.size()) {
            uint32_t done = 0;
            const auto want = static_cast<uint32_t>(text.size() - got);
            if (plat().file.read_at(h, text.data() + got, want, start + got, &done) != 0 || done == 0) break;
            got += done;
        }
        text.resize(got);
    }
    plat().file.close(h);
    return text;
}

// The messages of the log's entries, in order (the time lines left out).
std::vector<std::string> log_messages(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind(kUserMark, 0) != 0) continue;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out.push_back(line.substr(tab + 1));
    }
    return out;
}

// The absolute form of a name for comparing (the name itself when the
// platform cannot make one).
std::string absolute(const std::string& name)
{
    char out[kMaxFileName + 1] = {};
    if (plat().file.full_path(name.c_str(), out, sizeof out) != 0) return name;
    return out;
}

// The temporary names of the last compaction of data file `name` that the
// log holds; false when there is none, or its names are not temporaries
// beside the data file.
bool last_logged_run(const char* name, LoggedRun* run)
{
    const std::vector<std::string> lines = log_messages(read_log_tail());
    const std::string wanted = absolute(name);
    auto same_file = [&](const std::string& data) { return data == name || absolute(data) == wanted; };
    std::set<std::string> later;   // temporaries that a later run of another file named
    for (size_t i = lines.size(); i-- > 0;) {
        // the file's last run was settled after its renames: nothing to do
        if (lines[i] == kCompactSettledLine && i + 1 < lines.size() && same_file(lines[i + 1])) return false;
        if (lines[i] != kCompactRenamingLine || i + 3 >= lines.size()) continue;
        const std::string& data = lines[i + 1];
        if (!same_file(data)) {
            later.insert(lines[i + 2]);
            later.insert(lines[i + 3]);
            continue;
        }
        run->old_name = lines[i + 2];
        run->copy_name = lines[i + 3];
        // the temporaries lie beside the data file as the run named it, and
        // no later run took either name
        return cmpistmpname(data.c_str(), run->old_name.c_str()) &&
               cmpistmpname(data.c_str(), run->copy_name.c_str()) && run->old_name != run->copy_name &&
               later.count(run->old_name) == 0 && later.count(run->copy_name) == 0;
    }
    return false;
}

std::string segment_name(const std::string& name, uint32_t segment)
{
    char out[kFcbNameBytes] = {};
    if (kvsegname(name.c_str(), segment, out) != 0) return {};
    return out;
}

// Renames file `from` to `to`, then each further segment of `from` that is
// there; a segment whose rename fails ends the walk (logged, and *whole
// false: the file is not whole under `to`). 0, or the first file's rename
// code.
int16_t rename_with_segments(const std::string& from, const char* to, bool* whole)
{
    *whole = true;
    const int16_t rc = kvRenameFile(from.c_str(), to);
    if (rc != 0) return rc;
    for (uint32_t s = 1; s <= kMaxSegments; ++s) {
        const std::string a = segment_name(from, s);
        const std::string b = segment_name(to, s);
        if (a.empty() || b.empty()) break;   // a name with no room for segments has none
        if (kvRenameFile(a.c_str(), b.c_str()) != 0) {
            if (kvCur().sysiocod != kWinErrFileNotFound) {
                *whole = false;
                kvLogStatus("Compact: could not restore original data file segment name", kvCur().uerr_cod);
                kvLogStatus(a.c_str(), kLogLine);
                kvLogStatus(b.c_str(), kLogLine);
            }
            break;
        }
    }
    return 0;
}

// Deletes file `name` and its segments: true when the file itself went.
bool remove_with_segments(const std::string& name)
{
    if (kvRemoveFile(name.c_str()) != 0) return false;
    for (uint32_t s = 1; s <= kMaxSegments; ++s) {
        const std::string seg = segment_name(name, s);
        if (seg.empty() || kvRemoveFile(seg.c_str()) != 0) break;
    }
    return true;
}

// A log line (none when null) and the names after it, one a line.
void log_names(const char* line, const char* first, const char* second = nullptr)
{
    if (line != nullptr) kvLogStatus(line, kLogLine);
    kvLogStatus(first, kLogLine);
    if (second != nullptr) kvLogStatus(second, kLogLine);
}

}  // namespace

void cmpsettled(const char* name)
{
    kvLogStatus(kCompactSettledLine, kLogLine);
    kvLogStatus(name, kLogLine);
}

bool cmpresume(const char* name)
{
    EngineInstanceState& inst = kvCur();
    if (name == nullptr || name[0] == '\0') return false;
    const uint16_t code = inst.uerr_cod, sys = inst.sysiocod;
    LoggedRun run;
    bool back = false;
    if (last_logged_run(name, &run)) {
        // the original first; the copy only when no original is left
        bool whole = true;
        if (rename_with_segments(run.old_name, name, &whole) == 0) {
            back = true;
            kvFlushDirectory(name);
            log_names("Compact: interrupted run undone, original renamed back.", run.old_name.c_str(), name);
            cmpsettled(name);
            // the copy goes only once the original is whole under the name
            if (whole && remove_with_segments(run.copy_name))
                log_names("Compact: temporary deleted.", run.copy_name.c_str());
        } else if (inst.sysiocod == kWinErrFileNotFound && rename_with_segments(run.copy_name, name, &whole) == 0) {
            back = true;
            kvFlushDirectory(name);
            log_names("Compact: interrupted run finished, temporary renamed.", run.copy_name.c_str(), name);
            cmpsettled(name);
        } else if (inst.sysiocod != kWinErrFileNotFound) {
            // a file is there but could not be renamed: the operator is told
            kvLogStatus("Compact: could not put back the data file of an interrupted run", inst.uerr_cod);
            log_names(nullptr, run.old_name.c_str(), run.copy_name.c_str());
        }
    }
    inst.uerr_cod = code;
    inst.sysiocod = sys;
    return back;
}

int16_t cmpopendata(int16_t filno, const char* name, uint16_t mode)
{
    const int16_t rc = OPENFILE(filno, name, mode);
    if (rc != kNotFoundErr || !cmpresume(name)) return rc;
    return OPENFILE(filno, name, mode);
}
