// The space a resource occupies: taken, grown in place and given back by the
// kind of file that holds it.
//
// Fixed-length data files and index files outside superfiles take whole
// units (the record length or the node size) at the logical end; a
// variable-length data file and every superfile file take a unit from the
// variable-length space management, the resource header overlaying the
// unit's own header (same mark, space length and length words).
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/varrec.h"

namespace {

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// Fixed-length data files and index files outside superfiles.
bool takes_units(const FCB* f)
{
    return hdr_superrole(f) == 0 && hdr_filetype(f) != 2;
}

// The allocation unit of such a file: record length or node size.
uint32_t unit_of(FCB* f)
{
    return hdr_filetype(f) == 1 ? kvnodesize(f) : hget16(f, hdroff::kRecLen);
}

// The bytes at the logical end, as every resource allocation takes them:
// the header written at once with open mode 64, the file marked updated.
uint64_t extend_end(int16_t filno, FCB* f, uint32_t length, uint32_t alignment, int16_t* err)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = kvchkwrite(filno, f);
    if (rc != 0) {
        *err = kvfileerror(rc);
        return 0;
    }
    const uint32_t low = kvextend(f, length, alignment, 0);
    const uint64_t pos = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    if (pos == 0) {
        *err = static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 39);
        return 0;
    }
    if (hdr_filemode(f) & 0x40) rc = kvwritehdr(f);
    if (rc == 0) rc = kvmarkupd(f);
    if (rc != 0) {
        *err = kvfileerror(rc);
        return 0;
    }
    return pos;
}

}  // namespace

uint64_t kvresspace(int16_t filno, FCB* f, uint32_t body_length, uint32_t type, uint32_t number,
                    uint32_t* space, int16_t* err)
{
    EngineInstanceState& inst = kvCur();
    *err = 0;
    const uint32_t hsize = hdr_is_huge(f) ? kResHdrLong : kResHdrShort;
    uint64_t body = body_length;
    if (type == 0 && (number == 7 || number == 8)) body = kResFixedBody - (hsize - kResHdrShort);
    uint64_t total = hsize + body;

    if (takes_units(f)) {
        const uint32_t unit = unit_of(f);
        if (unit == 0) {
            *err = kvfileerror(21);
            return 0;
        }
        total = (total + unit - 1) / unit * unit;
        if (total > 0xFFFFFFFFull) {
            *err = kvfileerror(409);
            return 0;
        }
        const uint64_t pos =
            extend_end(filno, f, static_cast<uint32_t>(total), hdr_filetype(f) == 1 ? unit : 0, err);
        if (pos == 0) return 0;
        if (hget16(f, hdroff::kExtStep) == 0 && (hdr_xmode(f) & 0x20000u) == 0) {
            const int16_t rc = kvfillrange(f, hi(pos), lo(pos), static_cast<uint32_t>(total));
            if (rc != 0) {
                *err = kvfileerror(rc);
                return 0;
            }
        }
        *space = static_cast<uint32_t>(total);
        return pos;
    }

    // an index of a superfile keeps whole pages
    if (hdr_filetype(f) == 1 && inst.page_size > 0) {
        const uint64_t page = static_cast<uint32_t>(inst.page_size);
        total = (total + page - 1) / page * page;
    }
    const uint32_t unit_header = kvvarhdrsize(f);
    if (total > 0xFFFFFFFFull || total < unit_header) {
        *err = kvfileerror(409);
        return 0;
    }
    const uint32_t low = kvnewspace(f, filno, static_cast<uint32_t>(total) - unit_header, 0, kSpaceResource, 0, 0);
    const uint64_t pos = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    if (pos == 0) {
        *err = static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 39);
        return 0;
    }
    // a reused free unit may be larger than asked
    VarRecHeader unit{};
    const int16_t rc = kvvhdrread(f, hi(pos), lo(pos), &unit);
    if (rc != 0) {
        *err = kvfileerror(rc);
        return 0;
    }
    *space = unit.space_length;
    return pos;
}

uint32_t kvResourceSpace(int16_t filno, FCB* fcb, uint32_t body_length, uint32_t type, uint32_t number,
                         uint32_t* space)
{
    int16_t err = 0;
    const uint64_t pos = kvresspace(filno, fcb, body_length, type, number, space, &err);
    kvCur().high_word = hi(pos);
    return lo(pos);
}

uint32_t kvResourceExtend(int16_t filno, uint32_t ignored, uint32_t length)
{
    (void)ignored;
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 0;
    int16_t err = 0;
    const uint64_t pos = extend_end(filno, f, length, 0, &err);
    inst.high_word = hi(pos);
    return lo(pos);
}

int16_t kvresgrow(FCB* f, uint64_t pos, ResourceHeader* hdr, uint32_t needed)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = (hdr_superrole(f) & 0x2) && f->host != nullptr ? f->host : f;
    const uint32_t space = hdr->space();
    if (!kvreslast(pos, space, host)) return -1;
    // the unit must end exactly at the logical end for the new bytes to
    // follow it
    if (pos + space != hget64(fcb_physical(host), hdroff::kNumrec) + 1) return -1;
    uint64_t missing = needed - space;
    uint32_t unit = 1;
    if (hdr_superrole(host) == 0 && hdr_filetype(host) != 2) {
        unit = unit_of(host);
        if (unit == 0) return kvfileerror(21);
    } else if (hdr_filetype(f) == 1 && inst.page_size > 0) {
        unit = static_cast<uint32_t>(inst.page_size);
    }
    missing = (missing + unit - 1) / unit * unit;
    if (space + missing > 0xFFFFFFFFull) return -1;
    const uint32_t low = kvextend(host, static_cast<uint32_t>(missing), 0, 0);
    const uint64_t at = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    if (at == 0) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 39);
    if (at != pos + space) return -1;   // taken elsewhere: the caller moves the resource
    int16_t rc = kvwritehdrtop(host);
    if (rc == 0 && (hdr_filemode(f) & 0x40)) rc = kvwritehdr(f);
    if (rc == 0) rc = kvmarkupd(host);
    if (rc == 0 && host != f) rc = kvmarkupd(f);
    if (rc != 0) return kvfileerror(rc);
    hdr->set_space(static_cast<uint32_t>(space + missing));
    return 0;
}

int16_t kvresrelease(int16_t filno, FCB* f, uint64_t pos, const ResourceHeader* hdr)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t role = hdr_superrole(f);
    const uint16_t type = hdr_filetype(f);
    if (role == 0 && type == 0) {
        const uint32_t reclen = hget16(f, hdroff::kRecLen);
        if (reclen == 0) return kvfileerror(21);
        const uint32_t units = fcb_is_memfile(fcb_physical(f)) ? 1 : hdr->space() / reclen;
        for (uint32_t i = 0; i < units; ++i) {
            const uint64_t at = pos + static_cast<uint64_t>(i) * reclen;
            inst.high_word = hi(at);
            const int16_t rc = kvfreerec(filno, lo(at), 0);
            if (rc != 0) return rc;
        }
        return 0;
    }
    ResourceHeader dead = *hdr;
    if (role == 0 && type == 1) {
        // index space is not reused
        dead.set_next(0);
        return kvreswrite(f, pos, &dead);
    }
    if (role & 0x2) {
        dead.set_mark(kMemberFreeMark);
        dead.set_bodylen(0);
        dead.set_next(0);
        return kvreswrite(f, pos, &dead);
    }
    // the caller's free (FREEVARREC) takes records only: the unit goes back
    // through the release beneath it, the write check already made
    return kvspcrelease(f, filno, -1, hi(pos), lo(pos), 1);
}
