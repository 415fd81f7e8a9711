// The leaf scan: every node position of the file that holds the index's
// nodes, read in physical order. Live leaves of the index are counted (and,
// on request, each of their keys searched from the root); other nodes are
// counted as unused or badly formed; resource records are stepped over.
//
// Nodes kept in space units (the nodes of every index inside a superfile,
// the host's own space index among them, and the space index's nodes inside
// a variable-length data file) are found unit by unit. A unit whose space
// length cannot be stepped by (shorter than its own header, 0 among them;
// negative, that is 0x80000000 or more; or reaching past the logical end)
// is damage: the scan looks for the next unit mark one byte at a time,
// within the file's logical end, and goes on from there. Inside a superfile
// the search is reported (its start, where a mark was found again, or that
// the end was reached), except for a length of all ones.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/nodepool.h"
#include "files/varrec.h"
#include "maint/keyload.h"
#include "maint/verify.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kRead = 0x800 | kNodeNoMarks;

int16_t code_or(int16_t fallback)
{
    const uint16_t c = kvCur().uerr_cod;
    return c != 0 ? static_cast<int16_t>(c) : fallback;
}

bool unit_mark(uint16_t m)
{
    return m == VR_ACTIVE_MARK || m == VR_RESOURCE_MARK || m == VR_FREE_MARK || m == VR_NODE_MARK ||
           m == VR_MBRFREE_MARK;
}

struct Scan {
    FCB* fcb;
    FCB* phys;               // the FCB the node layer reads through
    FCB* file;               // the file scanned (a superfile member: its host)
    bool huge;
    bool member;             // an index inside a superfile (a member's, the directory, the host's own)
    bool space_index;        // nodes inside a variable-length data file
    uint32_t prefix;         // unit header bytes in front of each node
    uint64_t end;            // logical end (last byte)
    uint8_t member_no;
    bool first_badform = true;
    bool check_keys = false;
    uint64_t entries = 0;
    uint64_t positions = 0;
};

// A resource record at the position, when one lies there: its space
// length, type and number (the first 8 body bytes). Read as the probe reads
// nodes, past the page cache.
bool resource_at(const Scan& s, uint64_t at, uint32_t* space, uint32_t* type, uint32_t* number)
{
    const uint32_t hsize = s.huge ? 30 : 22;
    uint8_t bytes[38] = {};
    uint32_t done = 0;
    const int16_t rc = kviocount(0, s.phys, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), bytes,
                                 static_cast<int32_t>(hsize + 8), &done);
    kvCur().uerr_cod = 0;
    if (rc != 0 || done < hsize || rd16(bytes) != VR_RESOURCE_MARK) return false;
    *space = rd32(bytes + 2);
    const uint32_t body = rd32(bytes + 6);
    *type = body >= 4 && done >= hsize + 4 ? rd32(bytes + hsize) : 0;
    *number = body >= 8 && done >= hsize + 8 ? rd32(bytes + hsize + 4) : 0;
    return true;
}

void count_resource(uint32_t type, uint32_t number)
{
    if (type != 0 || number != 0) ++kvVerifyRun().resource_pages;
}

// The unit header at a unit position: 0 or the read's code.
int16_t unit_at(const Scan& s, uint64_t u, VarRecHeader* out)
{
    uint8_t bytes[kVarHdrSuperHuge] = {};
    const int16_t rc = kviocount(0, s.phys, static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u), bytes,
                                 static_cast<int32_t>(s.prefix), nullptr);
    if (rc != 0) return rc;
    *out = VarRecHeader{};
    out->mark = rd16(bytes);
    out->space_length = rd32(bytes + 2);
    out->record_length = rd32(bytes + 6);
    if (s.member) out->member_id = rd32(bytes + 10);
    return 0;
}

// Finds the next unit mark after the unit at u: the node position behind
// it, or past the end when none is left.
int16_t resync(const Scan& s, uint64_t u, bool loud, uint64_t* next)
{
    VarRecHeader h;
    const int16_t first = unit_at(s, u, &h);
    if (loud) {
        const uint32_t high = static_cast<uint32_t>(u >> 32);
        if (high != 0) {
            kvVerifyPrint("\nMBR_SUPER scan: recmrk:%x trclen=%08xx @ %08xx:HW%xx", first == 0 ? h.mark : 0,
                          h.space_length, static_cast<uint32_t>(u), high);
        } else {
            kvVerifyPrint("\nMBR_SUPER scan: recmrk:%x trclen=%08xx @ %08xx", first == 0 ? h.mark : 0,
                          h.space_length, static_cast<uint32_t>(u));
        }
    }
    for (uint64_t at = u + 1;; ++at) {
        if (at > s.end) {
            if (loud) kvVerifyPrint("\nEnd of file reached");
            *next = s.end + 1 + s.prefix;
            return 0;
        }
        const int16_t rc = unit_at(s, at, &h);
        if (rc == 36) {
            kvVerifyPrint("\nEnd of file reached");
            kvCur().uerr_cod = 0;
            *next = at + s.prefix;
            return 0;
        }
        if (rc != 0) return rc;
        if (!unit_mark(h.mark)) continue;
        if (loud) {
            const uint32_t high = static_cast<uint32_t>(at >> 32);
            if (high != 0) {
                kvVerifyPrint("\nRe-establish record mark @ %08xx:HW%xx", static_cast<uint32_t>(at), high);
            } else {
                kvVerifyPrint("\nRe-establish record mark @ %08xx", static_cast<uint32_t>(at));
            }
        }
        *next = at + s.prefix;
        return 0;
    }
}

// The record position stored with a leaf entry.
uint64_t entry_position(const NodeBuffer* b, const uint8_t* key)
{
    if (b->layout & 0x1) {
        return b->huge ? (static_cast<uint64_t>(rd32(key - 8)) << 32) | rd32(key - 4) : rd32(key - 4);
    }
    uint64_t v = 0;
    const uint32_t width = b->huge ? 8 : 4;
    for (uint32_t i = 0; i < width; ++i) v = (v << 8) | key[static_cast<uint32_t>(b->keylen) - width + i];
    return v;
}

// Searches each key of the live leaf at pos from the root.
int16_t check_keys(Scan& s, uint64_t pos, uint32_t n)
{
    EngineInstanceState& inst = kvCur();
    VerifyIndexRun& run = kvVerifyRun();
    const uint32_t k = hget16(s.fcb, hdroff::kKeyLen);
    uint8_t key[1024];
    for (uint32_t i = 1; i <= n; ++i) {
        if (++s.positions % 1000 == 0) {
            const int16_t rc = kvVerifyProgress(kPhaseLeaves, pos, static_cast<int64_t>(s.end));
            if (rc != 0) return rc;
        }
        // the search may take the leaf's buffer: fetched again for each key
        NodeBuffer* b = kvgetnod(kRead, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), s.fcb);
        if (b == nullptr) return code_or(527);
        if (i > b->hdr.nodsiz) break;
        const uint8_t* stored = kvkeyptr(b, static_cast<int32_t>(i));
        if (stored == nullptr) return code_or(527);
        const uint64_t at = entry_position(b, stored);
        if (at == 0) continue;
        std::memcpy(key, stored, k);
        inst.high_word = 0;
        const uint32_t low = kvfcbeqlkey(s.fcb, key);
        const uint64_t found = (static_cast<uint64_t>(inst.high_word) << 32) | low;
        inst.high_word = 0;
        if (found == 0 && inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
        const uint64_t leaf = (static_cast<uint64_t>(s.fcb->curleaf_high) << 32) | s.fcb->curleaf_low;
        if (found != at) {
            kvVerifyPrint("\nLeaf Node %" PRIx64 "x elm %d pntr disagreement (pntr %" PRIx64 "x EQLKEY %" PRIx64 "x)",
                          pos, static_cast<int>(i), at, found);
            kvVerifyDumpKey(key, s.fcb);
            kvVerifyLocation(9992);
        } else if (s.fcb->curslot != static_cast<int32_t>(i) || leaf != pos) {
            kvVerifyPrint("\nLeaf Node %" PRIx64 "x retrieval disagreement (i %d kv_elm %d kv_fnode %" PRIx64 "x)", pos,
                          static_cast<int>(i), static_cast<int>(s.fcb->curslot), leaf);
            kvVerifyDumpKey(key, s.fcb);
            kvVerifyLocation(9991);
        } else {
            continue;
        }
        run.unreachable_keys += n;
        break;
    }
    return 0;
}

// Steps 3 and 4 for the node whose header the probe read.
int16_t check_node(Scan& s, uint64_t pos, const NodeBuffer& probe)
{
    VerifyIndexRun& run = kvVerifyRun();
    const NodeHeader& h = probe.hdr;
    const bool pred_ones = h.predsr_low == kAllOnes && (!s.huge || h.predsr_high == kAllOnes);
    const uint32_t node = s.fcb->nodesize;
    if (h.leaf == 1 && h.member == s.member_no && !pred_ones) {
        const bool over = probe.bytesused > hget16(s.fcb, hdroff::kKeyBytesPerNode) ||
                          h.nodsiz > hget16(s.fcb, hdroff::kNodeSpace);
        if (over) {
            // the node layer refuses to read it: counted, its keys not read
            ++run.bad_nodes;
            if (s.first_badform) kvVerifyPrint("\nFirst badly formed node at offset %" PRIx64 "x ****", pos);
            s.first_badform = false;
            return 0;
        }
        if ((hdr_filemode(s.fcb) & 0x10) && !s.space_index && h.nodsiz != 0) {
            NodeBuffer* b = kvgetnod(kRead, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), s.fcb);
            if (b == nullptr) return code_or(527);
            uint32_t mh = 0;
            uint32_t ml = 0;
            if (kvslotmark(b, 1, &mh, &ml) == 3) {
                kvVerifyPrint("\nLeaf Node %" PRIx64 "x begins with RVRS exc entry (pntr = %" PRIx64 "x) ****", pos,
                              (static_cast<uint64_t>(mh) << 32) | ml);
                kvVerifyDumpKey(kvkeyptr(b, 1), s.fcb);
                kvVerifyLocation(9999);
                ++run.bad_nodes;
            }
        }
        s.entries += h.nodsiz;
        if (h.nodsiz == 0) ++run.empty_nodes;
        return s.check_keys && h.nodsiz != 0 ? check_keys(s, pos, h.nodsiz) : 0;
    }
    if (hget16(s.fcb, hdroff::kMemberNo) != 0) return 0;
    if ((h.leaf == 1 && pred_ones) || (h.leaf == 0 && h.nodsiz == 0xFFFF && pred_ones)) {
        ++run.unused_nodes;
        return 0;
    }
    const int16_t numexc = static_cast<int16_t>(h.numexc);
    if (h.nodsiz > node || probe.bytesused > node || numexc < 0 || h.numexc > h.nodsiz || h.numexc > node ||
        h.leaf >= 2) {
        ++run.bad_nodes;
        if (s.first_badform) kvVerifyPrint("\nFirst badly formed node at offset %" PRIx64 "x ****", pos);
        s.first_badform = false;
    }
    return 0;
}

int16_t scan_plain(Scan& s)
{
    const uint64_t node = s.fcb->nodesize;
    for (uint64_t p = kvfirstnode(s.fcb); p <= s.end;) {
        if (++s.positions % 1000 == 0) {
            const int16_t rc = kvVerifyProgress(kPhaseLeaves, p, static_cast<int64_t>(s.end));
            if (rc != 0) return rc;
        }
        uint32_t space = 0, type = 0, number = 0;
        if (hdr_superrole(s.phys) == 0 && resource_at(s, p, &space, &type, &number) && space != 0 &&
            space % node == 0) {
            count_resource(type, number);
            p += space;
            continue;
        }
        NodeBuffer probe{};
        int16_t rc = kvprobenode(s.fcb, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p), &probe, nullptr, 0, 0);
        if (rc != 0) return rc;
        if ((rc = check_node(s, p, probe)) != 0) return rc;
        p += node;
    }
    return 0;
}

int16_t scan_units(Scan& s)
{
    const uint32_t mine = hget32(s.phys, hdroff::kMemberId);
    for (uint64_t p = kvfirstnode(s.file) + s.prefix; p - s.prefix <= s.end;) {
        if (++s.positions % 1000 == 0) {
            const int16_t rc = kvVerifyProgress(kPhaseLeaves, p, static_cast<int64_t>(s.end));
            if (rc != 0) return rc;
        }
        const uint64_t u = p - s.prefix;
        NodeBuffer probe{};
        VarRecHeader unit{};
        int16_t rc = kvprobenode(s.fcb, static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p), &probe, &unit, 0, 0);
        if (rc != 0) return rc;
        const uint32_t length = unit.space_length;
        if (length < s.prefix || static_cast<int32_t>(length) < 0 || length > s.end + 1 - u) {
            // no length to step by: find the next unit mark
            if ((rc = resync(s, u, s.member && length != kAllOnes, &p)) != 0) return rc;
            continue;
        }
        const bool node_unit = s.member ? unit.mark == VR_ACTIVE_MARK && unit.member_id == mine
                                        : unit.mark == VR_NODE_MARK;
        if (node_unit) {
            if ((rc = check_node(s, p, probe)) != 0) return rc;
        } else if (unit.mark == VR_RESOURCE_MARK && (!s.member || unit.member_id == mine)) {
            uint32_t space = 0, type = 0, number = 0;
            if (resource_at(s, u, &space, &type, &number)) count_resource(type, number);
        }
        p += length;
    }
    return 0;
}

}  // namespace

int16_t kvVerifyLeaves(FCB* fcb, bool check_keys, uint64_t* entries)
{
    EngineInstanceState& inst = kvCur();
    VerifyIndexRun& run = kvVerifyRun();
    *entries = 0;
    Scan s{};
    s.fcb = fcb;
    s.phys = fcb_physical(fcb);
    if (fcb_is_memfile(s.phys)) {
        kvVerifyPrint("\nLeaf node verification is not supported for memory index files.\n");
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return static_cast<int16_t>(NOT_SUPPORTED_ERR);
    }
    s.huge = hdr_is_huge(fcb);
    // the role, not the member id: the host's own space index is id 0
    const uint16_t role = hdr_superrole(s.phys);
    s.member = role != 0;
    s.space_index = !s.member && hdr_filetype(fcb) == 2;
    s.prefix = s.member ? (s.huge ? kVarHdrSuperHuge : kVarHdrSuper) : s.space_index ? kVarHdrPlain : 0;
    // a member's or the directory's units lie in its host (a host's `host`
    // is its directory)
    s.file = (role & 0x2) && s.phys->host != nullptr ? s.phys->host : s.phys;
    s.end = hget64(s.file, hdroff::kNumrec);
    s.member_no = static_cast<uint8_t>(hget16(fcb, hdroff::kMemberNo) & 0xFF);
    s.check_keys = check_keys;
    if (fcb->nodesize == 0) return static_cast<int16_t>(VERIFY_FILE_SIZE_ERR);

    // the key searches move the index's current key: put back afterwards
    const uint32_t leaf_low = fcb->curleaf_low, leaf_high = fcb->curleaf_high;
    const int32_t slot = fcb->curslot;
    const uint16_t state = fcb->curkey_state;
    std::vector<uint8_t> current;
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    if (check_keys && fcb->curkey != nullptr) current.assign(fcb->curkey, fcb->curkey + k);
    const int16_t rc = s.prefix != 0 ? scan_units(s) : scan_plain(s);
    if (check_keys) {
        fcb->curleaf_low = leaf_low;
        fcb->curleaf_high = leaf_high;
        fcb->curslot = slot;
        fcb->curkey_state = state;
        if (!current.empty()) std::memcpy(fcb->curkey, current.data(), k);
    }
    if (rc != 0) return rc;
    if (const int16_t stop = kvVerifyProgress(kPhaseLeavesDone, 100, 100); stop != 0) return stop;
    kvVerifyPrint("\nIndex page scan finds entries=%" PRId64 "  header=%" PRId64, static_cast<int64_t>(s.entries),
                  static_cast<int64_t>(hget64(fcb, hdroff::kEntries)));
    if (run.unreachable_keys != 0)
        kvVerifyPrint("\nScanned entries include %" PRId64 " entries no longer part of index.",
                      static_cast<int64_t>(run.unreachable_keys));
    if (run.misaligned_nodes != 0)
        kvVerifyPrint("\nScanned entries may be understated because of misaligned nodes.");
    *entries = s.entries;
    return 0;
}
