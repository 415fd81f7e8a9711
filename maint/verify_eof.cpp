// The end check of a data file: the file's growth fills every byte past
// the logical end, up to and including the byte at the physical end, with
// 0xFF, and the physical end is the file's last byte.
//
// The filler is read up to the physical end or the file's last byte,
// whichever comes first, so that a physical end beyond the file is told as
// such (1134) and not as a failed read. A superfile member's records lie in
// its host, whose ends and tail are the ones checked.
#include <algorithm>

#include "base/errors.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

namespace {

constexpr uint32_t kPiece = 8192;
constexpr uint8_t kFiller = 0xFF;

}  // namespace

int16_t kvVerifyEofFill(FCB* data, uint64_t file_size)
{
    using namespace verifyfile;
    data = holder(data);
    const bool huge = hdr_is_huge(data);
    const uint64_t logical = hdr_logical_end(data);
    const uint64_t physical = hdr_physical_end(data);
    const bool unbounded = huge ? physical == ~uint64_t{0} : physical == 0xFFFFFFFFu;

    uint64_t last = unbounded ? file_size - 1 : physical;
    if (file_size == 0) return static_cast<int16_t>(kvSetUserError(kEndNotSize));
    last = std::min(last, file_size - 1);

    uint8_t piece[kPiece];
    for (uint64_t at = logical + 1; at <= last && at != 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, last - at + 1));
        const int16_t rc = ikvio81x(0, data, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), piece,
                                    static_cast<int32_t>(n), nullptr, 0);
        if (rc != 0) return static_cast<int16_t>(kvSetUserError(static_cast<uint16_t>(rc)));
        if (std::any_of(piece, piece + n, [](uint8_t b) { return b != kFiller; }))
            return static_cast<int16_t>(kvSetUserError(kTailNotFilled));
        at += n;
    }
    if (!unbounded && physical + 1 != file_size) return static_cast<int16_t>(kvSetUserError(kEndNotSize));
    return static_cast<int16_t>(kvSetUserError(0));
}
