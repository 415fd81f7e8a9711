// The public resource operations: enable, add, get, update and delete.
//
// Besides the codes of the chain routines: the anchor (0, 0) is neither
// updated nor deleted (403), since the header's resource anchor points at
// it; a type-0 number-8 resource is not turned into a second number 7
// (405).
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/resources.h"

namespace {

constexpr uint32_t kAnchorBody = 9;

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

uint32_t hsize_of(const FCB* f) { return hdr_is_huge(f) ? kResHdrLong : kResHdrShort; }

bool fixed_place(uint32_t type, uint32_t number)
{
    return type == 0 && (number == 7 || number == 8);
}

// Type 11 belongs to the engine's own writers.
int16_t check_reserved(uint32_t type)
{
    EngineInstanceState& inst = kvCur();
    if (type == kResReservedType && (inst.optflags & 0x20000u) == 0) {
        inst.sysiocod = static_cast<uint16_t>(type);
        return kvfileerror(912);
    }
    return 0;
}

// The file of an add or update and the record's first checks: 409 for a
// record shorter than its type and number words, 912 for the reserved type.
FCB* record_file(int16_t filno, const void* record, uint32_t length, int16_t* rc)
{
    *rc = 0;
    if (length < 8 || record == nullptr) {
        *rc = kvfileerror(409);
        return nullptr;
    }
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) {
        *rc = static_cast<int16_t>(kvCur().uerr_cod);
        return nullptr;
    }
    *rc = check_reserved(rd32(static_cast<const uint8_t*>(record)));
    return *rc == 0 ? f : nullptr;
}

// A superfile member index takes its anchor at the first resource it must
// store (its collating table, a segment definition, a caller's resource):
// an anchor made at its create would take the host's next unit ahead of the
// index's first node, so a member index that stores nothing keeps the node
// layout it always had. Other files got theirs at create or keep none (a
// bare create, mode 0x800, and memory files): 0 or kvEnableResources' code.
int16_t lazy_anchor(int16_t filno, FCB* f)
{
    const uint64_t anchor = hdr_is_huge(f) ? hget64(f, hdroff::kResAnchor) : hget32(f, hdroff::kResAnchor);
    if (anchor != 0 || hdr_superrole(f) != 2 || hdr_filetype(f) != 1 || hget16(f, hdroff::kMemberNo) != 0)
        return 0;
    if ((hdr_filemode(f) & 0x800) || fcb_is_memfile(f)) return 0;
    return kvEnableResources(filno);
}

uint32_t get_failed()
{
    kvCur().high_word = 0;
    return 0;
}

}  // namespace

int16_t kvEnableResources(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const uint64_t old = hget64(f, hdroff::kResAnchor);
    if (hget32(f, hdroff::kResAnchor) != 0 || (hdr_is_huge(f) && old != 0)) return kvfileerror(400);
    if (hdr_filemode(f) & (0x1 | 0x8)) return kvfileerror(402);
    const uint32_t hsize = hsize_of(f);
    uint32_t space = 0;
    int16_t err = 0;
    const uint64_t pos = kvresspace(filno, f, kAnchorBody, 0, 0, &space, &err);
    if (pos == 0) return kvfileerror(err != 0 ? err : static_cast<int16_t>(inst.uerr_cod));
    const ResourceHeader h = kvresnewhdr(f, space, kAnchorBody, pos, pos);
    uint8_t body[kAnchorBody] = {};
    int16_t rc = kvreswrite(f, pos, &h);
    if (rc == 0) rc = kvrecio(kIoModeWrite, f, hi(pos + hsize), lo(pos + hsize), body, kAnchorBody);
    if (rc != 0) return kvfileerror(rc);
    hset32(f, hdroff::kResAnchor, lo(pos));
    if (hdr_is_huge(f)) xset32(f, hdroff::kResAnchor, hi(pos));
    rc = kvwritehdr(f);
    if (rc != 0) {
        hset32(f, hdroff::kResAnchor, lo(old));
        if (hdr_is_huge(f)) xset32(f, hdroff::kResAnchor, hi(old));
        return kvfileerror(rc);
    }
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvAddResource(int16_t filno, void* record, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = 0;
    FCB* f = record_file(filno, record, length, &rc);
    if (f == nullptr) return rc;
    auto* rec = static_cast<uint8_t*>(record);
    rc = lazy_anchor(filno, f);
    if (rc != 0) return rc;
    int16_t err = 0;
    const uint64_t pos = kvresinsert(filno, f, rec, length, 0, &err);
    inst.high_word = 0;
    if (pos == 0) return kvfileerror(err != 0 ? err : static_cast<int16_t>(inst.uerr_cod));
    inst.uerr_cod = 0;
    return 0;
}

uint32_t kvGetResource(int16_t filno, const void* key, void* buffer, uint32_t size, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return get_failed();
    const auto* k = static_cast<const uint8_t*>(key);
    const uint32_t base = mode & ~(kResIgnoredFlags | kResHeadOnly);
    switch (base) {
    case kResExact:
    case kResNext:
        if (base == kResExact && (k == nullptr || (rd32(k) == 0 && rd32(k + 4) == 0))) {
            kvfileerror(403);
            return get_failed();
        }
        if (k == nullptr) {
            kvfileerror(403);
            return get_failed();
        }
        break;
    case kResType:
        if (k == nullptr || rd32(k) == 0) {
            kvfileerror(403);
            return get_failed();
        }
        break;
    case kResFirstOwn:
        break;
    case kResName:
        if (k == nullptr || k[0] == '\0') {
            kvfileerror(403);
            return get_failed();
        }
        break;
    case kResAtPosition:
        if (k == nullptr) {
            kvfileerror(407);
            return get_failed();
        }
        break;
    case kResTypeScan:
        // every flag byte buffer[4 + number] for numbers up to 19
        if (k == nullptr || buffer == nullptr || size < 24) {
            kvfileerror(404);
            return get_failed();
        }
        break;
    default:
        kvfileerror(406);
        return get_failed();
    }
    ResourceSearch s;
    s.key = k;
    s.mode = mode;
    s.buffer = static_cast<uint8_t*>(buffer);
    s.size = buffer == nullptr ? 0 : size;
    const int16_t rc = kvressearch(filno, f, &s, hsize_of(f));
    if (rc < 0) {
        kvfileerror(408);
        return get_failed();
    }
    if (rc > 0) {
        kvfileerror(rc);
        return get_failed();
    }
    if (base == kResTypeScan) {
        inst.high_word = 0;
        inst.uerr_cod = 0;
        return s.scan_result;
    }
    inst.uerr_cod = s.read_code;
    inst.high_word = hi(s.found_pos);
    return lo(s.found_pos);
}

int16_t kvUpdateResource(int16_t filno, void* record, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = 0;
    FCB* f = record_file(filno, record, length, &rc);
    if (f == nullptr) return rc;
    auto* rec = static_cast<uint8_t*>(record);
    const uint32_t type = rd32(rec);
    const uint32_t number = rd32(rec + 4);
    if (type == 0 && number == 0) return kvfileerror(403);
    const uint32_t hsize = hsize_of(f);

    if (type == 0 && number == 8) {
        // stored as number 7 below: not beside an existing 7
        uint8_t key7[8] = {};
        wr32(key7 + 4, 7);
        ResourceSearch probe;
        probe.key = key7;
        rc = kvressearch(filno, f, &probe, hsize);
        if (rc > 0) return rc;
        if (rc == 0) return kvfileerror(405);
    }

    ResourceSearch s;
    s.key = rec;
    s.mode = kResExact;
    s.want_successor = true;
    rc = kvressearch(filno, f, &s, hsize);
    if (rc < 0) return kvfileerror(408);
    if (rc > 0) return rc;
    ResourceHeader h = s.found;
    const uint64_t pos = s.found_pos;
    const uint64_t needed = static_cast<uint64_t>(length) + hsize;

    if (needed > h.space()) {
        rc = needed > 0xFFFFFFFFull ? int16_t{-1} : kvresgrow(f, pos, &h, static_cast<uint32_t>(needed));
        if (rc > 0) return kvfileerror(rc);
    }
    if (needed > h.space()) {
        if (fixed_place(type, number)) return kvfileerror(682);
        int16_t err = 0;
        const uint64_t moved = kvresinsert(filno, f, rec, length, 1, &err);
        inst.high_word = 0;
        if (moved == 0) return kvfileerror(err != 0 ? err : static_cast<int16_t>(inst.uerr_cod));
        // the old copy, now linked before the new one, goes
        ResourceHeader old;
        rc = kvresread(f, pos, hsize, &old, 0);
        if (rc == 0) rc = kvresunlink(filno, f, pos, &old);
        if (rc != 0) return kvfileerror(rc);
        inst.uerr_cod = 0;
        return 0;
    }

    rc = kvmarkupd(f);
    if (rc != 0) return kvfileerror(rc);
    if (type == 0 && number == 8) wr32(rec + 4, 7);
    h.set_bodylen(length);
    rc = kvreswrite(f, pos, &h);
    if (rc == 0) rc = kvrecio(kIoModeWrite, f, hi(pos + hsize), lo(pos + hsize), rec, static_cast<int32_t>(length));
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvDeleteResource(int16_t filno, void* record)
{
    EngineInstanceState& inst = kvCur();
    if (record == nullptr) return kvfileerror(409);
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const auto* rec = static_cast<const uint8_t*>(record);
    const uint32_t type = rd32(rec);
    int16_t rc = check_reserved(type);
    if (rc != 0) return rc;
    if (type == 0 && rd32(rec + 4) == 0) return kvfileerror(403);
    ResourceSearch s;
    s.key = rec;
    s.mode = kResExact;
    s.want_successor = true;
    rc = kvressearch(filno, f, &s, hsize_of(f));
    if (rc < 0) return kvfileerror(408);
    if (rc > 0) return rc;
    rc = kvresunlink(filno, f, s.found_pos, &s.found);
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}
