// The instance's encryption work buffer: one zeroed heap block that only
// grows, owned by the current instance (encode_work_buffer and its size in
// encode_work_size).
//
// Invariant: encode_work_size is the size of encode_work_buffer whenever
// the buffer is set, and 0 when it is not. A larger block is allocated
// before the old one is given up, so a failed growth leaves the old block
// and its size in place and a later request it can serve still gets it.
#include "base/instance.h"
#include "crypto/encoder.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

uint8_t* kvEncryptWorkBuffer(uint32_t size)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return nullptr;
    EngineInstanceState& inst = *current;
    if (inst.encode_work_buffer != nullptr && inst.encode_work_size >= size) return inst.encode_work_buffer;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, size ? size : 1));
    if (block == nullptr) return nullptr;
    if (inst.encode_work_buffer != nullptr) {
        kvSecureZero(inst.encode_work_buffer, inst.encode_work_size);
        plat().base.mem_free(inst.encode_work_buffer);
    }
    inst.encode_work_buffer = block;
    inst.encode_work_size = size;
    return block;
}

void kvFreeEncryptWorkBuffer(uint8_t** cell)
{
    if (cell == nullptr) return;
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current != nullptr && *cell == current->encode_work_buffer) {
        // the block may hold the last unit that went through the cipher
        if (*cell != nullptr) kvSecureZero(*cell, current->encode_work_size);
        current->encode_work_size = 0;
    }
    plat().base.mem_free(*cell);
    *cell = nullptr;
}
