// A DODA made from the table's record layout image and a name list, and the
// directory a database dictionary holds for a table.
#include <cstring>

#include "files/header.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"

namespace {

constexpr uint32_t kLayoutHead = 16;
constexpr uint32_t kLayoutEntry = 6;

DODA* fail(kvdbTable* table, int32_t code)
{
    kvdbSessionFail(table, code);
    return nullptr;
}

} // namespace

DODA* kvdbTableDodaFromNames(kvdbTable* table, const uint8_t* names, uint32_t* totalNames)
{
    if (table == nullptr)
        return fail(table, KVDBRET_NOTABLE);
    if (names == nullptr || totalNames == nullptr)
        return fail(table, KVDBRET_NULLARG);
    const uint8_t* image = table->layoutImage;
    if (image == nullptr || table->layoutLength < kLayoutHead)
        return fail(table, KVDBRET_NOTACTIVE);
    uint32_t fixed = table->fixedLength;
    if (table->dataFile >= 0)
        if (int32_t code = kvdbEngGetFileInfo(table->dataFile, 0, &fixed); code != KVDBRET_OK)
            return fail(table, code);
    const uint32_t fields = rd32(image + 8);
    const uint32_t entries = rd32(image + 12);
    // the entries must lie inside the image and describe every field, so
    // that no more entries are written than the block has: else the layout
    // is inconsistent (4025)
    if (entries > (table->layoutLength - kLayoutHead) / kLayoutEntry)
        return fail(table, KVDBRET_BADMODE);
    uint32_t covered = 0;
    for (uint32_t e = 0; e < entries; ++e)
        covered += uint32_t{image[kLayoutHead + e * kLayoutEntry + 4]} + 1;
    if (covered < fields || fields > 0xFFFF)
        return fail(table, KVDBRET_BADMODE);

    uint32_t total = 0;
    for (uint32_t f = 0; f < fields; ++f) {
        if (names[total] == 0)
            return fail(table, KVDBRET_BADVIEWDEF);
        total += names[total];
    }
    const size_t size = (size_t(fields) + 1) * sizeof(DODA) + total;
    auto* doda = static_cast<DODA*>(kvdbAllocZero(1, static_cast<int32_t>(size)));
    if (doda == nullptr)
        return fail(table, KVDBRET_NOMEMORY);
    auto* list = reinterpret_cast<uint8_t*>(doda + fields + 1);
    std::memcpy(list, names, total);

    const uint32_t alignment = image[1];
    uint64_t offset = 0;
    uint32_t field = 0;
    uint32_t at = 0;
    for (uint32_t e = 0; e < entries && field < fields; ++e) {
        const uint8_t* entry = image + kLayoutHead + e * kLayoutEntry;
        const uint16_t length = rd16(entry);
        const uint16_t type = rd16(entry + 2);
        for (uint32_t r = 0; r <= entry[4] && field < fields; ++r, ++field) {
            if (offset < fixed)
                offset += kvfldpad(alignment, type, static_cast<uint32_t>(offset % 16));
            DODA& d = doda[field];
            d.fsymb = list[at] >= 2 ? reinterpret_cast<char*>(list + at + 1) : nullptr;
            at += list[at];
            d.fadr = offset;
            d.ftype = type;
            d.flen = length;
            offset += length;
        }
    }
    *totalNames = total;
    table->dodaSize = static_cast<uint32_t>(size);
    return doda;
}

int32_t kvdbTableGetDictionaryPath(void* handle, const char* name, char* buffer, int32_t size)
{
    kvdbDatabase* database = kvdbGetDatabase(handle);
    if (database == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NODATABASE);
    if (database->connected == 0)
        return kvdbSessionFail(handle, KVDBRET_NOTACTIVE);
    if (name == nullptr || buffer == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    kvdbDictEntry entry = {};
    if (int32_t code = kvdbDictionaryFindTable(database, name, &entry); code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    const size_t length = strnlen(entry.path, sizeof entry.path);
    if (size < 0 || length > size_t(size))
        return kvdbSessionFail(handle, KVDBRET_SMALLBUF);
    std::memcpy(buffer, entry.path, length);
    buffer[length] = '\0';
    return KVDBRET_OK;
}
