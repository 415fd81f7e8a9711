// The full-text requests for a table's aux items. Each item is described by
// its definition text and handed to the full-text service; this engine has
// none, so the first request answers 454 and ends the walk.
#include <cstring>
#include <string>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/tablemaint.h"

namespace {

constexpr uint16_t kAllItems = 65535;
constexpr uint32_t kItemDropped = 2;
constexpr uint8_t kHostItem = 3;
constexpr uint32_t kMaintainRequest = 0x10001;
constexpr uint16_t kExamined = 0x300;
constexpr uint16_t kExamineOnly = 0x200;

struct MaintainArguments {
    uint16_t version;
    uint16_t dataFile;
    uint32_t mode;
    uint32_t action;
    uint32_t createMode;
    char* text;
};

struct RequestBlock {
    uint32_t kind;
    uint32_t length;
    void* arguments;
};

uint32_t request_mode(uint16_t option)
{
    const uint32_t low = option & 0xFF;
    const uint32_t base = (option & kExamined) != 0 ? 0 : 8;
    return base + (low == 1 ? 1 : low == 2 ? 2 : 3);
}

uint32_t request_action(const kvdbTableAux* item, int32_t flag)
{
    const kvdbSessionAux* aux = item->sessionAux;
    if (flag == 0)
        return aux != nullptr && aux->option1 != 0 ? 3 : 2;
    return aux == nullptr || aux->option2 == 0 ? 3 : 2;
}

// The item's file name: "?" and its name past the table's physical name
// when the name starts "<table>_", else a copy of the name.
int32_t give_file_name(const kvdbTable* table, kvdbTableAux* item)
{
    if (item->secondText != nullptr || item->firstText == nullptr)
        return KVDBRET_OK;
    int32_t start = 0, end = 0;
    const bool ofTable = kvdbFileNameMatchesTable(table->physicalName, item->firstText, '\0', &start,
                                                  &end) == 1 &&
                         start == 0;
    const std::string name = ofTable ? "?" + std::string(item->firstText + end) : item->firstText;
    item->secondText = kvdbStrDup(name.c_str());
    return item->secondText != nullptr ? KVDBRET_OK : KVDBRET_NOMEMORY;
}

int32_t maintain(kvdbTable* table, kvdbTableAux* item, int32_t flag)
{
    if (table->hostFile != nullptr)
        item->kindByte = kHostItem;
    int32_t code = give_file_name(table, item);
    char* text = nullptr;
    if (code == KVDBRET_OK)
        code = kvdbTableAuxText(item, &text);
    if (code != KVDBRET_OK)
        return code;
    MaintainArguments arguments{1, static_cast<uint16_t>(table->dataFile), request_mode(item->optionWord),
                                request_action(item, flag), table->createMode, text};
    RequestBlock request{kMaintainRequest, sizeof(MaintainArguments), &arguments};
    code = kvdbEngCode(g_kvdbEngineCalls.kvftRequest(&request));
    kvdbFree(text);
    if (code == KVDBRET_OK && (item->optionWord & kExamineOnly) != 0)
        code = KVDBRET_NOTSUPPORTED;
    return code;
}

} // namespace

int32_t kvdbTableAuxMaintain(kvdbTable* table, uint16_t item, int32_t flag)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const int32_t count = PtrArrayCount(table->auxItems);
    if (item != kAllItems && item >= count)
        return kvdbSessionFail(table, KVDBRET_BADPOS);
    if (table->hasRowid == 0)
        return kvdbSessionFail(table, KVDBRET_NOROWID);
    const int32_t first = item == kAllItems ? 0 : item;
    const int32_t last = item == kAllItems ? count : item + 1;
    for (int32_t i = first; i < last; ++i) {
        auto* aux = static_cast<kvdbTableAux*>(PtrArrayGet(table->auxItems, i));
        if (aux == nullptr || aux->state == kItemDropped)
            continue;
        if (int32_t code = maintain(table, aux, flag); code != KVDBRET_OK)
            return kvdbSessionFail(table, code);
    }
    return KVDBRET_OK;
}
