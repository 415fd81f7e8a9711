// The table's entry in the data file's BGLD list: the 120 bytes stored
// under "$BIXL$" followed by the table's name.
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"

namespace {

constexpr int32_t kNoResource = 408;
constexpr int32_t kNoEntry = 101;
constexpr uint32_t kEntryAt = 24;
constexpr uint32_t kEntryBytes = 120;

} // namespace

int32_t kvdbTableGetBixlEntry(void* handle, uint8_t* out)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    if (out == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    const std::string name = std::string("$BIXL$") + (table->name != nullptr ? table->name : "");
    // the engine hands out a block of the image's size; a smaller length is 153
    uint8_t* image = nullptr;
    uint32_t length = kEntryAt + kEntryBytes;
    int32_t code = kvdbEngBgldEntry(table->dataFile, name.c_str(), &image, &length);
    if (code == kNoResource || code == kNoEntry)
        code = KVDBRET_NORESENTRY;
    else if (code == KVDBRET_OK && (image == nullptr || length < kEntryAt + kEntryBytes))
        code = KVDBRET_NORESENTRY;
    if (code == KVDBRET_OK)
        std::memcpy(out, image + kEntryAt, kEntryBytes);
    if (image != nullptr)
        kvFree(image);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}
