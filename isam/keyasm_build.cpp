// Key assembly (kvbuildkey): the index condition, each segment's bytes
// copied from the record image into the key buffer in segment order, and
// whether the record has a key at all.
//
// Invariants:
// - The record image is never written: the end marks that stop a search
//   (the delimiter in the last byte, zeros in the last two or three bytes)
//   are read in place of the image's own bytes, and no byte outside the
//   image is read. An image of one byte is as safe as a long one.
// - No segment writes beyond the key length given: a segment that does not
//   fit the room left gives 153.
// - A missing segment of mode 2 leaves its key bytes as the caller left
//   them; mode 1 writes nothing once it knows the key is mixed or missing.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "expr/expr.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyasm_build.h"
#include "isam/keyplan.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace {

using keyasm::Build;
using keyasm::Seg;

constexpr uint16_t kBadFileErr = 80;
constexpr uint16_t kNoLayoutErr = 199;
constexpr uint16_t kBadParameterErr = 446;
constexpr uint16_t kNotInRecordErr = 445;
constexpr uint16_t kNoSerialErr = 634;
constexpr uint16_t kSmallBufferErr = 153;
constexpr uint16_t kConditionSelector = 65431;   // the first argument is the compiled condition

constexpr int32_t kSerialByField = 257;

int32_t refuse(uint16_t code, int16_t file)
{
    kvisamerr(code, file);
    return 0;
}

// Fixed slice: slength bytes at record offset soffset (unsigned).
Seg fixed_segment(Build& b, int32_t segno, IsamKeySeg& seg)
{
    const int64_t off = static_cast<uint16_t>(seg.offset);
    const int64_t len = seg.length;
    if (off >= b.end) return Seg::Missing;
    if (len > b.room) return keyasm::fail(b, kSmallBufferErr, b.keyno);
    if ((seg.mode & (kSegExtended | kSegWideChars)) != 0) {
        // the input is what the image holds of the slice
        uint8_t* last = b.image + std::min(off + len, b.end) - 1;
        const uint16_t rc = kvksegapplyseg(b.keyno, segno, seg.mode, &seg.ext_slot, nullptr,
                                           b.image + off, last, static_cast<int32_t>(len), b.key + b.at);
        return rc == 0 ? Seg::Present : keyasm::fail(b, rc, b.keyno);
    }
    if (off + len > b.end) return keyasm::fail(b, kNotInRecordErr, b.datno);
    std::memcpy(b.key + b.at, b.image + off, static_cast<size_t>(len));
    return Seg::Present;
}

// Serial-number segment: the data file's located serial field.
Seg serial_segment(Build& b, IsamKeySeg& seg, int32_t mode)
{
    if (b.layout == nullptr) return keyasm::fail(b, kNoLayoutErr, b.datno);
    const uint16_t word = b.data->serial_seg_offset;
    if (b.data->serial_seg_length < 0 || word == 0 || word == 0xFFFF)
        return keyasm::fail(b, kNoSerialErr, b.datno);
    const int64_t o = word - 1;
    const int64_t len = seg.length;
    if (mode != kKeyStrict && o > b.end) return Seg::Missing;
    if (o + len > b.end || (o == b.end && len > 0)) return keyasm::fail(b, kNotInRecordErr, b.datno);
    if (len > b.room) return keyasm::fail(b, kSmallBufferErr, b.keyno);
    std::memcpy(b.key + b.at, b.image + o, static_cast<size_t>(len));
    return Seg::Present;
}

// The index condition: 1 go on, 0 no key (no error), -1 an error (set).
int32_t condition(const Build& b, FCB* index_fcb, const IsamKeyMap& map, int32_t key_len, int32_t record_len)
{
    EngineInstanceState& inst = kvCur();
    if (b.layout == nullptr) {
        kvisamerr(kNoLayoutErr, b.datno);
        return -1;
    }
    int32_t result = 0;
    if ((map.key_flags & 0x30) == 0x20) {
        if (index_fcb == nullptr) index_fcb = kvgetfcb(b.keyno);
        if (index_fcb == nullptr) {
            kvisamerr(inst.uerr_cod, b.keyno);
            return -1;
        }
        if (index_fcb->filter_kind == static_cast<uint32_t>(kExprKindCallback)) {
            inst.exprStatus = 0;
            result = ExprEvalCallback(index_fcb->filter, kExprKindCallback, b.datno, b.image, b.layout,
                                      static_cast<uint32_t>(b.fixed), static_cast<uint32_t>(record_len));
            if (result == 0 && inst.exprStatus != 0) {
                const auto code = static_cast<uint16_t>(inst.exprStatus);
                inst.uerr_cod = code;
                kvisamerr(code, b.keyno);
                return -1;
            }
        } else {
            result = kvcondeval(index_fcb->filter, b.datno, kConditionSelector, b.image, b.layout,
                                record_len, 0);
        }
    } else {
        const uint16_t saved = inst.cond_key_length;
        inst.cond_key_length = static_cast<uint16_t>(key_len);
        result = kvcondeval(b.data->condlist, b.datno, map.relative_key, b.image, b.layout, record_len, 0);
        inst.cond_key_length = saved;
    }
    if (result < 0) {
        kvisamerr(inst.uerr_cod, b.keyno);
        return -1;
    }
    return result == 0 ? 0 : 1;
}

}  // namespace

int32_t kvbuildkey(int16_t keyno, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image,
                   uint8_t* key, int32_t key_len, int32_t record_len, int32_t options)
{
    if (const KeyPlan* plan = kvkeyplan(keyno)) {
        const int32_t planned =
            kvkeyplanassemble(*plan, datno, index_fcb, data_fcb, image, key, key_len, record_len, options);
        if (planned != kKeyPlanDecline) return planned;
    }
    EngineInstanceState& inst = kvCur();
    if (key == nullptr || keyno < 0 || keyno >= inst.key_map_slots || inst.key_maps == nullptr ||
        inst.key_segs == nullptr || inst.key_segs[keyno] == nullptr)
        return refuse(kBadFileErr, keyno);
    const IsamKeyMap& map = inst.key_maps[keyno];
    IsamKeySeg* segs = inst.key_segs[keyno];

    if (data_fcb == nullptr) {
        datno = map.kv_rvmap;
        if (datno < 0) return refuse(kBadFileErr, keyno);
        data_fcb = kvgetfcb(datno);
        if (data_fcb == nullptr) return refuse(inst.uerr_cod, datno);
    }
    if (key_len == -1) {
        if (index_fcb == nullptr) index_fcb = kvgetfcb(keyno);
        if (index_fcb == nullptr) return refuse(inst.uerr_cod, keyno);
        key_len = hget16(index_fcb, hdroff::kKeyLen);
    }

    Build b{};
    b.keyno = keyno;
    b.datno = datno;
    b.data = data_fcb;
    b.layout = kvheldlayout(data_fcb);
    b.delimiter = b.layout != nullptr ? b.layout->delimiter : uint8_t{0};
    b.pad = b.layout != nullptr ? b.layout->pad_byte : uint8_t{' '};
    b.fixed = hget16(data_fcb, hdroff::kRecLen);

    if (record_len == 0) return refuse(kNotInRecordErr, keyno);
    if (record_len < 0) return refuse(kNoSerialErr, keyno);
    // a record needs its image
    if (image == nullptr) return refuse(kNotInRecordErr, keyno);
    const int32_t mode = options & ~kKeyNoCondition;
    if (mode != kKeyStrict && mode != kKeyAllOrNothing && mode != kKeySkipMissing)
        return refuse(kBadParameterErr, keyno);
    b.image = image;
    b.end = record_len;
    b.key = key;

    if ((map.key_flags & 0x30) != 0 && (options & kKeyNoCondition) == 0) {
        const int32_t go_on = condition(b, index_fcb, map, key_len, record_len);
        if (go_on <= 0) return 0;
    }

    b.room = std::max<int32_t>(key_len, 0);
    b.at = 0;
    int32_t present = 0;
    int32_t missing = 0;
    int64_t assembled = 0;
    for (int32_t s = 0; s < kMaxKeySegs; ++s) {
        IsamKeySeg& seg = segs[s];
        if (static_cast<uint16_t>(seg.offset) == kKeySegEnd) break;
        if (seg.length < 0) return refuse(kBadParameterErr, keyno);
        assembled += seg.length;
        const int32_t base = seg.mode & kSegBaseMask;
        Seg found;
        if (base == 4 || base == 5)
            found = keyasm::variable_segment(b, s, seg, mode);
        else if (base >= 12 && base <= 15)
            found = keyasm::field_segment(b, s, seg, mode);
        else if (base == kSerialByField)
            found = serial_segment(b, seg, mode);
        else
            found = fixed_segment(b, s, seg);

        switch (found) {
        case Seg::Failed: return refuse(b.code, b.file);
        case Seg::Missing:
            if (mode == kKeyStrict) return refuse(kNotInRecordErr, datno);
            if (mode == kKeyAllOrNothing) {
                if (present > 0) return -2;
                ++missing;
            }
            break;
        case Seg::Present:
            if (mode == kKeyAllOrNothing) {
                if (missing > 0) return -2;
                ++present;
            }
            break;
        }
        b.at += seg.length;
        b.room -= seg.length;
    }
    if (mode == kKeyAllOrNothing && missing > 0) return -3;
    if ((map.key_flags & 0x0F) == 1) {
        // a key of skipped segments only may claim more than the buffer holds
        const int64_t n = std::min<int64_t>(assembled, std::max<int32_t>(key_len, 0));
        const uint8_t pad = map.pad_byte;
        const bool all_pad = std::all_of(key, key + n, [pad](uint8_t c) { return c == pad; });
        if (all_pad) return 0;
    }
    return static_cast<int32_t>(assembled);
}
