// A view's definition loaded into the open view table: the physical file's
// layout and names kept in the filter object for the filter's compile, the
// view's own layout image and DODA made from its definition.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"
#include "tableapi/tableload.h"
#include "tableapi/tableres.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kOrdinaryKind = 4;
constexpr int32_t kLayoutCallback = 13;
constexpr int32_t kDodaCallback = 12;

// The physical file's layout image and field names into the filter object;
// their reads are not checked (a view without them compiles no filter).
void take_physical_layout(kvdbTable* table, kvdbVirtualFilter* filter)
{
    void* block = nullptr;
    int32_t length = 0;
    filter->layoutImage = static_cast<uint8_t*>(kvdbFree(filter->layoutImage));
    filter->fieldNames = static_cast<uint8_t*>(kvdbFree(filter->fieldNames));
    if (kvdbEngReadFieldList(table->dataFile, &block, &length) == KVDBRET_OK)
        filter->layoutImage = static_cast<uint8_t*>(block);
    block = nullptr;
    if (kvdbEngReadFieldNames(table->dataFile, &block, &length) == KVDBRET_OK)
        filter->fieldNames = static_cast<uint8_t*>(block);
}

// The layout image, DODA and filter text of the parsed definition.
int32_t take_def(kvdbTable* table, kvdbVirtualFilter* filter, const kvdbVirtualDef& def)
{
    if (def.kind != table->virtualKind)
        return KVDBRET_BADVIEWDEF;
    if (filter != nullptr && filter->name != nullptr && std::strcmp(filter->name, def.name) != 0)
        return KVDBRET_BADVIEWDEF;
    if (filter != nullptr && filter->name == nullptr && (filter->name = kvdbStrDup(def.name)) == nullptr)
        return KVDBRET_NOMEMORY;
    auto* image = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(def.layout.size())));
    if (image == nullptr)
        return KVDBRET_NOMEMORY;
    std::memcpy(image, def.layout.data(), def.layout.size());
    kvdbTableReleaseLayout(table);
    table->layoutImage = image;
    table->layoutLength = uint32_t(def.layout.size());
    uint32_t total = 0;
    DODA* doda = kvdbTableDodaFromNames(table, def.names, &total);
    if (doda == nullptr)
        return int32_t(table->session->lastError);
    kvdbTableFreeDoda(table);
    table->doda = doda;
    table->dodaSize = uint32_t((size_t(def.fieldCount) + 1) * sizeof(DODA) + total);
    table->dodaCount = int32_t(def.fieldCount);
    table->alignment = image[1];
    if (filter == nullptr)
        return KVDBRET_OK;
    char* text = nullptr;
    if (def.filterText[0] != '\0' && (text = kvdbStrDup(def.filterText)) == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(filter->filterText);
    filter->filterText = text;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbVirtualTableLoad(kvdbTable* table, uint32_t number)
{
    auto* filter = static_cast<kvdbVirtualFilter*>(table->virtualFilter);
    if (table->virtualKind == KVDB_VIRTUAL_VIEW) {
        if (filter == nullptr)
            return KVDBRET_BADMODE;
        take_physical_layout(table, filter);
    }
    kvdbResource* resource = kvdbResourceAlloc(table, KVDB_VIRTUAL_DEF_TYPE, number, KVDB_VIRTUAL_DEF_NAME);
    if (resource == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = kvdbResourceFind(resource, KVDB_VIRTUAL_DEF_TYPE, number, 0);
    kvdbVirtualDef def;
    if (code == KVDBRET_OK)
        code = kvdbVirtualDefParse(resource->data, resource->dataLength, &def);
    if (code == KVDBRET_OK)
        code = take_def(table, table->virtualKind == KVDB_VIRTUAL_VIEW ? filter : nullptr, def);
    kvdbResourceFree(resource);
    if (table->tableKind == kOrdinaryKind && kvdbCallbackGet(table, kLayoutCallback) != nullptr &&
        kvdbCallbackGet(table, kDodaCallback) != nullptr) {
        if (int32_t answer = kvdbTableCallback(table, kLayoutCallback, code); answer != KVDBRET_OK)
            return answer;
        return kvdbTableCallback(table, kDodaCallback, code);
    }
    return code;
}
