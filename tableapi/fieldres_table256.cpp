// The table layer's fixed 256-byte resource records (type 1, number 2: the
// pad resource). A record read keeps its own position in words 20 (high)
// and 24 (low), so that a caller who changes and replaces it holds where it
// came from; records that other writers made under type 0xF0000000 are
// read, never written.
#include <cstring>

#include "files/header.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fieldres.h"

namespace {

constexpr int32_t kNotFound = 408;
constexpr uint32_t kExact = 2;
constexpr uint32_t kExactForUpdate = 3;
constexpr int32_t kPositionHigh = 20;
constexpr int32_t kPositionLow = 24;
constexpr int32_t kPadWord = 28;
constexpr int32_t kDelimiterWord = 32;

// One read of (type, number 2): 0 with the position, or the user error.
int32_t read_once(const kvdbTable* table, uint32_t type, uint8_t* buffer, uint32_t mode,
                  uint64_t* position)
{
    const uint32_t key[4] = {type, kvdbTableRes256Number, 0, 0};
    const int32_t code = kvdbEngGetResourceAt(table->dataFile, key, buffer, kvdbTableRes256Size,
                                              mode, position);
    // a record that fills the buffer is found although it is longer (404)
    return *position != 0 ? KVDBRET_OK : code;
}

int32_t read_record(const kvdbTable* table, uint8_t* buffer, uint32_t mode)
{
    std::memset(buffer, 0, kvdbTableRes256Size);
    uint64_t position = 0;
    int32_t code = read_once(table, kvdbFieldResType, buffer, mode, &position);
    if (code != KVDBRET_OK)
        code = read_once(table, kvdbTableRes256AltType, buffer, mode, &position);
    if (code != KVDBRET_OK)
        return code;
    wr32(buffer + kPositionHigh, uint32_t(position >> 32));
    wr32(buffer + kPositionLow, uint32_t(position));
    return KVDBRET_OK;
}

// 4013 null table, 4007 null buffer, else 0.
int32_t check_arguments(const kvdbTable* table, const uint8_t* buffer)
{
    return table == nullptr ? KVDBRET_NOTABLE : buffer == nullptr ? KVDBRET_NULLARG : KVDBRET_OK;
}

} // namespace

int32_t kvdbGetTableResource256(kvdbTable* table, uint8_t* buffer, int32_t update)
{
    const int32_t code = check_arguments(table, buffer);
    if (code != KVDBRET_OK)
        return code;
    return read_record(table, buffer, update != 0 ? kExactForUpdate : kExact);
}

int32_t kvdbAddTableResource256(kvdbTable* table, uint8_t* buffer)
{
    const int32_t code = check_arguments(table, buffer);
    if (code != KVDBRET_OK)
        return code;
    return kvdbEngAddResource(table->dataFile, buffer, kvdbTableRes256Size);
}

int32_t kvdbUpdateTableResource256(kvdbTable* table, uint8_t* buffer)
{
    const int32_t code = check_arguments(table, buffer);
    if (code != KVDBRET_OK)
        return code;
    return kvdbEngUpdateResource(table->dataFile, buffer, kvdbTableRes256Size);
}

int32_t kvdbReadTablePadding(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    uint8_t record[kvdbTableRes256Size];
    const int32_t code = read_record(table, record, kExact);
    if (code == kNotFound)
        return KVDBRET_OK;
    if (code != KVDBRET_OK)
        return code;
    table->padByte = record[kPadWord];
    table->delimiterByte = record[kDelimiterWord];
    return KVDBRET_OK;
}
