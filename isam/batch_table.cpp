// Batch contexts: selecting a batch by number, freeing one or all of them,
// and making the batch table.
//
// Invariants kept here: a context is in exactly one chain (its number
// sign-extended, read as unsigned, modulo batch_buckets), appended at the
// chain's end, from its selection to its free; batch_current is null or a
// context of the table, and while it is set the active state belongs to it
// (it receives a copy when another batch is selected); a state is never
// held twice, so parking clears nothing it still owns and a context copied
// back into the active state is not freed again; batch_table and
// batch_buckets are both set or both zero.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "isam/batch.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kTableExists = 184;
constexpr uint16_t kNoMemory = 185;
constexpr uint32_t kDefaultBuckets = 6;

BatchContext** chain_of(EngineInstanceState& inst, uint16_t number)
{
    const auto wide = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(number)));
    return &inst.batch_table[wide % inst.batch_buckets];
}

// The context of number, appended zero-filled when there is none: null
// when memory runs out.
BatchContext* find_or_add(EngineInstanceState& inst, uint16_t number)
{
    BatchContext** cell = chain_of(inst, number);
    while (*cell != nullptr && (*cell)->number != number) cell = &(*cell)->next;
    if (*cell == nullptr) {
        auto* fresh = static_cast<BatchContext*>(kvAlloc(sizeof(BatchContext)));
        if (fresh == nullptr) return nullptr;
        fresh->number = number;
        *cell = fresh;
    }
    return *cell;
}

void drop_context(EngineInstanceState& inst, BatchContext* ctx)
{
    for (BatchContext** cell = chain_of(inst, ctx->number); *cell != nullptr; cell = &(*cell)->next) {
        if (*cell != ctx) continue;
        *cell = ctx->next;
        kvFree(ctx);
        return;
    }
}

// The table of chains with the active state filed as batch 0, which
// becomes current: false when memory runs out (no table then).
bool make_table(EngineInstanceState& inst)
{
    const uint32_t buckets = inst.isam_context_hash_size != 0 ? inst.isam_context_hash_size : kDefaultBuckets;
    auto* table = static_cast<BatchContext**>(kvAlloc(static_cast<int32_t>(buckets * sizeof(BatchContext*))));
    if (table == nullptr) return false;
    inst.batch_table = table;
    inst.batch_buckets = buckets;
    BatchContext* zero = find_or_add(inst, 0);
    if (zero == nullptr) {
        kvFree(table);
        inst.batch_table = nullptr;
        inst.batch_buckets = 0;
        return false;
    }
    inst.batch_current = zero;
    return true;
}

}  // namespace

int16_t kvbatchInit()
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.batch_table != nullptr) return static_cast<int16_t>(kvisamerr(kTableExists, 0));
    if (!make_table(inst)) return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
    return 0;
}

int16_t kvbatchSelect(uint16_t number)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.batch_table == nullptr && !make_table(inst)) return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
    if (inst.batch_current != nullptr) {
        if (inst.batch_current->number == number) return 0;
        inst.batch_current->state = inst.batch;
    } else {
        // A batch started while no context was current belongs to none:
        // it ends here rather than being lost.
        kvbatchRelease(false);
    }
    std::memset(&inst.batch, 0, sizeof inst.batch);
    BatchContext* ctx = find_or_add(inst, number);
    inst.batch_current = ctx;
    if (ctx == nullptr) return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
    inst.batch = ctx->state;
    return 0;
}

int16_t kvbatchFree(uint16_t number)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.batch_table == nullptr) return 0;
    const bool had_current = inst.batch_current != nullptr;
    const uint16_t previous = had_current ? inst.batch_current->number : 0;
    if (kvbatchSelect(number) == 0) {
        kvbatchRelease(false);
        drop_context(inst, inst.batch_current);
        inst.batch_current = nullptr;
    }
    if (had_current && previous != number) kvbatchSelect(previous);
    inst.isamerr_cod = 0;
    return 0;
}

void kvbatchFreeAll()
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return;
    EngineInstanceState& inst = *current;
    if (inst.batch_table == nullptr) {
        kvbatchRelease(false);
        inst.batch_current = nullptr;
        return;
    }
    // The active state is the current context's, or nobody's.
    if (inst.batch_current != nullptr) {
        inst.batch_current->state = inst.batch;
        std::memset(&inst.batch, 0, sizeof inst.batch);
    } else {
        kvbatchRelease(false);
    }
    for (uint32_t bucket = 0; bucket < inst.batch_buckets; ++bucket) {
        while (BatchContext* ctx = inst.batch_table[bucket]) {
            inst.batch = ctx->state;
            kvbatchRelease(false);
            inst.batch_table[bucket] = ctx->next;
            kvFree(ctx);
        }
    }
    kvFree(inst.batch_table);
    inst.batch_table = nullptr;
    inst.batch_buckets = 0;
    inst.batch_current = nullptr;
    inst.isamerr_cod = 0;
}
