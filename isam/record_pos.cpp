// The current ISAM position of a fixed-length data file, which the rewrite
// and the delete act on.
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/records.h"

uint32_t kvcurrecpos(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    auto none = [&](uint16_t code) -> uint32_t {
        kvisamerr(code, datno);
        inst.high_word = 0;
        return 0;
    };
    const FCB* f = kvgetfcb(datno);
    if (f == nullptr) return none(inst.uerr_cod);
    if (hdr_filetype(f) != 0) return none(48);
    const uint32_t low = kvcurpos(datno);
    const uint32_t high = inst.high_word;
    if (inst.uerr_cod != 0) return none(inst.uerr_cod);
    if (low == 0 && high == 0) return none(100);
    kvisamerr(0, datno);
    if (kvisamlockrec(nullptr, high, low, static_cast<uint16_t>(datno)) != 0) return none(inst.isamerr_cod);
    inst.high_word = high;
    return low;
}
