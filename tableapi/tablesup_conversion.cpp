// The conversion entry of a table: the 120-byte entry named "$CNV$" and the
// table's name in the data file's BGLD list, and the request that would
// convert the table's files, which this engine does not carry out.
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"

namespace {

constexpr int32_t kNoResource = 408;
constexpr int32_t kNoEntry = 101;
constexpr uint32_t kEntryAt = 24;      // the entry's place in the image the engine hands out
constexpr uint32_t kEntryBytes = 120;
constexpr uint32_t kConversionBytes = 116;
constexpr uint32_t kConversionRequest = 0xA0001;

std::string entry_name(const kvdbTable* table)
{
    return std::string("$CNV$") + (table->name != nullptr ? table->name : "");
}

// The open table, or null with *code 4007 (no table) or 4012 stored.
kvdbTable* open_table(void* handle, int32_t* code)
{
    kvdbTable* table = kvdbGetTable(handle);
    *code = table == nullptr ? KVDBRET_NULLARG : table->isOpen == 0 ? KVDBRET_NOTACTIVE : KVDBRET_OK;
    if (*code != KVDBRET_OK)
        kvdbSessionFail(handle, *code);
    return *code == KVDBRET_OK ? table : nullptr;
}

// The request block and its 16-byte body.
struct ConversionBody {
    const char* name;
    uint32_t one;
    uint32_t dataFile;
};
static_assert(sizeof(ConversionBody) == 16, "the request body is 16 bytes");

struct RequestBlock {
    uint32_t code;
    uint32_t length;
    void* body;
};

} // namespace

int32_t kvdbTableBgldEntry(const kvdbTable* table, const char* name, uint8_t* out, uint32_t bytes)
{
    // the engine hands out a block of the image's size; a smaller length is 153
    uint8_t* image = nullptr;
    uint32_t length = kEntryAt + kEntryBytes;
    int32_t code = kvdbEngBgldEntry(table->dataFile, name, &image, &length);
    if (code == kNoResource || code == kNoEntry)
        code = KVDBRET_NORESENTRY;
    else if (code == KVDBRET_OK && (image == nullptr || length < kEntryAt + kEntryBytes))
        code = KVDBRET_NORESENTRY;
    if (code == KVDBRET_OK)
        std::memcpy(out, image + kEntryAt, bytes < kEntryBytes ? bytes : kEntryBytes);
    if (image != nullptr)
        kvFree(image);
    return code;
}

int32_t kvdbGetTableConversion(void* handle, uint8_t* out)
{
    int32_t code = KVDBRET_OK;
    kvdbTable* table = open_table(handle, &code);
    if (table == nullptr)
        return code;
    uint8_t entry[kEntryBytes] = {};
    code = kvdbTableBgldEntry(table, entry_name(table).c_str(), entry, kEntryBytes);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    if (out != nullptr)
        std::memcpy(out, entry, kConversionBytes);
    return KVDBRET_OK;
}

int32_t kvdbTableConversionRequest(void* handle)
{
    int32_t code = KVDBRET_OK;
    kvdbTable* table = open_table(handle, &code);
    if (table == nullptr)
        return code;
    const std::string name = entry_name(table);
    ConversionBody body{name.c_str(), 1, uint32_t(uint16_t(table->dataFile))};
    RequestBlock block{kConversionRequest, sizeof body, &body};
    code = kvdbEngRequest(&block);
    return code == KVDBRET_OK ? code : kvdbSessionFail(handle, code);
}
