// The record layout image made from a caller's DODA: one entry per DODA
// entry, never folded into repeats, so that entry i describes field i.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"

namespace {

constexpr uint8_t kLayoutFormat = 2;
constexpr uint8_t kLayoutAlignment = 8;
constexpr uint8_t kLayoutPadByte = ' ';

} // namespace

int32_t kvdbTableMakeRecordLayout(kvdbTable* table, int32_t count, const DODA* doda)
{
    if (const int32_t code = kvdbTableCheckCallerDoda(table, count, doda); code != KVDBRET_OK)
        return code;
    // the filters compiled on the image read it: they go first
    kvdbTableFreeCompiledFilters(table);
    table->layoutImage = static_cast<uint8_t*>(kvdbFree(table->layoutImage));
    table->layoutLength = 0;

    const int64_t length =
        int64_t(sizeof(RecordLayoutDef)) + int64_t(count) * int64_t(sizeof(RecordLayoutEntry));
    auto* image = length <= INT32_MAX ? static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(length)))
                                      : nullptr;
    if (image == nullptr)
        return kvdbSessionFail(table, KVDBRET_NOMEMORY);
    RecordLayoutDef head{kLayoutFormat, kLayoutAlignment, 0, kLayoutPadByte, uint32_t(length),
                         uint32_t(count), uint32_t(count)};
    std::memcpy(image, &head, sizeof head);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t size = kvfldsize(doda[i].ftype, doda[i].flen);
        if (size < 0) {
            kvdbFree(image);
            table->fieldNameList = static_cast<uint8_t*>(kvdbFree(table->fieldNameList));
            return kvdbSessionFail(table, KVDBRET_BADMODE);
        }
        const uint16_t type = doda[i].ftype != 0 ? doda[i].ftype : KV_STRING;
        const RecordLayoutEntry entry{uint16_t(size), type, 0, 0};
        std::memcpy(image + sizeof head + size_t(i) * sizeof entry, &entry, sizeof entry);
    }
    table->layoutImage = image;
    table->layoutLength = uint32_t(length);
    return KVDBRET_OK;
}
