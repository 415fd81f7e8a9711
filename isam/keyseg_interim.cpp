// The key-map segment tables as the extended definitions see them. The
// instance keeps no per-file segment tables yet: no index has a segment
// table, and a segment number is checked against the largest key (16).
#include "isam/keyseg.h"

IsamKeySeg* kvksegsegs(int16_t keyno)
{
    (void)keyno;
    return nullptr;
}

int32_t kvksegsegcount(int16_t keyno)
{
    const IsamKeySeg* segs = kvksegsegs(keyno);
    if (segs == nullptr) return kMaxKeySegs;
    int32_t n = 0;
    while (n < kMaxKeySegs && static_cast<uint16_t>(segs[n].offset) != 0xFFFF) ++n;
    return n;
}
