// Extended key segments at work: a segment's definition slot found from
// the bindings, and the numeric display conversions that turn a field's
// bytes into key bytes.
//
// Invariants:
// - The input of a conversion never reaches past the available bytes
//   (first..last): every input length is cut to them, and a rule that asks
//   for more than there is refuses the segment (528, 445 with none).
// - A conversion writes exactly the segment's bytes at dest; conversion 3
//   copies its input and zero-fills the rest.
// - Bytes of the source zeroed as end marks during a conversion lie inside
//   first..last and are put back before return.
// - A source that overlaps the destination is converted from a copy.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/keyseg.h"

namespace {

constexpr uint16_t kOutOfRange = 22;
constexpr uint16_t kNoMemory = 82;
constexpr uint16_t kBadArg = 446;
constexpr uint16_t kNotInRecord = 445;
constexpr uint16_t kBadLength = 528;
constexpr uint16_t kWide = 694;
constexpr uint16_t kNoType = 704;
constexpr uint16_t kNothing = 706;
constexpr uint16_t kBadSlot = 703;
constexpr uint16_t kNoneBound = 707;

constexpr uint8_t kNegativeTrail = 13;   // sign nibble or byte of a negative value

// Overpunch sets: positive zero, positive 1, negative zero, negative 1.
struct Overpunch {
    uint8_t pos_zero, pos_one, neg_zero, neg_one;
};
constexpr Overpunch kSets[6] = {{'0', '1', '}', 'J'}, {'{', 'A', '}', 'J'}, {'0', '1', 'p', 'q'},
                                {'{', 'A', '}', 'J'}, {'{', 'A', '}', 'J'}, {'0', '1', '@', 'A'}};

int32_t slot_word(const FCB* f)
{
    return f != nullptr && f->keyseg_count > 0 ? f->keyseg_count : 0;
}

// Zoned decimal: the sign moved to or read from its place, the digits
// kept, a negative value ordered below every positive one.
void zoned(const KsegDefinition& d, const uint8_t* src, uint8_t* out, int32_t n)
{
    std::memcpy(out, src, static_cast<size_t>(n));
    bool negative = false;
    const uint32_t position = d.sign_position;
    if (position == 1 || position == 2) {
        if (position == 1) {
            out[0] = src[n - 1];
            std::memcpy(out + 1, src, static_cast<size_t>(n - 1));
        }
        negative = out[0] == '-';
        if (!negative) out[0] = '0';
    } else {
        const uint32_t set = d.charset & 0xFF;
        const Overpunch& s = kSets[set < 6 ? set : 0];
        uint8_t& c = out[position == 3 ? 0 : n - 1];
        if (c == s.neg_zero) {
            c = '0';
            negative = true;
        } else if (c >= s.neg_one && c < s.neg_one + 9) {
            c = static_cast<uint8_t>('1' + (c - s.neg_one));
            negative = true;
        } else if (c == s.pos_zero) {
            c = '0';
        } else if (c >= s.pos_one && c < s.pos_one + 9) {
            c = static_cast<uint8_t>('1' + (c - s.pos_one));
        }
        if (negative) out[0] = static_cast<uint8_t>(0x59 - out[0]);
    }
    if (negative)
        for (int32_t i = 1; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
}

int32_t prefix_of(uint32_t type)
{
    switch (type) {
    case KV_PSTRING: return 1;
    case KV_2STRING: case 201: return 2;
    case KV_4STRING: return 4;
    default: return 0;
    }
}

uint32_t little(const uint8_t* b, int32_t n)
{
    uint32_t v = 0;
    for (int32_t i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

// End marks written into the source for a conversion, put back after it.
struct Marks {
    uint8_t* at[2] = {nullptr, nullptr};
    uint8_t saved[2] = {0, 0};
    int count = 0;
    void zero(uint8_t* p)
    {
        at[count] = p;
        saved[count] = *p;
        *p = 0;
        ++count;
    }
    // The last k bytes of first..last (as many as there are).
    void zero_tail(uint8_t* first, int64_t available, int k)
    {
        for (int i = static_cast<int>(std::min<int64_t>(k, available)); i >= 1; --i) zero(first + available - i);
    }
    ~Marks()
    {
        for (int i = count - 1; i >= 0; --i) *at[i] = saved[i];
    }
};

int32_t bounded_strlen(const uint8_t* p, int64_t available)
{
    int32_t n = 0;
    while (n < available && p[n] != 0) ++n;
    return n;
}

}  // namespace

int32_t kvksegslotof(int16_t keyno, int32_t segno, int32_t segmode)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t saved = inst.uerr_cod;
    FCB* f = kvgetfcb(keyno);
    inst.uerr_cod = saved;
    if (f == nullptr) return -2;
    if (segno >= 0 && segno < kKsegFcbSlots && f->keyseg_table != nullptr) {
        const int32_t s = static_cast<const int32_t*>(f->keyseg_table)[segno];
        if (s > 0) return s;
    }
    if ((segmode & kSegWideChars) == 0) return -2;
    if (int32_t s = slot_word(f)) return s;
    if (int32_t s = slot_word(f->first)) return s;
    if (inst.key_maps != nullptr) {
        const int16_t datno = inst.key_maps[keyno].kv_rvmap;
        if (datno >= 0 && datno < inst.file_table_size) {
            if (int32_t s = slot_word(inst.fcb_table[datno])) return s;
        }
    }
    const auto* table = static_cast<const KsegSlot*>(inst.keyseg_table);
    for (int32_t i = 1; table != nullptr && i < inst.keyseg_count; ++i)
        if (table[i].owner == -2 && table[i].def.kind == kKsegKindUnicode) return i;
    return -2;
}

void kvksegresolvesegs(int16_t keyno, IsamKeySeg* segs)
{
    for (int32_t i = 0; i < kMaxKeySegs && static_cast<uint16_t>(segs[i].offset) != 0xFFFF; ++i)
        if (segs[i].mode & (kSegExtended | kSegWideChars)) segs[i].ext_slot = kvksegslotof(keyno, i, segs[i].mode);
}

int16_t KsegResolveIndex(int16_t keyno)
{
    if (IsamKeySeg* segs = kvksegsegs(keyno)) kvksegresolvesegs(keyno, segs);
    return 0;
}

int32_t kvksegconvert(int32_t slot, const uint8_t* src, int32_t len, uint32_t field_type, uint8_t* dest,
                      int32_t seglen)
{
    EngineInstanceState& inst = kvCur();
    if (slot < 1 || slot >= inst.keyseg_count || inst.keyseg_table == nullptr) return -kBadSlot;
    const KsegDefinition& d = static_cast<const KsegSlot*>(inst.keyseg_table)[slot].def;
    if (d.kind == kKsegKindUnicode) return d.conversion == 1 && field_type == 0 ? -kNoType : -kWide;
    if (d.kind != kKsegKindNumeric) return -kBadArg;
    if (d.conversion > 5) return -kBadArg;
    if (len < 0 || seglen < 0) return -kBadLength;
    if (d.conversion == 3 ? len > seglen : len != seglen) return -kBadLength;

    // a source that overlaps the destination is read from a copy
    uint8_t local[256];
    uint8_t* copy = nullptr;
    const auto s0 = reinterpret_cast<uintptr_t>(src);
    const auto d0 = reinterpret_cast<uintptr_t>(dest);
    if (len > 0 && s0 < d0 + static_cast<uintptr_t>(seglen) && d0 < s0 + static_cast<uintptr_t>(len)) {
        copy = len <= static_cast<int32_t>(sizeof local) ? local : static_cast<uint8_t*>(kvAlloc(len));
        if (copy == nullptr) return -kNoMemory;
        std::memcpy(copy, src, static_cast<size_t>(len));
        src = copy;
    }
    const int32_t n = len;
    switch (d.conversion) {
    case 0:
        if (n > 0) zoned(d, src, dest, n);
        break;
    case 1:
        if (n > 0) {
            const bool negative = src[n - 1] == kNegativeTrail;
            dest[0] = negative ? 0x00 : 0xFF;
            for (int32_t i = 1; i < n; ++i) dest[i] = negative ? static_cast<uint8_t>(~src[i - 1]) : src[i - 1];
        }
        break;
    case 2:
        if (n > 0) {
            const bool negative = (src[n - 1] & 0xF) == kNegativeTrail;
            for (int32_t i = n - 1; i >= 0; --i) {
                const uint8_t high = i == 0 ? 0xF : src[i - 1] & 0xF;
                const uint8_t b = static_cast<uint8_t>(src[i] >> 4 | high << 4);
                dest[i] = negative ? static_cast<uint8_t>(~b) : b;
            }
        }
        break;
    case 3:
        if (n > 0) std::memmove(dest, src, static_cast<size_t>(n));
        if (seglen > n) std::memset(dest + n, 0, static_cast<size_t>(seglen - n));
        if (seglen > 0) dest[0] ^= 0x80;
        break;
    default:
        for (int32_t i = 0; i < n; ++i) dest[i] = src[n - 1 - i];
        break;
    }
    if (copy != nullptr && copy != local) kvFree(copy);
    return seglen;
}

uint16_t kvksegapplyseg(int32_t keyno, int32_t segno, int32_t segmode, int32_t* slot_field,
                        const RecordLayoutEntry* entry, uint8_t* first, uint8_t* last,
                        int32_t segment_length, uint8_t* dest)
{
    EngineInstanceState& inst = kvCur();
    if (keyno < 0 || keyno >= inst.file_table_size) return kOutOfRange;
    if (*slot_field == -1) *slot_field = kvksegslotof(static_cast<int16_t>(keyno), segno, segmode);
    const int32_t slot = *slot_field;
    if (slot < 1 || slot >= inst.keyseg_count) return kNoneBound;
    const KsegDefinition& d = static_cast<const KsegSlot*>(inst.keyseg_table)[slot].def;

    int64_t available = 0;
    if (first != nullptr && last != nullptr && last >= first) available = last - first + 1;
    int64_t input = segment_length;
    const uint32_t type = entry != nullptr ? entry->type : 0;
    Marks marks;
    if (d.input_rule == -1 && entry != nullptr) {
        const int64_t measured = available > 0 ? kvfldextent(entry, first, last, 0, static_cast<int32_t>(available)) -
                                                     prefix_of(entry->type)
                                               : 0;
        if (measured < input || d.kind != kKsegKindUnicode) input = measured;
    } else if (d.input_rule == -2) {
        const bool measured_text = type == KV_FSTRING || type == 177;
        if (d.conversion == 4) {
            marks.zero_tail(first, available, 2);
        } else if (measured_text) {
            input = std::min<int64_t>(bounded_strlen(first, available), input);
        } else if (d.conversion == 2) {
            marks.zero_tail(first, available, 1);
        } else {
            int32_t prefix = 0;
            if (type == KV_FPSTRING || type == KV_PSTRING) prefix = 1;
            if (type == KV_F2STRING || type == KV_2STRING || type == 193 || type == 201) prefix = 2;
            if (type == KV_F4STRING || type == KV_4STRING) prefix = 4;
            if (prefix > 0) {
                if (available < prefix || int64_t{little(first, prefix)} + prefix > available) return kNotInRecord;
            } else if (type == 185) {
                marks.zero_tail(first, available, 2);
            } else if (type != 0) {
                marks.zero_tail(first, available, 1);
            }
        }
    } else if (d.input_rule > 0) {
        if (d.input_rule > available) return available == 0 ? kNotInRecord : kBadLength;
    } else if (available == 0) {
        return kNotInRecord;
    }
    if (input > available) input = available;
    if (input < 0) return kBadLength;
    const int32_t rc = kvksegconvert(slot, first, static_cast<int32_t>(input), type, dest, segment_length);
    if (rc > 0) return 0;
    return rc == 0 ? kNothing : static_cast<uint16_t>(-rc);
}

uint16_t kvksegapply(int32_t keyno, int32_t segno, const RecordLayoutEntry* entry, uint8_t* first,
                     uint8_t* last, int32_t segment_length, uint8_t* dest)
{
    EngineInstanceState& inst = kvCur();
    if (keyno < 0 || keyno >= inst.file_table_size) return kOutOfRange;
    IsamKeySeg* segs = kvksegsegs(static_cast<int16_t>(keyno));
    if (segs != nullptr && segno >= 0 && segno < kMaxKeySegs)
        return kvksegapplyseg(keyno, segno, segs[segno].mode, &segs[segno].ext_slot, entry, first, last,
                              segment_length, dest);
    int32_t slot = -1;
    return kvksegapplyseg(keyno, segno, kSegExtended, &slot, entry, first, last, segment_length, dest);
}
