// Serial-number segments: finding the field an index numbers records by and
// recording it for the data file (kvsersegpos), and stamping the current
// serial number into a record image (kvputsernum).
//
// Invariants:
// - A data file records at most one serial segment: the offset word holds
//   the field's record offset + 1 (0 none, 0xFFFF to be set again), the
//   length word its length; a negative length -n is a segment given by
//   field number without a record layout, the offset word then holding the
//   field number + 1.
// - A shared or read-only file never gets a serial segment other than the
//   one its extended header records.
// - kvsersegpos stores nothing when it fails; kvputsernum writes only the
//   recorded field's bytes, and only when they lie inside the image.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kNullFcbErr = 61;
constexpr uint16_t kNotExclusiveErr = 62;
constexpr uint16_t kVariableBeforeErr = 116;
constexpr uint16_t kNoSuchFieldErr = 433;
constexpr uint16_t kNotInRecordErr = 445;
constexpr uint16_t kNotSerialErr = 454;
constexpr uint16_t kNoKeyMapsErr = 464;
constexpr uint16_t kLengthErr = 528;
constexpr uint16_t kNullArgErr = 540;
constexpr uint16_t kOtherSerialErr = 554;
constexpr uint16_t kFileRangeErr = 22;

constexpr uint16_t kSerialByOffset = 3;
constexpr uint16_t kSerialByField = 257;
constexpr uint16_t kSerialAgain = 0xFFFF;      // recorded word: to be set again
constexpr uint16_t kOpenRestricted = 0x1 | 0x8;  // shared or read-only

// Record offset and length of a mode-257 segment over field `field` of
// the layout: 0 or the error.
uint16_t field_place(const FCB* f, const RecordLayoutDef* layout, uint32_t field, int16_t seglen,
                     uint32_t* offset)
{
    if (field >= layout->field_count) return kNoSuchFieldErr;
    for (uint32_t i = 0; i < field; ++i) {
        const RecordLayoutEntry* e = kvlayoutfield(layout, i);
        if (e == nullptr) return kNoSuchFieldErr;
        if (kvvarsizetype(e->type)) return kVariableBeforeErr;
    }
    uint32_t length = 0;
    const uint16_t fixed = hget16(f, hdroff::kRecLen);
    EngineInstanceState& inst = kvCur();
    // Without an image the answer is the offset as an address from null:
    // field 0 comes back as null, told from a failure by the error word.
    const uint16_t saved = inst.uerr_cod;
    inst.uerr_cod = 0;
    const uint8_t* at = kvfldloc(nullptr, layout, &length, nullptr, INT32_MAX, fixed,
                                 static_cast<int32_t>(field));
    const uint16_t code = inst.uerr_cod;
    inst.uerr_cod = saved;
    if (at == nullptr && code != 0) return code;
    const auto pos = reinterpret_cast<uintptr_t>(at);
    // the offset word holds offset + 1 below the to-be-set-again mark
    if (pos >= kSerialAgain - 1) return kNotInRecordErr;
    if (seglen < 0 || length != static_cast<uint32_t>(seglen)) return kLengthErr;
    *offset = static_cast<uint32_t>(pos);
    return 0;
}

}  // namespace

uint16_t kvsersegpos(FCB* data_fcb, uint16_t* serial_offset, int16_t* serial_length,
                     int32_t keyno, int32_t segment_number, const IsamKeySeg* segment)
{
    if (data_fcb == nullptr) return kNullFcbErr;
    if (serial_offset == nullptr || serial_length == nullptr) return kNullArgErr;
    FCB* f = data_fcb;
    IsamKeySeg seg{};
    if (segment != nullptr) {
        seg = *segment;
    } else {
        const EngineInstanceState* inst = kvGetCurrentInstance();
        if (inst == nullptr || inst->key_segs == nullptr) return kNoKeyMapsErr;
        if (keyno < 0 || keyno >= inst->key_map_slots || segment_number < 0 ||
            segment_number >= kMaxKeySegs || inst->key_segs[keyno] == nullptr)
            return kFileRangeErr;
        seg = inst->key_segs[keyno][segment_number];
    }

    const uint16_t base_mode = static_cast<uint16_t>(seg.mode) & kKeySegModeMask;
    if (base_mode != kSerialByOffset && base_mode != kSerialByField) return kNotSerialErr;

    const auto field = static_cast<uint16_t>(seg.offset);
    uint32_t offset = field;
    int16_t length = seg.length;
    if (base_mode == kSerialByField) {
        if (const RecordLayoutDef* layout = kvheldlayout(f)) {
            if (uint16_t rc = field_place(f, layout, field, seg.length, &offset); rc != 0) return rc;
        } else {
            length = static_cast<int16_t>(-seg.length);
        }
    }
    if (offset >= kSerialAgain - 1) return kNotInRecordErr;
    const auto w = static_cast<uint16_t>(offset + 1);
    const bool restricted = (hdr_filemode(f) & kOpenRestricted) != 0;

    const uint16_t recorded = *serial_offset;
    if (recorded == 0) {
        if (hdr_is_extended(f)) {
            if (restricted && (xget16(f, xhdroff::kSerialSeg) != w ||
                               static_cast<int16_t>(xget16(f, xhdroff::kSerialSegLen)) != length))
                return kNotExclusiveErr;
            xset16(f, xhdroff::kSerialSeg, w);
            xset16(f, xhdroff::kSerialSegLen, static_cast<uint16_t>(length));
        }
        *serial_offset = w;
        *serial_length = length;
        return 0;
    }
    if (recorded == kSerialAgain) {
        if (restricted && (f->serial_seg_offset != w || f->serial_seg_length != length))
            return kNotExclusiveErr;
        f->serial_seg_offset = w;
        f->serial_seg_length = length;
        *serial_offset = w;
        *serial_length = length;
        return 0;
    }
    if (recorded == w && *serial_length == length) return 0;
    // a field-number entry made without a layout, now resolved
    const bool resolves = base_mode == kSerialByField && *serial_length < 0 &&
                          *serial_length == -length && recorded == field + 1;
    if (!resolves) return kOtherSerialErr;
    *serial_offset = w;
    *serial_length = length;
    return 0;
}

void kvputsernum(FCB* data_fcb, uint8_t* image, uint32_t length)
{
    if (data_fcb == nullptr || image == nullptr) return;
    const FCB* f = data_fcb;
    const uint16_t word = f->serial_seg_offset;
    const int16_t width = f->serial_seg_length;
    if (word == 0 || word == kSerialAgain || width < 0 || (f->isam_flagword & kIsamKeepSerial) != 0)
        return;
    // a field past the end of a shorter record is not the caller's to write
    if (uint64_t{word} - 1 + static_cast<uint64_t>(std::min<int>(width, 8)) > length) return;
    const EngineInstanceState& inst = kvCur();
    uint8_t* at = image + (word - 1);
    const uint32_t low = inst.serial_taken_low;
    const uint32_t high = hdr_is_extended(f) ? inst.serial_taken_high : 0;
    const int n_low = std::min<int>(width, 4);
    std::memcpy(at, &low, static_cast<size_t>(n_low));
    if (width > 4) std::memcpy(at + 4, &high, static_cast<size_t>(std::min<int>(width - 4, 4)));
}
