// Putting records and ending runs: records are copied into the run buffers
// and pointed at; a full memory is sorted and written as the next run, and
// F - 1 runs are merged by a cascade.
//
// Invariants:
// - held <= capacity, and pointers[0 .. held) point at the held records,
//   in put order until the run is sorted.
// - After a cascade the runs 0 .. first - 2 are earlier cascades' results
//   and the run count is `first`, below F - 1.
#include <cstring>

#include "base/instance.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"

int16_t kvsortput(SortContext* ctx, const void* record)
{
    if (ctx == nullptr || !ctx->open) return kvsortfail(ctx, kSortPutClosedErr);
    if (ctx->taking) return kvsortfail(ctx, kSortPutTakingErr);
    const uint16_t size = ctx->record_size;
    for (;;) {
        if (ctx->held < ctx->capacity) {
            if (ctx->fill_offset + size <= ctx->buf_bytes) {
                uint8_t* slot = ctx->fill_buf + ctx->fill_offset;
                std::memcpy(slot, record, size);
                ctx->pointers[ctx->held++] = slot;
                ctx->fill_offset += size;
                ++ctx->put_count;
                return 0;
            }
            if (kvsortnextbuf(ctx) == 0) continue;
            if (ctx->held == 0) return kvsortfail(ctx, kSortTooLargeErr);
        }
        // an estimate that capped N proved short before any run was written
        if (ctx->uncapped != 0 && ctx->run_count == 0 && kvsortresize(ctx) == 0) continue;
        if (const int16_t rc = kvsortendrun(ctx); rc != 0) return rc;
    }
}

int16_t kvsortendrun(SortContext* ctx)
{
    kvsortmemsort(ctx);
    if (ctx->taking && ctx->run_count == 0) {
        ctx->from_memory = 1;
        ctx->mem_index = 0;
        return 0;
    }
    if (ctx->held > 0) {
        if (const int16_t rc = kvsortrunname(ctx); rc != 0) return rc;
        if (const int16_t rc = kvsortwriterun(ctx); rc != 0) return rc;
        if (ctx->run_count == ctx->buffers - 1) {
            if (const int16_t rc = kvsortcascade(ctx); rc != 0) return rc;
        }
    }
    ctx->held = 0;
    ctx->fill_index = 0;
    ctx->fill_offset = 0;
    ctx->fill_buf = ctx->run_buf[0];
    return 0;
}
