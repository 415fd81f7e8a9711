// The next chunk of a batch continued from its kept list (kinds by prefix,
// by positions, by keys and by range).
//
// Invariant checked here: records are pending exactly while a resume entry
// exists; anything else is an internal inconsistency.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/batch.h"

int16_t kvbatchNextChunk(uint32_t mode)
{
    constexpr int32_t kKeptListBroken = 8601;
    BatchState& b = kvCur().batch;
    uint32_t selection = b.selection;
    if (selection == 0) selection = mode & kBatchSelectionBits;
    if (selection == 0) return BATS_ERR;
    if ((b.pending != 0) != (b.resume != nullptr)) kvInternalError(kKeptListBroken);
    if (b.pending == 0) {
        kvbatchRelease(true);
        return BATE_ERR;
    }
    return kvbatchPackChunk(selection);
}
