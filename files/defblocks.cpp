// Storing and reading definition blocks of the "QZ!DEF" resource.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_time.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/defblocks_body.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/resources.h"

namespace {

constexpr char kDefName[] = "QZ!DEF";
constexpr uint32_t kLayoutHead = 16;
constexpr uint32_t kLayoutCount = 12;
constexpr uint32_t kLayoutLength = 4;

uint32_t hsize_of(const FCB* f)
{
    return hdr_is_huge(f) ? kResHdrLong : kResHdrShort;
}

// A kvAlloc block freed on scope exit.
struct Block {
    uint8_t* p = nullptr;
    explicit Block(uint32_t n) : p(static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(n)))) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { kvFree(p); }
    uint8_t* release()
    {
        uint8_t* q = p;
        p = nullptr;
        return q;
    }
};

// The entry count of a 6- or 4-byte layout image of `length` bytes: false
// when the head or the entries do not fit.
bool layout_count(const uint8_t* image, uint32_t length, uint32_t entry_bytes, uint32_t* count)
{
    if (image == nullptr || length < kLayoutHead) return false;
    const uint32_t n = rd32(image + kLayoutCount);
    if (n > (length - kLayoutHead) / entry_bytes) return false;
    *count = n;
    return true;
}

// The 4-byte form of a 6-byte layout into out (16 + 4n bytes): false when
// a field type does not fit a byte, and the layout stays wide.
bool pack_layout(const uint8_t* wide, uint32_t count, uint8_t* out)
{
    for (uint32_t i = 0; i < count; ++i)
        if (rd16(wide + kLayoutHead + i * 6 + 2) >= 257) return false;
    std::memcpy(out, wide, kLayoutHead);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = wide + kLayoutHead + i * 6;
        uint8_t* p = out + kLayoutHead + i * 4;
        p[0] = e[0];
        p[1] = e[1];
        p[2] = e[2];
        p[3] = e[4];
    }
    const uint32_t stored = rd32(wide + kLayoutLength);
    wr32(out + kLayoutLength, stored >= 2 * count ? stored - 2 * count : 0);
    return true;
}

void unpack_layout(const uint8_t* narrow, uint32_t count, uint8_t* out)
{
    std::memcpy(out, narrow, kLayoutHead);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = narrow + kLayoutHead + i * 4;
        uint8_t* e = out + kLayoutHead + i * 6;
        e[0] = p[0];
        e[1] = p[1];
        e[2] = p[2];
        e[3] = 0;
        e[4] = p[3];
        e[5] = 0;
    }
    wr32(out + kLayoutLength, rd32(narrow + kLayoutLength) + 2 * count);
}

// The data file's cached layout becomes this unpacked copy.
int16_t cache_layout(FCB* f, const uint8_t* wide, uint32_t length, bool wide_stored)
{
    uint8_t* copy = nullptr;
    if (length > 0) {
        copy = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
        if (copy == nullptr) return kvfileerror(435);
        std::memcpy(copy, wide, length);
    }
    kvFree(f->layout);
    f->layout = copy;
    f->layoutlen = static_cast<uint16_t>(length);
    const uint32_t features = hget32(f, hdroff::kFeatures);
    hset32(f, hdroff::kFeatures, wide_stored ? features | kFeatWideLayout : features & ~kFeatWideLayout);
    return 0;
}

}  // namespace

bool kvresbodyinfile(FCB* fcb, uint64_t pos, uint32_t hsize, uint32_t bodylen)
{
    if (fcb_is_memfile(fcb_physical(fcb))) return true;
    return pos + hsize + bodylen <= hdr_logical_end(fcb) + 1;
}

DefBody::~DefBody()
{
    kvFree(data);
}

int16_t kvdefread(int16_t filno, FCB* f, uint32_t cls, uint32_t kind, uint32_t min_size, DefBody* body)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[8];
    wr32(key, cls);
    wr32(key + 4, kind);
    ResourceSearch s;
    s.key = key;
    s.mode = kResExact;
    const int16_t rc = kvressearch(filno, f, &s, hsize_of(f));
    inst.high_word = 0;
    if (rc < 0) {
        kvfileerror(408);
        return -1;
    }
    if (rc == 401) return -1;
    if (rc > 0) return rc;
    const uint32_t bodylen = s.found.bodylen();
    if (bodylen < kDefHeadBytes || !kvresbodyinfile(f, s.found_pos, hsize_of(f), bodylen)) return kvfileerror(749);
    const uint32_t size = std::max(bodylen, min_size);
    body->data = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (body->data == nullptr) return kvfileerror(435);
    body->size = size;
    body->bodylen = bodylen;
    const int16_t read = kvresbody(f, s.found_pos, body->data, bodylen, &s.found);
    if (read != 0) return kvfileerror(read);
    const uint32_t total = rd32(body->data + kDefTotal);
    if (total < kDefHeadBytes || total > bodylen) return kvfileerror(749);
    return 0;
}

int16_t kvdefentry(const DefBody& body, uint32_t block, DefEntry* e)
{
    const uint8_t* d = body.data + kDefDirectory + block * 8;
    e->offset = rd32(d);
    e->capacity = rd16(d + 4);
    e->used = rd16(d + 6);
    if (e->offset == 0 && e->capacity == 0 && e->used == 0) return 0;
    const uint32_t total = rd32(body.data + kDefTotal);
    if (e->offset < kDefHeadBytes || e->used > e->capacity || e->offset > total ||
        e->capacity > total - e->offset)
        return kvfileerror(749);
    return 0;
}

int16_t kvputdef(int16_t filno, DefBlockDescriptor* d, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (d == nullptr || (d->data == nullptr && d->length != 0)) return kvfileerror(749);
    const bool index = hdr_filetype(f) == 1;
    if (d->kind != (index ? kDefKindIndex : kDefKindData)) return kvfileerror(48);
    if (!kvdefclassok(cls)) return kvfileerror(446);
    const uint32_t block = d->block == kDefBlockAlias0 ? 0 : d->block;
    if (block >= kDefBlocks) return kvfileerror(436);

    const uint8_t* data = d->data;
    uint32_t length = d->length;
    const bool layout = d->kind == kDefKindData && block == 1;
    bool wide = false;
    Block packed(layout ? std::max(length, kLayoutHead) : 0);
    if (layout) {
        uint32_t count = 0;
        if (!layout_count(d->data, d->length, 6, &count)) return kvfileerror(749);
        length = kLayoutHead + 6 * count;
        if (packed.p == nullptr) return kvfileerror(435);
        if (pack_layout(d->data, count, packed.p)) {
            data = packed.p;
            length = kLayoutHead + 4 * count;
        } else {
            wide = true;
        }
    }
    const uint32_t capacity = (std::max(d->capacity, length) + 7u) & ~7u;
    if (capacity >= 65536 || length >= 65536) return kvfileerror(434);

    const uint32_t hsize = hsize_of(f);
    DefBody body;
    int16_t rc = kvdefread(filno, f, static_cast<uint32_t>(cls), d->kind, 0, &body);
    if (rc > 0) return rc;
    const bool existed = rc == 0;
    DefEntry e{0, 0, 0};
    uint32_t total = kDefHeadBytes;
    if (existed) {
        rc = kvdefentry(body, block, &e);
        if (rc != 0) return rc;
        total = rd32(body.data + kDefTotal);
    }
    const bool new_area = !existed || length > e.capacity;
    const uint64_t new_total = new_area ? static_cast<uint64_t>(total) + capacity : total;
    if (new_total > 0x7FFFFFFFu) return kvfileerror(434);
    uint32_t size = static_cast<uint32_t>(new_total);
    if (existed) {
        size = std::max(size, body.bodylen);
    } else {
        size = std::max(size, hsize == kResHdrLong ? kDefMinBodyLong : kDefMinBody);
    }
    Block image(size);
    if (image.p == nullptr) return kvfileerror(435);
    if (existed) {
        std::memcpy(image.p, body.data, body.bodylen);
    } else {
        wr32(image.p, static_cast<uint32_t>(cls));
        wr32(image.p + 4, d->kind);
        std::memcpy(image.p + 8, kDefName, sizeof kDefName);
    }
    if (new_area) {
        e.offset = total;
        e.capacity = capacity;
    }
    uint8_t* dir = image.p + kDefDirectory + block * 8;
    wr32(dir, e.offset);
    wr16(dir + 4, static_cast<uint16_t>(e.capacity));
    wr16(dir + 6, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(image.p + e.offset, data, length);
    wr32(image.p + kDefTotal, static_cast<uint32_t>(new_total));
    wr32(image.p + kDefTime, static_cast<uint32_t>(kvCurrentTime()));

    inst.uerr_cod = 0;
    rc = existed ? kvUpdateResource(filno, image.p, size) : kvAddResource(filno, image.p, size);
    if (rc != 0) return rc;
    if (layout) {
        rc = cache_layout(fcb_physical(f), d->data, kLayoutHead + 6 * rd32(d->data + kLayoutCount), wide);
        if (rc != 0) return rc;
        if (cls == 0) {
            rc = kvdeflayoutwalk(filno, fcb_physical(f));
            if (rc != 0) return rc;
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvsetdef(int16_t filno, DefBlockDescriptor* descriptor)
{
    return kvputdef(filno, descriptor, 0);
}

int16_t kvgetdef(int16_t filno, DefBlockDescriptor* d, uint32_t ignored, int32_t cls)
{
    (void)ignored;
    EngineInstanceState& inst = kvCur();
    if (!kvdefclassok(cls)) return kvfileerror(446);
    if (d == nullptr) return kvfileerror(437);
    const uint32_t block = d->block == kDefBlockAlias0 ? 0 : d->block;
    if (block >= kDefBlocks) return kvfileerror(436);
    if (d->data == nullptr) return kvfileerror(437);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    DefBody body;
    int16_t rc = kvdefread(filno, f, static_cast<uint32_t>(cls), d->kind, 0, &body);
    if (rc < 0) return static_cast<int16_t>(inst.uerr_cod);
    if (rc != 0) return rc;
    DefEntry e{};
    rc = kvdefentry(body, block, &e);
    if (rc != 0) return rc;
    if (e.used == 0) return kvfileerror(438);
    if (e.used > d->length) return kvfileerror(434);
    std::memcpy(d->data, body.data + e.offset, e.used);
    d->length = e.used;
    inst.uerr_cod = 0;
    return 0;
}

uint8_t* kvReadSystemResource(int16_t filno, uint32_t* length, int32_t block, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    if (length != nullptr) *length = 0;
    if (!kvdefclassok(cls)) {
        kvfileerror(446);
        return nullptr;
    }
    if (block < 0 || block > 2) {
        kvfileerror(436);
        return nullptr;
    }
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return nullptr;
    uint32_t used = 0;
    {
        DefBody body;
        int16_t rc = kvdefread(filno, f, static_cast<uint32_t>(cls), kDefKindData, 0, &body);
        if (rc != 0) return nullptr;
        DefEntry e{};
        if (kvdefentry(body, static_cast<uint32_t>(block), &e) != 0) return nullptr;
        used = e.used;
    }
    if (used == 0) {
        kvfileerror(438);
        return nullptr;
    }
    Block copy(used);
    if (copy.p == nullptr) {
        kvfileerror(197);
        return nullptr;
    }
    DefBlockDescriptor d{copy.p, used, 0, static_cast<uint16_t>(block), static_cast<uint16_t>(kDefKindData)};
    if (kvgetdef(filno, &d, 0, cls) != 0) return nullptr;
    used = d.length;
    const uint32_t features = hget32(fcb_physical(f), hdroff::kFeatures);
    uint8_t* out = nullptr;
    uint32_t out_length = used;
    if (block == 0 && (features & 0x1u) == 0 && used >= 18) {
        // older definitions: 12 zero bytes more per count unit; a negative
        // count adds none
        const auto units = static_cast<int16_t>(rd16(copy.p + 16));
        out_length = used + (units > 0 ? 12u * static_cast<uint32_t>(units) : 0u);
        Block grown(out_length);
        if (grown.p == nullptr) {
            kvfileerror(197);
            return nullptr;
        }
        std::memcpy(grown.p, copy.p, used);
        out = grown.release();
    } else if (block == 1 && (features & kFeatWideLayout) == 0) {
        uint32_t count = 0;
        if (!layout_count(copy.p, used, 4, &count)) {
            kvfileerror(749);
            return nullptr;
        }
        out_length = kLayoutHead + 6 * count;
        Block wide(out_length);
        if (wide.p == nullptr) {
            kvfileerror(197);
            return nullptr;
        }
        unpack_layout(copy.p, count, wide.p);
        out = wide.release();
    } else {
        out = copy.release();
    }
    if (length != nullptr) *length = out_length;
    inst.uerr_cod = 0;
    return out;
}
