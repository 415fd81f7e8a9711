// Least bodies of the ISAM services the key search calls: the partition key
// search and the key at a fraction of a host index.
// They claim nothing: 454 with uerr_cod set and no position.
#include "base/instance.h"
#include "isam/isam.h"

namespace {

uint32_t no_position()
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    inst.uerr_cod = 454;
    return 0;
}

}  // namespace

uint32_t kvpartkeysrch(int32_t operation, FCB* host_index, int16_t keyno, const void* target,
                       void* key_out, uint32_t option)
{
    (void)operation;
    (void)host_index;
    (void)keyno;
    (void)target;
    (void)key_out;
    (void)option;
    return no_position();
}

uint32_t kvpartfrckey(FCB* host_index, int16_t keyno, void* key_out, int32_t fraction, int32_t scale,
                      int32_t percent)
{
    (void)host_index;
    (void)keyno;
    (void)key_out;
    (void)fraction;
    (void)scale;
    (void)percent;
    return no_position();
}
