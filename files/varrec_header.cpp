// Unit headers of variable-length and superfile files, and the keys of the
// space-management index.
//
// A unit header is 10 bytes in a plain variable-length data file (with
// 8-byte offsets too), 18 in a superfile file, 22 in a superfile file with
// 8-byte offsets; it is read into the 24-byte VarRecHeader image two bytes
// in, so every 32-bit field is aligned and the fields a shorter header lacks
// read as 0.
#include <cstring>

#include "base/instance.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/varrec.h"
#include "isam/layoutver.h"

namespace {

void be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

int16_t unit_io(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, uint8_t* bytes, uint32_t length)
{
    if (!hdr_is_huge(fcb)) high = 0;
    if (high == 0 && low == 0) {
        kvCur().uerr_cod = 159;
        return 159;
    }
    if (hdr_filetype(fcb) == 0 && hdr_superrole(fcb) != 2) {
        kvCur().uerr_cod = 48;
        return 48;
    }
    return ikvio81x(mode, fcb, high, low, bytes, static_cast<int32_t>(length), nullptr, 0);
}

}  // namespace

uint32_t kvvarhdrsize(const FCB* fcb)
{
    if (hdr_superrole(fcb) == 0) return kVarHdrPlain;
    return hdr_is_huge(fcb) ? kVarHdrSuperHuge : kVarHdrSuper;
}

uint32_t kvspckey(const FCB* fcb, uint32_t member_id, uint32_t space_length, uint32_t pos_high,
                  uint32_t pos_low, uint8_t* key)
{
    be32(key, member_id);
    be32(key + 4, space_length);
    if (hdr_is_huge(fcb)) {
        be32(key + 8, pos_high);
        be32(key + 12, pos_low);
        return kSpaceKeyBytesHuge;
    }
    be32(key + 8, pos_low);
    return kSpaceKeyBytes;
}

int16_t kvvhdrread(FCB* fcb, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header)
{
    uint8_t bytes[kVarHdrSuperHuge] = {};
    const uint32_t n = kvvarhdrsize(fcb);
    const int16_t err = unit_io(0, fcb, pos_high, pos_low, bytes, n);
    std::memset(header, 0, sizeof *header);
    if (err != 0) return err;
    header->mark = rd16(bytes);
    header->space_length = rd32(bytes + 2);
    header->record_length = rd32(bytes + 6);
    if (n >= kVarHdrSuper) {
        header->member_id = rd32(bytes + 10);
        header->link_low = rd32(bytes + 14);
    }
    if (n >= kVarHdrSuperHuge) header->link_high = rd32(bytes + 18);
    return 0;
}

int16_t kvvhdrwrite(FCB* fcb, uint32_t pos_high, uint32_t pos_low, const VarRecHeader* header)
{
    uint8_t bytes[kVarHdrSuperHuge];
    wr16(bytes, header->mark);
    wr32(bytes + 2, header->space_length);
    wr32(bytes + 6, header->record_length);
    wr32(bytes + 10, header->member_id);
    wr32(bytes + 14, header->link_low);
    wr32(bytes + 18, header->link_high);
    return unit_io(kIoModeWrite, fcb, pos_high, pos_low, bytes, kvvarhdrsize(fcb));
}

int16_t kvvhdrmark(const VarRecHeader* header)
{
    switch (header->mark) {
    case VR_ACTIVE_MARK:
    case VR_FREE_MARK:
    case VR_MBRFREE_MARK:
    case VR_NODE_MARK:
    case VR_RESOURCE_MARK:
        return 0;
    default:
        return 123;
    }
}

uint32_t kvvarwordbytes(FCB* fcb)
{
    uint32_t d[5];
    kvrecverhdr(fcb, d);
    return d[kRecWordsSize];
}

int16_t kvvhdrreadx(FCB* fcb, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header,
                    uint32_t* header_size, int32_t* length, uint32_t* version)
{
    const uint32_t n = kvvarhdrsize(fcb);
    if (header_size) *header_size = n;
    if (version) *version = 0;
    const uint32_t features = xget32(fcb, xhdroff::kFileFeatures);
    const uint32_t words = kvvarwordbytes(fcb);
    const bool asked = length != nullptr || version != nullptr;
    if (words == 0 || !asked) {
        const int16_t err = kvvhdrread(fcb, pos_high, pos_low, header);
        if (err == 0 && length != nullptr && *length == -2) *length = static_cast<int32_t>(header->record_length);
        return err;
    }
    int16_t err = kvvhdrread(fcb, pos_high, pos_low, header);
    if (err != 0) return err;
    if (header->mark != VR_ACTIVE_MARK) {
        // only a record carries words
        if (length != nullptr && *length == -2) *length = static_cast<int32_t>(header->record_length);
        return 0;
    }
    // words beyond the record are no words of it
    if (header->record_length < words) return 749;
    uint8_t bytes[8];
    const uint64_t at = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + n;
    err = unit_io(0, fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), bytes, words);
    if (err != 0) return err;
    if (version && (features & 0x8000u)) *version = rd32(bytes);
    if (length != nullptr && *length == -2) {
        *length = (features & 0x200u) ? static_cast<int32_t>(rd32(bytes + words - 4))
                                      : static_cast<int32_t>(header->record_length);
    }
    return 0;
}
