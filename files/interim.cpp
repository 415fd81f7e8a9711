// Least bodies of routines whose own modules come later. Each serves a plain
// (unsegmented, unmirrored, non-superfile) file and claims nothing more.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/create.h"
#include "files/mirrors.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/superfile.h"
#include "files/segments.h"
#include "files/serial.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/keyinsert.h"
#include "files/fileio.h"
#include "files/resources.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "platform/seam.h"

// Stands in for the segment map: a file without segment arrays is its own
// segment 0.
OsHandle kvsegmap(FCB* fcb, uint32_t offset_high, uint32_t offset_low, uint32_t* out_high,
                  uint32_t* out_low, uint32_t* length, uint32_t addressing, int32_t* out_segment)
{
    (void)length;
    if (fcb == nullptr || fcb->seg_handles != nullptr ||
        (addressing == kSegAddrSegment && offset_high != 0)) {
        return kInvalidOsHandle;
    }
    if (out_high) *out_high = offset_high;
    if (out_low) *out_low = offset_low;
    if (out_segment) *out_segment = 0;
    return fcb->oshandle;
}

// Stand in for the distinct-key statistics, kept by a later module: they
// change nothing, and the counters stay as they were.
void kvstatinsert(NodeBuffer* buf, const uint8_t* key, int32_t mode)
{
    (void)buf;
    (void)key;
    (void)mode;
}

void kvstatremove(NodeBuffer* buf)
{
    (void)buf;
}

// The sampling draw of the distinct-key statistics: the whole rule, over
// the file's pseudo-random state (next = seed x 11737 + 3731, a draw is the
// previous seed mod 100).
int32_t kvdistinctsample(FCB* fcb)
{
    const uint32_t v = fcb->seed % 100;
    fcb->seed = fcb->seed * 11737u + 3731u;
    if (fcb->dupflag == 0) return v == 0 ? 1 : static_cast<int32_t>(v);
    const uint64_t entries = hget64(fcb, hdroff::kEntries);
    if (entries < 1) return v < 75 ? static_cast<int32_t>(v) : 0;
    const uint64_t total = (static_cast<uint64_t>(xget32(fcb, xhdroff::kDistinctTotal + 4)) << 32) |
                           xget32(fcb, xhdroff::kDistinctTotal);
    return v < total * 100 / entries ? static_cast<int32_t>(v) : 0;
}

namespace {

int16_t not_supported()
{
    kvCur().uerr_cod = 454;
    return 454;
}

}  // namespace

// Stands in for opening segment files: segmented files are not supported
// yet, so their open is refused.
int16_t kvopensegs(FCB* fcb, int16_t filno, uint32_t open_mode)
{
    (void)fcb;
    (void)filno;
    (void)open_mode;
    return not_supported();
}

// Stands in for closing segment files: no file opens its segments yet, so
// there is none to close.
int16_t kvclosesegs(FCB* fcb, int32_t keep, int32_t free_arrays, uint32_t limit)
{
    (void)fcb;
    (void)keep;
    (void)free_arrays;
    (void)limit;
    return 0;
}

// The separator index of a member name: the whole rule.
int32_t kvsupsep(const char* name)
{
    if (name == nullptr) return 0;
    const char separator = kvCur().member_separator != '\0' ? kvCur().member_separator : '!';
    const char* at = std::strchr(name, separator);
    return at == nullptr ? 0 : static_cast<int32_t>(at - name);
}

// Stands in for the member's directory key: superfile members are not
// supported yet; the key is left blank and 454 stays in uerr_cod.
int32_t kvmbrkey(const char* name, int32_t separator, int16_t host_filno, uint8_t* key)
{
    (void)name;
    (void)separator;
    (void)host_filno;
    if (key != nullptr) std::memset(key, ' ', 255);
    not_supported();
    return 0;
}

