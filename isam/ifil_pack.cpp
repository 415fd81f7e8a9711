// Packing a file definition into its stored image.
//
// The image, little-endian, offsets from its start:
//   0 u32 1          4 dfilno   6 dreclen   8 dxtdsiz   10 dfilmod (no 0x1000)
//   12 dnumidx = n   14 ixtdsiz 16 ifilmod (no 0x1000)  18 zero
//   20 u32 iidxarr present   24 u32 rfstfld present   28 u32 tlstfld present
//   32 tfilno        34 zero
//   36 n index records of 32 bytes: ikeylen, ikeytyp, ikeydup, inulkey,
//      iempchr, inumseg, then u32 presence of isegarr, ridxnam, aidxnam,
//      ialtcol, ipadchr
//   then every index's segments, 6 bytes each; pfilnam with its NUL; the
//   64-byte rfstfld and tlstfld slots (at most 63 characters, NUL-filled);
//   per index ridxnam, aidxnam (with NULs), the 512-byte collating table and
//   a 4-byte pad slot, each when present; the 8-byte data and index
//   extension fields (at most 7 characters, NUL-filled).
#include <cstring>
#include <initializer_list>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

constexpr int16_t kMaxIndexes = 128;
constexpr uint16_t kModeNotStored = 0x1000;

uint32_t text_bytes(const char* text)
{
    return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text)) + 1;
}

uint8_t* put_text(uint8_t* at, const char* text)
{
    if (text == nullptr) return at;
    const uint32_t n = text_bytes(text);
    std::memcpy(at, text, n);
    return at + n;
}

// A NUL-filled field of `width` bytes holding at most width - 1 characters.
uint8_t* put_field(uint8_t* at, const char* text, uint32_t width)
{
    if (text != nullptr) std::memcpy(at, text, strnlen(text, width - 1));
    return at + width;
}

uint8_t* put16(uint8_t* at, int32_t v)
{
    wr16(at, static_cast<uint16_t>(v));
    return at + 2;
}

uint8_t* put32(uint8_t* at, uint32_t v)
{
    wr32(at, v);
    return at + 4;
}

}  // namespace

uint32_t kvifilpacklen(const IFIL* ifil)
{
    auto refuse = [] {
        kvisamerr(198, -1);
        return 0u;
    };
    if (ifil == nullptr || ifil->pfilnam == nullptr) return refuse();
    const int32_t n = ifil->dnumidx;
    if (n < 0 || n > kMaxIndexes || (n != 0 && ifil->iidxarr == nullptr)) return refuse();
    uint64_t length = 180 + kIfilIndexBytes * static_cast<uint32_t>(n) + text_bytes(ifil->pfilnam);
    for (int32_t i = 0; i < n; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        if (x.isegarr == nullptr || x.inumseg < 0) return refuse();
        length += kIfilSegBytes * static_cast<uint32_t>(x.inumseg) + text_bytes(x.ridxnam) +
                  text_bytes(x.aidxnam);
        if (x.ialtcol != nullptr) length += kIfilCollateBytes;
        if (x.ipadchr != nullptr) length += kIfilPadSlotBytes;
    }
    if (length > 0x7FFFFFFF) return refuse();
    return static_cast<uint32_t>(length);
}

uint8_t* kvifilpackx(const IFIL* ifil, uint8_t* buffer, uint32_t* length, const char* data_ext,
                     const char* index_ext)
{
    if (length != nullptr) *length = 0;
    const uint32_t total = kvifilpacklen(ifil);
    if (total == 0) return nullptr;
    uint8_t* image = buffer;
    if (image == nullptr) {
        image = static_cast<uint8_t*>(kvHeapCalloc(total, 1));
        if (image == nullptr) {
            kvisamerr(197, -1);
            return nullptr;
        }
    }
    std::memset(image, 0, total);
    const int32_t n = ifil->dnumidx;
    uint8_t* p = put32(image, 1);
    p = put16(p, ifil->dfilno);
    p = put16(p, ifil->dreclen);
    p = put16(p, ifil->dxtdsiz);
    p = put16(p, ifil->dfilmod & ~kModeNotStored);
    p = put16(p, n);
    p = put16(p, ifil->ixtdsiz);
    p = put16(p, ifil->ifilmod & ~kModeNotStored);
    p += 2;
    p = put32(p, ifil->iidxarr != nullptr ? 1 : 0);
    p = put32(p, ifil->rfstfld != nullptr ? 1 : 0);
    p = put32(p, ifil->tlstfld != nullptr ? 1 : 0);
    p = put16(p, ifil->tfilno);
    p += 2;
    for (int32_t i = 0; i < n; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        for (int16_t w : {x.ikeylen, x.ikeytyp, x.ikeydup, x.inulkey, x.iempchr, x.inumseg}) p = put16(p, w);
        p = put32(p, 1);   // isegarr is never null here
        p = put32(p, x.ridxnam != nullptr ? 1 : 0);
        p = put32(p, x.aidxnam != nullptr ? 1 : 0);
        p = put32(p, x.ialtcol != nullptr ? 1 : 0);
        p = put32(p, x.ipadchr != nullptr ? 1 : 0);
    }
    for (int32_t i = 0; i < n; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        for (int32_t s = 0; s < x.inumseg; ++s) {
            p = put16(p, x.isegarr[s].soffset);
            p = put16(p, x.isegarr[s].slength);
            p = put16(p, x.isegarr[s].segmode);
        }
    }
    p = put_text(p, ifil->pfilnam);
    p = put_field(p, ifil->rfstfld, kIfilSlotBytes);
    p = put_field(p, ifil->tlstfld, kIfilSlotBytes);
    for (int32_t i = 0; i < n; ++i) {
        const IIDX& x = ifil->iidxarr[i];
        p = put_text(p, x.ridxnam);
        p = put_text(p, x.aidxnam);
        if (x.ialtcol != nullptr) {
            std::memcpy(p, x.ialtcol, kIfilCollateBytes);
            p += kIfilCollateBytes;
        }
        if (x.ipadchr != nullptr) {
            *p = *x.ipadchr;
            p += kIfilPadSlotBytes;
        }
    }
    p = put_field(p, data_ext, kIfilExtBytes);
    put_field(p, index_ext, kIfilExtBytes);
    if (length != nullptr) *length = total;
    return image;
}

uint8_t* kvifilpack(const IFIL* ifil, uint8_t* buffer, uint32_t* length, const char* data_ext,
                    const char* index_ext)
{
    return kvifilpackx(ifil, buffer, length, data_ext, index_ext);
}
