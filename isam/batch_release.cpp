// Releasing the active batch, appending to its kept list, reading a kept
// entry's position and taking the last entry off.
//
// Invariants kept here: the kept list runs from kept_head to kept_tail in
// selection order; entries before first_keyed hold a position, first_keyed
// and every entry after it a key block; a released state is all zero.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/records.h"
#include "isam/batch.h"
#include "isam/isam.h"
#include "isam/range.h"

namespace {

// Clears the filter the batch set and frees the range it defined, while
// the batch's file is still open.
void drop_filter_and_range(BatchState& b)
{
    if (b.filter_set == 0 && b.range_set == 0) return;
    FCB* f = kvgetfcb(b.file);
    if (f != nullptr) {
        if (b.filter_set != 0) {
            const int16_t datno = kvbatchDataFile();
            if (datno >= 0) SETRECFILTER(datno, "");
        }
        if (b.range_set != 0) kvrangeFree(b.file);
    }
    b.filter_set = 0;
    b.range_set = 0;
}

void free_kept(BatchState& b)
{
    bool keyed = false;
    for (BatchKept* e = b.kept_head; e != nullptr;) {
        BatchKept* next = e->next;
        if (e == b.first_keyed) keyed = true;
        if (keyed) kvFree(e->key_block);
        kvPoolPut(e, kPoolBatch);
        e = next;
    }
}

}  // namespace

void kvbatchRelease(bool mark)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    // The release reports nothing: the caller's error words stay as they were.
    const uint16_t isam_code = inst.isamerr_cod;
    const uint16_t isam_file = inst.isamerr_fil;
    const uint16_t user_code = inst.uerr_cod;
    kvFree(b.work);
    kvFree(b.resume_key);
    kvFree(b.field_map);
    kvFree(b.field_work);
    kvFree(b.field_layout);
    drop_filter_and_range(b);
    free_kept(b);
    std::memset(&b, 0, sizeof b);
    inst.isamerr_cod = isam_code;
    inst.isamerr_fil = isam_file;
    inst.uerr_cod = user_code;
    if (mark) inst.sysiocod = static_cast<uint16_t>(kBatchReleasedMark);
}

int16_t kvbatchKeep(uint32_t high, uint32_t low, const uint8_t* key, uint32_t key_length)
{
    constexpr uint16_t kNoEntryMemory = 424;
    BatchState& b = kvCur().batch;
    auto* e = static_cast<BatchKept*>(kvPoolGet(kPoolBatch));
    if (e == nullptr) return kNoEntryMemory;
    if (key != nullptr) {
        const uint32_t width = b.position_width == 8 ? 8 : 4;
        auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(width + key_length)));
        if (block == nullptr) {
            kvPoolPut(e, kPoolBatch);
            return kNoEntryMemory;
        }
        // the position as entries carry it: the high word first, in machine order
        uint8_t* p = block;
        if (width == 8) {
            std::memcpy(p, &high, 4);
            p += 4;
        }
        std::memcpy(p, &low, 4);
        std::memcpy(p + 4, key, key_length);
        e->key_block = block;
        if (b.first_keyed == nullptr) b.first_keyed = e;
    } else if (b.first_keyed != nullptr) {
        // After the first keyed entry every entry carries a block.
        kvPoolPut(e, kPoolBatch);
        return BATM_ERR;
    } else {
        e->pos.high = high;
        e->pos.low = low;
    }
    if (b.kept_tail != nullptr) b.kept_tail->next = e;
    else b.kept_head = e;
    b.kept_tail = e;
    return 0;
}

void kvbatchKeptPosition(const BatchKept* e, bool keyed, uint32_t* high, uint32_t* low)
{
    if (!keyed) {
        *high = e->pos.high;
        *low = e->pos.low;
        return;
    }
    *high = 0;
    const uint8_t* p = e->key_block;
    if (kvCur().batch.position_width == 8) {
        std::memcpy(high, p, 4);
        p += 4;
    }
    std::memcpy(low, p, 4);
}

void kvbatchDropLast(bool free_key)
{
    BatchState& b = kvCur().batch;
    BatchKept* last = b.kept_tail;
    if (last == nullptr) return;
    BatchKept* prev = nullptr;
    for (BatchKept* e = b.kept_head; e != last; e = e->next) prev = e;
    // every entry from the first keyed one on carries a key block
    if (free_key && b.first_keyed != nullptr) kvFree(last->key_block);
    if (b.first_keyed == last) b.first_keyed = nullptr;
    if (prev != nullptr) prev->next = nullptr;
    else b.kept_head = nullptr;
    b.kept_tail = prev;
    kvPoolPut(last, kPoolBatch);
}
