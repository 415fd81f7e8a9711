// The key loader's entry: the checks of every call, the start of a load (on
// an empty index, or continuing one from its right edge), the next key and
// the finish that completes the right edge and writes the root.
//
// Distinct-key statistics (kinds 1 to 3) are counted from the ordered
// stream, as a full recount counts them: a key part that differs from the
// previous one counts once in the total, and once in every prefix its first
// difference falls within. The finish writes them, added to the stored
// counts when the load continued an index.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/keystats.h"
#include "files/nodepool.h"
#include "maint/keyload.h"
#include "maint/keyload_state.h"

using namespace keyload;

namespace {

constexpr int32_t kIdle = -1;

uint32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i + 1;
    }
    return 0;
}

// Counts the key against the previous one (null: the first key).
void count_distinct(FCB* fcb, const uint8_t* key, const uint8_t* prev)
{
    KeyLoaderState& s = kvCur().key_loader;
    if (fcb->statkind == 0) return;
    const uint32_t d = prev == nullptr ? 1 : first_difference(key, prev, keystat::key_part(fcb));
    if (d == 0) return;
    ++s.stat_total;
    const int32_t ns = keystat::levels(fcb);
    for (int32_t i = 0; i < ns; ++i) {
        if (d <= keystat::prefix_length(fcb, i)) ++s.stat_prefix[i];
    }
}

void write_distinct(FCB* fcb)
{
    KeyLoaderState& s = kvCur().key_loader;
    if (fcb->statkind == 0) return;
    const uint64_t base = s.continued ? keystat::total(fcb) : 0;
    keystat::set_total(fcb, base + s.stat_total);
    const int32_t ns = keystat::levels(fcb);
    for (int32_t i = 0; i < ns; ++i) {
        const uint64_t stored = s.continued ? keystat::prefix_count(fcb, i) : 0;
        keystat::set_prefix_count(fcb, i, stored + s.stat_prefix[i]);
    }
}

bool keeps_height(const FCB* fcb)
{
    return hdr_is_extended(fcb);
}

// The current node's buffer: the one remembered while it still holds the
// node, else fetched again.
NodeBuffer* current_node(FCB* fcb)
{
    KeyLoaderState& s = kvCur().key_loader;
    NodeBuffer* b = s.buf;
    if (b != nullptr && b->fcb == fcb && b->filno == fcb->filno && b->pos_high == s.cur.high &&
        b->pos_low == s.cur.low && s.buf_pos.high == s.cur.high && s.buf_pos.low == s.cur.low) {
        return b;
    }
    b = kvgetnod(kNodeFetch, s.cur.high, s.cur.low, fcb);
    if (b != nullptr) remember(b);
    return b;
}

void reset_state(EngineInstanceState& inst)
{
    KeyLoaderState& s = inst.key_loader;
    s.count = 0;
    std::memset(s.level_pos, 0, sizeof s.level_pos);
    std::memset(s.level_nodes, 0, sizeof s.level_nodes);
    std::memset(s.level_flag, 0, sizeof s.level_flag);
    s.reuse = s.cur = s.prev = s.root = split(0);
    s.nodes = 0;
    s.buf = nullptr;
    s.buf_fcb = nullptr;
    s.buf_pos = split(0);
    s.keys = 0;
    s.last_cmp = 0;
    s.stat_total = 0;
    std::memset(s.stat_prefix, 0, sizeof s.stat_prefix);
    s.continued = 0;
}

// Adds the key as the leaf level's next entry, with the push of a leaf it
// closed and the key count.
int16_t add_key(FCB* fcb, NodeBuffer* b, const uint8_t* key, uint32_t pos_high, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint64_t before = s.nodes;
    int16_t rc = kvloadaddkey(b, key, pos_high, pos_low, fcb);
    if (rc != 0) return rc;
    if (s.nodes != before) {
        uint8_t sep[1024];
        rc = kvloadpushup(fcb, s.count, sep, s.prev.high, s.prev.low);
        if (rc != 0) return rc;
    }
    return kvaddentries(fcb, 1);
}

int16_t start_empty(FCB* fcb, const uint8_t* key, uint32_t pos_high, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    if (keeps_height(fcb)) xset32(fcb, xhdroff::kLevelCount, 0);
    const uint64_t first = hget64(fcb, hdroff::kFirstLeaf);
    if (first != 0) {
        s.reuse = split(first);
        hset64(fcb, hdroff::kFirstLeaf, 0);
    }
    const uint32_t q = hget32(fcb_physical(fcb), hdroff::kMemberId) != 0 ? (hdr_is_huge(fcb) ? 22u : 18u) : 0u;
    s.prefix = q;
    uint32_t h = 0;
    uint32_t l = 0;
    NodeBuffer* b = kvloadgetnode(fcb, &h, &l);
    if (b == nullptr) return fail(inst.uerr_cod ? inst.uerr_cod : 39);
    kvloadnewleaf(b, fcb, 0, 0);
    if (putnod(b, 0, 1, 0) != 0) return fail(inst.uerr_cod);
    s.cur = s.root = OffsetPair{h, l};
    remember(b);
    hset64(fcb, hdroff::kFirstLeaf, join(s.cur));
    int16_t rc = kvwritehdr(fcb);
    if (rc == 0) rc = kvsyncfile(fcb_physical(fcb));
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    s.nodes = 1;
    inst.rebuild_word = fcb->filno;
    count_distinct(fcb, key, nullptr);
    rc = kvmarkupd(fcb);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    return add_key(fcb, b, key, pos_high, pos_low);
}

int16_t start_continued(FCB* fcb, const uint8_t* key, const uint8_t* last, uint32_t pos_high, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    if (fcb_is_memfile(fcb_physical(fcb))) return fail(454);
    if (kvkeyimgcmp(key, last, fcb) <= 0) return fail(59);
    NodeBuffer* b = skim(fcb);
    if (b == nullptr) return fail(inst.uerr_cod ? inst.uerr_cod : 527);
    remember(b);
    s.keys = b->hdr.nodsiz;
    std::memcpy(s.last_key, last, hget16(fcb, hdroff::kKeyLen));
    s.last_cmp = kvkeyimgcmp(key, last, fcb);
    s.continued = 1;
    s.prefix = hget32(fcb_physical(fcb), hdroff::kMemberId) != 0 ? (hdr_is_huge(fcb) ? 22u : 18u) : 0u;
    inst.rebuild_word = fcb->filno;
    count_distinct(fcb, key, last);
    const int16_t rc = kvmarkupd(fcb);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    return add_key(fcb, b, key, pos_high, pos_low);
}

int16_t finish(FCB* fcb, uint32_t* count_high, uint32_t* count_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    NodeBuffer* b = current_node(fcb);
    if (b == nullptr) return fail(inst.uerr_cod);
    std::memset(b->keyarea + b->capacity, 0xFF, k);
    if (putnod(b, static_cast<int16_t>(b->hdr.nodsiz), 1, 0) != 0) return fail(inst.uerr_cod);
    uint32_t root_keys = b->hdr.nodsiz;
    uint8_t sep[1024];
    if (s.count > 0) {
        int16_t rc = kvloadpushup(fcb, s.count, sep, s.cur.high, s.cur.low);
        if (rc != 0) return rc;
        for (int32_t i = s.count; i >= 2;) {
            const int32_t levels = s.count;
            rc = kvloadpushup(fcb, i - 1, sep, s.level_pos[i].high, s.level_pos[i].low);
            if (rc != 0) return rc;
            // a new top moved every level one down
            i = i - 1 + (s.count - levels);
        }
        s.root = s.level_pos[1];
        root_keys = 0;
    } else {
        s.root = s.cur;
    }
    if (keeps_height(fcb)) xset32(fcb, xhdroff::kLevelCount, static_cast<uint32_t>(s.count + 1));
    s.nodes = 1;
    s.count = 0;
    hset64(fcb, hdroff::kRoot, join(s.root));
    write_distinct(fcb);
    int16_t rc = kvwritehdr(fcb);
    if (rc == 0) rc = kvmarkupd(fcb);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    if (count_high != nullptr) *count_high = 0;
    if (count_low != nullptr) *count_low = root_keys;
    kvloadreset();
    return 0;
}

}  // namespace

void kvloadreset()
{
    EngineInstanceState& inst = kvCur();
    inst.rebuild_word = kIdle;
    inst.key_loader.buf = nullptr;
}

int16_t loadkey(uint16_t keyno, const void* key, uint32_t pos_low, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    return loadkeyx(keyno, key, high, pos_low, mode, nullptr, nullptr);
}

int16_t loadkeyx(uint16_t keyno, const void* key_in, uint32_t pos_high, uint32_t pos_low, uint16_t mode,
                 uint32_t* count_high, uint32_t* count_low)
{
    EngineInstanceState& inst = kvCur();
    KeyLoaderState& s = inst.key_loader;
    inst.uerr_cod = 0;
    FCB* fcb = kvgetfcb(static_cast<int16_t>(keyno));
    if (fcb == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 22);
    if (hdr_filemode(fcb_physical(fcb)) & 0x9) return fail(62);
    if (hdr_filetype(fcb) != 1) return fail(48);
    const uint32_t k = hget16(fcb, hdroff::kKeyLen);
    uint8_t key[1024];
    if (mode == kLoadFirst || mode == kLoadNext) {
        if (key_in == nullptr) return fail(540);
        std::memcpy(key, key_in, k);
        if (fcb->dupflag == 1) kvputkeypos(key, fcb, pos_high, pos_low);
    }
    switch (mode) {
    case kLoadFirst: {
        if (inst.rebuild_word != kIdle) return fail(58);
        reset_state(inst);
        s.fill_percent = inst.load_key_fill_percent;
        s.fill_bytes = s.fill_percent == 0
                           ? 0
                           : static_cast<uint32_t>(static_cast<uint64_t>(hget16(fcb, hdroff::kKeyBytesPerNode)) *
                                                   s.fill_percent / 100);
        uint8_t last[1024];
        const uint32_t low = ilstkey(fcb, last);
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
        int16_t rc = (low != 0 || high != 0) ? start_continued(fcb, key, last, pos_high, pos_low)
                                             : start_empty(fcb, key, pos_high, pos_low);
        return rc;
    }
    case kLoadNext: {
        if (inst.rebuild_word != fcb->filno) return fail(58);
        NodeBuffer* b = current_node(fcb);
        if (b == nullptr) return fail(inst.uerr_cod ? inst.uerr_cod : 527);
        const int32_t cmp = kvkeyimgcmp(key, s.last_key, fcb);
        if (cmp <= 0) return fail(59);
        s.last_cmp = cmp;
        count_distinct(fcb, key, s.last_key);
        return add_key(fcb, b, key, pos_high, pos_low);
    }
    case kLoadFinish:
        if (inst.rebuild_word != fcb->filno) return fail(58);
        return finish(fcb, count_high, count_low);
    default:
        return fail(116);
    }
}
