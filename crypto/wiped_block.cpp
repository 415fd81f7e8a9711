#include "crypto/wiped_block.h"

#include "crypto/secure_zero.h"
#include "platform/seam.h"

WipedBlock::WipedBlock(size_t size)
    : data_(static_cast<uint8_t*>(plat().base.mem_calloc(1, size == 0 ? 1 : size))), size_(size)
{
}

WipedBlock::~WipedBlock()
{
    if (data_ != nullptr) {
        kvSecureZero(data_, size_);
        plat().base.mem_free(data_);
    }
}
