// Least bodies of the ISAM services the key search calls: the partition key
// search and the record reads of the current-record re-read. They claim
// nothing: 454 with uerr_cod set and no position.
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

uint32_t kvGetCurrentPos(int16_t datno)
{
    (void)datno;
    return no_position();
}

int16_t kvReadAt(int16_t datno, uint32_t pos_low, void* buffer)
{
    (void)datno;
    (void)pos_low;
    (void)buffer;
    no_position();
    return 454;
}

int16_t kvReadVarAt(int16_t datno, uint32_t pos_low, void* buffer, uint32_t* length)
{
    (void)datno;
    (void)pos_low;
    (void)buffer;
    (void)length;
    no_position();
    return 454;
}
