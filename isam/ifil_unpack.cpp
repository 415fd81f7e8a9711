// Unpacking a stored file definition image (see ifil_pack.cpp for its
// layout) into one block: the IFIL, its IIDX array, every ISEG array, then
// a copy of the image from pfilnam to its end, into which the names, slots,
// tables and pad bytes point.
//
// Every field is checked against the image end before it is read, so a
// short or damaged image gives 198 and nothing is read past image_length.
// The result is never longer than the image by more than 32 x (n + 1)
// bytes (isam.h asserts it), the room an in-place unpack is given.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

IFIL* refuse(uint16_t code)
{
    kvisamerr(code, -1);
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = code;
    return nullptr;
}

// Where each part of the image lies: offsets into the image.
struct Plan {
    int32_t n = 0;
    uint32_t segments = 0;
    uint32_t name = 0;          // pfilnam
    uint32_t slots = 0;         // rfstfld, then tlstfld
    uint32_t index[128] = {};   // first byte of each index's names (n <= 128)
    uint32_t ext = 0;           // the extension fields
};

// The offset just past the NUL of the text at `at`, or 0 when it has none
// before `end`.
uint32_t past_text(const uint8_t* image, uint32_t at, uint32_t end)
{
    if (at >= end) return 0;
    const void* nul = std::memchr(image + at, 0, end - at);
    return nul == nullptr ? 0 : static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - image) + 1;
}

bool slot_ended(const uint8_t* slot)
{
    return std::memchr(slot, 0, kIfilSlotBytes) != nullptr;
}

// Checks the image and finds its parts: false for a short or malformed one.
bool plan(const uint8_t* image, uint32_t length, bool extensions, Plan* p)
{
    if (image == nullptr || length < kIfilHeadBytes) return false;
    const auto n = static_cast<int16_t>(rd16(image + 12));
    if (n < 0 || n > 128) return false;
    p->n = n;
    uint64_t at = kIfilHeadBytes + uint64_t{kIfilIndexBytes} * static_cast<uint32_t>(n);
    if (at > length) return false;
    uint64_t segments = 0;
    for (int32_t i = 0; i < n; ++i) {
        const auto count = static_cast<int16_t>(rd16(image + kIfilHeadBytes + kIfilIndexBytes * i + 10));
        if (count < 0) return false;
        segments += static_cast<uint32_t>(count);
    }
    at += kIfilSegBytes * segments;
    if (at > length) return false;
    p->segments = static_cast<uint32_t>(segments);
    p->name = static_cast<uint32_t>(at);
    uint32_t next = past_text(image, p->name, length);
    if (next == 0 || length - next < 2 * kIfilSlotBytes) return false;
    p->slots = next;
    if (!slot_ended(image + next) || !slot_ended(image + next + kIfilSlotBytes)) return false;
    next += 2 * kIfilSlotBytes;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* record = image + kIfilHeadBytes + kIfilIndexBytes * i;
        p->index[i] = next;
        if (rd32(record + 16) != 0 && (next = past_text(image, next, length)) == 0) return false;
        if (rd32(record + 20) != 0 && (next = past_text(image, next, length)) == 0) return false;
        if (rd32(record + 24) != 0) {
            if (length - next < kIfilCollateBytes) return false;
            next += kIfilCollateBytes;
        }
        if (rd32(record + 28) != 0) {
            if (length - next < kIfilPadSlotBytes) return false;
            next += kIfilPadSlotBytes;
        }
    }
    p->ext = next;
    return !extensions || length - next >= 2 * kIfilExtBytes;
}

void copy_extension(char* out, const uint8_t* field)
{
    if (out != nullptr) std::memcpy(out, field, kIfilExtBytes);
}

// Lays the result out in work; its pointers are those of the same bytes at
// `home` (where the result will live).
void build(const uint8_t* image, uint32_t length, const Plan& p, uint8_t* work, uint8_t* home)
{
    auto at = [&](size_t offset) { return home + offset; };
    const size_t idx_at = sizeof(IFIL);
    const size_t seg_at = idx_at + sizeof(IIDX) * static_cast<uint32_t>(p.n);
    const size_t tail_at = seg_at + sizeof(ISEG) * p.segments;
    // the tail: the image from pfilnam on; the offset of image byte b is
    auto tail = [&](uint32_t b) { return at(tail_at + (b - p.name)); };
    std::memcpy(work + tail_at, image + p.name, length - p.name);

    IFIL f{};
    f.pfilnam = reinterpret_cast<char*>(tail(p.name));
    f.dfilno = static_cast<int16_t>(rd16(image + 4));
    f.dreclen = rd16(image + 6);
    f.dxtdsiz = rd16(image + 8);
    f.dfilmod = static_cast<int16_t>(rd16(image + 10));
    f.dnumidx = static_cast<int16_t>(p.n);
    f.ixtdsiz = rd16(image + 14);
    f.ifilmod = static_cast<int16_t>(rd16(image + 16));
    f.iidxarr = p.n > 0 ? reinterpret_cast<IIDX*>(at(idx_at)) : nullptr;
    f.rfstfld = image[p.slots] != 0 ? reinterpret_cast<char*>(tail(p.slots)) : nullptr;
    f.tlstfld = image[p.slots + kIfilSlotBytes] != 0 ? reinterpret_cast<char*>(tail(p.slots + kIfilSlotBytes))
                                                     : nullptr;
    f.tfilno = static_cast<int16_t>(rd16(image + 32));
    std::memcpy(work, &f, sizeof f);

    size_t seg = seg_at;
    const uint8_t* from = image + kIfilHeadBytes + kIfilIndexBytes * static_cast<uint32_t>(p.n);
    for (int32_t i = 0; i < p.n; ++i) {
        const uint8_t* record = image + kIfilHeadBytes + kIfilIndexBytes * i;
        IIDX x{};
        x.ikeylen = static_cast<int16_t>(rd16(record));
        x.ikeytyp = static_cast<int16_t>(rd16(record + 2));
        x.ikeydup = static_cast<int16_t>(rd16(record + 4));
        x.inulkey = static_cast<int16_t>(rd16(record + 6));
        x.iempchr = static_cast<int16_t>(rd16(record + 8));
        x.inumseg = static_cast<int16_t>(rd16(record + 10));
        x.isegarr = reinterpret_cast<ISEG*>(at(seg));
        for (int32_t s = 0; s < x.inumseg; ++s, from += kIfilSegBytes, seg += sizeof(ISEG)) {
            const ISEG e{static_cast<int16_t>(rd16(from)), static_cast<int16_t>(rd16(from + 2)),
                         static_cast<int16_t>(rd16(from + 4))};
            std::memcpy(work + seg, &e, sizeof e);
        }
        uint32_t b = p.index[i];
        if (rd32(record + 16) != 0) {
            x.ridxnam = reinterpret_cast<char*>(tail(b));
            b = past_text(image, b, length);
        }
        if (rd32(record + 20) != 0) {
            x.aidxnam = reinterpret_cast<char*>(tail(b));
            b = past_text(image, b, length);
        }
        if (rd32(record + 24) != 0) {
            x.ialtcol = tail(b);
            b += kIfilCollateBytes;
        }
        if (rd32(record + 28) != 0) x.ipadchr = tail(b);
        std::memcpy(work + idx_at + sizeof(IIDX) * i, &x, sizeof x);
    }
}

}  // namespace

IFIL* kvifilunpackx(uint8_t* image, char* data_ext, char* index_ext, uint32_t features,
                    uint32_t image_length, uint32_t* inout_length, int32_t mode)
{
    // modes 1 and 2 take the image over: it is freed on every path
    struct Owned {
        uint8_t* image;
        int32_t mode;
        ~Owned()
        {
            if (mode == 1) kvFree(image);
            if (mode == 2) kvHeapFree(image);
        }
    } owned{image != nullptr && (mode == 1 || mode == 2) ? image : nullptr, mode};

    if (mode < 0 || mode > 2) return refuse(116);
    if ((features & kHdrIfilCurrent) == 0) return refuse(515);
    Plan p;
    if (!plan(image, image_length, data_ext != nullptr || index_ext != nullptr, &p)) return refuse(198);
    const size_t size = sizeof(IFIL) + sizeof(IIDX) * static_cast<uint32_t>(p.n) + sizeof(ISEG) * p.segments +
                        (image_length - p.name);
    const auto needed = static_cast<uint32_t>(size);
    if (mode == 0 && (inout_length == nullptr || *inout_length < needed)) {
        if (inout_length != nullptr) *inout_length = needed;
        return nullptr;
    }
    uint8_t* work = mode == 1 ? static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)))
                              : static_cast<uint8_t*>(kvHeapCalloc(size, 1));
    if (work == nullptr) return refuse(197);
    build(image, image_length, p, work, mode == 0 ? image : work);
    if (data_ext != nullptr) copy_extension(data_ext, image + p.ext);
    if (index_ext != nullptr) copy_extension(index_ext, image + p.ext + kIfilExtBytes);
    if (inout_length != nullptr) *inout_length = needed;
    if (mode == 0) {
        std::memcpy(image, work, size);
        kvHeapFree(work);
        return reinterpret_cast<IFIL*>(image);
    }
    return reinterpret_cast<IFIL*>(work);
}

IFIL* kvifilunpack(uint8_t* image, char* data_ext, char* index_ext, uint32_t features,
                   uint32_t image_length, uint32_t* inout_length, int32_t mode)
{
    return kvifilunpackx(image, data_ext, index_ext, features, image_length, inout_length, mode);
}
