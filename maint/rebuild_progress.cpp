// The rebuild progress callback and its setter and getter, and the rebuild
// work buffer.
#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/secure_zero.h"
#include "maint/rebuild.h"

int16_t kvSetRebuildCallback(RebuildProgressFn callback, uint16_t step)
{
    EngineInstanceState& inst = kvCur();
    inst.rebuild_callback = callback;
    if (step != 0) inst.rebuild_step = step;
    return 0;
}

RebuildProgressState* kvGetRebuildState()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    return inst != nullptr ? inst->rebuild_state : nullptr;
}

uint8_t* rblbuf(uint32_t size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.rebuild_buffer != nullptr && size <= inst.rebuild_buffer_size) return inst.rebuild_buffer;
    rblbuffree();
    if (size == 0 || size > 0x7FFFFFF0u) return nullptr;
    inst.rebuild_buffer = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (inst.rebuild_buffer != nullptr) inst.rebuild_buffer_size = size;
    return inst.rebuild_buffer;
}

void rblbuffree()
{
    EngineInstanceState& inst = kvCur();
    // the buffer holds records of the file, decrypted when it is encrypted
    if (inst.rebuild_buffer != nullptr) kvSecureZero(inst.rebuild_buffer, inst.rebuild_buffer_size);
    kvFreeAndNull(&inst.rebuild_buffer);
    inst.rebuild_buffer_size = 0;
}
