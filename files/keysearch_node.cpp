// The key order, the search inside one node and the move-right step.
//
// Every search leaves in the instance where it ended: the found slot, the
// target against the key there (kv_tky) and against the key before it
// (kv_tkp, with that key's trailing pad length). Insertion and deletion read
// these right after the search they started.
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keysearch.h"
#include "files/nodepool.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int32_t kCmpCap = 256;

int32_t signed_pos(uint8_t a, uint8_t b, uint32_t index)
{
    const int32_t d = index + 1 > static_cast<uint32_t>(kCmpCap) ? kCmpCap : static_cast<int32_t>(index + 1);
    return a > b ? d : -d;
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The key order over k bytes (kvkeyimgcmp with the key length at hand).
inline int32_t key_cmp(const uint8_t* a, const uint8_t* b, uint32_t k)
{
    uint32_t i = 0;
    // a word at a time: the first differing byte of two little-endian loads
    // is the lowest differing byte of their difference
    for (; i + 8 <= k; i += 8) {
        const uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) {
            const uint32_t at = i + static_cast<uint32_t>(std::countr_zero(x)) / 8;
            return signed_pos(a[at], b[at], at);
        }
    }
    for (; i < k; ++i) {
        if (a[i] != b[i]) return signed_pos(a[i], b[i], i);
    }
    return 0;
}

// The key of an uncompressed entry, straight from the key area.
const uint8_t* plain_key(const NodeBuffer* b, uint32_t entry_len, uint32_t ptr_len, int32_t slot)
{
    return b->keyarea + static_cast<size_t>(slot - 1) * entry_len + ptr_len;
}

// The probe the halving below makes next in lo .. hi.
inline int32_t probe_of(int32_t lo, int32_t hi)
{
    return lo + (hi - lo + 1) / 2;
}

// Asks for the keys of the probes that may follow one in lo .. hi, so that
// the node's cache lines come in while the probe is compared (a hint only:
// the search and its result stay as they are). Inlined early: a helper
// without effects of its own would otherwise be dropped with its hints.
[[gnu::always_inline]] inline void prefetch_next(const NodeBuffer* b, uint32_t entry_len, uint32_t ptr_len, int32_t lo, int32_t hi)
{
    const int32_t mid = probe_of(lo, hi);
    __builtin_prefetch(plain_key(b, entry_len, ptr_len, probe_of(lo, mid)));
    __builtin_prefetch(plain_key(b, entry_len, ptr_len, probe_of(mid + 1, hi)));
}

struct SearchState {
    EngineInstanceState& inst;
    void found(int32_t slot, int32_t tky)
    {
        inst.key_found_slot = slot;
        inst.kv_tky = tky;
    }
};

}  // namespace

bool kvnodedeleted(const NodeBuffer* b)
{
    return b->hdr.predsr_low == kAllOnes && b->hdr.predsr_high == kAllOnes;
}

bool kvleftlinkbroken(FCB* fcb, const NodeBuffer* b)
{
    if (b->hdr.predsr_low != 0 || b->hdr.predsr_high != 0) return false;
    // the header names the first leaf from the index's first key on (no
    // node lies at 0, so a header that names none names no leaf of these)
    return hget64(fcb, hdroff::kFirstLeaf) != ((static_cast<uint64_t>(b->pos_high) << 32) | b->pos_low);
}

int32_t kvkeyimgcmp(const uint8_t* a, const uint8_t* b, const FCB* fcb)
{
    return key_cmp(a, b, hget16(fcb, hdroff::kKeyLen));
}

int32_t kvnodesearch(NodeBuffer* b, const uint8_t* target, uint8_t mode, int32_t unused)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    SearchState st{inst};
    if (kvnodedeleted(b)) return kNodeDeleted;
    inst.kv_tkp = 0;
    inst.key_prev_trail = -1;
    const FCB* fcb = b->fcb;
    const int32_t count = b->hdr.nodsiz;
    const bool leaf = b->hdr.leaf != 0;
    const bool compressed = b->cmpflags != 0;
    const bool has_right = b->hdr.sucesr_low != 0 || b->hdr.sucesr_high != 0;
    const uint32_t ptr_len = (b->layout & 0x1) ? (b->huge ? 8u : 4u) : 0u;
    const uint32_t entry_len = static_cast<uint32_t>(b->keylen) + ptr_len;
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);

    if (!compressed && count > 0) {
        // an uncompressed node is addressed by slot: its entries must lie
        // within the image and within its bytes used before any of them is
        // read (past the bytes used lie bytes that no entry holds)
        const uint64_t room = static_cast<uint64_t>(hget16(fcb, hdroff::kUsableNodeBytes)) + kNodeOverflowBytes;
        const uint64_t held = static_cast<uint64_t>(count) * entry_len;
        if (held > room || held > b->bytesused) {
            char line[120];
            std::snprintf(line, sizeof line, "Node count beyond the node: n=%d node=%04x-%08xx", count,
                          b->pos_high, b->pos_low);
            kvidxerror(b->fcb, line, 0, 527);
            st.found(count, 0);
            return kNodeError;
        }
    }

    // 2. the target lies right of this node: beyond a leaf's high key (or
    // an 'S' search meets an empty leaf) with a neighbour to go to, or beyond
    // the last key of an uncompressed non-leaf node
    if (!compressed && count > 3) {
        // the halving's first probe and the two after it (the loop below
        // asks two probes ahead)
        __builtin_prefetch(plain_key(b, entry_len, ptr_len, probe_of(1, count)));
        prefetch_next(b, entry_len, ptr_len, 1, count);
    }
    bool right = false;
    if (leaf) {
        right = has_right && ((mode == 'S' && count == 0) || key_cmp(target, b->keyarea + b->capacity, k) > 0);
    } else if (!compressed && count > 0) {
        right = key_cmp(target, plain_key(b, entry_len, ptr_len, count), k) > 0;
    }
    if (right) {
        st.found(0, 1);
        return kNodeMoveRight;
    }

    // 3. nothing in the node
    if (count == 0) {
        st.found(0, -1);
        return kNodeNotHere;
    }

    // 4. where the scan starts
    int32_t first = 1;
    int32_t last = count;
    if (!compressed) {
        if (count > 3) {
            int32_t lo = 1;
            int32_t hi = count;
            while (hi - lo >= 3) {
                const int32_t mid = probe_of(lo, hi);
                prefetch_next(b, entry_len, ptr_len, lo, mid);
                prefetch_next(b, entry_len, ptr_len, mid + 1, hi);
                const int32_t c = key_cmp(target, plain_key(b, entry_len, ptr_len, mid), k);
                if (c == 0) {
                    st.found(mid, 0);
                    return mid;
                }
                if (c < 0) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            first = lo - 1 < 1 ? 1 : lo - 1;
            last = hi;
        }
        // 5. linear scan
        for (int32_t s = first; s <= last; ++s) {
            const int32_t c = key_cmp(target, plain_key(b, entry_len, ptr_len, s), k);
            if (c <= 0) {
                st.found(s, c);
                if (mode == 'E' && c < 0) return kNodeNotHere;
                return s;
            }
            inst.kv_tkp = c;
        }
    } else {
        if (b->cur_slot >= 1 && b->cur_slot <= static_cast<uint32_t>(count)) {
            const uint8_t* cur = b->expansion + kExpKeyOffset;
            const int32_t c = key_cmp(target, cur, k);
            inst.kv_tkp = c;
            inst.key_prev_trail = static_cast<int32_t>(b->cur_trail);
            if (c == 0) {
                inst.kv_tkp = -1;
                st.found(static_cast<int32_t>(b->cur_slot), 0);
                return static_cast<int32_t>(b->cur_slot);
            }
            if (c > 0) {
                first = static_cast<int32_t>(b->cur_slot) + 1;
            } else {
                inst.kv_tkp = 0;
                inst.key_prev_trail = -1;
            }
        }
        for (int32_t s = first; s <= last; ++s) {
            const uint8_t* key = kvkeyptr(b, s);
            if (key == nullptr) {
                st.found(s, 0);
                return kNodeError;
            }
            const int32_t c = key_cmp(target, key, k);
            if (c <= 0) {
                st.found(s, c);
                if (mode == 'E' && c < 0) return kNodeNotHere;
                return s;
            }
            inst.kv_tkp = c;
            inst.key_prev_trail = static_cast<int32_t>(b->cur_trail);
        }
    }

    // 6. past the last key
    if ((mode == 'S' && has_right) || (compressed && !leaf)) {
        st.found(0, 1);
        return kNodeMoveRight;
    }
    st.found(count + 1, inst.kv_tkp);
    return kNodeNotHere;
}

NodeBuffer* MOVRGT(const uint8_t* target, FCB* fcb, NodeBuffer* b, int32_t unused)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    SiblingWalk walk;
    for (;;) {
        const int32_t r = kvnodesearch(b, target, 'L', 0);
        if (r == kNodeDeleted) {
            inst.uerr_cod = static_cast<uint16_t>(-3);
            return nullptr;
        }
        if (r == kNodeError) return nullptr;
        if (r != kNodeMoveRight) return b;
        const uint32_t high = b->hdr.sucesr_high;
        const uint32_t low = b->hdr.sucesr_low;
        if (walk.cycles(high, low)) {
            kvLogStatus("MOVRGT limit...", 527);
            kvLogStatus(fcb_physical(fcb)->name, 527);
            inst.uerr_cod = 527;
            return nullptr;
        }
        b = kvgetnod(kNodeFetch, high, low, fcb);
        if (b == nullptr) return nullptr;
    }
}
