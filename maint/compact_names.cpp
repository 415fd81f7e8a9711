// The names of a compaction: temporary names beside the data file, and the
// renames of a file together with its segment files.
//
// Both temporary names lie in the data file's own directory, so that every
// rename stays inside one file system; a rename never replaces a file.
#include <cstring>
#include <string>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/segments.h"
#include "maint/compact.h"
#include "maint/rebuild.h"

namespace {

constexpr char kWorkingDirectory[] = "./";

// The name of segment `segment` of `name`: segment 0 is the file itself.
std::string segment_name(const char* name, uint32_t segment)
{
    if (segment == 0) return name;
    char out[kFcbNameBytes] = {};
    if (kvsegname(name, segment, out) != 0) return {};
    return out;
}

// The directory the temporary names of data file `name` go to.
std::string temporary_directory(const char* name)
{
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    std::string dir(length + 1, '\0');
    if (name != nullptr) kvDirectoryPart(const_cast<char*>(name), dir.data());
    dir.resize(std::strlen(dir.c_str()));
    if (dir.empty()) dir = kWorkingDirectory;
    return dir;
}

// TMPNAME's names: 'Z' and seven upper-case hexadecimal digits.
constexpr size_t kTmpDigits = 7;

}  // namespace

int16_t cmptmpname(const char* name, char* buffer, int32_t size)
{
    return rbltmpnamein(temporary_directory(name).c_str(), buffer, size);
}

bool cmpistmpname(const char* name, const char* candidate)
{
    if (name == nullptr || candidate == nullptr) return false;
    const std::string dir = temporary_directory(name);
    if (std::strncmp(candidate, dir.c_str(), dir.size()) != 0) return false;
    const char* rest = candidate + dir.size();
    if (rest[0] != 'Z' || std::strlen(rest) != kTmpDigits + 1) return false;
    for (size_t i = 1; i <= kTmpDigits; ++i)
        if (std::strchr("0123456789ABCDEF", rest[i]) == nullptr || rest[i] == '\0') return false;
    return std::strcmp(candidate, name) != 0;
}

int16_t cmprename(const char* from, const char* to, uint32_t segments, uint32_t* failed_segment)
{
    EngineInstanceState& inst = kvCur();
    if (failed_segment != nullptr) *failed_segment = 0;
    const uint32_t count = segments == 0 ? 1 : segments;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string a = segment_name(from, i);
        const std::string b = segment_name(to, i);
        const int16_t rc = a.empty() || b.empty() ? static_cast<int16_t>(418) : kvRenameFile(a.c_str(), b.c_str());
        if (rc == 0) continue;
        if (failed_segment != nullptr) *failed_segment = i;
        const uint16_t sysio = inst.sysiocod;
        // what was renamed goes back, so that the file keeps one name
        for (uint32_t k = i; k-- > 0;) {
            const std::string back_from = segment_name(to, k);
            const std::string back_to = segment_name(from, k);
            if (kvRenameFile(back_from.c_str(), back_to.c_str()) != 0) {
                kvLogStatus(k == 0 ? "Compact: could not restore original data file name"
                                   : "Compact: could not restore original data file segment name",
                            inst.uerr_cod);
                kvLogStatus(back_from.c_str(), 0);
                kvLogStatus(back_to.c_str(), 0);
            }
        }
        inst.sysiocod = sysio;
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    return 0;
}
