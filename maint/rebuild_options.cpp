// The options of a rebuild, carried in the IFIL's tfilno.
//
// The old form is one of a few negative values; any other value from -305
// to -99, and every value that is not of the new form, carries no option.
// The new form is -(0x4000 | bits): a value below -1 whose bit 0x4000 is
// clear.
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kBadOptionsErr = 943;
constexpr uint16_t kNewFormMark = 0x4000;
constexpr uint16_t kNewFormBits = 0x39E;
constexpr uint16_t kUpdate = 0x2;
constexpr uint16_t kAutoPurge = 0x4;
constexpr uint16_t kBadPart = 0x8;
constexpr uint16_t kOnlyWith = 0x80;   // accepted, no effect here; refused with kFreeBad
constexpr uint16_t kNoScan = 0x100;
constexpr uint16_t kFreeBad = 0x200;

struct OldForm {
    int16_t value;
    uint16_t bits;
};
constexpr OldForm kOldForms[] = {
    {-99, kUpdate},
    {-101, kAutoPurge},
    {-105, kBadPart},
    {-200, kUpdate | kAutoPurge},
    {-204, kUpdate | kBadPart},
    {-206, kAutoPurge | kBadPart},
    {-305, kUpdate | kAutoPurge | kBadPart},
};

}  // namespace

int16_t rblrunoptions(RebuildRun& r, int16_t word)
{
    uint16_t bits = 0;
    if (word < -1 && (static_cast<uint16_t>(word) & kNewFormMark) == 0) {
        bits = static_cast<uint16_t>(static_cast<uint16_t>(-static_cast<int32_t>(word)) & ~kNewFormMark);
        if ((bits & ~kNewFormBits) != 0 || ((bits & kFreeBad) != 0 && (bits & kOnlyWith) != 0))
            return rblerr(kBadOptionsErr, r.caller_dfilno);
    } else {
        for (const OldForm& f : kOldForms)
            if (f.value == word) bits = f.bits;
    }
    r.update = (bits & kUpdate) != 0;
    r.badpart = (bits & kBadPart) != 0;
    r.noscan = (bits & kNoScan) != 0;
    r.purge = static_cast<uint16_t>(((bits & kAutoPurge) != 0 ? kRebuildPurge : 0) |
                                    ((bits & kFreeBad) != 0 ? kRebuildFreeBad : 0));
    return 0;
}
