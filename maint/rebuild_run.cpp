// The run state's start and end: the caller's values taken and put back,
// and which IIDX starts an index file.
#include "base/instance.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {
constexpr int16_t kTooManyIndexesErr = 107;
}  // namespace

int16_t rblruninit(RebuildRun& r, IfilParams* p)
{
    IFIL* ifil = p->ifil;
    if (ifil->dnumidx > kRebuildMaxIndexes) return rblerr(kTooManyIndexesErr, ifil->dfilno);
    r.p = p;
    r.ifil = ifil;
    r.caller_dfilmod = ifil->dfilmod;
    r.caller_ifilmod = ifil->ifilmod;
    r.caller_dfilno = ifil->dfilno;
    r.caller_tfilno = ifil->tfilno;
    r.indexes = ifil->dnumidx > 0 && ifil->iidxarr != nullptr ? ifil->dnumidx : 0;
    r.slots.assign(static_cast<size_t>(r.indexes), RebuildIndexSlot{});
    int32_t start = 0;
    for (int32_t i = 0; i < r.indexes; ++i) {
        RebuildIndexSlot& s = r.slots[static_cast<size_t>(i)];
        if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr) {
            s.starts_file = true;
            s.state = 1;
            start = i;
        } else {
            ++r.slots[static_cast<size_t>(start)].members;
        }
    }
    return 0;
}

void rblrunrestore(RebuildRun& r)
{
    r.ifil->dfilmod = r.caller_dfilmod;
    r.ifil->ifilmod = r.caller_ifilmod;
    r.ifil->dfilno = r.caller_dfilno;
}
