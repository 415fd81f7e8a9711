// Resource header and body transfers, and the small tests on a file and a
// unit that the resource routines share.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/resources.h"

namespace {

constexpr int kOffMark = 0;
constexpr int kOffSpace = 2;
constexpr int kOffBody = 6;
constexpr int kOffMember = 10;
constexpr int kOffNext = 14;
constexpr int kOffPrevShort = 18;
constexpr int kOffPrevLong = 22;

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint64_t pos64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

uint16_t ResourceHeader::mark() const { return rd16(disk() + kOffMark); }
uint32_t ResourceHeader::space() const { return rd32(disk() + kOffSpace); }
uint32_t ResourceHeader::bodylen() const { return rd32(disk() + kOffBody); }
uint32_t ResourceHeader::member() const { return rd32(disk() + kOffMember); }
uint64_t ResourceHeader::next() const
{
    const uint8_t* p = disk() + kOffNext;
    return hsize == kResHdrLong ? pos64(rd32(p + 4), rd32(p)) : rd32(p);
}
uint64_t ResourceHeader::prev() const
{
    if (hsize == kResHdrLong) {
        const uint8_t* p = disk() + kOffPrevLong;
        return pos64(rd32(p + 4), rd32(p));
    }
    return rd32(disk() + kOffPrevShort);
}
uint32_t ResourceHeader::type() const { return headlen >= 4 ? rd32(body()) : 0; }
uint32_t ResourceHeader::number() const { return headlen >= 8 ? rd32(body() + 4) : 0; }
void ResourceHeader::set_mark(uint16_t v) { wr16(disk() + kOffMark, v); }
void ResourceHeader::set_space(uint32_t v) { wr32(disk() + kOffSpace, v); }
void ResourceHeader::set_bodylen(uint32_t v) { wr32(disk() + kOffBody, v); }
void ResourceHeader::set_member(uint32_t v) { wr32(disk() + kOffMember, v); }
void ResourceHeader::set_next(uint64_t pos)
{
    uint8_t* p = disk() + kOffNext;
    wr32(p, lo(pos));
    if (hsize == kResHdrLong) wr32(p + 4, hi(pos));
}
void ResourceHeader::set_prev(uint64_t pos)
{
    if (hsize == kResHdrLong) {
        uint8_t* p = disk() + kOffPrevLong;
        wr32(p, lo(pos));
        wr32(p + 4, hi(pos));
    } else {
        wr32(disk() + kOffPrevShort, lo(pos));
    }
}

ResourceHeader kvresnewhdr(const FCB* fcb, uint32_t space, uint32_t body_length, uint64_t prev, uint64_t next)
{
    ResourceHeader h;
    h.hsize = hdr_is_huge(fcb) ? kResHdrLong : kResHdrShort;
    h.set_mark(kResourceMark);
    h.set_space(space);
    h.set_bodylen(body_length);
    h.set_member(hget32(fcb, hdroff::kMemberId));
    h.set_prev(prev);
    h.set_next(next);
    return h;
}

int16_t kvresread(FCB* fcb, uint64_t pos, uint32_t hsize, ResourceHeader* hdr, int name_flag)
{
    hdr->hsize = hsize;
    hdr->headlen = 0;
    int16_t rc = kvrecio(0, fcb, hi(pos), lo(pos), hdr->disk(), static_cast<int32_t>(hsize));
    if (rc != 0) return rc;
    if (hdr->mark() != kResourceMark) return kvfileerror(407);
    // a superfile member's resources are units of its host among those of
    // the host and of every other member: one that names another owner is
    // no link of this member's chain
    if (hdr_superrole(fcb) == 2 && hdr->member() != hget32(fcb, hdroff::kMemberId)) return kvfileerror(407);
    const uint32_t want = std::min(hdr->bodylen(), name_flag ? kResNameHead : 8u);
    if (want == 0) return 0;
    rc = kvrecio(0, fcb, hi(pos + hsize), lo(pos + hsize), hdr->image + 2 + hsize, static_cast<int32_t>(want));
    if (rc != 0) return rc;
    hdr->headlen = want;
    return 0;
}

int16_t kvreswrite(FCB* fcb, uint64_t pos, const ResourceHeader* hdr)
{
    return kvrecio(kIoModeWrite, fcb, hi(pos), lo(pos), const_cast<uint8_t*>(hdr->disk()),
                   static_cast<int32_t>(hdr->hsize));
}

int16_t kvresbody(FCB* fcb, uint64_t pos, void* buffer, uint32_t size, const ResourceHeader* hdr)
{
    const uint32_t length = hdr->bodylen();
    if (length < 1) return kvfileerror(409);
    const uint32_t take = std::min(size, length);
    if (take > 0) {
        const uint64_t at = pos + hdr->hsize;
        const int16_t rc = kvrecio(0, fcb, hi(at), lo(at), buffer, static_cast<int32_t>(take));
        if (rc != 0) return rc;
    }
    return take < length ? kvfileerror(404) : int16_t{0};
}

int16_t kvReadResourceHeader(FCB* fcb, uint32_t pos, ResourceHeader* hdr, int name_flag)
{
    return kvresread(fcb, pos, kResHdrShort, hdr, name_flag);
}

int16_t kvReadResourceHeader8(FCB* fcb, uint32_t high, uint32_t low, ResourceHeader* hdr, int name_flag)
{
    return kvresread(fcb, pos64(high, low), kResHdrLong, hdr, name_flag);
}

int16_t kvWriteResourceHeader(FCB* fcb, uint32_t pos, const ResourceHeader* hdr)
{
    return kvreswrite(fcb, pos, hdr);
}

int16_t kvWriteResourceHeader8(FCB* fcb, uint32_t high, uint32_t low, const ResourceHeader* hdr)
{
    return kvreswrite(fcb, pos64(high, low), hdr);
}

int16_t kvReadResourceBody(FCB* fcb, uint32_t pos, void* buffer, uint32_t size, const ResourceHeader* hdr)
{
    return kvresbody(fcb, pos, buffer, size, hdr);
}

int16_t kvReadResourceBody8(FCB* fcb, uint32_t high, uint32_t low, void* buffer, uint32_t size,
                            const ResourceHeader* hdr)
{
    return kvresbody(fcb, pos64(high, low), buffer, size, hdr);
}

int kvUsesLongOffsets(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    return f != nullptr && hdr_is_huge(f) ? 1 : 0;
}

int kvreslast(uint64_t pos, uint32_t length, FCB* fcb)
{
    const uint16_t mode = hdr_filemode(fcb);
    if (mode & (0x1 | 0x8)) return 0;
    if (hdr_xmodebits(fcb) & kXbSegmented) return 0;
    if (fcb_is_memfile(fcb_physical(fcb))) return 0;
    if (hdr_xmode(fcb) & 0x80C00000u) return 0;
    return pos + length > hget64(fcb, hdroff::kNumrec) ? 1 : 0;
}

int kvIsLastUnit(uint32_t pos, uint32_t length, FCB* fcb)
{
    return kvreslast(pos, length, fcb);
}

int kvIsLastUnit8(uint32_t high, uint32_t low, uint32_t length, FCB* fcb)
{
    return kvreslast(pos64(high, low), length, fcb);
}

int kvIsOrdinaryResource(const ResourceHeader* hdr, int long_form)
{
    (void)long_form;   // the header copy knows its own form
    const uint32_t type = hdr->type();
    if (type >= 1 && type <= 4999) return 1;
    return type == 0 && hdr->number() != 0 ? 1 : 0;
}
