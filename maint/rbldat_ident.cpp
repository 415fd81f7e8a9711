// The identity field's next value, re-derived from the records: the value
// an identity field will hand out next lies past every value the records
// hold (below them for a negative increment).
//
// Invariant: a value that would leave the field's integer range is never
// stored as the current value; the record's own value stays and the
// descriptor is marked exhausted, so the field hands out nothing more.
#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/memfile.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kNoLayoutErr = 199;
constexpr int16_t kNoBufferErr = 120;
constexpr int16_t kNoRecordLengthErr = 21;
constexpr int16_t kBadUnitErr = 123;
constexpr int16_t kTooManyErr = 512;
constexpr int16_t kEndOfFile = 36;
constexpr uint16_t kIdentOpenMode = 0x2002;
constexpr uint32_t kMaxWidth = 8;
constexpr uint32_t kXmPartitionMember = 0x1000000;

int64_t field_value(const uint8_t* p, uint32_t width, bool is_unsigned)
{
    uint64_t v = 0;
    for (uint32_t i = width; i-- > 0;) v = (v << 8) | p[i];
    if (!is_unsigned && width < 8 && (p[width - 1] & 0x80)) v |= ~0ull << (8 * width);
    return static_cast<int64_t>(v);
}

}  // namespace

FCB* rblidentkeeper(FCB* data)
{
    if (kvIdentityDescriptor(data) != nullptr) return data;
    FCB* host = kvCur().partition_rebuild_host;
    if (host == nullptr || host == data || (hdr_xmode(data) & kXmPartitionMember) == 0) return nullptr;
    return kvIdentityDescriptor(host) != nullptr ? host : nullptr;
}

int16_t rblidentity(FCB* fcb, uint64_t pos, const uint8_t* image, uint32_t length, int16_t datno)
{
    (void)datno;
    FCB* keeper = rblidentkeeper(fcb);
    if (keeper == nullptr) return 0;
    uint8_t* desc = kvIdentityDescriptor(keeper);
    const bool variable = hdr_filetype(fcb) == 2;
    if (image == nullptr) {
        // the record from the file, behind its unit header when it has one
        uint8_t* buffer = rblbuf(length);
        if (buffer == nullptr) return kNoBufferErr;
        const uint64_t at = pos + (variable ? kvvarhdrsize(fcb) + kvvarwordbytes(fcb) : 0);
        const int16_t rc = kvrecio(0, fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), buffer,
                                   static_cast<int32_t>(length));
        if (rc != 0) return rc;
        image = buffer;
    }
    auto offset = static_cast<int32_t>(rd32(desc + daroff::kOffset));
    uint32_t width = rd32(desc + daroff::kLength);
    if (width == 0 || width > kMaxWidth) width = rd32(desc + daroff::kWidth);
    if (width == 0 || width > kMaxWidth) width = kMaxWidth;
    if (offset < 0) {
        const auto* layout = reinterpret_cast<const RecordLayoutDef*>(fcb->layout != nullptr ? fcb->layout : keeper->layout);
        if (layout == nullptr) return kNoLayoutErr;
        uint32_t flen = 0;
        uint32_t measured = 0;
        const int32_t fixed = variable ? 0 : static_cast<int32_t>(hget16(fcb, hdroff::kRecLen));
        const uint8_t* at = kvfldloc(const_cast<uint8_t*>(image), layout, &flen, &measured,
                                     static_cast<int32_t>(length), fixed,
                                     static_cast<int32_t>(rd32(desc + daroff::kField)));
        if (at == nullptr) return 0;
        offset = static_cast<int32_t>(at - image);
        if (measured == 0) {
            // in the fixed part: its place is the same in every record
            wr32(desc + daroff::kOffset, static_cast<uint32_t>(offset));
        }
    }
    if (static_cast<uint64_t>(offset) + width > length) return 0;
    const uint32_t flags = rd32(desc + daroff::kIdFlags);
    const bool is_unsigned = (flags & kIdUnsigned) != 0;
    const int64_t value = field_value(image + offset, width, is_unsigned);
    const int64_t current = dar_get64(desc, daroff::kCurrent);
    const int64_t increment = dar_get64(desc, daroff::kIncrement);
    bool past = false;
    if (is_unsigned) {
        const auto v = static_cast<uint64_t>(value);
        const auto c = static_cast<uint64_t>(current);
        past = increment > 0 ? v >= c : v <= c;
    } else {
        past = increment > 0 ? value >= current : value <= current;
    }
    if (!past) return 0;
    dar_set64(desc, daroff::kCurrent,
              static_cast<int64_t>(static_cast<uint64_t>(value) + static_cast<uint64_t>(increment)));
    if (kvIdentityOverflows(keeper, value)) {
        dar_set64(desc, daroff::kCurrent, value);
        wr32(desc + daroff::kIdFlags, flags | kIdExhausted);
    }
    wr16(desc + daroff::kFlags, static_cast<uint16_t>(rd16(desc + daroff::kFlags) | kDarChanged | kDarValueChanged));
    return 0;
}

int16_t rblidentpass(int16_t datno, const char* name, const char* password)
{
    (void)password;
    EngineInstanceState& inst = kvCur();
    if (name != nullptr) {
        const int16_t rc = OPENFILE(datno, name, kIdentOpenMode);
        if (rc != 0) return rc;
    }
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    int16_t err = 0;
    const uint64_t end = hget64(f, hdroff::kNumrec);
    if (fcb_is_memfile(f)) {
        // hash order; the records carry no unit header
        const uint32_t reclen = hget16(f, hdroff::kRecLen);
        uint32_t high = 0xFFFFFFFFu;
        for (uint32_t low = kvmemnext(f, &high, 0xFFFFFFFFu); err == 0 && (low != 0 || high != 0);
             low = kvmemnext(f, &high, low)) {
            err = rblidentity(f, (static_cast<uint64_t>(high) << 32) | low, nullptr, reclen, datno);
        }
    } else if (hdr_filetype(f) != 2) {
        const uint32_t reclen = hget16(f, hdroff::kRecLen);
        if (reclen == 0) err = kNoRecordLengthErr;
        uint8_t* buffer = err == 0 ? rblbuf(reclen) : nullptr;
        if (err == 0 && buffer == nullptr) err = kNoBufferErr;
        uint64_t slots = 0;
        const uint64_t limit = (end + 1) / reclen + 1;
        for (uint64_t pos = kvfstrecpos(f); err == 0 && pos + reclen - 1 <= end;) {
            if (++slots > limit) {
                err = kTooManyErr;
                break;
            }
            err = kvrecio(0, f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer,
                          static_cast<int32_t>(reclen));
            if (err == kEndOfFile) {
                err = 0;
                break;
            }
            if (err != 0) break;
            if (buffer[0] == 0xFE && buffer[1] == 0xFE && reclen >= 6) {
                // a resource spans the slots its space length covers
                const uint64_t space = rd32(buffer + 2);
                pos += std::max<uint64_t>(1, (space + reclen - 1) / reclen) * reclen;
                continue;
            }
            if (buffer[0] != 0xFF) err = rblidentity(f, pos, buffer, reclen, datno);
            pos += reclen;
        }
    } else {
        const uint32_t hsize = kvvarhdrsize(f);
        const uint64_t limit = (end + 1) / hsize + 1;
        uint64_t units = 0;
        for (uint64_t pos = kvfirstnode(f); err == 0 && pos <= end;) {
            if (++units > limit) {
                err = kTooManyErr;
                break;
            }
            VarRecHeader h{};
            err = kvvhdrread(f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), &h);
            if (err == kEndOfFile) {
                err = 0;
                break;
            }
            if (err != 0) break;
            if (kvvhdrmark(&h) != 0 || h.space_length == 0) {
                err = kBadUnitErr;
                break;
            }
            if (h.mark == VR_ACTIVE_MARK && h.record_length != 0) {
                const uint32_t words = kvvarwordbytes(f);
                err = rblidentity(f, pos, nullptr, h.record_length > words ? h.record_length - words : 0, datno);
            }
            pos += h.space_length;
        }
    }
    if (err == 0) {
        rblphase("Writing index file...");
        err = kvwritehdr(f);
    }
    const int16_t close_rc = CLOSEFILE(datno, 0);
    if (err == 0) err = close_rc;
    inst.uerr_cod = static_cast<uint16_t>(err);
    return err;
}
