// Dropping an index range (kvrangeFree, and kvrangeFreeFile on the close of
// the index) and the member search cache of an index.
#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/isam.h"
#include "isam/range.h"
#include "isam/reads.h"

namespace {

// Frees the range; a partitioned file's members are reset when it had one
// and reset is set: 0, the reset's error, or the lookup code.
int16_t free_range(int16_t keyno, bool reset)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(keyno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, keyno));
    const auto* r = static_cast<const IndexRange*>(f->range_list);
    const bool partitioned = r != nullptr && (r->flags & kRangeFlagPartitioned) != 0;
    kvFreeAndNull(&f->range_list);
    if (partitioned && reset) return kvpartrangereset(keyno);
    return 0;
}

}  // namespace

int16_t kvrangeFree(int16_t keyno)
{
    return free_range(keyno, true);
}

int16_t kvrangeFreeFile(int16_t keyno, int32_t reset)
{
    return free_range(keyno, reset != 0);
}

void* kvrangesearchcache(int16_t filno, void** out)
{
    FCB* f = kvgetfcb(filno);
    void* cache = f != nullptr ? f->pt_range : nullptr;
    if (out != nullptr) *out = cache;
    return cache;
}
