// The partition rule a partitioned data file keeps in a resource of its
// own (type 0, number 10, "QZ!PRUL"): the text starts at offset 16 of the
// resource record, after the type, the number and the name. "NONE", and a
// file without the resource, mean no rule: the table's rule member then
// holds the marker 1.
#include <cstring>

#include "files/resources.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"

namespace {

constexpr uint32_t kRuleType = 0;
constexpr uint32_t kRuleNumber = 10;
constexpr uint32_t kRuleTextAt = 16;
char* const kNoRule = reinterpret_cast<char*>(1);

// No rule resource (408), no resources at all (401), 438.
bool no_rule(int32_t code)
{
    return code == 408 || code == 401 || code == 438;
}

} // namespace

int32_t kvdbTableLoadPartitionRule(kvdbTable* table)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    kvdbFreeOrMarker(table->partitionRule, 2);
    table->partitionRule = nullptr;
    const uint32_t key[2] = {kRuleType, kRuleNumber};
    uint8_t* record = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
    int32_t code = kvdbFileReadResource(table->dataFile, key, kResExact, &record, &capacity, &length);
    if (no_rule(code)) {
        table->partitionRule = kNoRule;
        code = KVDBRET_OK;
    } else if (code == KVDBRET_OK) {
        const auto* text = reinterpret_cast<const char*>(record + kRuleTextAt);
        const size_t room = length > kRuleTextAt ? length - kRuleTextAt : 0;
        const size_t size = strnlen(text, room);
        if (size == 4 && std::memcmp(text, "NONE", 4) == 0) {
            table->partitionRule = kNoRule;
        } else {
            char* rule = kvdbAllocString(int32_t(size));
            if (rule == nullptr)
                code = KVDBRET_NOMEMORY;
            else
                table->partitionRule = static_cast<char*>(std::memcpy(rule, text, size));
        }
    }
    kvdbFree(record);
    return code == KVDBRET_OK ? code : kvdbSessionFail(table, code);
}
