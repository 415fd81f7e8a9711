// Member file names: a member's names are its host's names with a suffix,
// ".%03d" of the partition number under a rule, or under the rule "NONE"
// (partition numbers are day numbers since 1970-01-01) the calendar date of
// the day and the number itself, ".%04d%02d%02d.%06d".
//
// Invariant: a composed name always fits its 255-byte buffer with its NUL;
// one that would not is refused whole (418), never cut.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "isam/part_common.h"
#include "isam/partition.h"

namespace {

constexpr uint16_t kNameTooLongErr = 418;
constexpr size_t kMemberNameBytes = 255;

}  // namespace

void kvpartdaydate(uint32_t partition, int32_t* year, int32_t* month, int32_t* day)
{
    // the Julian day of the partition's day, inverted into a civil date
    const int64_t a = static_cast<int64_t>(partition) + 2472632;   // J + 32044, J = p + 2440588
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    *day = static_cast<int32_t>(e - (153 * m + 2) / 5 + 1);
    *month = static_cast<int32_t>(m + 3 - 12 * (m / 10));
    *year = static_cast<int32_t>(100 * b + d - 4800 + m / 10);
}

int16_t kvpartmbrname(FCB* host, const char* base, int32_t unused, uint32_t partition, char* out)
{
    (void)unused;
    char suffix[48];
    if (host != nullptr && host->pt_rule != nullptr) {
        std::snprintf(suffix, sizeof suffix, ".%03u", partition);
    } else {
        int32_t year = 0;
        int32_t month = 0;
        int32_t day = 0;
        kvpartdaydate(partition, &year, &month, &day);
        std::snprintf(suffix, sizeof suffix, ".%04d%02d%02d.%06u", year, month, day, partition);
    }
    const size_t b = base != nullptr ? std::strlen(base) : 0;
    const size_t s = std::strlen(suffix);
    if (b + s + 1 > kMemberNameBytes) {
        kvCur().uerr_cod = kNameTooLongErr;
        return static_cast<int16_t>(kNameTooLongErr);
    }
    std::memmove(out, base != nullptr ? base : "", b);
    std::memcpy(out + b, suffix, s + 1);
    return 0;
}

int16_t kvpartmbrdataname(FCB* host, const char* base, uint32_t partition, char* out)
{
    // a base without a directory lies beside the host's open file
    char full[2 * kMemberNameBytes + 2] = {};
    if (!partmbr::has_directory(base)) kvdirpart(full, host->name);
    if (std::strlen(full) + std::strlen(base) >= kMemberNameBytes) {
        kvCur().uerr_cod = kNameTooLongErr;
        return static_cast<int16_t>(kNameTooLongErr);
    }
    std::strcat(full, base);
    return kvpartmbrname(host, full, 0, partition, out);
}
