// Criteria sets and their items. A set lives in its table's criteria-set
// list (made on first use) from its create to its free; an item lives in
// its set's item list. Every edit of the items makes the set choose its
// index again (-1).
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"

namespace {

// A copy of a value text, null for none; *failed when memory is short.
char* copy_text(const char* text, bool* failed)
{
    if (text == nullptr)
        return nullptr;
    char* copy = kvdbStrDup(text);
    if (copy == nullptr)
        *failed = true;
    return copy;
}

// One text of an item: equal leaves it, none takes a copy, a shorter one
// goes over the old text in place, a longer one replaces it.
int32_t replace_text(char** slot, uint16_t keptSize, const char* text)
{
    if (text == nullptr || (*slot != nullptr && std::strcmp(*slot, text) == 0))
        return KVDBRET_OK;
    const size_t length = std::strlen(text);
    if (*slot != nullptr && length < keptSize) {
        std::memcpy(*slot, text, length + 1);
        return KVDBRET_OK;
    }
    return kvdbSessionReplaceText(slot, text);
}

uint16_t kept_size(size_t length)
{
    return length + 1 > UINT16_MAX ? UINT16_MAX : uint16_t(length + 1);
}

} // namespace

kvdbCriteriaItem* kvdbCriteriaItemNew(kvdbCriteriaSet* set, kvdbField* field, const char* value,
                                      const char* second, uint32_t op)
{
    auto* item = static_cast<kvdbCriteriaItem*>(kvdbAllocZero(1, sizeof(kvdbCriteriaItem)));
    if (item == nullptr)
        return nullptr;
    item->kind = KVDB_KIND_CRITERIA_ITEM;
    item->set = set;
    item->field = field;
    item->op = op;
    bool failed = false;
    item->value = copy_text(value, &failed);
    item->valueSize = value == nullptr ? 1 : kept_size(std::strlen(value));
    if (second != nullptr && second[0] != 0) {
        item->secondValue = copy_text(second, &failed);
        item->secondSize = kept_size(std::strlen(second));
    }
    if (failed) {
        kvdbCriteriaItemFree(item);
        return nullptr;
    }
    return item;
}

void kvdbCriteriaItemFree(kvdbCriteriaItem* item)
{
    if (item == nullptr)
        return;
    kvdbFree(item->value);
    kvdbFree(item->secondValue);
    kvdbFree(item);
}

int32_t kvdbTableAddCriteriaSet(void* handle, kvdbCriteriaSet* set)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (set == nullptr)
        return KVDBRET_NULLARG;
    if (table->criteriaSets == nullptr && (table->criteriaSets = PtrArrayCreate()) == nullptr)
        return KVDBRET_NOMEMORY;
    return PtrArrayAppend(table->criteriaSets, set);
}

int32_t kvdbTableRemoveCriteriaSet(void* handle, kvdbCriteriaSet* set)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    return kvdbSessionFail(table, PtrArrayRemove(table->criteriaSets, set));
}

kvdbCriteriaSet* kvdbCriteriaSetFind(void* handle, const char* name)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr || name == nullptr)
        return nullptr;
    for (int32_t i = 0; i < PtrArrayCount(table->criteriaSets); ++i) {
        auto* set = static_cast<kvdbCriteriaSet*>(PtrArrayGet(table->criteriaSets, i));
        if (std::strcmp(set->name, name) == 0)
            return set;
    }
    return nullptr;
}

kvdbCriteriaSet* kvdbCriteriaSetCreate(void* handle, const char* name)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return nullptr;
    if (name == nullptr) {
        kvdbSessionFail(table, KVDBRET_NULLARG);
        return nullptr;
    }
    if (kvdbCriteriaSetFind(table, name) != nullptr) {
        kvdbSessionFail(table, KVDBRET_BADARG);
        return nullptr;
    }
    auto* set = static_cast<kvdbCriteriaSet*>(kvdbAllocZero(1, sizeof(kvdbCriteriaSet)));
    if (set != nullptr) {
        set->kind = KVDB_KIND_CRITERIA;
        set->table = table;
        set->chosenIndex = KVDB_CRITERIA_NOT_CHOSEN;
        set->name = kvdbStrDup(name);
        set->items = PtrArrayCreate();
    }
    if (set == nullptr || set->name == nullptr || set->items == nullptr ||
        kvdbTableAddCriteriaSet(table, set) != KVDBRET_OK) {
        if (set != nullptr) {
            set->table = nullptr;   // not on the list
            kvdbCriteriaSetFree(set);
        }
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return nullptr;
    }
    return set;
}

void kvdbCriteriaSetFree(kvdbCriteriaSet* set)
{
    if (set == nullptr)
        return;
    if (set->table != nullptr) {
        PtrArrayRemove(set->table->criteriaSets, set);
        // a record whose filter the set made keeps the filter, now as its own
        for (int32_t i = 0; i < PtrArrayCount(set->table->records); ++i) {
            auto* record = static_cast<kvdbRecord*>(PtrArrayGet(set->table->records, i));
            if (record->activeCriteriaSet == set) {
                record->activeCriteriaSet = nullptr;
                record->criteriaFilterActive = 0;
            }
        }
    }
    for (int32_t i = 0; i < PtrArrayCount(set->items); ++i)
        kvdbCriteriaItemFree(static_cast<kvdbCriteriaItem*>(PtrArrayGet(set->items, i)));
    PtrArrayFree(set->items);
    kvdbFree(set->name);
    kvdbFree(set);
}

kvdbCriteriaItem* kvdbCriteriaAddItem(void* handle, void* fieldHandle, const char* value, const char* second,
                                      uint32_t op)
{
    kvdbCriteriaSet* set = kvdbGetCriteriaSet(handle);
    if (set == nullptr) {
        kvdbSessionFail(handle, KVDBRET_BADHANDLE);
        return nullptr;
    }
    kvdbField* field = kvdbFieldCheck(fieldHandle);
    int32_t code = field == nullptr ? KVDBRET_NOSUCHFIELD
                   : field->table != set->table ? KVDBRET_BADFIELD
                                                : KVDBRET_OK;
    kvdbCriteriaItem* item = nullptr;
    if (code == KVDBRET_OK) {
        item = kvdbCriteriaItemNew(set, field, value, second, op);
        if (item == nullptr || PtrArrayAppend(set->items, item) != KVDBRET_OK) {
            kvdbCriteriaItemFree(item);
            item = nullptr;
            code = KVDBRET_NOMEMORY;
        }
    }
    if (code != KVDBRET_OK) {
        kvdbSessionFail(set->table, code);
        return nullptr;
    }
    set->chosenIndex = KVDB_CRITERIA_NOT_CHOSEN;
    return item;
}

int32_t kvdbCriteriaRemoveItem(void* handle, kvdbCriteriaItem* item)
{
    kvdbCriteriaSet* set = kvdbGetCriteriaSet(handle);
    if (set == nullptr)
        return kvdbSessionFail(handle, KVDBRET_BADHANDLE);
    if (int32_t code = PtrArrayRemove(set->items, item); code != KVDBRET_OK)
        return kvdbSessionFail(set->table, code);
    kvdbCriteriaItemFree(item);
    set->chosenIndex = KVDB_CRITERIA_NOT_CHOSEN;
    return KVDBRET_OK;
}

int32_t kvdbCriteriaSetItemValues(kvdbCriteriaItem* item, const char* value, const char* second)
{
    if (item == nullptr || item->kind != KVDB_KIND_CRITERIA_ITEM)
        return KVDBRET_NULLARG;
    int32_t code = replace_text(&item->value, item->valueSize, value);
    if (code == KVDBRET_OK)
        code = replace_text(&item->secondValue, item->secondSize, second);
    return code;
}
