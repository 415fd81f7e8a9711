// Least bodies of routines whose own modules come later.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/instance.h"
#include "crypto/encoder.h"
#include "platform/seam.h"

// Stands in for the file information services' encryption work buffer:
// a heap block of at least size bytes, replaced by a larger zeroed one when
// more is asked for. The buffer belongs to the current instance: with none
// current there is none (null), and the caller works in place.
uint8_t* kvEncryptWorkBuffer(uint32_t size)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return nullptr;
    EngineInstanceState& inst = *current;
    if (inst.encode_work_buffer != nullptr && inst.encode_work_size >= size)
        return inst.encode_work_buffer;
    plat().base.mem_free(inst.encode_work_buffer);
    inst.encode_work_buffer = nullptr;
    inst.encode_work_size = 0;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, size ? size : 1));
    if (block == nullptr) return nullptr;
    inst.encode_work_buffer = block;
    inst.encode_work_size = size;
    return block;
}

// Stands in for the file information services' release of the work buffer.
void kvFreeEncryptWorkBuffer(uint8_t** cell)
{
    if (cell == nullptr) return;
    EngineInstanceState& inst = kvCur();
    if (*cell == inst.encode_work_buffer) inst.encode_work_size = 0;
    plat().base.mem_free(*cell);
    *cell = nullptr;
}
