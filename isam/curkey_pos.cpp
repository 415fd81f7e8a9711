// The current ISAM record's position of a data file.
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"

uint32_t kvcurpos(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    const FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    uint32_t high = static_cast<uint32_t>(f->isam_curpos >> 32);
    const auto low = static_cast<uint32_t>(f->isam_curpos);
    if (currec::is_partition_host(f) && (high != 0 || low != 0)) {
        if (kvfoldpartno(const_cast<FCB*>(f), &high, f->isam_member) != 0) {
            inst.uerr_cod = 717;
            return 0;
        }
    }
    inst.uerr_cod = 0;
    inst.high_word = high;
    return low;
}

uint32_t kvGetCurrentPos(int16_t datno)
{
    const uint32_t low = kvcurpos(datno);
    EngineInstanceState& inst = kvCur();
    const uint32_t high = inst.high_word;
    kvisamerr(inst.uerr_cod, datno);
    inst.high_word = high;
    return low;
}
