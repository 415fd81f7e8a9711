// The table object's defaults. Allocation, create, close, delete, detach and
// forget run the reset. It only forgets the name, physical name, path, both
// extensions, password and group texts, the IFIL, the DODA, the record
// layout image and the mirror name and path: a caller that runs it on a
// table holding any of them releases them first. It releases the virtual
// filter, the identity field name, the file tag, the saved file states, the
// fields, indexes and hidden indexes, the partition rule (not the marker 1),
// the aux items and the rowid and recbyt index objects, and with the image
// it forgets the filters compiled on it and the field name list made with
// it. The table's free
// does not run it: it releases every block the table owns itself.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/database.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tablesup.h"
#include "tableapi/virtualtable.h"

constexpr int32_t kDefaultPermissionMask = 6366;

int32_t kvdbTableReset(kvdbTable* table)
{
    table->isOpen = 0;
    table->name = table->physicalName = table->path = nullptr;
    table->dataExtension = table->indexExtension = nullptr;
    table->password = table->group = nullptr;
    table->createMode = table->openMode = 0;
    table->dataExtentSize = table->indexExtentSize = 0;
    table->ifil = nullptr;
    table->ifilBlockSize = 0;
    table->doda = nullptr;
    table->dodaSize = 0;
    table->dodaCount = 0;
    // the compiled filters read the image the caller has released
    kvdbTableFreeCompiledFilters(table);
    table->fieldNameList = static_cast<uint8_t*>(kvdbFree(table->fieldNameList));
    table->layoutImage = nullptr;
    table->layoutLength = 0;
    table->fixedLength = 0;
    table->recordFormat = 0;
    table->layoutStamp = 0;
    table->uid = 0;
    table->hasNullFlags = table->hasRecbytIndex = table->hasRowid = table->hasDeleteFlag = 0;
    table->hiddenFieldCount = 0;
    table->recbytFileNumber = table->rowidFileNumber = table->rowidFieldNumber = 0;
    table->loadedIndexCount = 0;
    table->hostFile = nullptr;
    table->mirrorName = table->mirrorPath = nullptr;
    table->defaultCount = 0;

    table->dataFile = -1;
    table->permissionMask = kDefaultPermissionMask;
    table->alterPhase = 3;
    table->partitionBits = -1;
    table->alignment = 8;
    table->loaderFlag = 1;
    table->virtualFilter = kvdbVirtualFilterFree(table->virtualFilter);
    table->partitionIndex = nullptr;
    table->identityField = static_cast<char*>(kvdbFree(table->identityField));
    table->identitySeed = table->identityIncrement = 0;
    table->fileTag = static_cast<char*>(kvdbFree(table->fileTag));

    table->name = kvdbStrDup("table");
    table->physicalName = kvdbStrDup("table");
    const char* path = table->database != nullptr ? kvdbDatabasePath(table->database) : "";
    table->path = path != nullptr ? kvdbStrDup(path) : nullptr;
    table->dataExtension = kvdbStrDup(".dat");
    table->indexExtension = kvdbStrDup(".idx");
    const bool short_of_memory = table->name == nullptr || table->physicalName == nullptr ||
                                 (path != nullptr && table->path == nullptr) ||
                                 table->dataExtension == nullptr ||
                                 table->indexExtension == nullptr;

    kvdbTableFreeFileStates(table);
    kvdbTableDropObjects(table);
    for (int32_t i = 0; i < PtrArrayCount(table->hiddenIndexes); ++i)
        kvdbIndexFree(static_cast<kvdbIndex*>(PtrArrayGet(table->hiddenIndexes, i)));
    table->hiddenIndexes = PtrArrayFree(table->hiddenIndexes);
    if (table->partitionRule != reinterpret_cast<char*>(1))
        table->partitionRule = static_cast<char*>(kvdbFree(table->partitionRule));
    for (int32_t i = 0; i < PtrArrayCount(table->auxItems); ++i)
        kvdbTableAuxFree(static_cast<kvdbTableAux*>(PtrArrayGet(table->auxItems, i)));
    PtrArrayClear(table->auxItems);

    if (short_of_memory) {
        kvdbSessionFail(table, KVDBRET_NOMEMORY);
        return KVDBRET_NOMEMORY;
    }
    return KVDBRET_OK;
}
