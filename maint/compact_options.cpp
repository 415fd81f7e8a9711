// The compaction options carried in a definition's tfilno.
#include "maint/compact.h"

namespace {

constexpr int16_t kNotAvailableErr = 454;
constexpr int16_t kBadOptionErr = 943;
constexpr int32_t kNewForm = 0x4000;
constexpr int32_t kAllowed = 0x3FE;
constexpr int32_t kUpdate = 0x2;
constexpr int32_t kPurge = 0x4;
constexpr int32_t kReserial = 0x10;
constexpr int32_t kRecompress = 0x20;
constexpr int32_t kNoEncryption = 0x40;
constexpr int32_t kNoEffect80 = 0x80;
constexpr int32_t kRecword = 0x100;
constexpr int32_t kFreeBad = 0x200;

}  // namespace

int16_t cmpoptions(int16_t tfilno, CompactOptions* out)
{
    *out = CompactOptions{};
    const int32_t value = tfilno;
    if (value < -1 && (static_cast<uint16_t>(tfilno) & kNewForm) == 0) {
        // the new form: the option word (bit 0x4000 and the bits) negated
        const int32_t word = -value & ~kNewForm;
        if ((word & ~kAllowed) != 0 || ((word & kFreeBad) && (word & kNoEffect80))) return kBadOptionErr;
        if (word & kNoEncryption) return kNotAvailableErr;
        out->update = (word & kUpdate) != 0;
        out->purge = (word & kPurge) != 0;
        out->freebad = (word & kFreeBad) != 0;
        out->reserial = (word & kReserial) != 0;
        out->recompress = (word & kRecompress) != 0;
        out->recword = (word & kRecword) != 0;
        return 0;
    }
    if (value == -99 || value == -200) out->update = true;
    if (value == -101 || value == -200) out->purge = true;
    return 0;
}
