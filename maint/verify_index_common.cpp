// What the steps of the index verification share: the node capacity of the
// index's file, the start of a phase, and the location line that ends every
// problem report.
#include "base/winfile.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "maint/verify.h"

int16_t kvVerifyNodeCapacity(FCB* fcb, uint64_t* nodes, uint64_t* bytes)
{
    FCB* phys = fcb_physical(fcb);
    const uint64_t node = fcb->nodesize != 0 ? fcb->nodesize : 1;
    uint64_t size = 0;
    if (fcb_is_memfile(phys)) {
        size = static_cast<uint64_t>(phys->memrecs) * node;
    } else {
        // a superfile member's nodes lie in its host's file
        FCB* file = hget32(phys, hdroff::kMemberId) != 0 && phys->host != nullptr ? phys->host : phys;
        uint32_t high = 0;
        const uint32_t low = kvSegmentedFileSize(&high, file, file->oshandle);
        if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu) return static_cast<int16_t>(VERIFY_FILE_SIZE_ERR);
        size = (static_cast<uint64_t>(high) << 32) | low;
    }
    if (nodes != nullptr) *nodes = size / node;
    if (bytes != nullptr) *bytes = size;
    return 0;
}

int16_t kvVerifyPhaseStart(uint8_t phase, const char* message)
{
    if (kvCur().verify_flags & kVerifyKeepNewlines) {
        kvVerifyPrint("%s", message);
        return kvVerifyProgress(phase, 0, 100);
    }
    const int16_t rc = kvVerifyProgress(phase, 0, 100);
    if (rc == 0) kvVerifyPrint("%s", message);
    return rc;
}

void kvVerifyLocation(int location)
{
    kvVerifyPrint("\n<%d>...", location);
}
