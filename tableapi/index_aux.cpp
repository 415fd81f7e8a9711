// The table's aux items as the index layer reads them: by position and by
// name (an item's name is its first text, compared without regard to
// case), their state and their {field name, value} pairs; and the entries
// that have no counterpart in this engine.

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr uint16_t kNone = 65535;

kvdbTableAux* aux_of(void* handle)
{
    return handle == nullptr ? nullptr
                             : static_cast<kvdbTableAux*>(kvdbHandleResolve(handle, KVDB_KIND_TABLE_AUX));
}

// The item's pair n, or null with the code stored (4149, 4005).
const kvdbAuxPair* pair_of(void* handle, int32_t n)
{
    kvdbTableAux* aux = aux_of(handle);
    if (aux == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOAUX);
        return nullptr;
    }
    const auto* pair = static_cast<const kvdbAuxPair*>(PtrArrayGet(aux->pairs, n));
    if (pair == nullptr)
        kvdbFieldStored(handle, KVDBRET_BADPOS);
    return pair;
}

int32_t find(void* handle, const char* name)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr || name == nullptr) {
        kvdbFieldStored(handle, table == nullptr ? KVDBRET_NOTABLE : KVDBRET_NULLARG);
        return -1;
    }
    for (int32_t i = 0; i < PtrArrayCount(table->auxItems); ++i) {
        const auto* item = static_cast<const kvdbTableAux*>(PtrArrayGet(table->auxItems, i));
        if (item->firstText != nullptr && kvAsciiCaseCmp(item->firstText, name) == 0)
            return i;
    }
    kvdbFieldStored(handle, KVDBRET_AUXNOTFOUND);
    return -1;
}

} // namespace

kvdbTableAux* kvdbTableGetAuxByNbr(void* handle, int32_t n)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTABLE);
        return nullptr;
    }
    auto* item = static_cast<kvdbTableAux*>(PtrArrayGet(table->auxItems, n));
    if (item == nullptr)
        kvdbFieldStored(handle, KVDBRET_BADPOS);
    return item;
}

uint16_t kvdbTableGetAuxCount(void* handle)
{
    kvdbTable* table = handle == nullptr ? nullptr : kvdbGetTable(handle);
    if (table == nullptr || table->auxItems == nullptr)
        return kNone;
    return uint16_t(PtrArrayCount(table->auxItems));
}

uint16_t kvdbTableGetAuxNbrByName(void* handle, const char* name)
{
    const int32_t at = find(handle, name);
    return at < 0 ? kNone : uint16_t(at);
}

kvdbTableAux* kvdbTableGetAuxByName(void* handle, const char* name)
{
    const int32_t at = find(handle, name);
    return at < 0 ? nullptr : kvdbTableGetAuxByNbr(handle, at);
}

uint32_t kvdbTableAuxGetState(void* handle)
{
    const kvdbTableAux* aux = aux_of(handle);
    return aux == nullptr ? 0 : aux->state;
}

int32_t kvdbTableAuxGetPairCount(void* handle)
{
    const kvdbTableAux* aux = aux_of(handle);
    if (aux == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOAUX);
        return -1;
    }
    return PtrArrayCount(aux->pairs);
}

kvdbField* kvdbTableAuxGetPairField(void* handle, int32_t n)
{
    const kvdbAuxPair* pair = pair_of(handle, n);
    if (pair == nullptr)
        return nullptr;
    kvdbTableAux* aux = aux_of(handle);
    if (aux->table == nullptr || pair->name == nullptr) {
        kvdbFieldStored(handle, KVDBRET_BADFIELD);
        return nullptr;
    }
    return kvdbFieldGetByName(aux->table, pair->name);
}

uint32_t kvdbTableAuxGetPairValue(void* handle, int32_t n)
{
    const kvdbAuxPair* pair = pair_of(handle, n);
    return pair == nullptr ? 0 : pair->value;
}

const char* kvdbTableAuxGetFileName(void* handle)
{
    kvdbFieldStored(handle, KVDBRET_NOTSUPPORTED);
    return nullptr;
}

int32_t kvdbTableAuxNotSupported(void* handle)
{
    return kvdbFieldStored(handle, KVDBRET_NOTSUPPORTED);
}

int32_t kvdbIndexAuxNotSupportedA(void* handle)
{
    kvdbFieldStored(handle, KVDBRET_NOTSUPPORTED);
    return 0;
}

int32_t kvdbIndexAuxNotSupportedB(void* handle)
{
    return kvdbTableAuxNotSupported(handle);
}

int32_t kvdbIndexAuxNotSupportedC(void* handle)
{
    return kvdbTableAuxNotSupported(handle);
}
