// The nodes of the indexes inside a superfile: each node is a space unit of
// the host. A member's or directory's node takes whole pages (its unit
// header is the first bytes of the node buffer's image and goes to disk
// with every node write); the host's own space index puts an unlinked unit
// header in front of each node once, when the node is taken.
#include "files/superfile.h"

#include <cstring>

#include "base/instance.h"
#include "files/keyinsert.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/varrec.h"

namespace {

// The unit header of a node of the file, as stored.
void node_unit(const FCB* fcb, uint8_t* bytes)
{
    const bool huge = hdr_is_huge(fcb);
    const uint32_t q = huge ? kVarHdrSuperHuge : kVarHdrSuper;
    const uint32_t link = hdr_filetype(fcb) == 2 ? 0xFFFFFFFFu : 0;
    std::memset(bytes, 0, q);
    wr16(bytes, VR_ACTIVE_MARK);
    wr32(bytes + 2, fcb->nodesize + q);
    wr32(bytes + 6, fcb->nodesize);
    wr32(bytes + 10, hget32(fcb, hdroff::kMemberId));
    wr32(bytes + 14, link);
    if (huge) wr32(bytes + 18, link);
}

}  // namespace

void kvmembernodeprefix(const FCB* fcb, uint8_t* image)
{
    node_unit(fcb, image);
}

bool kvmembernode(FCB* fcb, uint32_t* high, uint32_t* low)
{
    EngineInstanceState& inst = kvCur();
    FCB* space = hdr_superrole(fcb) == 1 ? fcb : fcb->host;
    if (space == nullptr) {
        inst.uerr_cod = 61;
        return false;
    }
    const uint32_t q = hdr_is_huge(fcb) ? kVarHdrSuperHuge : kVarHdrSuper;
    const bool in_unit = hget32(fcb, hdroff::kMemberId) != 0;
    const uint32_t align = in_unit ? static_cast<uint32_t>(inst.page_size) : 0;
    inst.high_word = 0;
    const uint32_t l = kvextend(space, fcb->nodesize + q, align, 0);
    const uint64_t at = (static_cast<uint64_t>(inst.high_word) << 32) | l;
    inst.high_word = 0;
    if (at == 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = 39;
        return false;
    }
    if (kvmarkupd(fcb) != 0) return false;
    if (!in_unit) {
        uint8_t unit[kVarHdrSuperHuge];
        node_unit(fcb, unit);
        if (ikvio81x(kIoModeWrite, space, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), unit,
                     static_cast<int32_t>(q), nullptr, 0) != 0) {
            return false;
        }
    }
    const uint64_t node = at + q;
    *high = static_cast<uint32_t>(node >> 32);
    *low = static_cast<uint32_t>(node);
    return !(hdr_filemode(space) & 0x40) || kvwritehdrtop(space) == 0;
}
