// Deletes (kvdbRecordDelete). The engine leaves the deleted record's place
// current: the record keeps its image and offset, and is marked so that a
// changed write or a second delete does not act on whatever the place
// holds next.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordwrite.h"

int32_t kvdbRecordDelete(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, false, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (record->session == nullptr)
        return KVDBRET_NOSESSION;
    if (record->table->isOpen == 0)
        return kvdbRecordFail(record, KVDBRET_NOTACTIVE);
    if (record->isNew != 0)
        return KVDBRET_OK;
    if (PtrArrayCount(record->partialFields) > 0)
        return kvdbRecordFail(record, KVDBRET_PARTIALRECORD);
    if (record->deletedCurrent != 0)
        return kvdbRecordFail(record, KVDB_ENG_NO_CURRENT);
    int32_t code = kvdbRecordUseContext(record);
    if (code == KVDBRET_OK)
        code = kvdbRecordOwnCurrent(record);
    if (code == KVDBRET_OK) {
        const int16_t dataFile = record->table->dataFile;
        code = kvdbTableHasVarRecords(record->table) ? kvdbEngDeleteVarRecord(dataFile)
                                                     : kvdbEngDeleteRecord(dataFile);
    }
    if (code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    record->isNew = 0;
    record->isChanged = 0;
    record->deletedCurrent = 1;
    return KVDBRET_OK;
}
