// Temporary names of the rebuild and compaction passes: partial-record
// dumps, kept resource copies, reject files and scratch indexes.
//
// Such a file can be the only copy of its bytes, so it never goes to the C
// library's temporary directory (emptied at boot): the name lies in the
// instance's temporary directory, else in the working directory. The name
// itself comes from TMPNAME, told to keep the directory put in its buffer.
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "base/names.h"
#include "maint/rebuild.h"

namespace {

constexpr uint16_t kUserProfileCallerDir = 0x80;
constexpr uint16_t kNoRoom = 153;
constexpr char kWorkingDirectory[] = "./";

}  // namespace

int16_t rbltmpnamein(const char* dir, char* buffer, int32_t size)
{
    EngineInstanceState& inst = kvCur();
    const size_t length = std::strlen(dir);
    if (buffer == nullptr || size <= 0 || length >= static_cast<size_t>(size)) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        inst.uerr_cod = kNoRoom;
        return static_cast<int16_t>(kNoRoom);
    }
    std::memcpy(buffer, dir, length + 1);
    const uint16_t profile = inst.user_profile;
    inst.user_profile = static_cast<uint16_t>(profile | kUserProfileCallerDir);
    const int16_t rc = TMPNAME(buffer, size);
    inst.user_profile = profile;
    if (rc != 0) buffer[0] = '\0';
    return rc;
}

int16_t rbltmpname(char* buffer, int32_t size)
{
    const EngineInstanceState& inst = kvCur();
    const char* dir = inst.temp_directory != nullptr && inst.temp_directory[0] != '\0' ? inst.temp_directory
                                                                                     : kWorkingDirectory;
    return rbltmpnamein(dir, buffer, size);
}
