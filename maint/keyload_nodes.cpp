// The loader's node work: taking nodes, appending an entry to the node of
// the level being filled (closing it and starting its successor when the
// entry does not fit), and pushing a closed node's separator up the levels.
//
// A node is closed before the entry that does not fit: the entry is written,
// found beyond the node's bytes, entry limit or fill threshold, and taken out
// again, so a closed node never holds more than the node layer accepts. The
// leaf fill threshold applies only to a leaf that keeps two keys or more.
//
// A level above the leaves is made only below the 14 the state holds: a 15th
// is refused (527, through kvidxerror) before any level moves.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"
#include "files/keysearch.h"
#include "files/nodepool.h"
#include "maint/keyload.h"
#include "maint/keyload_state.h"

using namespace keyins;
using namespace keyload;

NodeBuffer* kvloadgetnode(FCB* fcb, uint32_t* out_high, uint32_t* out_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint64_t head = join(s.reuse);
    if (head != 0) {
        NodeBuffer* b = kvgetnod(kNodeNoMarks, s.reuse.high, s.reuse.low, fcb);
        if (b != nullptr && predecessor(b) == join(s.prev) && !kvnodedeleted(b)) {
            s.reuse = split(successor(b));
            const uint32_t h = b->pos_high;
            const uint32_t l = b->pos_low;
            if (kvnewnodbuf(b, fcb, h, l) == nullptr) return nullptr;
            *out_high = h;
            *out_low = l;
            return b;
        }
        s.reuse = split(0);
        inst.uerr_cod = 0;
    }
    return kvpopdelnod(fcb, out_high, out_low);
}

void kvloadnewleaf(NodeBuffer* b, FCB* fcb, uint32_t pred_high, uint32_t pred_low)
{
    kvnodparms(b, fcb, 1);
    kvclearnod(fcb, b);
    b->hdr.sucesr_high = b->hdr.sucesr_low = 0;
    b->hdr.predsr_high = pred_high;
    b->hdr.predsr_low = pred_low;
    b->hdr.nodsiz = 0;
    b->bytesused = 0;
}

void kvloadnewupper(NodeBuffer* b, FCB* fcb)
{
    kvnodparms(b, fcb, 0);
    b->hdr.sucesr_high = b->hdr.sucesr_low = 0;
    b->hdr.predsr_high = b->hdr.predsr_low = 0;
    b->hdr.nodsiz = 0;
    b->bytesused = 0;
}

namespace {

// Writes (key, pointer) after the node's last entry; the entry's lead comes
// from the comparison with the last key that the state holds.
int16_t append(NodeBuffer* b, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low, int32_t cmp)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint32_t n = b->hdr.nodsiz;
    inst.kv_tky = 0;
    if (n == 0) {
        inst.kv_tkp = 0;
        inst.key_prev_trail = -1;
    } else {
        inst.kv_tkp = cmp;
        inst.key_prev_trail = trailing_pad(b, s.last_key);
    }
    b->cur_slot = 0;
    const int16_t rc = insexp81(b, key, ptr_high, ptr_low, pos_len(b), 0, 0);
    if (rc != 0) return rc;
    b->hdr.nodsiz = static_cast<uint16_t>(n + 1);
    return 0;
}

bool fits(const NodeBuffer* b, uint32_t kept, uint32_t fill)
{
    if (b->bytesused > b->capacity || b->hdr.nodsiz > b->entrylimit) return false;
    return !(b->hdr.leaf && fill != 0 && kept >= 2 && b->bytesused > fill);
}

}  // namespace

int16_t kvloadaddkey(NodeBuffer* b, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    const uint32_t n = b->hdr.nodsiz;
    int16_t rc = append(b, key, ptr_high, ptr_low, s.last_cmp);
    if (rc != 0) return fail(rc);
    if (fits(b, n, s.fill_bytes)) {
        if (putnod(b, static_cast<int16_t>(n + 1), 1, 0) != 0) return fail(inst.uerr_cod);
        s.keys = n + 1;
        std::memcpy(s.last_key, key, k);
        remember(b);
        return 0;
    }

    // the node closes without the entry
    if (kvkeyptr(b, static_cast<int32_t>(n + 1)) == nullptr || kvremkey(b, 0) < 0) {
        return kvidxerror(fcb, "Loaded key cannot be addressed in its node", 0, 527);
    }
    const bool leaf = b->hdr.leaf != 0;
    if (leaf) {
        std::memcpy(b->keyarea + b->capacity, s.last_key, k);
        kvclearnod(fcb, b);
    }
    if (putnod(b, static_cast<int16_t>(n), 1, 0) != 0) return fail(inst.uerr_cod);
    const OffsetPair closed{b->pos_high, b->pos_low};
    s.prev = closed;
    uint32_t nh = 0;
    uint32_t nl = 0;
    NodeBuffer* nb = kvloadgetnode(fcb, &nh, &nl);
    if (nb == nullptr) return fail(inst.uerr_cod ? inst.uerr_cod : 39);
    if (leaf) {
        kvloadnewleaf(nb, fcb, closed.high, closed.low);
    } else {
        kvloadnewupper(nb, fcb);
    }
    s.cur = OffsetPair{nh, nl};
    s.keys = 0;
    ++s.nodes;
    rc = append(nb, key, ptr_high, ptr_low, 0);
    if (rc != 0) return fail(rc);
    if (putnod(nb, 1, 1, 0) != 0) return fail(inst.uerr_cod);
    s.keys = 1;
    std::memcpy(s.last_key, key, k);
    remember(nb);
    // the closed node leads to the new one, on every level: the deletion's
    // repair finds a removed upper node's left neighbour by this link
    NodeBuffer* cb = kvgetnod(kNodeNoMarks, closed.high, closed.low, fcb);
    if (cb == nullptr) return fail(inst.uerr_cod);
    cb->hdr.sucesr_high = nh;
    cb->hdr.sucesr_low = nl;
    if (putnod(cb, static_cast<int16_t>(cb->hdr.nodsiz), 1, 0) != 0) return fail(inst.uerr_cod);
    return 0;
}

namespace {

// The state of the level being filled, kept aside while a push works on a
// level above (kvloadstate's save and restore).
struct LevelState {
    OffsetPair cur, prev;
    uint64_t nodes;
    uint32_t keys;
    int32_t last_cmp;
    uint8_t last_key[1024];
};

void kvloadstate(LevelState& saved, bool save, uint32_t k)
{
    KeyLoaderState& s = kvCur().key_loader;
    if (save) {
        saved.cur = s.cur;
        saved.prev = s.prev;
        saved.nodes = s.nodes;
        saved.keys = s.keys;
        saved.last_cmp = s.last_cmp;
        std::memcpy(saved.last_key, s.last_key, k);
    } else {
        s.cur = saved.cur;
        s.prev = saved.prev;
        s.nodes = saved.nodes;
        s.keys = saved.keys;
        s.last_cmp = saved.last_cmp;
        std::memcpy(s.last_key, saved.last_key, k);
        s.buf = nullptr;
    }
}

// A new top level holding nothing yet: the levels move one down.
int16_t new_top(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    if (s.count >= kLoaderLevels) return kvidxerror(fcb, kTooManyLevels, s.count + 1, 527);
    const OffsetPair prev = s.prev;
    s.prev = split(0);
    uint32_t h = 0;
    uint32_t l = 0;
    NodeBuffer* b = kvloadgetnode(fcb, &h, &l);
    s.prev = prev;
    if (b == nullptr) return fail(inst.uerr_cod ? inst.uerr_cod : 39);
    kvloadnewupper(b, fcb);
    if (putnod(b, 0, 1, 0) != 0) return fail(inst.uerr_cod);
    for (int32_t i = s.count; i >= 1; --i) {
        s.level_pos[i + 1] = s.level_pos[i];
        s.level_nodes[i + 1] = s.level_nodes[i];
        s.level_flag[i + 1] = s.level_flag[i];
    }
    ++s.count;
    s.level_pos[1] = OffsetPair{h, l};
    s.level_nodes[1] = 1;
    s.level_flag[1] = 1;
    return 0;
}

}  // namespace

int16_t kvloadpushup(FCB* fcb, int32_t level, uint8_t* key, uint32_t closed_high, uint32_t closed_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);

    // the closed node's separator
    NodeBuffer* c = kvgetnod(kNodeNoMarks, closed_high, closed_low, fcb);
    if (c == nullptr) return fail(inst.uerr_cod);
    if (c->hdr.leaf) {
        std::memcpy(key, c->keyarea + c->capacity, k);
    } else {
        const uint8_t* last = c->hdr.nodsiz > 0 ? kvkeyptr(c, c->hdr.nodsiz) : nullptr;
        if (last == nullptr) return kvidxerror(fcb, "Closed node without a last key", 0, 527);
        std::memcpy(key, last, k);
    }

    if (level < 1) {
        const int16_t rc = new_top(fcb);
        if (rc != 0) return rc;
        level = 1;
    }
    NodeBuffer* b = kvgetnod(kNodeNoMarks, s.level_pos[level].high, s.level_pos[level].low, fcb);
    if (b == nullptr) return fail(inst.uerr_cod);
    if (!s.level_flag[level]) {
        // a continued tree: the level's all-0xFF entry goes, the node it
        // named comes back with its own separator
        const int32_t n = b->hdr.nodsiz;
        if (n > 0) {
            if (kvkeyptr(b, n) == nullptr || kvremkey(b, 0) < 0) {
                return kvidxerror(fcb, "Right edge entry cannot be addressed", level, 527);
            }
            if (putnod(b, static_cast<int16_t>(n - 1), 1, 0) != 0) return fail(inst.uerr_cod);
        }
        s.level_flag[level] = 1;
    }

    LevelState saved;
    kvloadstate(saved, true, k);
    s.cur = s.level_pos[level];
    s.prev = split(0);
    s.nodes = s.level_nodes[level];
    s.keys = b->hdr.nodsiz;
    s.last_cmp = 0;
    if (s.keys > 0) {
        const uint8_t* last = kvkeyptr(b, static_cast<int32_t>(s.keys));
        if (last == nullptr) {
            kvloadstate(saved, false, k);
            return kvidxerror(fcb, "Level node without a last key", level, 527);
        }
        std::memcpy(s.last_key, last, k);
        s.last_cmp = kvkeyimgcmp(key, s.last_key, fcb);
    }
    const uint64_t before = s.nodes;
    const int16_t rc = kvloadaddkey(b, key, closed_high, closed_low, fcb);
    const OffsetPair now = s.cur;
    const OffsetPair closed = s.prev;
    const uint64_t nodes = s.nodes;
    kvloadstate(saved, false, k);
    if (rc != 0) return rc;
    if (nodes == before) return 0;
    s.level_pos[level] = now;
    s.level_nodes[level] = nodes;
    // the level's closed node goes one level up (from the top: into a new
    // top level)
    uint8_t sep[1024];
    return kvloadpushup(fcb, level - 1, sep, closed.high, closed.low);
}
