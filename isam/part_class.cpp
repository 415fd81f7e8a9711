// How each index of a partitioned file set relates to its partition key.
//
// The partition key is the partition index's segments up to the first
// whose segmode has bit 0x200. An index is class 32 when its leading
// segments are those segments in order (or it is the partition index),
// 64 when it holds all of them elsewhere, 0 when one is missing. A key
// without segments makes every index class 32.
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

constexpr uint32_t kLeadingKey = 32;
constexpr uint32_t kHoldsKey = 64;
constexpr int16_t kSegNotInKey = 0x200;

bool same(const ISEG& a, const ISEG& b)
{
    return a.soffset == b.soffset && a.slength == b.slength && a.segmode == b.segmode;
}

}  // namespace

int32_t kvpartkeysegs(const IIDX* partition_index)
{
    if (partition_index == nullptr || partition_index->isegarr == nullptr) return 0;
    int32_t n = 0;
    while (n < partition_index->inumseg && n < kMaxKeySegs &&
           (partition_index->isegarr[n].segmode & kSegNotInKey) == 0)
        ++n;
    return n;
}

int32_t kvpartsegpos(const IIDX* index, const ISEG& segment)
{
    for (int32_t j = 0; index->isegarr != nullptr && j < index->inumseg; ++j)
        if (same(index->isegarr[j], segment)) return j;
    return -1;
}

int16_t kvpartidxclass(XCREblk* block, const IFIL* ifil, const IFIL* existing, uint32_t* classes,
                       int32_t partition_index)
{
    (void)block;
    const IFIL* source = existing != nullptr ? existing : ifil;
    const IIDX* pidx = source != nullptr && partition_index >= 0 && partition_index < source->dnumidx
                           ? &source->iidxarr[partition_index]
                           : nullptr;
    const int32_t n = kvpartkeysegs(pidx);
    for (int32_t i = 0; i < ifil->dnumidx; ++i) {
        const IIDX& idx = ifil->iidxarr[i];
        if (pidx == nullptr) {
            classes[i] = 0;
            continue;
        }
        if (n == 0 || (existing == nullptr && i == partition_index)) {
            classes[i] = kLeadingKey;
            continue;
        }
        bool all = true, leading = true;
        for (int32_t k = 0; k < n && all; ++k) {
            const int32_t j = kvpartsegpos(&idx, pidx->isegarr[k]);
            if (j < 0) all = false;
            else if (j != k) leading = false;
        }
        classes[i] = !all ? 0 : leading ? kLeadingKey : kHoldsKey;
    }
    return 0;
}
