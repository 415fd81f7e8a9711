// The full-text aux objects: a table's aux items (kind 3515) and the
// session aux (kind 3516) that an item links to. An item owns its pairs,
// its texts and its session aux; a session aux owns its five texts. Their
// requests end in the support module's send entries, which answer 4054:
// this engine has no full-text service, so only the checks before a
// request and the table's close and reopen around it do anything.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/tablesup.h"

namespace {

constexpr uint16_t kSessionAuxWord1 = 0x002D;
constexpr uint16_t kSessionAuxWord2 = 1;
constexpr uint16_t kAllItems = 65535;
constexpr uint16_t kNoItem = 65534;
constexpr uint16_t kUnexaminedItem = 0x300;   // option bits of an item this engine cannot examine
constexpr int32_t kAnswerTooSmall = 153;
constexpr uint32_t kFirstAnswerSize = 128;

// A request of the full-text entry: its code, the byte size of its
// arguments and a pointer to them.
struct AuxRequest {
    uint32_t code;
    uint32_t length;
    void* arguments;
};

struct SessionAuxArguments {
    const char* name;
    const char* text;
    char* answer;
    uint32_t answerSize;
    uint32_t neededSize;   // set by the entry with its 153 answer
    uint64_t reserved;
};
static_assert(sizeof(SessionAuxArguments) == 40);

struct TableAuxArguments {
    const char* itemName;   // null for all items or none: see itemNumber
    const char* tableName;
    const char* path;
    uint16_t itemNumber;
    uint8_t reserved[6];
};
static_assert(sizeof(TableAuxArguments) == 32);

bool unexamined(const kvdbTableAux* item)
{
    return (item->optionWord & kUnexaminedItem) != 0;
}

} // namespace

kvdbTableAux* kvdbTableAuxAlloc(void* handle)
{
    kvdbTable* table = handle == nullptr ? nullptr : kvdbTableOrFail(handle);
    if (table == nullptr)
        return nullptr;
    auto* item = static_cast<kvdbTableAux*>(kvdbAllocZero(1, sizeof(kvdbTableAux)));
    PtrArray* pairs = item != nullptr ? PtrArrayCreate() : nullptr;
    if (pairs == nullptr) {
        kvdbFree(item);
        kvdbSessionFail(handle, KVDBRET_NOMEMORY);
        return nullptr;
    }
    item->kind = KVDB_KIND_TABLE_AUX;
    item->table = table;
    item->pairs = pairs;
    item->state = 1;
    return item;
}

void kvdbTableAuxFree(kvdbTableAux* item)
{
    if (item == nullptr)
        return;
    for (int32_t i = 0; i < PtrArrayCount(item->pairs); ++i) {
        auto* pair = static_cast<kvdbAuxPair*>(PtrArrayGet(item->pairs, i));
        if (pair != nullptr)
            kvdbFree(pair->name);
        kvdbFree(pair);
    }
    PtrArrayFree(item->pairs);
    kvdbFree(item->firstText);
    kvdbFree(item->secondText);
    kvdbSessionAuxFree(item->sessionAux);
    kvdbFree(item);
}

kvdbTableAux* kvdbGetTableAux(void* handle)
{
    if (handle == nullptr)
        return nullptr;
    return static_cast<kvdbTableAux*>(kvdbHandleResolve(handle, KVDB_KIND_TABLE_AUX));
}

kvdbSessionAux* kvdbSessionAuxAlloc(void* handle)
{
    kvdbSession* session = handle == nullptr ? nullptr : kvdbGetSession(handle);
    if (session == nullptr)
        return nullptr;
    auto* aux = static_cast<kvdbSessionAux*>(kvdbAllocZero(1, sizeof(kvdbSessionAux)));
    if (aux == nullptr) {
        kvdbSessionFail(session, KVDBRET_NOMEMORY);
        return nullptr;
    }
    aux->kind = KVDB_KIND_SESSION_AUX;
    aux->session = session;
    aux->state = 1;
    aux->word1 = kSessionAuxWord1;
    aux->word2 = kSessionAuxWord2;
    return aux;
}

void kvdbSessionAuxFree(kvdbSessionAux* aux)
{
    if (aux == nullptr)
        return;
    for (char* text : aux->text)
        kvdbFree(text);
    kvdbFree(aux);
}

int32_t kvdbTableAuxAddField(void* handle, uint16_t auxNumber, const char* fieldName)
{
    kvdbTable* table = handle == nullptr ? nullptr : kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (PtrArrayGet(table->auxItems, auxNumber) == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOAUX);
    // the look-up stores its own code
    if (kvdbFieldGetByName(table, fieldName) == nullptr)
        return kvdbGetError(handle);
    return kvdbSessionFail(handle, KVDBRET_NOTSUPPORTED);
}

int32_t kvdbSessionAuxRequest(void* handle, const char* name, const char* text, char** out)
{
    (void)out;   // filled only by an answer, and the entry never gives one
    if (name == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    SessionAuxArguments arguments{name, text != nullptr ? text : "", nullptr, 0, 0, 0};
    AuxRequest request{0x60001, sizeof arguments, &arguments};
    uint32_t size = kFirstAnswerSize;
    int32_t code = KVDBRET_OK;
    for (;;) {
        char* answer = kvdbAllocString(int32_t(size));
        if (answer == nullptr)
            return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
        arguments.answer = answer;
        arguments.answerSize = size;
        arguments.neededSize = 0;
        code = kvdbSessionAuxSend(&request);
        kvdbFree(answer);
        if (code != kAnswerTooSmall || arguments.neededSize <= size)
            break;
        size = arguments.neededSize;
    }
    return code == KVDBRET_OK ? code : kvdbSessionFail(handle, code);
}

int32_t kvdbTableAuxRequest(kvdbTable* table, uint16_t auxNumber)
{
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    const kvdbTableAux* named = nullptr;
    if (auxNumber < kNoItem) {
        named = static_cast<const kvdbTableAux*>(PtrArrayGet(table->auxItems, auxNumber));
        if (named == nullptr)
            return kvdbSessionFail(table, KVDBRET_NOAUX);
        if (unexamined(named))
            return kvdbSessionFail(table, KVDBRET_NOTSUPPORTED);
    } else if (auxNumber == kAllItems) {
        for (int32_t i = 0; i < PtrArrayCount(table->auxItems); ++i)
            if (unexamined(static_cast<const kvdbTableAux*>(PtrArrayGet(table->auxItems, i))))
                return kvdbSessionFail(table, KVDBRET_NOTSUPPORTED);
    }

    const bool wasOpen = table->isOpen != 0;
    const uint32_t openMode = table->openMode;
    if (wasOpen) {
        const int32_t closed = kvdbTableCloseFiles(table);
        if (closed != KVDBRET_OK)
            return kvdbSessionFail(table, closed);
    }
    TableAuxArguments arguments{named != nullptr ? named->firstText : nullptr, table->name,
                                table->path, auxNumber, {}};
    AuxRequest request{0x50001, sizeof arguments, &arguments};
    int32_t code = kvdbTableAuxSend(&request);
    if (wasOpen) {
        const int32_t reopened = kvdbTableReopenFiles(table, openMode);
        if (reopened != KVDBRET_OK)
            code = reopened;
    }
    return code == KVDBRET_OK ? code : kvdbSessionFail(table, code);
}
