// Record positions of data files: the first record position, the position
// check every record operation makes, and the positioned record write.
//
// In a fixed-length data file outside superfiles (not a memory file) a
// record position is a multiple of the record length at or past the first
// record position, so no record write or delete can reach the header.
#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/records.h"

namespace {

// pos % d; a position below 4 GB takes the shorter 32-bit division
uint32_t remainder(uint64_t pos, uint32_t d)
{
    return pos <= 0xFFFFFFFFu ? static_cast<uint32_t>(pos) % d : static_cast<uint32_t>(pos % d);
}

// The header's bytes, in front of the first record position.
uint32_t kvfstrecpos_header(const FCB* fcb)
{
    if (!hdr_is_extended(fcb)) return 128;
    return (hget32(fcb, hdroff::kFeatures) & kFeatLongXhdr) ? 512 : 256;
}

}  // namespace

uint32_t kvrechighword(const FCB* f)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t cell = inst.high_word;
    inst.high_word = 0;
    return f != nullptr && hdr_is_huge(f) ? cell : 0;
}

FCB* kvrecfile(int16_t filno, uint32_t* pos_high)
{
    FCB* f = kvgetfcb(filno);
    *pos_high = kvrechighword(f);
    return f;
}

uint32_t kvfstrecpos(FCB* fcb)
{
    const uint32_t header = kvfstrecpos_header(fcb);
    const uint32_t reclen = hget16(fcb, hdroff::kRecLen);
    if (reclen == 0) return header;
    return (header + reclen - 1) / reclen * reclen;
}

int16_t kvchkrecpos(FCB* fcb, uint32_t pos_high, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    if (!hdr_is_huge(fcb)) pos_high = 0;
    const uint64_t pos = (static_cast<uint64_t>(pos_high) << 32) | pos_low;
    if (pos == 0) return 29;
    if (hdr_filetype(fcb) == 0 && hdr_superrole(fcb) == 0 && !fcb_is_memfile(fcb_physical(fcb))) {
        const uint32_t reclen = hget16(fcb, hdroff::kRecLen);
        if ((inst.optflags & kOptUnalignedPositions) == 0 && reclen != 0) {
            if (remainder(pos, reclen) != 0) return 767;
            // a multiple of the record length at or past the header is at
            // or past the first record position (the first such multiple)
            if (pos < kvfstrecpos_header(fcb)) return 767;
        } else if (pos < kvfstrecpos(fcb)) {
            return 767;
        }
    }
    FCB* owner = hdr_superrole(fcb) == 2 && fcb->host != nullptr ? fcb->host : fcb;
    if (!fcb_is_memfile(fcb_physical(owner)) && pos > hget64(owner, hdroff::kNumrec)) return 30;
    return 0;
}

int16_t kvwrtrecat(uint32_t ignored, uint32_t pos_low, uint32_t pos_high, uint32_t length,
                   uint32_t offset, const void* buffer, FCB* fcb)
{
    (void)ignored;
    int16_t err = kvmarkupd(fcb);
    if (err != 0) return err;
    const uint64_t at = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + offset;
    err = ikvio81x(kIoModeWrite, fcb, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at),
                   const_cast<void*>(buffer), static_cast<int32_t>(length), nullptr, 0);
    return err;
}
