// The checks the builders make on a caller's DODA, and the table's own copy
// of one. The copy is one block, entries first and their names after them,
// so that the table's DODA release (one free of the array) releases the
// names with it and the caller may free its DODA and names as soon as the
// copy is made.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"

int32_t kvdbTableCheckCallerDoda(kvdbTable* table, int32_t count, const DODA* doda)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (doda == nullptr)
        return kvdbSessionFail(table, KVDBRET_NOTABLE);
    if (count < 0)
        return kvdbSessionFail(table, KVDBRET_BADARG);
    return KVDBRET_OK;
}

int32_t kvdbTableCopyDoda(kvdbTable* table, int32_t count, const DODA* doda)
{
    if (const int32_t code = kvdbTableCheckCallerDoda(table, count, doda); code != KVDBRET_OK)
        return code;
    if (count == 0) {
        kvdbTableFreeDoda(table);
        return KVDBRET_OK;
    }

    int64_t size = int64_t(count) * int64_t(sizeof(DODA));
    for (int32_t i = 0; i < count; ++i)
        if (doda[i].fsymb != nullptr)
            size += int64_t(std::strlen(doda[i].fsymb)) + 1;
    auto* block =
        size <= INT32_MAX ? static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(size))) : nullptr;
    if (block == nullptr) {
        kvdbTableFreeDoda(table);
        return kvdbSessionFail(table, KVDBRET_NOMEMORY);
    }

    auto* entries = reinterpret_cast<DODA*>(block);
    char* names = reinterpret_cast<char*>(block + size_t(count) * sizeof(DODA));
    for (int32_t i = 0; i < count; ++i) {
        entries[i].fadr = doda[i].fadr;
        entries[i].ftype = doda[i].ftype;
        entries[i].flen = doda[i].flen;
        if (doda[i].fsymb == nullptr)
            continue;
        const size_t bytes = std::strlen(doda[i].fsymb) + 1;
        std::memcpy(names, doda[i].fsymb, bytes);
        entries[i].fsymb = names;
        names += bytes;
    }
    // released only now: the caller's DODA may be the table's own
    kvdbTableFreeDoda(table);
    table->doda = entries;
    table->dodaSize = uint32_t(size);
    table->dodaCount = count;
    return KVDBRET_OK;
}
