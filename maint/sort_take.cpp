// Taking records out: from memory when no run was written, else by the
// final merge of every run left; at the end of data the counts of records
// put and taken are compared.
#include <cstring>

#include "base/instance.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"

namespace {

// The first take: what is still held becomes the last run (or stays in
// memory), and the final merge opens and loads runs 0 .. run count - 1.
int16_t start_output(SortContext* ctx)
{
    ctx->output_started = 1;
    ctx->taking = 1;
    if (const int16_t rc = kvsortendrun(ctx); rc != 0) return rc;
    if (ctx->from_memory) return 0;
    ctx->final_merge = 1;
    ctx->first = 1;
    if (const int16_t rc = kvsortopenruns(ctx, false); rc != 0) return rc;
    for (uint32_t r = ctx->window_lo; r < ctx->window_lo + ctx->window_size; ++r) {
        if (const int16_t rc = kvsortfillrun(ctx, r); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int16_t kvsortnextptr(SortContext* ctx, const uint8_t** record)
{
    *record = nullptr;
    if (ctx->at_end) return kSortEnd;
    int32_t run = -1;
    if (!ctx->output_started) {
        if (const int16_t rc = start_output(ctx); rc != 0) return rc;
        if (!ctx->from_memory) {
            if (kvsortwindowempty(ctx)) return kvsortendmerge(ctx, false) != 0 ? ctx->error : kSortEnd;
            run = kvsortpick(ctx, -1);
        }
    } else if (!ctx->from_memory) {
        const auto last = static_cast<uint32_t>(ctx->last_run);
        if (const int16_t rc = kvsortadvance(ctx, last); rc != 0) return rc;
        if (ctx->current[last] == nullptr && kvsortwindowempty(ctx)) {
            if (const int16_t rc = kvsortendmerge(ctx, false); rc != 0) return rc;
            return kSortEnd;
        }
        run = kvsortpick(ctx, static_cast<int32_t>(last));
    }
    if (ctx->from_memory) {
        if (ctx->mem_index >= ctx->held) return kSortEnd;
        *record = ctx->pointers[ctx->mem_index++];
    } else {
        if (run < 0) return static_cast<int16_t>(ctx->error);
        ctx->last_run = static_cast<uint64_t>(run);
        *record = ctx->current[run];
    }
    ++ctx->taken_count;
    return 0;
}

int16_t kvsortnextraw(SortContext* ctx, void* buffer)
{
    const uint8_t* record = nullptr;
    const int16_t rc = kvsortnextptr(ctx, &record);
    if (rc == 0) std::memcpy(buffer, record, ctx->record_size);
    return rc;
}

int16_t kvsortnext(SortContext* ctx, void* buffer, int32_t release)
{
    EngineInstanceState& inst = kvCur();
    if (ctx == nullptr || !ctx->open) return kvsortfail(ctx, kSortTakeClosedErr);
    const int16_t rc = kvsortnextraw(ctx, buffer);
    if (rc != kSortEnd) {
        if (rc == 0) inst.uerr_cod = 0;
        return rc;
    }
    int16_t result = kSortEnd;
    if (!ctx->at_end) {
        ctx->at_end = 1;
        kvsortfreebufs(ctx);
    }
    inst.uerr_cod = 0;
    if (ctx->taken_count != ctx->put_count) result = kvsortfail(ctx, kSortCountErr);
    if (release) kvsortfree(ctx);
    return result;
}

int16_t kvsortget(SortContext* ctx, void* buffer)
{
    return kvsortnext(ctx, buffer, 1);
}
