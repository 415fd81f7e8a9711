// Identity fields: a numeric field of the record that receives seed,
// seed + increment, ... as records are added, within the range of the
// field's integer width.
//
// The next value is computed in unsigned 64-bit arithmetic (wrapping), then
// compared with the previous one signed or unsigned as the field is, so an
// overflow of any width, 8 bytes included, is seen without undefined
// behaviour. The last value of the range is handed out once; after it the
// field is exhausted (1002) until a value is set again.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kModeNoHeaderWrite = 0x10;

// The range of a width: [min, max] as signed, or [0, umax] as unsigned.
struct Range {
    int64_t smin;
    int64_t smax;
    uint64_t umax;
};
Range range_of(uint32_t width)
{
    if (width >= 8 || width == 0) return {INT64_MIN, INT64_MAX, UINT64_MAX};
    const uint32_t bits = 8 * width;
    return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1, (uint64_t{1} << bits) - 1};
}

bool is_unsigned_type(uint32_t type)
{
    return type == KV_CHARU || type == KV_INT2U || type == KV_INT4U || type == KV_INT8U;
}

// The file's cached layout when its stated length fits what is cached.
const RecordLayoutDef* file_layout(const FCB* f)
{
    if (f->layout == nullptr || f->layoutlen < sizeof(RecordLayoutDef)) return nullptr;
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(f->layout);
    if (layout->image_length > f->layoutlen) return nullptr;
    return layout;
}

// The data file of a file number with its valid descriptor: null with the
// code in *rc (48 index, 914 none).
FCB* identity_file(int16_t datno, uint8_t** desc, int16_t* rc)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) {
        *rc = static_cast<int16_t>(inst.uerr_cod);
        return nullptr;
    }
    if (hdr_filetype(f) == 1) {
        *rc = kvfileerror(48);
        return nullptr;
    }
    *desc = kvIdentityDescriptor(f);
    if (*desc == nullptr) {
        *rc = kvfileerror(914);
        return nullptr;
    }
    *rc = 0;
    return f;
}

void mark_value_changed(uint8_t* desc)
{
    wr16(desc + daroff::kFlags, static_cast<uint16_t>(rd16(desc + daroff::kFlags) | kDarChanged | kDarValueChanged));
}

// Where the field lies in a record of length bytes: null when it does not
// lie wholly inside it; *cache true when the place may be kept.
uint8_t* locate(FCB* f, uint8_t* desc, uint8_t* record, uint32_t length, uint32_t* width)
{
    EngineInstanceState& inst = kvCur();
    const auto offset = static_cast<int32_t>(rd32(desc + daroff::kOffset));
    const uint32_t used = rd32(desc + daroff::kLength);
    if (offset >= 0 && used >= 1 && used <= 8 && static_cast<uint64_t>(offset) + used <= length) {
        *width = used;
        return record + offset;
    }
    const RecordLayoutDef* layout = file_layout(fcb_physical(f));
    if (layout == nullptr) return nullptr;
    uint32_t flen = 0;
    uint32_t beyond = 0;
    const uint16_t saved = inst.uerr_cod;
    inst.uerr_cod = 0;
    uint8_t* p = kvfldloc(record, layout, &flen, &beyond, length, hget16(f, hdroff::kRecLen),
                          rd32(desc + daroff::kField));
    const bool found = p != nullptr && inst.uerr_cod == 0;
    inst.uerr_cod = saved;
    flen = std::min<uint32_t>(flen, 8);
    if (!found || flen == 0 || p < record || static_cast<uint64_t>(p - record) + flen > length) return nullptr;
    if (offset == -1) {
        if (beyond == 0) {
            wr32(desc + daroff::kOffset, static_cast<uint32_t>(p - record));
            wr32(desc + daroff::kLength, flen);
        } else {
            wr32(desc + daroff::kOffset, static_cast<uint32_t>(-2));
        }
    }
    *width = flen;
    return p;
}

}  // namespace

uint8_t* kvIdentityDescriptor(FCB* fcb)
{
    if (fcb == nullptr) return nullptr;
    auto* desc = static_cast<uint8_t*>(fcb->dar_identity);
    if (desc == nullptr || (rd16(desc + daroff::kFlags) & kDarInvalid)) return nullptr;
    return desc;
}

int16_t kvIdentityRangeCheck(uint32_t flags, uint32_t width, int64_t value, int64_t increment)
{
    if ((flags & kIdNoRange) || width >= 8 || width == 0) return 0;
    const Range r = range_of(width);
    if (flags & kIdUnsigned) {
        if (value < 0 || static_cast<uint64_t>(value) > r.umax) return 1002;
    } else if (value < r.smin || value > r.smax) {
        return 1002;
    }
    if (width <= 3 && (increment < r.smin || increment > r.smax)) return 1002;
    return 0;
}

int32_t kvIdentityOverflows(FCB* fcb, int64_t previous)
{
    const uint8_t* desc = static_cast<const uint8_t*>(fcb->dar_identity);
    if (desc == nullptr) return 0;
    const uint32_t flags = rd32(desc + daroff::kIdFlags);
    if (flags & kIdNoRange) return 0;
    const Range r = range_of(rd32(desc + daroff::kWidth));
    const int64_t increment = dar_get64(desc, daroff::kIncrement);
    const int64_t now = dar_get64(desc, daroff::kCurrent);
    if (flags & kIdUnsigned) {
        const auto un = static_cast<uint64_t>(now);
        const auto up = static_cast<uint64_t>(previous);
        if (increment < 1) return un <= up ? 0 : 1;
        return un < up || un > r.umax ? 1 : 0;
    }
    if (increment < 1) return now <= previous && now >= r.smin ? 0 : 1;
    return now >= previous && now <= r.smax ? 0 : 1;
}

void kvIdentityFieldType(FCB* fcb, uint8_t* desc, uint32_t field)
{
    const RecordLayoutDef* layout = file_layout(fcb_physical(fcb));
    if (layout == nullptr || static_cast<int32_t>(field) < 0) return;
    const RecordLayoutEntry* e = kvlayoutfield(layout, field);
    if (e == nullptr) return;
    uint32_t flags = rd32(desc + daroff::kIdFlags) & ~(kIdUnsigned | kIdOtherType);
    flags |= is_unsigned_type(e->type) ? kIdUnsigned : kIdOtherType;
    wr32(desc + daroff::kIdFlags, flags);
    int32_t width = e->length;
    if (width == 0) width = kvfldsize(e->type, 0);
    if (width > 8 || width <= 0) width = 8;
    wr32(desc + daroff::kWidth, static_cast<uint32_t>(width));
}

int16_t kvAddIdentityField(int16_t datno, int64_t seed, int32_t increment, uint32_t field)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(f) == 1) return kvfileerror(48);
    if (hdr_xmode(f) & 0x01000000u) return kvfileerror(713);
    if ((hdr_xmode(f) & 0x00C00000u) && f->pt_rule != nullptr) return kvfileerror(948);
    if (hdr_filemode(f) & 0x1) return kvfileerror(62);
    const RecordLayoutDef* layout = file_layout(fcb_physical(f));
    if (layout == nullptr) return kvfileerror(199);
    if (field >= layout->field_count) return kvfileerror(433);
    if (increment == 0) return kvfileerror(749);
    int16_t rc = kvchkwrite(datno, f);
    if (rc != 0) return kvfileerror(rc);

    uint8_t e[kDarBytes] = {};
    wr16(e + daroff::kKind, kDarKindIdentity);
    wr16(e + daroff::kFlags, kDarOnlyOne | kDarSkippable);
    dar_set64(e, daroff::kSeed, seed);
    dar_set64(e, daroff::kCurrent, seed);
    dar_set64(e, daroff::kIncrement, increment);
    wr32(e + daroff::kField, field);
    std::memcpy(e + daroff::kText, "Identity Field", 15);
    wr32(e + daroff::kIdFlags, kIdValidated);
    wr32(e + daroff::kSavedOffset, 0xFFFFFFFFu);
    uint32_t flen = 0;
    uint32_t beyond = 0;
    inst.uerr_cod = 0;
    const uint16_t reclen = hget16(f, hdroff::kRecLen);
    uint8_t* at = kvfldloc(nullptr, layout, &flen, &beyond, reclen, reclen, field);
    if (inst.uerr_cod == 0 && beyond == 0 && flen > 0) {
        wr32(e + daroff::kOffset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)));
        wr32(e + daroff::kLength, std::min<uint32_t>(flen, 8));
        wr32(e + daroff::kOffsetKnown, 1);
    } else {
        wr32(e + daroff::kOffset, 0xFFFFFFFFu);
        wr32(e + daroff::kLength, 0xFFFFFFFFu);
    }
    inst.uerr_cod = 0;
    kvIdentityFieldType(f, e, field);
    const uint32_t flags = rd32(e + daroff::kIdFlags);
    if (kvIdentityRangeCheck(flags, rd32(e + daroff::kWidth), seed, increment) != 0) return kvfileerror(1002);
    return kvAddDarEntry(datno, e, kDarBytes);
}

int16_t kvDropIdentityField(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(f) == 1) return kvfileerror(48);
    if (hdr_filemode(f) & 0x1) return kvfileerror(62);
    uint8_t* desc = kvIdentityDescriptor(f);
    if (desc == nullptr) return kvfileerror(914);
    if ((hdr_xmode(f) & 0x00C00000u) && f->pt_rule != nullptr) return kvfileerror(948);
    const int16_t rc = kvDeleteDarEntry(f, desc, datno);
    if (rc != 0) return rc;
    if (hdr_filemode(f) & kModeNoHeaderWrite) {
        wr16(desc + daroff::kFlags, static_cast<uint16_t>(rd16(desc + daroff::kFlags) | kDarInvalid));
    } else {
        kvFreeAndNull(&f->dar_identity);
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvGetIdentityValue(int16_t datno, int32_t kind, int64_t* value)
{
    EngineInstanceState& inst = kvCur();
    if (value == nullptr || kind < 1 || kind > 4) return kvfileerror(749);
    uint8_t* desc = nullptr;
    int16_t rc = 0;
    FCB* f = identity_file(datno, &desc, &rc);
    if (f == nullptr) return rc;
    switch (kind) {
    case 2: *value = dar_get64(desc, daroff::kCurrent); break;
    case 3: *value = dar_get64(desc, daroff::kIncrement); break;
    case 4: *value = dar_get64(desc, daroff::kSeed); break;
    default: {
        rc = kvchkwrite(datno, f);
        if (rc == 0) rc = kvmarkupd(f);
        if (rc == 0) rc = kvTakeIdentityValue(f, value);
        if (rc != 0) return kvfileerror(rc);
        break;
    }
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvSetIdentityValue(int16_t datno, int64_t value)
{
    EngineInstanceState& inst = kvCur();
    uint8_t* desc = nullptr;
    int16_t rc = 0;
    FCB* f = identity_file(datno, &desc, &rc);
    if (f == nullptr) return rc;
    rc = kvchkwrite(datno, f);
    if (rc == 0) rc = kvmarkupd(f);
    if (rc != 0) return kvfileerror(rc);
    const uint32_t flags = rd32(desc + daroff::kIdFlags);
    const uint32_t width = rd32(desc + daroff::kWidth);
    // only the value is checked: the increment was accepted at definition
    if (kvIdentityRangeCheck(flags, width, value, 0) != 0) return kvfileerror(1002);
    dar_set64(desc, daroff::kCurrent, value);
    wr32(desc + daroff::kIdFlags, flags & ~kIdExhausted);
    mark_value_changed(desc);
    inst.uerr_cod = 0;
    return 0;
}

int32_t kvIdentityFieldNumber(int16_t datno)
{
    uint8_t* desc = nullptr;
    int16_t rc = 0;
    if (identity_file(datno, &desc, &rc) == nullptr) return -1;
    return static_cast<int32_t>(rd32(desc + daroff::kField));
}

int16_t kvAssignIdentityValue(FCB* fcb, uint8_t* record, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    uint8_t* desc = kvIdentityDescriptor(fcb);
    if (desc == nullptr) return 0;
    if (record == nullptr) return kvfileerror(749);
    uint32_t width = 0;
    uint8_t* place = locate(fcb, desc, record, length, &width);
    if (place == nullptr) return kvfileerror(749);
    inst.identity_offset = static_cast<int32_t>(place - record);
    const uint64_t v = inst.identity_taken;
    for (uint32_t i = 0; i < width; ++i) place[i] = static_cast<uint8_t>(v >> (8 * i));
    fcb->dar_words[0] = (fcb->dar_words[0] & 0xFF00FFFFu) | (width << 16);
    fcb->dar_words[1] = static_cast<uint32_t>(v);
    fcb->dar_words[2] = static_cast<uint32_t>(v >> 32);
    return 0;
}

int32_t kvVerifyIdentityValue(FCB* fcb, const uint8_t* record, uint32_t length)
{
    uint8_t* desc = kvIdentityDescriptor(fcb);
    if (desc == nullptr) return 0;
    const uint32_t assigned = (fcb->dar_words[0] >> 16) & 0xFF;
    if (assigned == 0) {
        kvisamerr(922, fcb->filno);
        return 1;
    }
    uint32_t width = 0;
    const uint8_t* place = record == nullptr ? nullptr : locate(fcb, desc, const_cast<uint8_t*>(record), length, &width);
    const uint64_t v = fcb->dar_words[1] | (static_cast<uint64_t>(fcb->dar_words[2]) << 32);
    bool same = place != nullptr && width == assigned;
    for (uint32_t i = 0; same && i < width; ++i) same = place[i] == static_cast<uint8_t>(v >> (8 * i));
    if (same) return 0;
    kvisamerr(921, fcb->filno);
    return 1;
}

int16_t kvTakeIdentityValue(FCB* fcb, int64_t* value)
{
    uint8_t* desc = kvIdentityDescriptor(fcb);
    if (desc == nullptr) return 914;
    const uint32_t flags = rd32(desc + daroff::kIdFlags);
    if (flags & kIdExhausted) return 1002;
    const int64_t taken = dar_get64(desc, daroff::kCurrent);
    const uint64_t next = static_cast<uint64_t>(taken) + static_cast<uint64_t>(dar_get64(desc, daroff::kIncrement));
    dar_set64(desc, daroff::kCurrent, static_cast<int64_t>(next));
    if (kvIdentityOverflows(fcb, taken)) {
        wr32(desc + daroff::kIdFlags, flags | kIdExhausted);
        dar_set64(desc, daroff::kCurrent, taken);
    }
    mark_value_changed(desc);
    kvCur().identity_taken = static_cast<uint64_t>(taken);
    if (value != nullptr) *value = taken;
    return 0;
}
