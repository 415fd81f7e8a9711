// The batch's record work buffer (BatchState::work), owned by the batch and
// freed with its release; it only grows.
#include "base/alloc.h"
#include "base/instance.h"
#include "isam/batch.h"

bool kvbatchwork(uint32_t length)
{
    BatchState& b = kvCur().batch;
    if (b.work != nullptr && b.work_size >= length) return true;
    if (length > INT32_MAX) return false;
    auto* grown = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
    if (grown == nullptr) return false;
    kvFree(b.work);
    b.work = grown;
    b.work_size = length;
    return true;
}
