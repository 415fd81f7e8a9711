// Node entries (plain and compressed), leaf marks and index-level helpers.
//
// The accessors serve the entries of slots 1 .. key count only from within
// the node's bytes used (a node read from the file keeps its bytes used
// within its capacity: kvrdnod refuses it otherwise); slot key count + 1 is
// the place after the last entry, where an insertion writes. A node's first
// entry has a leading count of 0.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/nodepool.h"

namespace {

uint32_t ptr_size(const NodeBuffer* b)
{
    return b->huge ? 8 : 4;
}

// True when the keys of the node end with a big-endian record position.
bool has_tail(const NodeBuffer* b)
{
    return b->fcb->dupflag == 1;
}

uint32_t rd32be(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void wr32be(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The compression unit: one count byte spans the key (long keys).
uint32_t comp_unit(const NodeBuffer* b)
{
    const uint32_t n = xget32(b->fcb, xhdroff::kLongKeyCount);
    return n > 1 ? n : 1;
}

// Bytes of the image past the key area's start that an entry may occupy:
// the usable bytes and the overflow room behind them, which holds the
// largest entry an insertion writes before its split (the image's slack
// included, since that entry is 2 bytes longer than the 1032 of the figure).
uint32_t key_area_room(const NodeBuffer* b)
{
    return hget16(b->fcb, hdroff::kUsableNodeBytes) + kNodeOverflowBytes + kNodeImageSlack;
}

uint8_t* mark_slot(NodeBuffer* b, int32_t slot)
{
    return b->markarea + static_cast<size_t>(slot - 1) * static_cast<size_t>(b->slotsize);
}

int16_t bad_entry(NodeBuffer* b, uint32_t sum, uint32_t part, const uint8_t* last)
{
    char line[160];
    std::snprintf(line, sizeof line, "expval[233]: O%d len=%d kls=%d node=%xx m=%d ip1=%xx ip2=%xx",
                  1, sum, part, b->pos_low, b->hdr.member, last[0], last[1]);
    return kvidxerror(b->fcb, line, 0, 527);
}

}  // namespace

uint8_t* expval(NodeBuffer* b, int32_t slot)
{
    const int32_t count = b->hdr.nodsiz;
    if (slot < 1 || slot > count + 1) {
        char line[160];
        std::snprintf(line, sizeof line, "expval[232]: kl=%d n=%d nkv=%d node=%04x-%08xx m=%d",
                      b->keylen, slot, count, b->pos_high, b->pos_low, b->hdr.member);
        kvidxerror(b->fcb, line, 0, 527);
        return nullptr;
    }
    uint8_t* key = b->expansion + kExpKeyOffset;
    if (static_cast<uint32_t>(slot) == b->cur_slot && b->cur_slot != 0) return key;
    if (slot == count + 1) {
        // the place after the last entry: nothing to decode
        b->cur_off = b->bytesused;
        b->cur_len = 0;
        b->cur_slot = static_cast<uint32_t>(slot);
        return key;
    }
    uint32_t off = 0;
    uint32_t s = 0;
    if (b->cur_slot != 0 && static_cast<uint32_t>(slot) > b->cur_slot &&
        b->cur_slot <= static_cast<uint32_t>(count)) {
        off = b->cur_off + static_cast<uint32_t>(b->cur_len);
        s = b->cur_slot;
    }
    const uint32_t p = ptr_size(b);
    const uint32_t k = static_cast<uint32_t>(b->keylen);
    const bool tail = has_tail(b);
    const uint32_t part = k - (tail ? p : 0);
    const uint32_t c = comp_unit(b);
    const uint8_t pad = b->fcb->hdr[hdroff::kPadByte];
    // the entries decoded here are those of slots 1 .. count: within the
    // bytes used, and never past the room, whatever the bytes used claim
    const uint32_t room = std::min(key_area_room(b), b->bytesused);
    // With units of 2 bytes or more a count cannot say which byte of the
    // first differing unit differs; indexes with prefix statistics keep the
    // predecessor's bytes of that unit in front of the expanded entry.
    const bool keep_unit = c >= 2 && (b->fcb->statkind == 3 || b->fcb->statkind == 2);
    // a walk that meets a bad entry has moved the cursor's entry and the
    // expansion area on its way: it leaves no cursor, so that nothing is
    // served or continued from a slot the area no longer holds
    auto refuse = [b](uint32_t sum, uint32_t whole, const uint8_t* last) -> uint8_t* {
        b->cur_slot = 0;
        bad_entry(b, sum, whole, last);
        return nullptr;
    };
    while (s < static_cast<uint32_t>(slot)) {
        const uint8_t* q = b->keyarea + off;
        const uint8_t* start = q;
        const uint32_t head = ((b->layout & 0x1) ? p : 0) + ((b->cmpflags & 0x4) ? 1 : 0) +
                              ((b->cmpflags & 0x8) ? 1 : 0);
        if (off + head > room) return refuse(0, part, q - 2);   // the last bytes read: nothing of this entry
        if (b->layout & 0x1) {
            std::memcpy(key - p, q, p);
            q += p;
        }
        const uint32_t L = (b->cmpflags & 0x4) ? *q++ : 0;
        const uint32_t T = (b->cmpflags & 0x8) ? *q++ : 0;
        // the unit comes from the header: counts times a corrupt unit are
        // reckoned in 64 bits, where they cannot wrap back below the part
        const uint64_t sum = static_cast<uint64_t>(L) * c + static_cast<uint64_t>(T) * c;
        const auto reported = static_cast<uint32_t>(std::min<uint64_t>(sum, 0x7FFFFFFF));
        if (sum > part) return refuse(reported, part, q - 2);
        // a node's first entry has nothing before it to share bytes with
        if (s == 0 && L != 0) {
            b->cur_slot = 0;
            char line[120];
            std::snprintf(line, sizeof line, "First entry with a leading count %d: node=%xx m=%d", L,
                          b->pos_low, b->hdr.member);
            kvidxerror(b->fcb, line, 0, 527);
            return nullptr;
        }
        const uint32_t lead = L * c;
        const uint32_t trail = T * c;
        const uint32_t middle = part - lead - trail;
        if (off + head + middle + (tail ? p : 0) > room) return refuse(reported, part, q - 2);
        if (keep_unit) {
            std::memset(b->expansion, 0, kExpUnitBytes);
            if (s != 0) std::memcpy(b->expansion, key + lead, std::min({c, part - lead, kExpUnitBytes}));
        }
        std::memcpy(key + lead, q, middle);
        q += middle;
        std::memset(key + part - trail, pad, trail);
        if (tail) {
            std::memcpy(key + part, q, p);
            q += p;
        }
        ++s;
        b->prev_trail = static_cast<int32_t>(b->cur_trail);
        b->cur_trail = trail;
        b->cur_off = off;
        b->cur_len = static_cast<int32_t>(q - start);
        off += static_cast<uint32_t>(q - start);
    }
    b->cur_slot = static_cast<uint32_t>(slot);
    return key;
}

uint8_t* kvkeyptr(NodeBuffer* b, int32_t slot)
{
    if (slot < 1) return nullptr;
    if (b->cmpflags != 0) return expval(b, slot);
    const uint32_t p = (b->layout & 0x1) ? ptr_size(b) : 0;
    const uint32_t len = static_cast<uint32_t>(b->keylen) + p;
    const uint64_t off = static_cast<uint64_t>(slot - 1) * len;
    const uint32_t count = b->hdr.nodsiz;
    // slots 1 .. count lie within the bytes used; count + 1 is the place
    // after the last entry, where an insertion writes
    const uint32_t bound = static_cast<uint32_t>(slot) <= count
                               ? std::min(key_area_room(b), b->bytesused)
                               : key_area_room(b);
    if (static_cast<uint32_t>(slot) > count + 1 || off + len > bound) {
        char line[160];
        std::snprintf(line, sizeof line, "Node slot beyond the node: n=%d nkv=%d bytes=%d node=%04x-%08xx",
                      slot, count, b->bytesused, b->pos_high, b->pos_low);
        kvidxerror(b->fcb, line, 0, 527);
        return nullptr;
    }
    b->cur_slot = static_cast<uint32_t>(slot);
    b->cur_off = static_cast<uint32_t>(off);
    b->cur_len = static_cast<int32_t>(len);
    b->prev_trail = -1;
    return b->keyarea + off + p;
}

int16_t kvchildnode(uint32_t* low, uint32_t* high, NodeBuffer* b, int32_t slot)
{
    *low = 0;
    *high = 0;
    const uint8_t* key = kvkeyptr(b, slot);
    if (key == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    *low = rd32(key - 4);
    *high = b->huge ? rd32(key - 8) : 0;
    if (*low == 0 && *high == 0) return kvidxerror(b->fcb, "Zero node pointer in index", 0, 527);
    return 0;
}

uint8_t* kvkeyrecpos(uint32_t* low, uint32_t* high, NodeBuffer* b, int32_t slot)
{
    *low = 0;
    *high = 0;
    uint8_t* key = kvkeyptr(b, slot);
    if (key == nullptr) return nullptr;
    if (b->layout & 0x1) {
        *low = rd32(key - 4);
        *high = b->huge ? rd32(key - 8) : 0;
    } else {
        const uint32_t k = static_cast<uint32_t>(b->keylen);
        *low = rd32be(key + k - 4);
        *high = b->huge ? rd32be(key + k - 8) : 0;
    }
    if (*low == 0 && *high == 0) {
        kvidxerror(b->fcb, "Zero record pointer in index", 0, 527);
        return nullptr;
    }
    return key;
}

void kvputkeypos(uint8_t* key, FCB* fcb, uint32_t high, uint32_t low)
{
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    wr32be(key + k - 4, low);
    if (hdr_is_huge(fcb)) wr32be(key + k - 8, high);
}

uint32_t kvrootnode(FCB* fcb)
{
    kvCur().high_word = xget32(fcb, hdroff::kRoot);
    return hget32(fcb, hdroff::kRoot);
}

uint32_t kvfirstnode(FCB* fcb)
{
    FCB* host = fcb_physical(fcb);
    const uint32_t members = hget16(host, hdroff::kMembers);
    const uint32_t x = hdr_xhdr_bytes(host);
    const uint32_t b = x == 0 ? 1 : x == 128 ? 2 : 4;
    const uint32_t bytes = (members + 1) * 128 * b;
    const uint32_t node = fcb->nodesize ? fcb->nodesize : 1;
    return (bytes + node - 1) / node * node;
}

int kvslotmark(NodeBuffer* b, int32_t slot, uint32_t* high, uint32_t* low)
{
    *high = 0;
    *low = 0;
    if (b->markarea == nullptr || slot < 1 || static_cast<uint32_t>(slot) > b->entrylimit) return 0;
    const uint8_t* m = mark_slot(b, slot);
    if (b->slotsize == 6) {
        *low = rd32(m);
        *high = static_cast<uint32_t>(m[4]) | (static_cast<uint32_t>(m[5] >> 2) << 8);
        return m[5] & 0x3;
    }
    *low = (rd32(m) & 0x00FFFFFFu) | (static_cast<uint32_t>(m[3] >> 2) << 24);
    return m[3] & 0x3;
}

int16_t kvsetslotmark(NodeBuffer* b, int32_t slot, int mark, int insert, uint64_t value)
{
    if (b->markarea == nullptr || slot < 1 || static_cast<uint32_t>(slot) > b->entrylimit) return 0;
    const size_t s = static_cast<size_t>(b->slotsize);
    uint8_t* m = mark_slot(b, slot);
    if (insert) {
        const size_t after = (b->entrylimit - static_cast<uint32_t>(slot)) * s;
        std::memmove(m + s, m, after);
    }
    if (s == 6) {
        wr32(m, static_cast<uint32_t>(value));
        m[4] = static_cast<uint8_t>(value >> 32);
        m[5] = static_cast<uint8_t>((((value >> 40) & 0x3F) << 2) | (mark & 0x3));
    } else {
        m[0] = static_cast<uint8_t>(value);
        m[1] = static_cast<uint8_t>(value >> 8);
        m[2] = static_cast<uint8_t>(value >> 16);
        m[3] = static_cast<uint8_t>((((value >> 24) & 0x3F) << 2) | (mark & 0x3));
    }
    return 0;
}

int16_t kvdelslotmark(NodeBuffer* b, int32_t slot)
{
    if (b->markarea == nullptr || slot < 1 || static_cast<uint32_t>(slot) > b->entrylimit) return 0;
    const size_t s = static_cast<size_t>(b->slotsize);
    uint8_t* m = mark_slot(b, slot);
    const size_t after = (b->entrylimit - static_cast<uint32_t>(slot)) * s;
    std::memmove(m, m + s, after);
    std::memset(mark_slot(b, static_cast<int32_t>(b->entrylimit)), 0, s);
    return 0;
}

int32_t kvresolvemarks(int32_t unused, NodeBuffer* b, int operation, int empty_flag)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    if (!b->hdr.leaf || b->hdr.numexc == 0 || b->markarea == nullptr) return 0;
    if (b->hdr.predsr_low == 0xFFFFFFFFu && b->hdr.predsr_high == 0xFFFFFFFFu) return 0;
    if (inst.recovery_active) operation = 8;
    // a leaf cannot hold more entries than it has mark slots
    if (b->hdr.nodsiz > b->entrylimit) {
        char line[120];
        std::snprintf(line, sizeof line, "Marked leaf holds %d entries for %d mark slots: node=%xx",
                      b->hdr.nodsiz, b->entrylimit, b->pos_low);
        return kvidxerror(b->fcb, line, 0, 527);
    }
    // Removing a marked entry changes the distinct-key counters only where
    // the change is kept: on a writable file the file is marked updated
    // first and the buffer becomes dirty, so the counters and the node reach
    // the disk together. On a read-only file the entries leave only this
    // copy of the node: a later read resolves them again, and the counters
    // must not be lowered twice.
    FCB* host = fcb_physical(b->fcb);
    const bool writable = (hdr_filemode(host) & 0x8) == 0;
    const int32_t old_first = std::max<int32_t>(b->hdr.firstmark, 1);
    bool resolved = false;
    int32_t slot = old_first;
    while (slot <= b->hdr.nodsiz && b->hdr.numexc > 0) {
        uint32_t hi = 0;
        uint32_t lo = 0;
        const int kind = kvslotmark(b, slot, &hi, &lo);
        if (kind == 0 || (operation != 8 && hi == 0 && lo == 0)) {
            ++slot;
            continue;
        }
        if (kind == 2 && writable) {
            const int16_t rc = kvmarkupd(b->fcb);
            if (rc != 0) return rc;
            b->dirty = kNodeDirty;
        }
        --b->hdr.numexc;
        resolved = true;
        if (kind == 2) {
            if (kvkeyptr(b, slot) == nullptr) return static_cast<int16_t>(inst.uerr_cod);
            if (kvremkey(b, writable ? 1 : 0) < 0) return 527;
            kvdelslotmark(b, slot);
            continue;
        }
        kvsetslotmark(b, slot, 0, 0, 0);
        ++slot;
    }
    if (empty_flag && b->hdr.nodsiz == 0 && inst.recovery_active == 0 &&
        (hdr_filemode(host) & 0x8) == 0) {
        uint8_t high_key[1024];
        const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(b->keylen), sizeof high_key);
        std::memcpy(high_key, b->keyarea + b->capacity, k);
        // an empty leaf has no marked entries: a leaf that stays in the tree
        // (the first, the last or the only one) is served on the next fetch
        b->hdr.numexc = 0;
        // -3 promises that the leaf left the tree; a failed delete leaves it
        // where it was and is returned as it is
        const int16_t rc = kvdelkey(b->fcb, high_key, 0, 2);
        if (rc != 0) return rc;
        inst.uerr_cod = static_cast<uint16_t>(-3);
        return -3;
    }
    if (resolved && b->hdr.numexc > 0) {
        for (int32_t s = old_first; s <= b->hdr.nodsiz; ++s) {
            uint32_t hi = 0;
            uint32_t lo = 0;
            if (kvslotmark(b, s, &hi, &lo) != 0) {
                b->hdr.firstmark = static_cast<int16_t>(s);
                break;
            }
        }
    }
    return 0;
}

void kvclearnod(FCB* fcb, NodeBuffer* b)
{
    if (b->markarea == nullptr) return;
    if (hget16(fcb, hdroff::kNodeSpace) >= fcb->nodesize / 4) return;
    std::memset(b->markarea, 0, static_cast<size_t>(b->entrylimit) * static_cast<size_t>(b->slotsize));
}

int16_t kvkeybufs(FCB* fcb, int16_t key_length)
{
    EngineInstanceState& inst = kvCur();
    if (key_length < 0) {
        inst.uerr_cod = 582;
        return 582;
    }
    const int32_t k = key_length;
    auto* block = static_cast<uint8_t*>(kvAlloc(std::max(3 * k, 1)));
    if (block == nullptr) {
        inst.uerr_cod = 82;
        return 82;
    }
    if ((hdr_xmode(fcb) & 0x1000000u) && hdr_filetype(fcb) == 1) {
        void* further = kvAlloc(std::max(32, k + 16));
        if (further == nullptr) {
            kvFree(block);
            inst.uerr_cod = 82;
            return 82;
        }
        fcb->pt_keybuf = further;
    }
    fcb->curkey = block;
    fcb->workkey1 = block + k;
    fcb->workkey2 = block + 2 * k;
    fcb->keynav_word = 0;
    return 0;
}

int16_t kvidxerror(FCB* fcb, const char* message, int32_t extra, int16_t error)
{
    EngineInstanceState& inst = kvCur();
    if (error == 0) error = static_cast<int16_t>(inst.uerr_cod);
    FCB* host = fcb_physical(fcb);
    if (message != nullptr) kvLogStatus(message, kLogOneAttempt - extra);
    char line[300];
    std::snprintf(line, sizeof line, "%s [%0d]", host->name, hget16(fcb, hdroff::kMemberNo));
    kvLogStatus(line, kLogOneAttempt - error);
    host->hdr[hdroff::kUpdFlag] = 'R';
    inst.uerr_cod = static_cast<uint16_t>(error);
    return error;
}

void kvidxinvalidate(FCB* fcb, const char* message)
{
    if (message != nullptr) kvLogStatus(message, kLogOneAttempt);
    kvLogStatus(fcb_physical(fcb)->name, kLogOneAttempt);
    hset32(fcb, hdroff::kRoot, 0);
    xset32(fcb, hdroff::kRoot, 0);
}

int16_t kvaddentries(FCB* fcb, int32_t delta)
{
    EngineInstanceState& inst = kvCur();
    const auto d = static_cast<uint64_t>(static_cast<int64_t>(delta));
    hset64(fcb, hdroff::kEntries, hget64(fcb, hdroff::kEntries) + d);
    if ((inst.io_mode & 0x8) && (hdr_xmode(fcb) & 0x8000000u) &&
        (hget32(fcb, hdroff::kFeatures) & 0x20000u)) {
        uint8_t* w = fcb->xhdr + xhdroff::kSecondEntries;
        const uint64_t v = (static_cast<uint64_t>(rd32(w + 4)) << 32) | rd32(w);
        const uint64_t n = v + d;
        wr32(w, static_cast<uint32_t>(n));
        wr32(w + 4, static_cast<uint32_t>(n >> 32));
    }
    const uint16_t mode = hdr_filemode(fcb);
    if ((mode & 0x40) && !(mode & 0x10)) kvwritehdr(fcb);
    return static_cast<int16_t>(inst.uerr_cod);
}

void kvnodecap(FCB* fcb)
{
    const uint32_t usable = fcb->nodesize - (hdr_is_huge(fcb) ? 28 : 18);
    const uint32_t k = std::max<uint32_t>(hget16(fcb, hdroff::kKeyLen), 1);
    hset16(fcb, hdroff::kUsableNodeBytes, static_cast<uint16_t>(usable));
    hset16(fcb, hdroff::kKeyBytesPerNode, static_cast<uint16_t>((usable / k - 1) * k));
    hset16(fcb, hdroff::kNodeSpace, static_cast<uint16_t>(fcb->nodesize / 4));
}

void kvaddsplitcount(FCB* fcb)
{
    xset32(fcb, xhdroff::kSplitStat, xget32(fcb, xhdroff::kSplitStat) + kvCur().node_splits);
}

int32_t kvbytepos(const uint8_t* buffer, uint8_t byte, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (buffer[i] == byte) return i + 1;
    }
    return 0;
}

int16_t kvreqstub(void* request)
{
    (void)request;
    kvCur().uerr_cod = 454;
    return 454;
}

void kvchildnodefatal(uint32_t* low, uint32_t* high, NodeBuffer* b, int32_t slot)
{
    if (kvchildnode(low, high, b, slot) != 0) kvInternalError(209);
}

uint8_t* kvkeyrecposfatal(uint32_t* low, uint32_t* high, NodeBuffer* b, int32_t slot)
{
    uint8_t* key = kvkeyrecpos(low, high, b, slot);
    if (key == nullptr) kvInternalError(210);
    return key;
}

void kvclearnodbuf(NodeBuffer* b)
{
    kvclearnod(b->fcb, b);
}

int kvdelnodavail(FCB* fcb, uint32_t* high, uint32_t* low)
{
    const FCB* host = fcb_physical(fcb);
    *low = hget32(host, hdroff::kDelstk);
    *high = xget32(host, hdroff::kDelstk);
    return (*low != 0 || *high != 0) ? 1 : 0;
}

int16_t kvnodenop1()
{
    return 0;
}

int16_t kvnodenop2()
{
    return 0;
}

int16_t kvnodenop3()
{
    return 0;
}

int16_t kvnodenotsup1()
{
    return 454;
}

int16_t kvnodenotsup2()
{
    return 454;
}
