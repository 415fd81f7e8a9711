// The key-map segment tables as the extended definitions see them: an
// index's 16 segments while the ISAM level keeps tables for it, else none,
// and then a segment number is checked against the largest key (16).
#include "base/instance.h"
#include "isam/isam.h"
#include "isam/keyseg.h"

IsamKeySeg* kvksegsegs(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_segs == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return nullptr;
    return inst.key_segs[keyno];
}

int32_t kvksegsegcount(int16_t keyno)
{
    if (kvksegsegs(keyno) == nullptr) return kMaxKeySegs;
    return kvsegcount(keyno);
}
