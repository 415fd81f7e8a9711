// The deleted-node list of an index file: every listed node carries the
// all-ones predecessor link of a deleted node, and the list ends (a 0
// successor) before it has named more nodes than the file can hold.
#include <cinttypes>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "maint/verify.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kReadListed = 0x800 | kNodeNoMarks;

}  // namespace

int16_t kvVerifyDeleteStack(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const bool huge = hdr_is_huge(fcb);
    uint64_t capacity = 0;
    uint64_t size = 0;
    if (kvVerifyNodeCapacity(fcb, &capacity, &size) != 0) return static_cast<int16_t>(VERIFY_FILE_SIZE_ERR);
    uint64_t pos = hget64(fcb, hdroff::kDelstk);
    if (!huge) pos &= kAllOnes;
    uint64_t listed = 0;
    while (pos != 0) {
        if (++listed > capacity) {
            kvVerifyPrint("\nError: Detected apparent loop in index node delete stack.\n\n");
            kvVerifyPrint("Physical size of this index file                 : %" PRId64 "\n",
                          static_cast<int64_t>(size));
            kvVerifyPrint("Node size for this index file                    : %d\n", static_cast<int>(fcb->nodesize));
            kvVerifyPrint("Expected maximum number of nodes in delete stack : %" PRId64 "\n",
                          static_cast<int64_t>(capacity));
            kvVerifyPrint("Number of nodes found in delete stack so far     : %" PRId64 "\n",
                          static_cast<int64_t>(listed - 1));
            return static_cast<int16_t>(VERIFY_DELSTK_LOOP_ERR);
        }
        if (listed % 1000 == 0) {
            const int16_t rc = kvVerifyProgress(kPhaseDeleteStack, listed, static_cast<int64_t>(capacity));
            if (rc != 0) return rc;
        }
        NodeBuffer* b = kvgetnod(kReadListed, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), fcb);
        if (b == nullptr) return inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{527};
        if (b->hdr.predsr_low != kAllOnes || (huge && b->hdr.predsr_high != kAllOnes))
            return static_cast<int16_t>(VERIFY_DELSTK_LINK_ERR);
        pos = huge ? (static_cast<uint64_t>(b->hdr.sucesr_high) << 32) | b->hdr.sucesr_low : b->hdr.sucesr_low;
    }
    return 0;
}
