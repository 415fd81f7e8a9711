// The current ISAM position of a data file, which the rewrite and the
// delete act on: of a fixed-length file (kvcurrecpos) and of a
// variable-length one (kvcurvarpos).
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/records.h"

namespace {

// The position after the record-lock step, for a data file of the file
// type asked for (48 for another).
uint32_t current_of_type(int16_t datno, uint16_t file_type)
{
    EngineInstanceState& inst = kvCur();
    auto none = [&](uint16_t code) -> uint32_t {
        kvisamerr(code, datno);
        inst.high_word = 0;
        return 0;
    };
    const FCB* f = kvgetfcb(datno);
    if (f == nullptr) return none(inst.uerr_cod);
    if (hdr_filetype(f) != file_type) return none(48);
    const uint32_t low = kvcurpos(datno);
    const uint32_t high = inst.high_word;
    if (inst.uerr_cod != 0) return none(inst.uerr_cod);
    if (low == 0 && high == 0) return none(100);
    kvisamerr(0, datno);
    if (kvisamlockrec(nullptr, high, low, static_cast<uint16_t>(datno)) != 0) return none(inst.isamerr_cod);
    inst.high_word = high;
    return low;
}

}  // namespace

uint32_t kvcurrecpos(int16_t datno)
{
    return current_of_type(datno, 0);
}

uint32_t kvcurvarpos(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return current_of_type(datno, 2);
}
