// PtrArray (see lists.h): the layer's growable list of item pointers.
#include <cstdlib>
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"

namespace {

bool in_use(const PtrArray* array, int32_t i)
{
    return i >= 0 && i < array->count;
}

} // namespace

PtrArray* PtrArrayCreate()
{
    return static_cast<PtrArray*>(kvdbAllocZero(1, sizeof(PtrArray)));
}

PtrArray* PtrArrayCopy(const PtrArray* array)
{
    if (array == nullptr)
        return nullptr;
    PtrArray* copy = PtrArrayCreate();
    if (copy == nullptr)
        return nullptr;
    if (array->capacity >= 1) {
        copy->items = static_cast<void**>(kvdbAllocZero(array->capacity, sizeof(void*)));
        if (copy->items == nullptr)
            return PtrArrayFree(copy);
        std::memcpy(copy->items, array->items, static_cast<size_t>(array->count) * sizeof(void*));
    }
    copy->capacity = array->capacity;
    copy->count = array->count;
    return copy;
}

PtrArray* PtrArrayFree(PtrArray* array)
{
    if (array != nullptr) {
        kvdbFree(array->items);
        kvdbFree(array);
    }
    return nullptr;
}

int32_t PtrArrayCount(const PtrArray* array)
{
    return array != nullptr ? array->count : 0;
}

int32_t PtrArrayCapacity(const PtrArray* array)
{
    return array != nullptr ? array->capacity : 0;
}

void* PtrArrayGet(const PtrArray* array, int32_t i)
{
    return array != nullptr && in_use(array, i) ? array->items[i] : nullptr;
}

int32_t PtrArrayGrow(PtrArray* array)
{
    if (array == nullptr)
        return KVDBRET_NULLARG;
    if (array->count < array->capacity)
        return KVDBRET_OK;
    if (array->capacity > INT32_MAX - kPtrArrayStep)
        return KVDBRET_NOMEMORY;
    auto* grown = static_cast<void**>(kvdbAllocZero(array->capacity + kPtrArrayStep, sizeof(void*)));
    if (grown == nullptr)
        return KVDBRET_NOMEMORY;
    if (array->count > 0)
        std::memcpy(grown, array->items, static_cast<size_t>(array->count) * sizeof(void*));
    kvdbFree(array->items);
    array->items = grown;
    array->capacity += kPtrArrayStep;
    return KVDBRET_OK;
}

int32_t PtrArrayAppend(PtrArray* array, void* item)
{
    if (array == nullptr || item == nullptr)
        return KVDBRET_NULLARG;
    int32_t code = PtrArrayGrow(array);
    if (code != KVDBRET_OK)
        return code;
    array->items[array->count++] = item;
    return KVDBRET_OK;
}

int32_t PtrArrayInsert(PtrArray* array, int32_t i, void* item)
{
    if (array == nullptr || item == nullptr)
        return KVDBRET_NULLARG;
    if (i == array->count)
        return PtrArrayAppend(array, item);
    if (!in_use(array, i))
        return KVDBRET_BADPOS;
    int32_t code = PtrArrayGrow(array);
    if (code != KVDBRET_OK)
        return code;
    std::memmove(array->items + i + 1, array->items + i,
                 static_cast<size_t>(array->count - i) * sizeof(void*));
    array->items[i] = item;
    ++array->count;
    return KVDBRET_OK;
}

int32_t PtrArraySet(PtrArray* array, int32_t i, void* item)
{
    if (array == nullptr || item == nullptr)
        return KVDBRET_NULLARG;
    if (!in_use(array, i))
        return KVDBRET_BADPOS;
    array->items[i] = item;
    return KVDBRET_OK;
}

int32_t PtrArrayRemoveAt(PtrArray* array, int32_t i)
{
    if (array == nullptr)
        return KVDBRET_NULLARG;
    if (!in_use(array, i))
        return KVDBRET_BADPOS;
    std::memmove(array->items + i, array->items + i + 1,
                 static_cast<size_t>(array->count - i - 1) * sizeof(void*));
    array->items[--array->count] = nullptr;
    return KVDBRET_OK;
}

int32_t PtrArrayRemove(PtrArray* array, void* item)
{
    if (array == nullptr || item == nullptr)
        return KVDBRET_NULLARG;
    int32_t i = PtrArrayIndexOf(array, item);
    return i < 0 ? KVDBRET_NOTINLIST : PtrArrayRemoveAt(array, i);
}

int32_t PtrArrayIndexOf(const PtrArray* array, const void* item)
{
    if (array == nullptr || item == nullptr)
        return -1;
    for (int32_t i = 0; i < array->count; ++i) {
        if (array->items[i] == item)
            return i;
    }
    return -1;
}

int32_t PtrArrayClear(PtrArray* array)
{
    if (array == nullptr)
        return KVDBRET_NULLARG;
    if (array->count > 0)
        std::memset(array->items, 0, static_cast<size_t>(array->count) * sizeof(void*));
    array->count = 0;
    return KVDBRET_OK;
}

int32_t PtrArraySwap(PtrArray* array, int32_t i, int32_t j)
{
    if (array == nullptr)
        return KVDBRET_NULLARG;
    if (!in_use(array, i) || !in_use(array, j))
        return KVDBRET_BADPOS;
    void* item = array->items[i];
    array->items[i] = array->items[j];
    array->items[j] = item;
    return KVDBRET_OK;
}

int32_t PtrArrayMove(PtrArray* array, int32_t from, int32_t to)
{
    if (array == nullptr)
        return KVDBRET_NULLARG;
    if (!in_use(array, from))
        return KVDBRET_BADPOS;
    if (to != array->count && !in_use(array, to))
        return KVDBRET_BADPOS;
    // the removal frees a slot, so the append or insert that follows never
    // needs to grow and cannot fail
    void* item = array->items[from];
    PtrArrayRemoveAt(array, from);
    if (to >= array->count)
        return PtrArrayAppend(array, item);
    return PtrArrayInsert(array, to, item);
}

void PtrArraySort(PtrArray* array, int (*compare)(const void*, const void*))
{
    if (array != nullptr && compare != nullptr && array->count > 1)
        std::qsort(array->items, static_cast<size_t>(array->count), sizeof(void*), compare);
}
