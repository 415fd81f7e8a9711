// The pad resource "QZ!DPAD" of a table's data file (type 1, number 2):
// u32 type, u32 number, the name and its terminator, u32 version 2, the
// record's own position (high word at 20, low at 24, 0 while new), the pad
// byte at 28 and the field delimiter at 32, zero to 256 bytes.
#include <cstring>

#include "files/header.h"
#include "tableapi/codes.h"
#include "tableapi/fieldres.h"
#include "tableapi/tablecreate.h"

namespace {

constexpr int32_t kNotFound = 408;
constexpr uint32_t kPadVersion = 2;

} // namespace

int32_t kvdbTableWritePadResource(kvdbTable* table, uint32_t pad, uint32_t delimiter)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    uint8_t record[kvdbTableRes256Size];
    int32_t code = kvdbGetTableResource256(table, record, 1);
    if (code != KVDBRET_OK && code != kNotFound)
        return code;
    if (code == kNotFound) {
        std::memset(record, 0, sizeof record);
        wr32(record, kvdbFieldResType);
        wr32(record + 4, kvdbTableRes256Number);
        std::memcpy(record + 8, "QZ!DPAD", 8);
        wr32(record + 16, kPadVersion);
    }
    wr32(record + 28, pad);
    wr32(record + 32, delimiter);
    return code == kNotFound ? kvdbAddTableResource256(table, record) : kvdbUpdateTableResource256(table, record);
}
