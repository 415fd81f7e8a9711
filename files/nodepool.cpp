// The node pool: fetching, reading, writing and releasing node buffers.
#include "files/nodepool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filerings.h"
#include "files/superfile.h"
#include "files/header.h"
#include "files/keypin.h"
#include "files/memfile.h"
#include "files/pagecache.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

uint32_t prefix_len(const FCB* host)
{
    if (hget32(host, hdroff::kMemberId) == 0) return 0;
    return hdr_is_huge(host) ? 22 : 18;
}

uint32_t header_len(const FCB* fcb)
{
    return hdr_is_huge(fcb) ? 28 : 18;
}

uint8_t member_of(const FCB* fcb)
{
    return static_cast<uint8_t>(hget16(fcb, hdroff::kMemberNo) & 0xFF);
}

bool is_deleted(const NodeHeader& h)
{
    return h.predsr_low == kAllOnes && h.predsr_high == kAllOnes;
}

// The bucket of a node: the one rule of both buffer pools.
KvLink* node_bucket(int32_t filno, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    return kvcachebucket(filno, 0, low, inst.node_heads, inst.node_buckets, inst.node_page_shift);
}

// The pool buffer holding a node, or null.
//
// A node is held by one pool buffer at most: a buffer reads a node only
// after the lookup missed it, and a new node forgets every other buffer of
// its position. A buffer holds a node exactly when its file number and
// position are the node's, and it is then linked in the node's bucket
// (taking a node links the buffer there, freeing it unlinks it and clears
// its file number).
//
// A bucket's head keeps in its owner word the buffer found through it last
// (null until then). The heads are made and freed with the pool's buffers,
// which are never freed while the pool lives, only given other nodes; so
// the word names a buffer of this pool, and it is taken when that buffer
// holds the node: the same buffer the walk along the chain finds.
NodeBuffer* find_node(KvLink* head, int32_t filno, uint32_t high, uint32_t low)
{
    auto holds = [&](const NodeBuffer* c) {
        return c->pos_low == low && c->filno == filno && c->pos_high == high;
    };
    if (auto* last = static_cast<NodeBuffer*>(head->owner); last != nullptr && holds(last) && kvlinked(&last->hash)) {
        return last;
    }
    for (KvLink* l = head->next; l != head; l = l->next) {
        auto* c = static_cast<NodeBuffer*>(l->owner);
        if (holds(c)) {
            head->owner = c;
            return c;
        }
    }
    return nullptr;
}

void parse_header(NodeBuffer* b, const uint8_t* p, bool huge)
{
    NodeHeader& h = b->hdr;
    h.sucesr_low = rd32(p + 0);
    h.predsr_low = rd32(p + 4);
    h.nodsiz = rd16(p + 8);
    h.bytes = rd16(p + 10);
    h.numexc = rd16(p + 12);
    h.firstmark = static_cast<int16_t>(rd16(p + 14));
    h.member = p[16];
    h.leaf = p[17];
    if (huge) {
        h.spare[0] = p[18];
        h.spare[1] = p[19];
        h.sucesr_high = rd32(p + 20);
        h.predsr_high = rd32(p + 24);
    } else {
        h.spare[0] = h.spare[1] = 0;
        h.sucesr_high = h.sucesr_low == kAllOnes ? kAllOnes : 0;
        h.predsr_high = h.predsr_low == kAllOnes ? kAllOnes : 0;
    }
    b->bytesused = h.bytes;
}

void store_header(uint8_t* p, const NodeHeader& h, bool huge)
{
    wr32(p + 0, h.sucesr_low);
    wr32(p + 4, h.predsr_low);
    wr16(p + 8, h.nodsiz);
    wr16(p + 10, h.bytes);
    wr16(p + 12, h.numexc);
    wr16(p + 14, static_cast<uint16_t>(h.firstmark));
    p[16] = h.member;
    p[17] = h.leaf;
    if (huge) {
        p[18] = h.spare[0];
        p[19] = h.spare[1];
        wr32(p + 20, h.sucesr_high);
        wr32(p + 24, h.predsr_high);
    }
}

void log_with_name(const char* message, const FCB* host, int32_t code)
{
    kvLogStatus(message, code);
    kvLogStatus(host->name, code);
}

NodeBuffer* fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return nullptr;
}

// A buffer of the pool (a memory-file node is its own memory record and on
// no file's list).
bool pool_buffer(const EngineInstanceState& inst, const NodeBuffer* b)
{
    const KvFileRings* r = inst.node_rings;
    return r != nullptr && b->chain_no < r->items && r->item[b->chain_no] == b;
}

// Takes a buffer's node: free, unhashed, reused first.
void make_free(NodeBuffer* b)
{
    EngineInstanceState& inst = kvCur();
    if (b->filno != -1 && inst.node_buffers_in_use > 0) --inst.node_buffers_in_use;
    if (pool_buffer(inst, b)) kvfileringdrop(inst.node_rings, b->chain_no);
    b->filno = -1;
    b->hostfilno = -1;
    b->pos_low = 0;
    b->pos_high = 0;
    b->dirty = kNodeClean;
    kvlinkmove(&b->hash, nullptr, 0);
}

// The buffer fields of a node at a position (shared by a read and a new node).
void take_position(NodeBuffer* b, FCB* fcb, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    // a memory-file node is its own memory record, never a pool buffer
    const bool pooled = !fcb_is_memfile(host);
    if (pooled && b->filno == -1) {
        ++inst.node_buffers_in_use;
        inst.node_buffers_high = std::max(inst.node_buffers_high, inst.node_buffers_in_use);
    }
    const uint32_t q = prefix_len(host);
    b->keyarea = b->image + q + header_len(fcb);
    b->pos_low = low;
    b->pos_high = high;
    b->fcb = fcb;
    b->filno = fcb->filno;
    b->hostfilno = host->filno;
    b->keylen = static_cast<int16_t>(hget16(fcb, hdroff::kKeyLen));
    b->huge = hdr_is_huge(fcb) ? 1 : 0;
    b->cmpflags = fcb->hdr[hdroff::kKeyFlags] & 0xC;
    b->cur_off = 0;
    b->cur_len = 0;
    b->cur_slot = 0;
    b->cur_trail = 0;
    b->prev_trail = -1;
    b->split_slot = 0;
    b->split_run = 0;
    if (!pooled) return;
    if (pool_buffer(inst, b)) kvfileringput(inst.node_rings, b->chain_no, b->filno);
    kvlinkmove(&b->hash, node_bucket(b->filno, low), 1);
    kvlinkmove(&b->lru, inst.node_lru, 0);
}

// The node buffer of a memory-file node: the control area at the position,
// the image after it.
NodeBuffer* memfile_node(FCB* host, uint32_t high, uint32_t low)
{
    const uint64_t address = (static_cast<uint64_t>(high) << 32) | low;
    if (kvmemblock(host, address) == nullptr) return nullptr;
    auto* b = reinterpret_cast<NodeBuffer*>(address);
    b->image = reinterpret_cast<uint8_t*>(b + 1);
    return b;
}

// A node and its prefix must fit the page the buffers are sized for (the
// overflow room behind it belongs to insertions); a larger node from a
// header is refused instead of overrunning the image.
bool node_fits(const FCB* fcb)
{
    const uint64_t need = static_cast<uint64_t>(fcb->nodesize) + prefix_len(fcb_physical(const_cast<FCB*>(fcb)));
    return fcb->nodesize != 0 && need <= static_cast<uint64_t>(kvCur().page_size);
}

// The index's key and node figures fit its nodes: a key the expansion area
// can hold (at most 1024 bytes) and long enough for the record position a
// duplicates index puts at its end, and usable bytes within the node.
bool index_fits(const FCB* fcb)
{
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    if (k > 1024 || (fcb->dupflag == 1 && k < (hdr_is_huge(fcb) ? 8u : 4u))) return false;
    const uint32_t h = header_len(fcb);
    return fcb->nodesize >= h && hget16(fcb, hdroff::kUsableNodeBytes) <= fcb->nodesize - h;
}

// A node read keeps inside the node, besides the index's figures, a leaf's
// high key (kvnodparms drops a mark area that would not fit).
bool geometry_fits(const NodeBuffer* b, const FCB* fcb)
{
    if (!index_fits(fcb)) return false;
    if (!b->hdr.leaf) return true;
    return static_cast<uint64_t>(header_len(fcb)) + b->capacity + static_cast<uint32_t>(b->keylen) <=
           fcb->nodesize;
}

// A node as stored keeps its entries within its capacity (a leaf's up to
// its high key, a non-leaf node's up to the node's end) and within its
// entry limit. Only a node in memory may hold one entry more, the one an
// insertion writes before the split that follows it.
bool within_limits(const NodeBuffer* b)
{
    return b->bytesused <= b->capacity && b->hdr.nodsiz <= b->entrylimit;
}

// A new node is built at a position that another buffer may still hold:
// a node taken from the deleted-node list was fetched to learn its
// successor, under this index or another member of the file. The new node
// replaces that image; a buffer kept with it would serve it again once the
// new node's buffer leaves the pool. Such buffers are forgotten (their
// pending changes belong to the node that is gone) and reused first.
void forget_position(FCB* fcb, uint32_t high, uint32_t low, const NodeBuffer* keep)
{
    auto forget = [&](const FCB* m) {
        KvLink* head = node_bucket(m->filno, low);
        if (head == nullptr) return;
        for (KvLink* l = head->next; l != head;) {
            auto* c = static_cast<NodeBuffer*>(l->owner);
            l = l->next;
            if (c != keep && c->filno == m->filno && c->pos_low == low && c->pos_high == high) {
                kvreleasenode(c);
            }
        }
    };
    forget(fcb);
    for (FCB* m = fcb_physical(fcb); m != nullptr; m = m->nextmbr) {
        if (m != fcb) forget(m);
    }
}

}  // namespace

void kvnodehdrparse(NodeBuffer* b, const uint8_t* stored, bool huge)
{
    parse_header(b, stored, huge);
}

void kvnodparms(NodeBuffer* b, FCB* fcb, uint8_t leaf)
{
    b->hdr.leaf = leaf;
    const uint32_t S = static_cast<uint32_t>(hget16(fcb, hdroff::kKeyLen)) +
                       ((fcb->hdr[hdroff::kKeyFlags] & 0x4) ? 1 : 0) +
                       ((fcb->hdr[hdroff::kKeyFlags] & 0x8) ? 1 : 0);
    const uint32_t figure = hget16(fcb, hdroff::kNodeSpace);
    const bool dup = fcb->dupflag == 1;
    if (leaf) {
        b->capacity = hget16(fcb, hdroff::kKeyBytesPerNode);
        b->entrylimit = figure;
        b->slotsize = (hdr_xmode(fcb) & kXmA1Format) ? 6 : 4;
        b->markarea = figure < fcb->nodesize / 4 ? b->keyarea + b->capacity + S : nullptr;
        b->layout = dup ? 0 : 0x1;
        // a mark area that would pass the node's end is not used
        if (b->markarea != nullptr &&
            static_cast<uint64_t>(header_len(fcb)) + b->capacity + S +
                    static_cast<uint64_t>(b->entrylimit) * static_cast<uint32_t>(b->slotsize) >
                fcb->nodesize) {
            b->markarea = nullptr;
        }
    } else {
        b->capacity = hget16(fcb, hdroff::kUsableNodeBytes);
        b->entrylimit = fcb->nodesize / 4;
        b->slotsize = 0;
        b->markarea = nullptr;
        b->layout = dup ? 0x3 : 0x1;
    }
}

void kvnodeclean(NodeBuffer* b)
{
    b->dirty = kNodeClean;
}

int16_t kvrdnod(NodeBuffer* b, uint32_t high, uint32_t low, FCB* fcb, int quiet)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    if (!node_fits(fcb)) {
        inst.uerr_cod = 40;
        return 40;
    }
    take_position(b, fcb, high, low);
    const uint32_t q = prefix_len(host);
    const uint32_t h = header_len(fcb);
    const bool huge = hdr_is_huge(fcb);
    const uint64_t at = ((static_cast<uint64_t>(high) << 32) | low) - q;
    const uint8_t member = member_of(fcb);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int16_t rc = kviocount(0, host, static_cast<uint32_t>(at >> 32),
                                     static_cast<uint32_t>(at), b->image,
                                     static_cast<int32_t>(fcb->nodesize + q), nullptr);
        if (rc != 0) return rc;
        parse_header(b, b->image + q, huge);
        const bool deleted_ok = is_deleted(b->hdr) &&
                                !(b->hdr.sucesr_low == kAllOnes && b->hdr.sucesr_high == kAllOnes);
        if (b->hdr.member == member || deleted_ok) {
            (void)h;
            kvnodparms(b, fcb, b->hdr.leaf);
            if (!geometry_fits(b, fcb)) return kvidxerror(fcb, "Node geometry beyond the node size", 0, 527);
            if (!is_deleted(b->hdr) && !within_limits(b)) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "Node beyond its limits: n=%d bytes=%d for %d entries in %d bytes node=%xx",
                              b->hdr.nodsiz, b->bytesused, b->entrylimit, b->capacity, low);
                return kvidxerror(fcb, line, 0, 527);
            }
            return 0;
        }
    }
    if (!quiet) {
        const uint64_t numrec = hget64(host, hdroff::kNumrec);
        char line[200];
        std::snprintf(line, sizeof line,
                      "E69: f#=%d km=%d bm=%d node=%xx predsr=%04x-%08xx sucesr=%04x-%08xx "
                      "numrec=%04x-%08xx",
                      host->filno, member, b->hdr.member, low, b->hdr.predsr_high,
                      b->hdr.predsr_low, b->hdr.sucesr_high, b->hdr.sucesr_low,
                      static_cast<uint32_t>(numrec >> 32), static_cast<uint32_t>(numrec));
        kvLogStatus(host->name, kLogOneAttempt);
        kvLogStatus(line, kLogOneAttempt);
    }
    inst.uerr_cod = 69;
    return 69;
}

NodeBuffer* kvgetnod(uint32_t mode, uint32_t high, uint32_t low, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    const bool quiet = (mode & kNodeQuiet) != 0;
    const uint32_t base = mode & ~(0x200u | 0x800u | kNodeQuiet);
    const bool mem = fcb_is_memfile(host);
    if (base != kNodeProbe && !mem) ++inst.node_requests;
    bool restarted = false;
    for (;;) {
        if (high == 0 && low == 0) {
            log_with_name("Zero node request (kvgetnod)...", host, kLogOneAttempt);
            return fail(527);
        }
        const uint64_t pos = (static_cast<uint64_t>(high) << 32) | low;
        if (inst.recovery_active == 0 && inst.partition_override == 0 && hdr_superrole(fcb) == 0 &&
            !mem && pos > hget64(host, hdroff::kNumrec) &&
            (hdr_filemode(host) & 0x4008) != 0x4008) {
            log_with_name("node exceeds logical index EOF", host, 519);
            return fail(519);
        }
        NodeBuffer* b = nullptr;
        if (mem) {
            b = memfile_node(host, high, low);
            if (b == nullptr) return fail(160);
        } else {
            KvLink* head = node_bucket(fcb->filno, low);
            if (head == nullptr) return fail(160);
            b = find_node(head, fcb->filno, high, low);
            if (b != nullptr) {
                // the fields the node search reads next lie on the block's
                // next lines: asked for side by side
                __builtin_prefetch(&b->keyarea);
                __builtin_prefetch(&b->hdr);
                __builtin_prefetch(&b->layout);
                if (base == kNodeProbe) return b;
                ++inst.node_hits;
                // a buffer already at the recent end stays where it is
                if (b->lru.next != inst.node_lru) kvlinkmove(&b->lru, inst.node_lru, 0);
            } else {
                if (base == kNodeProbe) return nullptr;
                KvLink* front = inst.node_lru->next;
                if (front == inst.node_lru) return fail(160);
                b = static_cast<NodeBuffer*>(front->owner);
                kvlinkmove(&b->lru, inst.node_lru, 0);
                if (b->dirty == kNodeDirty && wrtnod(b) != 0) return nullptr;
                const int16_t rc = kvrdnod(b, high, low, fcb, quiet);
                if (rc != 0) {
                    make_free(b);
                    inst.uerr_cod = static_cast<uint16_t>(rc);
                    return nullptr;
                }
            }
        }
        if (!b->hdr.leaf && b->hdr.numexc != 0) {
            log_with_name("Invalid numexc node control field...", host, kLogOneAttempt);
            return fail(527);
        }
        if (base == kNodeNoMarks || !b->hdr.leaf || b->hdr.numexc == 0) return b;
        int32_t r;
        do {
            r = kvresolvemarks(0, b, 7, 1);
        } while (r == 0xFFFF);
        if (static_cast<int16_t>(inst.uerr_cod) == -3) {
            inst.uerr_cod = 0;
            // the emptied leaf left the tree; meeting it again is corruption
            if (restarted) {
                kvidxerror(fcb, "Emptied leaf still in the index (kvgetnod)", 0, 527);
                return nullptr;
            }
            restarted = true;
            continue;
        }
        if (r != 0 && r != -3) return fail(static_cast<uint16_t>(r));
        return b;
    }
}

NodeBuffer* kvheldnode(NodeBuffer* hint, uint32_t high, uint32_t low, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    // The buffer holding a node is the one whose file number and position
    // are the node's while it is linked in a bucket (find_node), so these
    // words name the buffer the lookup would find.
    if (hint == nullptr || hint->pos_low != low || hint->pos_high != high || hint->filno != fcb->filno ||
        !kvlinked(&hint->hash) || (high == 0 && low == 0)) {
        return nullptr;
    }
    // a fetch resolves a leaf's marks, and refuses a node past the end
    if (!hint->hdr.leaf || hint->hdr.numexc != 0) return nullptr;
    FCB* host = fcb_physical(fcb);
    if (fcb_is_memfile(host)) return nullptr;
    const uint64_t pos = (static_cast<uint64_t>(high) << 32) | low;
    if (pos > hget64(host, hdroff::kNumrec)) return nullptr;
    ++inst.node_requests;
    ++inst.node_hits;
    if (hint->lru.next != inst.node_lru) kvlinkmove(&hint->lru, inst.node_lru, 0);
    return hint;
}

NodeBuffer* kvgetfreenod(uint32_t unused, uint32_t high, uint32_t low, FCB* fcb)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(fcb);
    if (fcb_is_memfile(host)) {
        NodeBuffer* b = memfile_node(host, high, low);
        if (b == nullptr) kvInternalError(8744);
        return b;
    }
    forget_position(fcb, high, low, nullptr);
    KvLink* front = inst.node_lru->next;
    if (front == inst.node_lru) return fail(160);
    auto* b = static_cast<NodeBuffer*>(front->owner);
    kvlinkmove(&b->lru, inst.node_lru, 0);
    if (b->dirty == kNodeDirty && wrtnod(b) != 0) return nullptr;
    return b;
}

int16_t wrtnod(NodeBuffer* b)
{
    EngineInstanceState& inst = kvCur();
    FCB* fcb = b->fcb;
    FCB* host = fcb_physical(fcb);
    if (fcb_is_memfile(host)) return 0;
    const uint32_t q = prefix_len(host);
    const bool huge = hdr_is_huge(fcb);
    const bool deleted = b->hdr.predsr_low == kAllOnes && (!huge || b->hdr.predsr_high == kAllOnes);
    if (b->hdr.member != member_of(fcb) && !deleted) kvInternalError(230);
    b->hdr.bytes = static_cast<uint16_t>(b->bytesused);
    store_header(b->image + q, b->hdr, huge);
    const uint64_t at = ((static_cast<uint64_t>(b->pos_high) << 32) | b->pos_low) - q;
    const int16_t rc = kvrecio(kIoModeWrite, host, static_cast<uint32_t>(at >> 32),
                               static_cast<uint32_t>(at), b->image,
                               static_cast<int32_t>(fcb->nodesize + q));
    if (rc != 0) {
        log_with_name("FAILED IO: wrtnod...", host, kLogOneAttempt - rc);
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    b->dirty = kNodeClean;
    return 0;
}

int16_t putnod(NodeBuffer* b, int16_t count, int move, int unused)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb_physical(b->fcb);
    if (count < 0) {
        kvLogStatus("nodsiz < 0 in putnod()", kLogOneAttempt);
        kvLogStatus(host->name, -726);
        inst.uerr_cod = 527;
        return 527;
    }
    if (move >= 1 && !fcb_is_memfile(host)) kvlinkmove(&b->lru, inst.node_lru, 0);
    b->hdr.nodsiz = static_cast<uint16_t>(count);
    b->dirty = kNodeDirty;
    if (hdr_filemode(b->fcb) & 0x40) return wrtnod(b);
    return 0;
}

void kvreleasenode(NodeBuffer* b)
{
    EngineInstanceState& inst = kvCur();
    b->dirty = kNodeClean;
    if (b->fcb != nullptr && fcb_is_memfile(fcb_physical(b->fcb))) return;
    make_free(b);
    kvlinkmove(&b->lru, inst.node_lru, 1);
}

void kvnodelink(NodeBuffer* b, int list, int end)
{
    EngineInstanceState& inst = kvCur();
    // a memory-file node is its own memory record, never a pool buffer
    if (b->fcb != nullptr && fcb_is_memfile(fcb_physical(b->fcb))) return;
    if (list == 2) {
        if (b->pos_low == 0 && b->pos_high == 0) {
            kvlinkmove(&b->hash, nullptr, 0);
        } else {
            kvlinkmove(&b->hash, node_bucket(b->filno, b->pos_low), 1);
        }
        return;
    }
    kvlinkmove(&b->lru, inst.node_lru, end == 1 ? 1 : 0);
}

NodeBuffer* kvnewnodbuf(NodeBuffer* b, FCB* fcb, uint32_t high, uint32_t low)
{
    if (!node_fits(fcb)) return fail(40);
    if (!index_fits(fcb)) {
        kvidxerror(fcb, "Key or node figures the nodes cannot hold", 0, 527);
        return nullptr;
    }
    if (!fcb_is_memfile(fcb_physical(fcb))) forget_position(fcb, high, low, b);
    take_position(b, fcb, high, low);
    std::memset(&b->hdr, 0, sizeof b->hdr);
    b->hdr.member = member_of(fcb);
    b->bytesused = 0;
    b->dirty = kNodeDirty;
    // a node in a unit of its own carries the unit header in its image
    if (prefix_len(fcb_physical(fcb)) != 0) kvmembernodeprefix(fcb, b->image);
    std::memset(b->keyarea, 0, hget16(fcb, hdroff::kUsableNodeBytes));
    return b;
}

int16_t kvnodesdrop(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (!kvforeachfilebuf<NodeBuffer>(inst.node_rings, filno, filno, [](NodeBuffer* b) { kvreleasenode(b); })) {
        for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == filno) kvreleasenode(b);
        }
    }
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) {
        inst.uerr_cod = 22;
        return 22;
    }
    if (FCB* f = inst.fcb_table[filno]) {
        hset64(f, hdroff::kEntries, 0);
        hset64(f, hdroff::kRoot, 0);
    }
    return 0;
}
