// DAR entries: the anchor, adding, loading, deleting and writing back.
//
// Type 11 is reserved to these writers: every resource call here runs with
// the reservation lifted (instance optflags 0x20000) and restores the word.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/resources.h"

namespace {

constexpr char kDarName[] = "QZ!DAR";
constexpr char kAnchorText[] = "DAR Anchor";
constexpr uint32_t kLiftReserved = 0x20000;
constexpr uint16_t kModeNoHeaderWrite = 0x10;
constexpr int kKinds = 8;

// Runs a resource call with type 11 writable.
template <typename Call>
int16_t lifted(Call call)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t saved = inst.optflags;
    inst.optflags |= kLiftReserved;
    const int16_t rc = call();
    inst.optflags = saved;
    return rc;
}

uint32_t hsize_of(const FCB* f)
{
    return hdr_is_huge(f) ? kResHdrLong : kResHdrShort;
}

uint64_t anchor_pos(const FCB* f)
{
    return (static_cast<uint64_t>(xget32(f, xhdroff::kDarAnchorHigh)) << 32) | xget32(f, xhdroff::kDarAnchorLow);
}

uint8_t& kind_count(FCB* f, uint32_t kind)
{
    return f->xhdr[xhdroff::kDarCounts - 1 + kind];
}

bool single_kind(const FCB* f, uint32_t kind)
{
    return (f->dar_words[0] & (1u << kind)) != 0;
}

void set_single_kind(FCB* f, uint32_t kind, bool on)
{
    if (on) {
        f->dar_words[0] |= 1u << kind;
    } else {
        f->dar_words[0] &= ~(1u << kind);
    }
}

// Header write and flush, unless the open mode keeps the header in memory.
int16_t store_header(FCB* f)
{
    if (hdr_filemode(f) & kModeNoHeaderWrite) return 0;
    int16_t rc = kvwritehdr(f);
    if (rc == 0) rc = kvsyncfile(fcb_physical(f));
    return rc;
}

void fill_head(uint8_t* e, uint16_t kind, uint16_t flags)
{
    wr32(e + daroff::kType, kDarType);
    std::memcpy(e + daroff::kName, kDarName, sizeof kDarName);
    wr16(e + daroff::kKind, kind);
    wr16(e + daroff::kWord20, 1);
    wr16(e + daroff::kFlags, flags);
}

int16_t add_anchor(int16_t filno, FCB* f)
{
    EngineInstanceState& inst = kvCur();
    uint8_t anchor[kDarBytes] = {};
    fill_head(anchor, kDarKindAnchor, kDarOnlyOne);
    std::memcpy(anchor + daroff::kText, kAnchorText, sizeof kAnchorText);
    int16_t rc = lifted([&] { return kvAddResource(filno, anchor, kDarBytes); });
    if (rc != 0) return rc;
    xset32(f, xhdroff::kDarAnchorHigh, rd32(anchor + daroff::kPosHigh));
    xset32(f, xhdroff::kDarAnchorLow, rd32(anchor + daroff::kPosLow));
    rc = store_header(f);
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}

// Writes the 256 bytes of an entry straight at its stored body.
int16_t write_entry(FCB* f, uint8_t* e)
{
    const uint64_t pos = (static_cast<uint64_t>(rd32(e + daroff::kPosHigh)) << 32) | rd32(e + daroff::kPosLow);
    if (pos == 0) return kvfileerror(749);
    const uint64_t body = pos + hsize_of(f);
    return kvrecio(kIoModeWrite, f, static_cast<uint32_t>(body >> 32), static_cast<uint32_t>(body), e,
                   static_cast<int32_t>(kDarBytes));
}

}  // namespace

int16_t kvAddDarAnchor(int16_t filno, FCB* f)
{
    if (anchor_pos(f) != 0) return kvfileerror(749);
    if ((hdr_xmodebits(f) & kXbExtMask) == 0) return kvfileerror(734);
    return add_anchor(filno, f);
}

int16_t kvAddDarEntry(int16_t filno, uint8_t* entry, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const bool has_anchor = anchor_pos(f) != 0;
    if ((entry == nullptr && has_anchor) || (entry != nullptr && length < kDarBytes)) return kvfileerror(749);
    if (hdr_filemode(f) & 0x1) return kvfileerror(62);
    if ((hdr_xmodebits(f) & kXbExtMask) == 0) return kvfileerror(734);
    if (!has_anchor) {
        const int16_t rc = add_anchor(filno, f);
        if (rc != 0 || entry == nullptr) return rc;
    }
    const uint16_t kind = rd16(entry + daroff::kKind);
    if (kind != kDarKindIdentity) {
        inst.sysiocod = kind;
        return kvfileerror(911);
    }
    const uint16_t flags = rd16(entry + daroff::kFlags);
    uint8_t& count = kind_count(f, kind);
    if (((flags & kDarOnlyOne) || single_kind(f, kind)) && count > 0) return kvfileerror(913);
    if (count >= 254) return kvfileerror(917);
    wr32(entry + daroff::kType, kDarType);
    wr32(entry + daroff::kNumber, kResNextNumber);
    std::memset(entry + daroff::kName, 0, 8);
    std::memcpy(entry + daroff::kName, kDarName, sizeof kDarName);
    int16_t rc = lifted([&] { return kvAddResource(filno, entry, kDarBytes); });
    if (rc != 0) return rc;
    rc = kvLoadIdentityDescriptor(f, entry);
    if (rc != 0) return rc;
    ++count;
    if (flags & kDarOnlyOne) set_single_kind(f, kind, true);
    FCB* first = fcb_physical(f);
    hset32(first, hdroff::kFeatures, hget32(first, hdroff::kFeatures) | kFeatDar);
    xset32(first, xhdroff::kFileFeatures, xget32(first, xhdroff::kFileFeatures) | kFileFeatIdentity);
    rc = store_header(f);
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}

namespace {

int16_t load_entries(FCB* fcb, uint64_t anchor, uint32_t open_flags);

}  // namespace

int16_t kvLoadDarEntries(FCB* fcb, int16_t error, uint32_t open_flags)
{
    if (error != 0 || fcb == nullptr) return error;
    fcb->dar_words[0] = fcb->dar_words[1] = fcb->dar_words[2] = 0;
    kvFreeAndNull(&fcb->dar_identity);
    const uint64_t anchor = anchor_pos(fcb);
    if (anchor == 0) return 0;
    const int16_t rc = load_entries(fcb, anchor, open_flags);
    // a file that does not open keeps no descriptor
    if (rc != 0) kvFreeAndNull(&fcb->dar_identity);
    return rc;
}

namespace {

int16_t load_entries(FCB* fcb, uint64_t anchor, uint32_t open_flags)
{
    EngineInstanceState& inst = kvCur();
    const int16_t filno = fcb->filno;
    const uint32_t hsize = hsize_of(fcb);
    uint8_t key[8];
    if (hsize == kResHdrLong) {
        wr32(key, static_cast<uint32_t>(anchor >> 32));
        wr32(key + 4, static_cast<uint32_t>(anchor));
    } else {
        if (anchor > 0xFFFFFFFFu) return kvfileerror(407);
        wr32(key, static_cast<uint32_t>(anchor));
    }
    {
        ResourceSearch s;
        s.key = key;
        s.mode = kResAtPosition | kResHeadOnly;
        const int16_t rc = kvressearch(filno, fcb, &s, hsize);
        if (rc != 0) return rc > 0 ? rc : kvfileerror(407);
    }
    uint32_t counts[kKinds + 1] = {};
    wr32(key, kDarType);
    wr32(key + 4, 0);
    for (;;) {
        uint8_t body[kDarBytes] = {};
        ResourceSearch s;
        s.key = key;
        s.mode = kResNext;
        s.buffer = body;
        s.size = kDarBytes;
        const int16_t rc = kvressearch(filno, fcb, &s, hsize);
        if (rc < 0) break;                      // past the last resource
        if (rc > 0) return rc;
        if (s.found.type() != kDarType || s.found.bodylen() > kDarBytes) break;
        wr32(key + 4, s.found.number());
        const uint16_t kind = rd16(body + daroff::kKind);
        if (s.found.bodylen() < kDarBytes) {
            inst.sysiocod = kind;
            return kvfileerror(749);
        }
        const uint16_t flags = rd16(body + daroff::kFlags);
        if (kind != kDarKindIdentity) {
            if ((flags & kDarSkippable) && (open_flags & 0x8) == 0) continue;
            inst.sysiocod = kind;
            return kvfileerror(911);
        }
        ++counts[kind];
        if (counts[kind] > 1 && ((flags & kDarOnlyOne) || single_kind(fcb, kind))) {
            inst.sysiocod = kind;
            return kvfileerror(913);
        }
        if (flags & kDarOnlyOne) set_single_kind(fcb, kind, true);
        wr32(body + daroff::kPosHigh, static_cast<uint32_t>(s.found_pos >> 32));
        wr32(body + daroff::kPosLow, static_cast<uint32_t>(s.found_pos));
        const int16_t load = kvLoadIdentityDescriptor(fcb, body);
        if (load != 0) {
            inst.sysiocod = kind;
            return load;
        }
    }
    for (uint32_t k = 1; k <= kKinds; ++k)
        if (counts[k] != kind_count(fcb, k)) return kvfileerror(916);
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvDeleteDarEntry(FCB* fcb, uint8_t* entry, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (fcb == nullptr || entry == nullptr) return kvfileerror(749);
    const uint16_t kind = rd16(entry + daroff::kKind);
    if (kind < 1 || kind > kKinds) return kvfileerror(911);
    const bool keep_header = (hdr_filemode(fcb) & kModeNoHeaderWrite) != 0;
    auto* desc = static_cast<uint8_t*>(fcb->dar_identity);
    const bool is_desc = desc != nullptr && kind == kDarKindIdentity &&
                         rd32(desc + daroff::kPosHigh) == rd32(entry + daroff::kPosHigh) &&
                         rd32(desc + daroff::kPosLow) == rd32(entry + daroff::kPosLow);
    // the invalid mark goes to the entry while its space is still its own:
    // once the resource is deleted that space may hold the delete stack
    bool marked = false;
    uint16_t flags = 0;
    if (!keep_header && is_desc) {
        flags = rd16(desc + daroff::kFlags);
        if ((flags & kDarChanged) && !(flags & kDarInvalid)) {
            wr16(desc + daroff::kFlags, static_cast<uint16_t>(flags | kDarInvalid));
            const int16_t rc = write_entry(fcb, desc);
            if (rc != 0) {
                wr16(desc + daroff::kFlags, flags);
                return kvfileerror(rc);
            }
            marked = true;
        }
    }
    int16_t rc = lifted([&] { return kvDeleteResource(filno, entry); });
    if (rc != 0) {
        if (marked) {
            wr16(desc + daroff::kFlags, flags);
            write_entry(fcb, desc);
        }
        return rc;
    }
    uint8_t& count = kind_count(fcb, kind);
    count = static_cast<uint8_t>(count - 1);
    if (count == 0 || count == 255) {
        count = 0;
        set_single_kind(fcb, kind, false);
    }
    FCB* first = fcb_physical(fcb);
    bool any = false;
    for (int k = 1; k <= kKinds; ++k) any = any || kind_count(fcb, static_cast<uint32_t>(k)) != 0;
    if (!any) hset32(first, hdroff::kFeatures, hget32(first, hdroff::kFeatures) & ~kFeatDar);
    if (keep_header) {
        inst.uerr_cod = 0;
        return 0;
    }
    if (kind_count(fcb, kDarKindIdentity) == 0)
        xset32(first, xhdroff::kFileFeatures, xget32(first, xhdroff::kFileFeatures) & ~kFileFeatIdentity);
    wr16(entry + daroff::kFlags, static_cast<uint16_t>(rd16(entry + daroff::kFlags) | kDarChanged));
    rc = store_header(fcb);
    if (rc != 0) return kvfileerror(rc);
    inst.uerr_cod = 0;
    return 0;
}

int16_t FCBtoDAR(FCB* fcb, uint32_t ignored, int32_t kind, int32_t invalidate)
{
    (void)ignored;
    if (fcb == nullptr || kind != kDarKindIdentity) return 0;
    auto* desc = static_cast<uint8_t*>(fcb->dar_identity);
    if (desc == nullptr) return 0;
    int16_t rc = 0;
    const uint16_t flags = rd16(desc + daroff::kFlags);
    if ((flags & kDarChanged) && !(flags & kDarInvalid)) {
        if (invalidate) {
            wr16(desc + daroff::kFlags, static_cast<uint16_t>(flags | kDarInvalid));
        } else {
            wr16(desc + daroff::kFlags, static_cast<uint16_t>(flags & ~kDarChanged));
            wr32(desc + daroff::kSavedOffset, rd32(desc + daroff::kOffset));
            wr32(desc + daroff::kSavedLength, rd32(desc + daroff::kLength));
            if (rd32(desc + daroff::kOffsetKnown) == 0) wr32(desc + daroff::kOffset, 0xFFFFFFFFu);
        }
        rc = write_entry(fcb, desc);
        if (rc != 0) rc = kvfileerror(rc);
    }
    if (!invalidate) kvFreeAndNull(&fcb->dar_identity);
    return rc;
}

int16_t kvLoadIdentityDescriptor(FCB* fcb, const uint8_t* entry)
{
    EngineInstanceState& inst = kvCur();
    if (rd16(entry + daroff::kKind) != kDarKindIdentity) return kvfileerror(911);
    if (rd16(entry + daroff::kFlags) & kDarInvalid) return kvfileerror(918);
    auto* desc = static_cast<uint8_t*>(kvAlloc(kDarBytes));
    if (desc == nullptr) return kvfileerror(10);
    std::memcpy(desc, entry, kDarBytes);
    uint16_t flags = rd16(desc + daroff::kFlags) & ~(kDarChanged | kDarValueChanged);
    if (rd32(desc + daroff::kOffsetKnown) == 0) wr32(desc + daroff::kOffset, 0xFFFFFFFFu);
    uint32_t id = rd32(desc + daroff::kIdFlags);
    const bool read_only = (hdr_filemode(fcb) & 0x8) || (fcb->rtflags2 & kRt2ReadOnlyInstance);
    if (!(id & (kIdValidated | kIdValidated8)) && !read_only && inst.partition_override == 0) {
        wr32(desc + daroff::kIdFlags, id | kIdValidated);
        kvIdentityFieldType(fcb, desc, rd32(desc + daroff::kField));
        id = rd32(desc + daroff::kIdFlags);
        const uint32_t width = rd32(desc + daroff::kWidth);
        if (kvIdentityRangeCheck(id, width, dar_get64(desc, daroff::kCurrent), dar_get64(desc, daroff::kIncrement)) != 0)
            wr32(desc + daroff::kIdFlags, id | kIdExhausted);
        flags |= kDarChanged;
    }
    wr16(desc + daroff::kFlags, flags);
    kvFree(fcb->dar_identity);
    fcb->dar_identity = desc;
    return 0;
}
