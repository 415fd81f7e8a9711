// Field name lists made from a DODA: per entry one item {size, name, NUL}
// whose size byte is the name's length + 2, or the lone byte 1 for an entry
// without name. The size must fit its byte, so a name has at most 253
// characters. The table's own list ends with its last item; the copy handed
// to a caller has one zero byte after it.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"

namespace {

constexpr size_t kLongestName = 253;
constexpr int32_t kNoDoda = 438;

// The list of the first count entries in a new block with `closing` zero
// bytes after it: 0 with *out, or 4043, 4001.
int32_t build_list(const DODA* doda, int32_t count, int32_t closing, uint8_t** out)
{
    int64_t size = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (doda[i].fsymb == nullptr) {
            ++size;
            continue;
        }
        const size_t name = std::strlen(doda[i].fsymb);
        if (name > kLongestName)
            return KVDBRET_NAMELONG;
        size += int64_t(name) + 2;
    }
    const int64_t total = size + closing;
    // a list of no entries is still a block
    auto* list = total <= INT32_MAX
                     ? static_cast<uint8_t*>(kvdbAllocZero(1, total > 0 ? int32_t(total) : 1))
                     : nullptr;
    if (list == nullptr)
        return KVDBRET_NOMEMORY;
    uint8_t* at = list;
    for (int32_t i = 0; i < count; ++i) {
        if (doda[i].fsymb == nullptr) {
            *at++ = 1;
            continue;
        }
        const size_t name = std::strlen(doda[i].fsymb);
        *at++ = uint8_t(name + 2);
        std::memcpy(at, doda[i].fsymb, name + 1);
        at += name + 1;
    }
    *out = list;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableMakeFieldNames(kvdbTable* table, int32_t count, const DODA* doda)
{
    if (const int32_t code = kvdbTableCheckCallerDoda(table, count, doda); code != KVDBRET_OK)
        return code;
    table->fieldNameList = static_cast<uint8_t*>(kvdbFree(table->fieldNameList));
    uint8_t* list = nullptr;
    const int32_t code = build_list(doda, count, 0, &list);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(table, code);
    table->fieldNameList = list;
    return KVDBRET_OK;
}

uint8_t* kvdbGetTableFieldNameList(void* handle)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return nullptr;
    if (table->doda == nullptr) {
        kvdbSessionFail(handle, kNoDoda);
        return nullptr;
    }
    uint8_t* list = nullptr;
    const int32_t code = build_list(table->doda, table->dodaCount, 1, &list);
    if (code != KVDBRET_OK) {
        kvdbSessionFail(handle, code);
        return nullptr;
    }
    kvdbSetError(handle, KVDBRET_OK);
    return list;
}
