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

