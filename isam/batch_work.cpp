// The batch's buffers (the work record buffer BatchState::work, the field
// map's work buffer), owned by the batch and freed with its release; they
// only grow.
#include "base/alloc.h"
#include "base/instance.h"
#include "isam/batch.h"

namespace {

constexpr uint32_t kSmallest = 256;   // spares a new block for each slightly longer record

}  // namespace

bool kvbatchgrow(uint8_t** buffer, uint32_t* size, uint32_t length)
{
    if (*buffer != nullptr && *size >= length) return true;
    if (length > INT32_MAX) return false;
    const uint32_t want = length < kSmallest ? kSmallest : length;
    auto* grown = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(want)));
    if (grown == nullptr) return false;
    kvFree(*buffer);
    *buffer = grown;
    *size = want;
    return true;
}

bool kvbatchwork(uint32_t length)
{
    BatchState& b = kvCur().batch;
    return kvbatchgrow(&b.work, &b.work_size, length);
}
