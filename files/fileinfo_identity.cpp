// The identity field's option flags: read, checked as a combination,
// changed with the field's range tested again where the change asks for
// it, and the descriptor marked to be written back at close.
//
// The descriptor is the 256-byte block of the open file (dar_identity):
// entry flags at 22 (32 changed, 128 invalid), current value at 40,
// increment at 48, field number at 56, identity flags at 144, width at 148.
#include <cstdint>

#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;

constexpr int kEntryFlags = 22;
constexpr int kCurrent = 40;
constexpr int kIncrement = 48;
constexpr int kFieldNumber = 56;
constexpr int kIdFlags = 144;
constexpr int kWidth = 148;
constexpr uint16_t kEntryChanged = 32;
constexpr uint16_t kEntryInvalid = 128;

constexpr uint32_t kIdValidatedNoOpen = 8;
constexpr uint32_t kIdNoValidation = 16;
constexpr uint32_t kIdChanged = 32;

uint32_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return kFailed;
}

uint32_t refuse(uint16_t reason)
{
    kvCur().sysiocod = reason;
    return fail(1003);
}

int64_t get64(const uint8_t* d, int off)
{
    return static_cast<int64_t>((static_cast<uint64_t>(rd32(d + off + 4)) << 32) | rd32(d + off));
}

// The field's signedness (for a field number that is not complemented)
// and width from the stored record layout.
void field_type(const FCB* f, int32_t field, uint32_t* flags, uint32_t* width)
{
    const auto* layout = reinterpret_cast<const RecordLayoutDef*>(f->layout);
    const RecordLayoutEntry* e =
        kvlayoutfield(layout, static_cast<uint32_t>(field >= 0 ? field : ~field));
    if (e == nullptr) return;
    if (field >= 0) {
        const bool unsigned_type = e->type == 24 || e->type == 41 || e->type == 59 || e->type == 239;
        *flags = (*flags & ~(kIdUnsigned | kIdOtherType)) | (unsigned_type ? kIdUnsigned : kIdOtherType);
    }
    const int32_t w = e->length == 0 ? kvfldsize(e->type, 0) : (e->length > 8 ? 8 : e->length);
    if (w >= 1 && w <= 8) *width = static_cast<uint32_t>(w);
}

}  // namespace

uint32_t kvIdentityOptions(int16_t datno, uint32_t flags)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return kFailed;
    if (hdr_filetype(f) == kInfoTypeIndex) return fail(48);
    auto* d = static_cast<uint8_t*>(f->dar_identity);
    if (d == nullptr || (rd16(d + kEntryFlags) & kEntryInvalid)) return fail(914);
    const uint32_t current = rd32(d + kIdFlags);
    if (flags == kFailed) {
        inst.uerr_cod = 0;
        return current;
    }
    if (f->layout == nullptr || f->layoutlen < sizeof(RecordLayoutDef)) return fail(199);

    uint32_t n = flags & ~kIdChanged;
    auto both = [&](uint32_t a, uint32_t b) { return (n & a) && (n & b); };
    if (both(kIdValidated, kIdValidatedNoOpen) || both(kIdUnsigned, kIdOtherType) ||
        both(kIdExhausted, kIdNoValidation))
        return refuse(1);
    if ((n & (kIdUnsigned | kIdExhausted | kIdOtherType)) && (!(n & kIdValidated) || (n & kIdValidatedNoOpen)))
        return refuse(2);
    if ((n & kIdValidatedNoOpen) && !(n & kIdNoValidation)) return refuse(6);
    if (!(n & (kIdValidated | kIdValidatedNoOpen)) && n != 0) return refuse(3);

    const uint32_t was = current & ~kIdChanged;
    if (n != was) {
        if (!info_is_exclusive(f)) return fail(62);
        if ((was & kIdExhausted) && !(n & (kIdExhausted | kIdNoValidation))) return refuse(4);
        if (!(was & kIdExhausted) && (n & kIdExhausted) && (n & kIdNoValidation)) return refuse(5);
    }

    const bool validating = (n & kIdValidated) && !(was & kIdValidated);
    const bool checks_again = (was & kIdNoValidation) && !(n & kIdNoValidation);
    uint32_t width = rd32(d + kWidth);
    if (validating || checks_again) {
        if (validating) {
            int32_t field = static_cast<int32_t>(rd32(d + kFieldNumber));
            if (n & (kIdUnsigned | kIdOtherType)) field = ~field;
            field_type(f, field, &n, &width);
        }
        if (kvIdentityRangeCheck(n, width, get64(d, kCurrent), get64(d, kIncrement)) != 0) n |= kIdExhausted;
    }

    const int16_t rc = kvmarkupd(f);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    wr32(d + kWidth, width);
    wr16(d + kEntryFlags, static_cast<uint16_t>(rd16(d + kEntryFlags) | kEntryChanged));
    wr32(d + kIdFlags, n | kIdChanged);
    inst.uerr_cod = 0;
    return n;
}
