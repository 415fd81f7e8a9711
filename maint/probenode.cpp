// The header of the node stored at a position, for physical scans of an
// index's nodes. A node kept in a space unit (a node of an index inside a
// superfile: a member's, the directory's or the host's own space index; or
// a node of a variable-length data file's space index) is taken only from a
// unit that holds a node of this index: an active unit of this member id
// (with all-ones links in the space index of a variable-length member or
// host), or a unit marked 0xFBBF in a variable-length data file. Anything
// else reads as no node: the header copy stays zero and with it the leaf
// flag.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "files/varrec.h"
#include "maint/keyload.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

}  // namespace

int16_t kvprobenode(FCB* fcb, uint32_t pos_high, uint32_t pos_low, NodeBuffer* buf, VarRecHeader* unit,
                    int32_t unused1, int32_t unused2)
{
    (void)unused1;
    (void)unused2;
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    const bool huge = hdr_is_huge(fcb);
    std::memset(&buf->hdr, 0, sizeof buf->hdr);
    buf->bytesused = 0;
    const uint64_t at = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    // every index inside a superfile, the host's own space index (member
    // id 0) too, keeps its nodes in units with the superfile's header
    const bool member = hdr_superrole(host) != 0;
    const bool space_index = !member && hdr_filetype(fcb) == 2;
    if (member || space_index) {
        const uint32_t q = member ? (huge ? kVarHdrSuperHuge : kVarHdrSuper) : kVarHdrPlain;
        if (at < q) return 0;
        uint8_t bytes[kVarHdrSuperHuge] = {};
        const uint64_t u = at - q;
        const int16_t rc = kviocount(0, host, static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u), bytes,
                                     static_cast<int32_t>(q), nullptr);
        if (rc != 0) return rc;
        VarRecHeader h{};
        h.mark = rd16(bytes);
        h.space_length = rd32(bytes + 2);
        h.record_length = rd32(bytes + 6);
        if (member) {
            h.member_id = rd32(bytes + 10);
            h.link_low = rd32(bytes + 14);
            h.link_high = huge ? rd32(bytes + 18) : 0;
        }
        if (unit != nullptr) *unit = h;
        if (member) {
            if (h.mark != VR_ACTIVE_MARK || h.member_id != hget32(fcb, hdroff::kMemberId)) return 0;
            if (hdr_filetype(fcb) == 2 && (h.link_low != kAllOnes || (huge && h.link_high != kAllOnes))) return 0;
        } else if (h.mark != VR_NODE_MARK) {
            return 0;
        }
    }
    uint8_t p[28] = {};
    const int16_t rc = kviocount(0, host, pos_high, pos_low, p, huge ? 28 : 18, nullptr);
    if (rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    kvnodehdrparse(buf, p, huge);
    return 0;
}
