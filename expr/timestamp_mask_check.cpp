// The check of a picture mask's letter order.
#include "expr/date_parts.h"
#include "expr/timestamp.h"

namespace {

// Tried in this order; each kind of letter at most one run, either case.
constexpr const char kDateTimeOrder[] = "^[yY]*[mM]*[dD]*[hH]*[nN]*[sS]*[tT]*$";
constexpr const char kDayCountOrder[] = "^[jJ]+$";
constexpr const char kDayOfYearOrder[] = "^[yY]*[eE]*[hH]*[nN]*[sS]*[tT]*$";

} // namespace

int32_t kvdbIsValidMask(const char* mask)
{
    ValueReader reader;
    if (!reader.open() || mask == nullptr)
        return 0;
    for (const char* pattern : {kDateTimeOrder, kDayCountOrder, kDayOfYearOrder}) {
        if (reader.search(pattern, mask) == 0)
            return 1;
    }
    return 0;
}
