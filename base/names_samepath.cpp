// Whether two names lead to one file. Linux tells names apart as its file
// systems do, so the comparison is not case-blind here: two names are the
// same path when their normalised absolute forms agree, or when both name
// an existing file with the same device and inode (a second path or a link
// to it), as the open path decides it. A superfile member part must agree
// exactly.
#include <cstring>
#include <string>

#include "base/helpers_files.h"
#include "base/names.h"
#include "files/superfile.h"
#include "platform/seam.h"

namespace {

constexpr size_t kFullBytes = 4096;

// 0 same, 1 not, -1 when a full path cannot be formed.
int32_t same_host(const std::string& a, const std::string& b)
{
    char full_a[kFullBytes];
    char full_b[kFullBytes];
    if (plat().file.full_path(a.c_str(), full_a, sizeof full_a) != 0 ||
        plat().file.full_path(b.c_str(), full_b, sizeof full_b) != 0)
        return -1;
    if (std::strcmp(full_a, full_b) == 0)
        return 0;
    uint64_t vol_a = 0, idx_a = 0, vol_b = 0, idx_b = 0;
    if (kvFileIdentityByName(full_a, &vol_a, &idx_a) != 0 ||
        kvFileIdentityByName(full_b, &vol_b, &idx_b) != 0)
        return 1;
    return vol_a == vol_b && idx_a == idx_b ? 0 : 1;
}

} // namespace

int32_t kvSamePath(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0')
        return -1;
    const int32_t sep_a = kvsupsep(a);
    const int32_t sep_b = kvsupsep(b);
    if (sep_a == 0 && sep_b == 0)
        return same_host(a, b);
    if (sep_a == 0 || sep_b == 0 || std::strcmp(a + sep_a, b + sep_b) != 0) {
        // still -1 when a full path cannot be formed
        const int32_t host = same_host(std::string(a, sep_a ? sep_a : std::strlen(a)),
                                       std::string(b, sep_b ? sep_b : std::strlen(b)));
        return host < 0 ? -1 : 1;
    }
    return same_host(std::string(a, static_cast<size_t>(sep_a)),
                     std::string(b, static_cast<size_t>(sep_b)));
}
