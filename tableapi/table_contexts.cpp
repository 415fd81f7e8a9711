// The pool of engine ISAM contexts that a table's records share. A record
// holds a slot number; the slot holds the engine context id and the number
// of records that use it.
//
// Invariants: a slot is free only with id -1 and no use, so a live context
// is never handed to a second record; a live id with no use is a context
// whose close failed, kept so that a later release or close of all can
// close it; the in-use count is the number of slots with a use; a new
// context is opened only once its slot is found or grown, so no failure
// after the open can lose it.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

// The engine answers this when a filter is cleared that was never set.
constexpr int32_t kNoFilterToClear = 979;

kvdbIsamContextPool* pool_of(kvdbTable* table)
{
    return static_cast<kvdbIsamContextPool*>(table->contextPool);
}

int32_t count_in_use(const kvdbIsamContextPool* pool)
{
    int32_t used = 0;
    for (int32_t i = 0; i < pool->capacity; ++i)
        used += pool->slots[i].uses > 0 ? 1 : 0;
    return used;
}

kvdbIsamContextSlot* new_slots(int32_t count)
{
    auto* slots = static_cast<kvdbIsamContextSlot*>(
        kvdbAllocZero(count, int32_t(sizeof(kvdbIsamContextSlot))));
    if (slots != nullptr)
        for (int32_t i = 0; i < count; ++i)
            slots[i].id = -1;
    return slots;
}

// The first free slot, growing the array by a step when there is none; -1
// when memory is short.
int32_t find_free_slot(kvdbIsamContextPool* pool)
{
    for (int32_t i = 0; i < pool->capacity; ++i)
        if (pool->slots[i].id == -1 && pool->slots[i].uses == 0)
            return i;
    kvdbIsamContextSlot* grown = new_slots(pool->capacity + kvdbContextPoolStep);
    if (grown == nullptr)
        return -1;
    for (int32_t i = 0; i < pool->capacity; ++i)
        grown[i] = pool->slots[i];
    kvdbFree(pool->slots);
    pool->slots = grown;
    const int32_t first = pool->capacity;
    pool->capacity += kvdbContextPoolStep;
    return first;
}

// A new engine context on the table's data file with an empty filter: 0
// and its id, or the failure with no context left open.
int32_t open_context(kvdbTable* table, int32_t* id)
{
    uint16_t opened = 0;
    int32_t code = kvdbEngContextOpen(table->dataFile, &opened);
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngSetFilter(table->dataFile, "");
    if (code != KVDBRET_OK && code != kNoFilterToClear) {
        kvdbEngContextClose(int16_t(opened));
        return code;
    }
    *id = int32_t(opened);
    return KVDBRET_OK;
}

// Closes a slot's live context; the slot forgets it only when the close
// succeeds.
int32_t close_slot(kvdbIsamContextSlot& slot)
{
    if (slot.id == -1)
        return KVDBRET_OK;
    const int32_t code = kvdbEngContextClose(int16_t(slot.id));
    if (code == KVDBRET_OK)
        slot.id = -1;
    return code;
}

// The table and its pool: 4013 without table, 4012 without a needed pool
// (stored); the pool's release and close of all need none.
int32_t pool_for(void* handle, kvdbTable** table, kvdbIsamContextPool** pool,
                 bool needed = true)
{
    *table = kvdbTableOrFail(handle);
    if (*table == nullptr)
        return KVDBRET_NOTABLE;
    *pool = pool_of(*table);
    if (*pool != nullptr || !needed)
        return KVDBRET_OK;
    return kvdbSessionFail(handle, KVDBRET_NOTACTIVE);
}

} // namespace

int32_t kvdbTableContextPoolCreate(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    kvdbTableContextPoolFree(table);
    auto* pool = static_cast<kvdbIsamContextPool*>(
        kvdbAllocZero(1, int32_t(sizeof(kvdbIsamContextPool))));
    kvdbIsamContextSlot* slots = pool != nullptr ? new_slots(kvdbContextPoolStep) : nullptr;
    if (slots == nullptr) {
        kvdbFree(pool);
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    }
    pool->slots = slots;
    pool->capacity = kvdbContextPoolStep;
    table->contextPool = pool;
    return KVDBRET_OK;
}

int32_t kvdbTableContextPoolFree(void* handle)
{
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    int32_t code = pool_for(handle, &table, &pool, false);
    if (pool == nullptr)
        return code;
    code = kvdbTableContextCloseAll(table);
    kvdbFree(pool->slots);
    kvdbFree(pool);
    table->contextPool = nullptr;
    return code;
}

int32_t kvdbTableContextCloseAll(void* handle)
{
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    const int32_t found = pool_for(handle, &table, &pool, false);
    if (pool == nullptr)
        return found;
    int32_t failure = KVDBRET_OK;
    for (int32_t i = 0; i < pool->capacity; ++i) {
        const int32_t code = close_slot(pool->slots[i]);
        if (code != KVDBRET_OK)
            failure = code;
    }
    pool->current = 0;
    pool->inUse = count_in_use(pool);
    return failure == KVDBRET_OK ? failure : kvdbSessionFail(handle, failure);
}

int32_t kvdbTableContextNew(void* handle, int32_t* slot)
{
    if (slot == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    int32_t code = pool_for(handle, &table, &pool);
    if (code != KVDBRET_OK)
        return code;
    const int32_t chosen = find_free_slot(pool);
    if (chosen < 0)
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    int32_t id = -1;
    code = open_context(table, &id);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    pool->slots[chosen] = {id, 1};
    pool->current = chosen;
    pool->inUse = count_in_use(pool);
    *slot = chosen;
    return KVDBRET_OK;
}

int32_t kvdbTableContextUse(void* handle, int32_t* slot)
{
    if (slot == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    int32_t code = pool_for(handle, &table, &pool);
    if (code != KVDBRET_OK)
        return code;
    if (*slot < 0)
        return kvdbTableContextNew(handle, slot);
    if (*slot >= pool->capacity)
        return kvdbSessionFail(handle, KVDBRET_BADSLOT);
    kvdbIsamContextSlot& used = pool->slots[*slot];
    if (used.id != -1) {
        code = kvdbEngContextSwitch(int16_t(used.id));
        if (code != KVDBRET_OK)
            return kvdbSessionFail(handle, code);
    } else {
        code = open_context(table, &used.id);
        if (code != KVDBRET_OK)
            return kvdbSessionFail(handle, code);
    }
    if (used.uses == 0)
        used.uses = 1;
    pool->current = *slot;
    pool->inUse = count_in_use(pool);
    return KVDBRET_OK;
}

int32_t kvdbTableContextRelease(void* handle, int32_t slot)
{
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    int32_t code = pool_for(handle, &table, &pool);
    if (code != KVDBRET_OK)
        return code;
    if (slot < 0 || slot >= pool->capacity)
        return kvdbSessionFail(handle, KVDBRET_BADSLOT);
    kvdbIsamContextSlot& released = pool->slots[slot];
    if (released.uses > 0)
        --released.uses;
    code = released.uses == 0 ? close_slot(released) : KVDBRET_OK;
    pool->inUse = count_in_use(pool);
    return code == KVDBRET_OK ? code : kvdbSessionFail(handle, code);
}

int32_t kvdbTableContextAddRef(void* handle, int32_t slot)
{
    kvdbTable* table = nullptr;
    kvdbIsamContextPool* pool = nullptr;
    int32_t code = pool_for(handle, &table, &pool);
    if (code != KVDBRET_OK)
        return code;
    if (slot < 0 || slot >= pool->capacity)
        return kvdbSessionFail(handle, KVDBRET_BADSLOT);
    ++pool->slots[slot].uses;
    pool->inUse = count_in_use(pool);
    return KVDBRET_OK;
}
