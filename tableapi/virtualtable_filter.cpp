// The filter object of a view: its name, the physical file's layout image
// and field names it compiles against, its filter text with the compiled
// filter, and the values and blocks that make the view a record set.
// Freeing it frees everything it holds.
#include <cstring>

#include "base/instance.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/virtualtable.h"

namespace {

// A copy of length bytes, or null with *ok false when memory is short.
uint8_t* copy_block(const void* data, int32_t length, bool* ok)
{
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, length));
    if (block == nullptr) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(block, data, size_t(length));
    return block;
}

void drop_compiled(kvdbVirtualFilter* filter)
{
    // the compiled filter lives in the pools of the instance that made it;
    // with none current it went with it
    if (filter->compiled != nullptr && kvGetCurrentInstance() != nullptr)
        kvcondfree(filter->compiled, filter->compiledKind);
    filter->compiled = nullptr;
    filter->compiledKind = 0;
}

// The view's filter object, or null with *code 4013 or 4004.
kvdbVirtualFilter* view_filter(void* handle, int32_t* code)
{
    kvdbTable* table = kvdbGetTable(handle);
    *code = table == nullptr ? KVDBRET_NOTABLE : KVDBRET_BADARG;
    if (table == nullptr || table->virtualKind != KVDB_VIRTUAL_VIEW)
        return nullptr;
    return static_cast<kvdbVirtualFilter*>(table->virtualFilter);
}

} // namespace

void* kvdbVirtualFilterNew(const char* name)
{
    auto* filter = static_cast<kvdbVirtualFilter*>(kvdbAllocZero(1, sizeof(kvdbVirtualFilter)));
    if (filter == nullptr)
        return nullptr;
    filter->firstValue = -1;
    filter->secondValue = -1;
    if (name != nullptr && (filter->name = kvdbStrDup(name)) == nullptr)
        return kvdbFree(filter);
    return filter;
}

void* kvdbVirtualFilterFree(void* block)
{
    auto* filter = static_cast<kvdbVirtualFilter*>(block);
    if (filter == nullptr)
        return nullptr;
    drop_compiled(filter);
    for (void* owned : {static_cast<void*>(filter->name), static_cast<void*>(filter->layoutImage),
                        static_cast<void*>(filter->fieldNames), static_cast<void*>(filter->filterText),
                        static_cast<void*>(filter->firstBlock), static_cast<void*>(filter->secondBlock)})
        kvdbFree(owned);
    return kvdbFree(filter);
}

bool kvdbVirtualFilterHasText(const void* block)
{
    const auto* filter = static_cast<const kvdbVirtualFilter*>(block);
    return filter != nullptr && filter->filterText != nullptr && filter->filterText[0] != '\0';
}

int32_t kvdbSetVirtualTableFilter(void* handle, const char* text)
{
    int32_t code = KVDBRET_OK;
    kvdbVirtualFilter* filter = view_filter(handle, &code);
    if (filter == nullptr)
        return code;
    if (text == nullptr)
        return KVDBRET_NULLARG;
    char* copy = nullptr;
    if (text[0] != '\0' && (copy = kvdbStrDup(text)) == nullptr)
        return KVDBRET_NOMEMORY;
    drop_compiled(filter);
    kvdbFree(filter->filterText);
    filter->filterText = copy;
    return KVDBRET_OK;
}

int32_t kvdbSetVirtualTableData(void* handle, uint32_t value1, const void* data1, int32_t length1,
                                const void* data2, int32_t length2, uint32_t value2)
{
    int32_t code = KVDBRET_OK;
    kvdbVirtualFilter* filter = view_filter(handle, &code);
    if (filter == nullptr)
        return code;
    if (data1 == nullptr || length1 <= 0 || (data2 != nullptr && length2 <= 0))
        return KVDBRET_NULLARG;
    bool ok = true;
    uint8_t* first = copy_block(data1, length1, &ok);
    uint8_t* second = data2 != nullptr ? copy_block(data2, length2, &ok) : nullptr;
    if (!ok) {
        kvdbFree(first);
        kvdbFree(second);
        return KVDBRET_NOMEMORY;
    }
    kvdbFree(filter->firstBlock);
    kvdbFree(filter->secondBlock);
    filter->firstValue = int32_t(value1);
    filter->firstBlock = first;
    filter->firstBlockLength = uint32_t(length1);
    filter->secondBlock = second;
    filter->secondBlockLength = second != nullptr ? uint32_t(length2) : 0;
    filter->secondValue = int32_t(value2);
    return KVDBRET_OK;
}
