// New nodes and new roots. A node comes from the index file's deleted-node
// list (unless the index was made not to use it) or from the file's end; a
// list found broken is reset and logged, never followed further.
//
// Before a split changes a leaf, the positions of every node it will need
// are taken (the reserve), so that a split never stops half-way for want of
// a node. The split uses them in the order taken; those left over go back
// where they came from: the file's end, taken last, is given back, and
// listed nodes go back onto the list (an index that uses no list would
// otherwise leave them in no tree and on no list).
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/superfile.h"

using namespace keyins;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kIoDeletedFetch = 0x1000000u;
// A memory file's node record: the buffer's control area and overflow room
// besides the node, and the image slack of the node pool.
constexpr uint32_t kMemNodeExtra = 2264 + kNodeImageSlack;
constexpr uint16_t kVrNodeMark = 0xFBBF;
constexpr uint32_t kVrNodePrefix = 10;

bool uses_deleted_list(const FCB* fcb)
{
    return !no_deleted_list(fcb);
}

void list_fixed(int32_t code)
{
    kvLogStatus("Detected error in deleted node list, fixed list and retrying new node operation", code);
    kvCur().uerr_cod = 0;
}

// A node position from the deleted-node list; false when the list is empty
// (or was found broken and reset).
bool pop_listed(FCB* fcb, FCB* host, uint32_t* high, uint32_t* low)
{
    EngineInstanceState& inst = kvCur();
    for (;;) {
        const uint64_t head = hget64(host, hdroff::kDelstk);
        if (head == 0) return false;
        const auto h = static_cast<uint32_t>(head >> 32);
        const auto l = static_cast<uint32_t>(head);
        inst.io_mode |= kIoDeletedFetch;
        NodeBuffer* b = kvgetnod(kNodeNoMarks, h, l, fcb);
        inst.io_mode &= ~kIoDeletedFetch;
        if (b == nullptr) {
            hset64(host, hdroff::kDelstk, 0);
            list_fixed(kLogOneAttempt - inst.uerr_cod);
            continue;
        }
        const bool listed = b->hdr.predsr_low == kAllOnes && (!b->huge || b->hdr.predsr_high == kAllOnes);
        if (listed) {
            hset64(host, hdroff::kDelstk, (static_cast<uint64_t>(b->hdr.sucesr_high) << 32) | b->hdr.sucesr_low);
            *high = h;
            *low = l;
            return !(hdr_filemode(fcb) & 0x40) || kvwritehdrtop(host) == 0;
        }
        kvLogStatus(host->name, kLogOneAttempt);
        char line[120];
        if (b->huge) {
            std::snprintf(line, sizeof line, "KLNK_ERR: pos=%llxx predsr=%llxx member=%d",
                          static_cast<unsigned long long>(head),
                          (static_cast<unsigned long long>(b->hdr.predsr_high) << 32) | b->hdr.predsr_low,
                          hget16(fcb, hdroff::kMemberNo));
        } else {
            std::snprintf(line, sizeof line, "KLNK_ERR: pos=%xx predsr=%xx member=%d", l, b->hdr.predsr_low,
                          hget16(fcb, hdroff::kMemberNo));
        }
        kvLogStatus(line, kLogOneAttempt);
        hset64(host, hdroff::kDelstk, 0);
        if (inst.recovery_active) {
            inst.uerr_cod = 0;
            return false;
        }
        list_fixed(-224);
    }
}

// A node position at the file's end.
bool extend_for_node(FCB* fcb, FCB* host, uint32_t* high, uint32_t* low)
{
    EngineInstanceState& inst = kvCur();
    // superfile files keep their nodes in units of the host
    if (hdr_superrole(fcb) != 0) return kvmembernode(fcb, high, low);
    uint32_t l = 0;
    uint32_t h = 0;
    if (fcb_is_memfile(host)) {
        // a memory file's node is its own memory record, whatever the index
        // (a record header before it would put the node off the record)
        l = kvextend(fcb, fcb->nodesize + kMemNodeExtra, 0, 0);
        h = inst.high_word;
        inst.high_word = 0;
    } else if (hdr_filetype(fcb) == 2) {
        // the space index of a variable-length file: each node behind its
        // 10-byte record header
        l = kvextend(fcb, fcb->nodesize + kVrNodePrefix, 0, 0);
        h = inst.high_word;
        inst.high_word = 0;
        if (zero(h, l)) return false;
        uint8_t prefix[kVrNodePrefix];
        wr16(prefix, kVrNodeMark);
        wr32(prefix + 2, fcb->nodesize + kVrNodePrefix);
        wr32(prefix + 6, fcb->nodesize);
        if (kviocount(kIoModeWrite, host, h, l, prefix, kVrNodePrefix, nullptr) != 0) return false;
        const uint64_t at = ((static_cast<uint64_t>(h) << 32) | l) + kVrNodePrefix;
        h = static_cast<uint32_t>(at >> 32);
        l = static_cast<uint32_t>(at);
    } else {
        l = kvextend(fcb, fcb->nodesize, fcb->nodesize, 0);
        h = inst.high_word;
        inst.high_word = 0;
    }
    if (zero(h, l)) {
        if (inst.uerr_cod == 0) inst.uerr_cod = 39;
        return false;
    }
    *high = h;
    *low = l;
    return !(hdr_filemode(fcb) & 0x40) || kvwritehdrtop(host) == 0;
}

// The file whose logical end a node from the file's end moves: the index
// file, or for an index inside a superfile the host that holds its units.
FCB* grown_file(FCB* fcb)
{
    if (hdr_superrole(fcb) == 0) return fcb_physical(fcb);
    FCB* space = hdr_superrole(fcb) == 1 ? fcb : fcb->host;
    return space != nullptr ? fcb_physical(space) : fcb_physical(fcb);
}

// `from_end`, when given, tells whether the position came from the file's end.
bool take_position(FCB* fcb, uint32_t* high, uint32_t* low, bool* from_end = nullptr)
{
    FCB* host = fcb_physical(fcb);
    if (from_end) *from_end = false;
    if (uses_deleted_list(fcb) && pop_listed(fcb, host, high, low)) return true;
    if (from_end) *from_end = true;
    return extend_for_node(fcb, host, high, low);
}

// Gives back reserved position i, unused: a position from the deleted-node
// list goes back onto the list; one from the file's end gives the end back
// when nothing came after it (a memory file frees its record), else it is
// listed, when the index uses the list.
void give_back(FCB* fcb, int32_t i)
{
    EngineInstanceState& inst = kvCur();
    FCB* grown = grown_file(fcb);
    const uint32_t h = inst.reserve_high[i];
    const uint32_t l = inst.reserve_low[i];
    if (inst.reserve_from_end[i]) {
        if (fcb_is_memfile(grown)) {
            kvmemdelete(grown, h, l);
            return;
        }
        if (hget64(grown, hdroff::kNumrec) == inst.reserve_end[i + 1]) {
            hset64(grown, hdroff::kNumrec, inst.reserve_end[i]);
            if (hdr_filemode(fcb) & 0x40) kvwritehdrtop(grown);
            return;
        }
    }
    if (!uses_deleted_list(fcb)) return;
    NodeBuffer* b = kvgetfreenod(0, h, l, fcb);
    if (b == nullptr || kvnewnodbuf(b, fcb, h, l) == nullptr) return;
    kvnodparms(b, fcb, 1);
    rtnode81(b, h, l, fcb);
}

}  // namespace

NodeBuffer* kvpopdelnod(FCB* fcb, uint32_t* out_high, uint32_t* out_low)
{
    EngineInstanceState& inst = kvCur();
    uint32_t h = 0;
    uint32_t l = 0;
    if (inst.reserve_used < inst.reserve_count) {
        h = inst.reserve_high[inst.reserve_used];
        l = inst.reserve_low[inst.reserve_used];
        ++inst.reserve_used;
    } else if (!take_position(fcb, &h, &l)) {
        return nullptr;
    }
    NodeBuffer* b = kvgetfreenod(0, h, l, fcb);
    if (b == nullptr) return nullptr;
    if (kvnewnodbuf(b, fcb, h, l) == nullptr) return nullptr;
    inst.newnode_high = h;
    inst.newnode_low = l;
    if (out_high) *out_high = h;
    if (out_low) *out_low = l;
    return b;
}

int16_t kvreservenodes(FCB* fcb, int32_t count)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    FCB* grown = grown_file(fcb);
    const uint64_t head = hget64(host, hdroff::kDelstk);
    const uint64_t numrec = hget64(grown, hdroff::kNumrec);
    inst.reserve_count = 0;
    inst.reserve_used = 0;
    if (count > 16) count = 16;
    while (inst.reserve_count < count) {
        const int32_t i = inst.reserve_count;
        uint32_t h = 0;
        uint32_t l = 0;
        bool from_end = false;
        inst.reserve_end[i] = hget64(grown, hdroff::kNumrec);
        if (!take_position(fcb, &h, &l, &from_end)) {
            // give back what was taken: the listed nodes are unchanged, so the
            // old head puts them back in their order; a memory file's records
            // from its end are freed (the old logical end alone would leave
            // them allocated, counted and reachable from nothing)
            const uint16_t err = inst.uerr_cod ? inst.uerr_cod : 39;
            if (fcb_is_memfile(grown)) {
                for (int32_t j = 0; j < i; ++j) {
                    if (inst.reserve_from_end[j]) kvmemdelete(grown, inst.reserve_high[j], inst.reserve_low[j]);
                }
            }
            hset64(host, hdroff::kDelstk, head);
            hset64(grown, hdroff::kNumrec, numrec);
            if (hdr_filemode(fcb) & 0x40) {
                kvwritehdrtop(host);
                if (grown != host) kvwritehdrtop(grown);
            }
            inst.reserve_count = 0;
            inst.uerr_cod = err;
            return static_cast<int16_t>(err);
        }
        inst.reserve_high[i] = h;
        inst.reserve_low[i] = l;
        inst.reserve_from_end[i] = from_end ? 1 : 0;
        inst.reserve_end[i + 1] = hget64(grown, hdroff::kNumrec);
        ++inst.reserve_count;
    }
    return 0;
}

void kvreleasereserve(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t err = inst.uerr_cod;
    // the last taken first: the file's end goes back step by step, and the
    // listed nodes go back onto the list in their old order
    for (int32_t i = inst.reserve_count - 1; i >= inst.reserve_used; --i) give_back(fcb, i);
    inst.reserve_count = 0;
    inst.reserve_used = 0;
    inst.uerr_cod = err;
}

int16_t kvnewroot(FCB* fcb, uint32_t left_high, uint32_t left_low, uint32_t right_high, uint32_t right_low,
                  const uint8_t* key)
{
    EngineInstanceState& inst = kvCur();
    const bool leaf = zero(right_high, right_low);
    // a first root whose header write fails leaves the index empty: the
    // root and first-leaf words go back (the taken node stays unused)
    const uint64_t old_root = hget64(fcb, hdroff::kRoot);
    const uint64_t old_first = hget64(fcb, hdroff::kFirstLeaf);
    const bool extended = hdr_is_extended(fcb);
    const uint32_t old_levels = extended ? xget32(fcb, xhdroff::kLevelCount) : 0;
    const uint32_t old_leaf_high = fcb->curleaf_high;
    const uint32_t old_leaf_low = fcb->curleaf_low;
    const int32_t old_slot = fcb->curslot;
    auto failed = [&](int16_t code) {
        if (leaf) {
            hset64(fcb, hdroff::kRoot, old_root);
            hset64(fcb, hdroff::kFirstLeaf, old_first);
            if (extended) xset32(fcb, xhdroff::kLevelCount, old_levels);
            fcb->curleaf_high = old_leaf_high;
            fcb->curleaf_low = old_leaf_low;
            fcb->curslot = old_slot;
        }
        return code;
    };
    uint32_t h = 0;
    uint32_t l = 0;
    NodeBuffer* b = kvpopdelnod(fcb, &h, &l);
    if (b == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 39);
    kvnodparms(b, fcb, leaf ? 1 : 0);
    if (leaf) kvclearnod(fcb, b);
    const uint32_t k = static_cast<uint32_t>(b->keylen);
    const uint32_t p = pos_len(b);
    uint8_t top[1024];
    std::memset(top, 0xFF, k);
    inst.kv_tky = 0;
    inst.kv_tkp = 0;
    inst.key_prev_trail = -1;
    if (insexp81(b, key, left_high, left_low, p, 2, 0) != 0) return 527;
    int16_t count = 1;
    if (leaf) {
        if (b->capacity + k > hget16(fcb, hdroff::kUsableNodeBytes)) {
            return kvidxerror(fcb, "Key bytes per node beyond the node", 0, 527);
        }
        std::memcpy(b->keyarea + b->capacity, top, k);
        hset64(fcb, hdroff::kFirstLeaf, (static_cast<uint64_t>(h) << 32) | l);
    } else {
        inst.kv_tky = 0;
        inst.kv_tkp = 0;
        if (insexp81(b, top, right_high, right_low, p, 0, 0) != 0) return 527;
        count = 2;
    }
    if (putnod(b, count, 0, 0) != 0) return failed(static_cast<int16_t>(inst.uerr_cod));
    if (leaf && (inst.opflags2 & 0x8) && hdr_filetype(fcb) != 2) {
        fcb->curleaf_high = h;
        fcb->curleaf_low = l;
        fcb->curslot = 1;
        if (fcb->curkey) std::memcpy(fcb->curkey, key, k);
    }
    hset64(fcb, hdroff::kRoot, (static_cast<uint64_t>(h) << 32) | l);
    if (hdr_is_extended(fcb)) {
        const auto levels = static_cast<int32_t>(xget32(fcb, xhdroff::kLevelCount));
        if (levels >= 0) xset32(fcb, xhdroff::kLevelCount, static_cast<uint32_t>(levels + 1));
    }
    const int16_t err = kvwritehdr(fcb);
    if (err != 0) inst.uerr_cod = static_cast<uint16_t>(err);
    return inst.uerr_cod != 0 ? failed(static_cast<int16_t>(inst.uerr_cod)) : 0;
}
