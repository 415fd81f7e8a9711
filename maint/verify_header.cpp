// The header checks of the data scan: what the data file's header says
// that the file on disk cannot be. A logical end raised past the physical
// end (or past the file's last byte) makes the file's next allocation land
// far beyond its bytes, and every later reader take the gap for records:
// it is damage, reported before any record is read.
//
// A superfile member's ends are its host's; a memory file has no bytes on
// disk to hold the ends against.
#include <cinttypes>

#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "maint/verify.h"
#include "maint/verify_file_run.h"

namespace verifyfile {

bool check_header(VerifyFileParams* params, FCB* data, uint64_t size)
{
    FCB* f = holder(data);
    if (fcb_is_memfile(fcb_physical(f)) || size == ~uint64_t{0}) return true;
    const bool huge = hdr_is_huge(f);
    const uint64_t logical = huge ? hget64(f, hdroff::kNumrec) : hget32(f, hdroff::kNumrec);
    const uint64_t physical = huge ? hget64(f, hdroff::kPhyrec) : hget32(f, hdroff::kPhyrec);
    const bool unbounded = huge ? physical == ~uint64_t{0} : physical == 0xFFFFFFFFu;
    if ((!unbounded && logical > physical) || logical >= size) {
        return report(params, kEndPastFile,
                      "Logical end of file 0x%" PRIx64 " lies beyond the physical end 0x%" PRIx64
                      " or the file size 0x%" PRIx64,
                      logical, physical, size);
    }
    return true;
}

}  // namespace verifyfile
