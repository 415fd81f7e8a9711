// Prepared key plans at work: a key assembled and finished by the steps of
// a checked plan (keyplan.cpp makes and checks them).
//
// Invariants:
// - Assembly by a plan follows the general path's order segment by
//   segment: the same bytes land in the key in the same order, and where
//   the general path would report an error the plan declines before it
//   writes the segment concerned. The general path then runs from the
//   start and writes every earlier segment again, so that the key buffer
//   ends as it alone would have left it.
// - The error words change only as the general path changes them: uerr_cod
//   is cleared where it would have looked an FCB up; a planned finishing
//   clears uerr_cod and isamerr_cod.
// - The image is only read, and only inside its record length.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyplan.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace {

uint32_t little(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The byte order of n bytes reversed, whole words at a time for the
// integer and float widths.
void reverse(uint8_t* b, int32_t n)
{
    switch (n) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        v = __builtin_bswap16(v);
        std::memcpy(b, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, b, 4);
        v = __builtin_bswap32(v);
        std::memcpy(b, &v, 4);
        break;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, b, 8);
        v = __builtin_bswap64(v);
        std::memcpy(b, &v, 8);
        break;
    }
    default: std::reverse(b, b + n); break;
    }
}

void complement(uint8_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(~b[i]);
}

uint8_t upper_byte(uint8_t c) { return static_cast<uint8_t>(c ^ (static_cast<uint8_t>(c - 'a') < 26 ? 0x20 : 0)); }

void upper(uint8_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) b[i] = upper_byte(b[i]);
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Bytes of w equal to 0 marked by their top bit (the lowest mark exact).
uint64_t zero_bytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// The eight bytes of w with 'a' to 'z' upper-cased.
uint64_t upper_word(uint64_t w)
{
    const uint64_t low7 = w & ~kHighs;
    const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;        // top bit: at least 'a'
    const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;    // top bit: above 'z'
    const uint64_t letters = (from_a ^ past_z) & ~w & kHighs;
    return w ^ (letters >> 2);
}

// Copies the bytes of src before the first byte d among n, eight at a
// time while eight remain (a word may be stored whole: the bytes after
// the delimiter are padded afterwards, inside the segment), upper-cased
// when Up: the number copied (n when d does not occur).
template <bool Up>
int64_t delimited_to(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t d)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        const uint64_t hit = zero_bytes(w ^ (d * kOnes));
        const uint64_t out = Up ? upper_word(w) : w;
        std::memcpy(dst + i, &out, 8);
        if (hit != 0) return i + (__builtin_ctzll(hit) >> 3);
    }
    for (; i < n; ++i) {
        const uint8_t c = src[i];
        if (c == d) return i;
        dst[i] = Up ? upper_byte(c) : c;
    }
    return n;
}

int64_t upper_to(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t d) { return delimited_to<true>(dst, src, n, d); }
int64_t copy_to(uint8_t* dst, const uint8_t* src, int64_t n, uint8_t d) { return delimited_to<false>(dst, src, n, d); }

// Copies what a text field holds into the step's key bytes and pads them.
// False when the general path must decide (a value that runs past the
// image).
bool text_copy(const KeyPlan& p, const KeyPlanStep& st, const uint8_t* image, int64_t end, int32_t mode,
               uint8_t* dst)
{
    const int64_t off = st.from;
    const int64_t len = st.length;
    int64_t copied = len;
    const uint8_t* src = image + off;
    if (st.source == KeyPlanSource::Delimited) {
        const int64_t left = end - off;
        const int64_t n = std::min(len, left);
        const void* hit = std::memchr(src, p.delimiter, static_cast<size_t>(n));
        if (hit != nullptr)
            copied = static_cast<const uint8_t*>(hit) - src;
        else if (left < len)
            return false;
    } else {
        const int width = st.source == KeyPlanSource::Prefixed1 ? 1 : st.source == KeyPlanSource::Prefixed2 ? 2 : 4;
        if (off + width > end) return false;
        const int64_t value = little(src, width);
        if (mode != kKeyStrict && off + width + value > end) return false;
        copied = std::min({value, len, end - off - width});
        src += width;
    }
    std::memcpy(dst, src, static_cast<size_t>(copied));
    std::memset(dst + copied, p.pad, static_cast<size_t>(len - copied));
    return true;
}

// Transforms step s's key bytes at b in place; the layout is looked up
// the first time a step needs it. 0, or KeySegmentTransform's code (which
// the plan's checks leave no room for).
uint16_t transform(const KeyPlan& p, int32_t s, uint8_t* b, const uint8_t* collate, const RecordLayoutDef*& layout)
{
    const KeyPlanStep& st = p.steps[s];
    bool descending = st.descending;
    switch (st.kernel) {
    case KeyPlanKernel::None: break;
    case KeyPlanKernel::Upper: upper(b, st.length); break;
    case KeyPlanKernel::Reverse: reverse(b, st.length); break;
    case KeyPlanKernel::Signed:
        reverse(b, st.length);
        b[0] ^= 0x80;
        break;
    case KeyPlanKernel::Float:
        reverse(b, st.length);
        if ((b[0] & 0x80) != 0)
            descending = !descending;
        else
            b[0] |= 0x80;
        break;
    case KeyPlanKernel::General:
        if (layout == nullptr) layout = kvheldlayout(p.data);
        return KeySegmentTransform(st.offset, st.mode, st.length, b, collate, layout, p.keyno, s);
    }
    if (descending) complement(b, st.length);
    return 0;
}

// An integer or float of sizeof(W) bytes at src keyed into dst in one
// word: the stored bytes read as the little-endian value, the sign made
// sortable and the descending complement applied as one exclusive or, and
// the value stored most significant byte first (None: as it was).
template <typename W>
void word_key(uint8_t* dst, const uint8_t* src, KeyPlanKernel kernel, bool descending)
{
    constexpr int kBits = 8 * sizeof(W);
    constexpr W kTop = static_cast<W>(W{1} << (kBits - 1));
    W v;
    std::memcpy(&v, src, sizeof v);
    W flip = descending ? static_cast<W>(~W{0}) : W{0};
    if (kernel == KeyPlanKernel::Signed) flip ^= kTop;
    // a negative float is complemented whole, a positive one gets its top bit
    if (kernel == KeyPlanKernel::Float) flip ^= static_cast<W>(static_cast<W>(W{0} - (v >> (kBits - 1))) | kTop);
    v ^= flip;
    if (kernel != KeyPlanKernel::None) {
        if constexpr (sizeof(W) == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof(W) == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof(W) == 8) v = __builtin_bswap64(v);
    }
    std::memcpy(dst, &v, sizeof v);
}

// The position suffix and the error words of a finished key.
void finished(const KeyPlan& p, EngineInstanceState& inst, uint8_t* key, uint32_t pos_high, uint32_t pos_low,
              int32_t append)
{
    if (append != 0 && p.index->dupflag == 1) {
        uint8_t* suffix = key + p.total;
        if (hdr_is_huge(p.data)) {
            put_be32(suffix, pos_high);
            suffix += 4;
        }
        put_be32(suffix, pos_low);
    }
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    ++inst.key_plan_uses;
}

// Assembly and finishing in one walk: each segment lands in the key in
// its finished form. A decline leaves finished bytes of earlier segments,
// which the general path writes again.
[[gnu::always_inline]] inline int32_t one_walk(const KeyPlan& p, const uint8_t* image, uint8_t* key, int32_t key_len, uint32_t pos_low,
                        int32_t record_len)
{
    EngineInstanceState& inst = *p.inst;
    const int64_t end = record_len;
    const int64_t room = std::max<int32_t>(key_len, 0);
    const RecordLayoutDef* layout = nullptr;
    // kept apart from the plan: stores into the key may not make them be read again
    const uint8_t delimiter = p.delimiter;
    const uint8_t pad = p.pad;
    const int32_t segments = p.segments;
    for (int32_t s = 0; s < segments; ++s) {
        const KeyPlanStep& st = p.steps[s];
        if (st.from >= end || st.at + st.length > room) return kKeyPlanDecline;
        uint8_t* dst = key + st.at;
        const uint8_t* src = image + st.from;
        if (st.source == KeyPlanSource::Slice && st.from + st.length > end) return kKeyPlanDecline;
        switch (st.op) {
        case KeyPlanOp::Copy: std::memcpy(dst, src, static_cast<size_t>(st.length)); continue;
        case KeyPlanOp::Word2: word_key<uint16_t>(dst, src, st.kernel, st.descending); continue;
        case KeyPlanOp::Word4: word_key<uint32_t>(dst, src, st.kernel, st.descending); continue;
        case KeyPlanOp::Word8: word_key<uint64_t>(dst, src, st.kernel, st.descending); continue;
        case KeyPlanOp::DelimCopy:
        case KeyPlanOp::DelimUpper: {
            // the bytes before the delimiter among at most length bytes
            // of the image, then the pad byte, upper-cased on the way
            const int64_t len = st.length;
            const int64_t n = std::min<int64_t>(len, end - st.from);
            // a text cut by the image end needs its delimiter: else the
            // general path reports, and the segment's bytes stay as they were
            if (n < len && std::memchr(src, delimiter, static_cast<size_t>(n)) == nullptr) return kKeyPlanDecline;
            const int64_t copied = st.op == KeyPlanOp::DelimUpper ? upper_to(dst, src, n, delimiter)
                                                                  : copy_to(dst, src, n, delimiter);
            const uint8_t fill = st.op == KeyPlanOp::DelimUpper ? upper_byte(pad) : pad;
            std::memset(dst + copied, fill, static_cast<size_t>(len - copied));
            continue;
        }
        case KeyPlanOp::Other: break;
        }
        if (st.source == KeyPlanSource::Slice)
            std::memcpy(dst, src, static_cast<size_t>(st.length));
        else if (!text_copy(p, st, image, end, kKeyStrict, dst))
            return kKeyPlanDecline;
        if (transform(p, s, dst, p.index->defblock, layout) != 0) return kKeyPlanDecline;
    }
    finished(p, inst, key, inst.high_word, pos_low, 1);
    return p.total;
}

// What both planned entries check before a walk: a condition the call
// does not waive, another data file than the plan's; and the key length,
// looked up when -1 (a lookup the general path makes clears uerr_cod).
// False declines the call.
bool serves(const KeyPlan& p, EngineInstanceState& inst, const IsamKeyMap& map, int16_t datno, FCB* index_fcb,
            FCB* data_fcb, int32_t* key_len, int32_t options)
{
    if ((map.key_flags & 0x30) != 0 && (options & kKeyNoCondition) == 0) return false;
    bool looked_up = false;
    if (data_fcb == nullptr)
        looked_up = true;
    else if (data_fcb != p.data || datno != p.datno)
        return false;
    if (*key_len == -1) {
        if (index_fcb == nullptr) {
            looked_up = true;
            index_fcb = p.index;
        }
        *key_len = hget16(index_fcb, hdroff::kKeyLen);
    }
    if (looked_up) inst.uerr_cod = 0;
    return true;
}

}  // namespace

int32_t kvkeyplanassemble(const KeyPlan& p, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image,
                          uint8_t* key, int32_t key_len, int32_t record_len, int32_t options)
{
    if (!p.assembles || key == nullptr || image == nullptr || record_len <= 0) return kKeyPlanDecline;
    const int32_t mode = options & ~kKeyNoCondition;
    if (mode != kKeyStrict && mode != kKeyAllOrNothing && mode != kKeySkipMissing) return kKeyPlanDecline;
    EngineInstanceState& inst = *p.inst;
    const IsamKeyMap& map = inst.key_maps[p.keyno];
    if (!serves(p, inst, map, datno, index_fcb, data_fcb, &key_len, options)) return kKeyPlanDecline;

    const int64_t end = record_len;
    const int64_t room = std::max<int32_t>(key_len, 0);
    int32_t present = 0;
    int32_t missing = 0;
    for (int32_t s = 0; s < p.segments; ++s) {
        const KeyPlanStep& st = p.steps[s];
        if (st.from >= end) {
            if (mode == kKeyStrict) return kKeyPlanDecline;
            if (mode == kKeyAllOrNothing) {
                if (present > 0) return -2;
                ++missing;
            }
            continue;
        }
        if (st.at + st.length > room) return kKeyPlanDecline;
        uint8_t* dst = key + st.at;
        if (st.source == KeyPlanSource::Slice) {
            if (st.from + st.length > end) return kKeyPlanDecline;
            std::memcpy(dst, image + st.from, static_cast<size_t>(st.length));
        } else if (!text_copy(p, st, image, end, mode, dst)) {
            return kKeyPlanDecline;
        }
        if (mode == kKeyAllOrNothing) {
            if (missing > 0) return -2;
            ++present;
        }
    }
    if (mode == kKeyAllOrNothing && missing > 0) return -3;
    ++inst.key_plan_uses;
    if ((map.key_flags & 0x0F) == 1) {
        const int64_t n = std::min<int64_t>(p.total, room);
        const uint8_t pad = map.pad_byte;
        if (std::all_of(key, key + n, [pad](uint8_t c) { return c == pad; })) return 0;
    }
    return p.total;
}

int32_t kvkeyplanfinish(const KeyPlan& p, int16_t datno, FCB* data_fcb, uint8_t* key, uint32_t pos_high,
                        uint32_t pos_low, int32_t append)
{
    if (key == nullptr || (datno >= 0 && datno != p.datno) || (data_fcb != nullptr && data_fcb != p.data))
        return 0;
    EngineInstanceState& inst = *p.inst;
    const RecordLayoutDef* layout = nullptr;
    const uint8_t* collate = p.index->defblock;
    for (int32_t s = 0; s < p.segments; ++s) {
        const uint16_t rc = transform(p, s, key + p.steps[s].at, collate, layout);
        if (rc != 0) {
            inst.uerr_cod = rc;
            kvisamerr(rc, p.keyno);
            return -1;
        }
    }
    finished(p, inst, key, pos_high, pos_low, append);
    return 1;
}

int32_t kvkeyplankey(const KeyPlan& p, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image, uint8_t* key,
                     int32_t key_len, uint32_t pos_low, int32_t record_len, int32_t options)
{
    EngineInstanceState& inst = *p.inst;
    const IsamKeyMap& map = inst.key_maps[p.keyno];
    // the null-key rule looks at the assembled bytes, before finishing
    if ((options & ~kKeyNoCondition) != kKeyStrict || (map.key_flags & 0x0F) == 1) {
        const int32_t len =
            kvkeyplanassemble(p, datno, index_fcb, data_fcb, image, key, key_len, record_len, options);
        if (len == kKeyPlanDecline || len <= 0) return len == kKeyPlanDecline ? len : 0;
        if (data_fcb == nullptr) datno = -1;
        const int32_t done = kvkeyplanfinish(p, datno, data_fcb, key, inst.high_word, pos_low, 1);
        if (done == 0) return kvkeyfinish(p.keyno, datno, index_fcb, data_fcb, key, pos_low, 1, 0) != nullptr ? len : 0;
        return done > 0 ? len : 0;
    }
    if (!p.assembles || key == nullptr || image == nullptr || record_len <= 0) return kKeyPlanDecline;
    if (!serves(p, inst, map, datno, index_fcb, data_fcb, &key_len, options)) return kKeyPlanDecline;

    return one_walk(p, image, key, key_len, pos_low, record_len);
}

int32_t kvkeyplanrecord(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low, int32_t record_len,
                        int32_t options)
{
    const KeyPlan* plan = kvkeyplan(keyno);
    if (plan == nullptr) return kKeyPlanDecline;
    const KeyPlan& p = *plan;
    EngineInstanceState& inst = *p.inst;
    const uint16_t flags = inst.key_maps[p.keyno].key_flags;
    if ((options & ~kKeyNoCondition) != kKeyStrict || (flags & 0x0F) == 1)
        return kvkeyplankey(p, -1, nullptr, nullptr, image, key, -1, pos_low, record_len, options);
    if (!p.assembles || key == nullptr || image == nullptr || record_len <= 0) return kKeyPlanDecline;
    if ((flags & 0x30) != 0 && (options & kKeyNoCondition) == 0) return kKeyPlanDecline;
    // both FCBs are looked up on the general path
    inst.uerr_cod = 0;
    return one_walk(p, image, key, hget16(p.index, hdroff::kKeyLen), pos_low, record_len);
}

