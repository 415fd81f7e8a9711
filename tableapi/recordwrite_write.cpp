// Adds and rewrites (kvdbRecordWrite). The steps up to the repack leave the
// slots as they are when they fail (a failed repack keeps them too), so
// longer values not yet repacked survive a failed write; after the repack
// every path ends with a refresh of the slots (without terminators). The record is
// marked stored (current offset set, new and changed cleared) as soon as
// the engine has stored it: what fails after that is the result, and a
// retry rewrites instead of adding the record again.
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/record_internal.h"
#include "tableapi/recordwrite.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kBeforeWrite = 8;
constexpr int32_t kAfterWrite = 9;
// Engine option bits under which the engine keeps the new record's lock.
constexpr uint32_t kKeepAddLock = 0x1 | 0x40000;
constexpr int32_t kSessionLockSuspended = 6;

// After the engine stored the record.
void mark_stored(kvdbRecord* record)
{
    record->isNew = 0;
    record->isChanged = 0;
    record->deletedCurrent = 0;
}

// Unless the engine or the session keeps locks, the lock the add took on
// the new record is let go; a lock that was not held is no failure.
int32_t release_add_lock(kvdbRecord* record)
{
    if ((kvdbSessionGetEngineOptions(record->session) & kKeepAddLock) != 0)
        return KVDBRET_OK;
    const int32_t mode = kvdbSessionGetLockMode(record->session);
    if (mode != 0 && mode != kSessionLockSuspended)
        return KVDBRET_OK;
    const int32_t code = kvdbEngLockRecord(record->table->dataFile, 0, record->currentOffset);
    return code == KVDB_ENG_LOCK_NOT_HELD ? KVDBRET_OK : code;
}

// The engine's current offset into the record (a variable record may have
// moved, an added one is new). When it cannot be had the record keeps no
// offset: the one it held is another record's (before a clear) or a place
// a moved record left, and a retry then rewrites the engine's current
// record, the one just stored.
int32_t take_current_offset(kvdbRecord* record)
{
    uint64_t offset = 0;
    const int32_t code = kvdbEngCurrentOffset(record->table->dataFile, &offset);
    record->currentOffset = code == KVDBRET_OK ? offset : 0;
    return code;
}

int32_t add(kvdbRecord* record, bool variable)
{
    const int16_t dataFile = record->table->dataFile;
    uint32_t failingFile = uint32_t(-1);
    const int32_t code =
        variable ? kvdbEngAddVarRecord(dataFile, record->buffer, uint32_t(record->recordLength), &failingFile)
                 : kvdbEngAddRecord(dataFile, record->buffer, &failingFile);
    if (code != KVDBRET_OK) {
        kvdbRecordSetFailingIndex(record, int32_t(failingFile));
        return code;
    }
    mark_stored(record);
    if (int32_t taken = take_current_offset(record); taken != KVDBRET_OK)
        return taken;
    return release_add_lock(record);
}

int32_t rewrite(kvdbRecord* record, bool variable)
{
    if (int32_t code = kvdbRecordOwnCurrent(record); code != KVDBRET_OK)
        return code;
    const int16_t dataFile = record->table->dataFile;
    uint32_t failingFile = uint32_t(-1);
    const int32_t code =
        variable ? kvdbEngRewriteVarRecord(dataFile, record->buffer, uint32_t(record->recordLength),
                                           &failingFile)
                 : kvdbEngRewriteRecord(dataFile, record->buffer, &failingFile);
    if (code != KVDBRET_OK) {
        kvdbRecordSetFailingIndex(record, int32_t(failingFile));
        return code;
    }
    mark_stored(record);
    // a variable record may have moved; a record without an offset learns it
    return variable || record->currentOffset == 0 ? take_current_offset(record) : KVDBRET_OK;
}

// The steps from the kind-8 callback to the engine's answer and the kind-9
// callback.
int32_t store(kvdbRecord* record)
{
    int32_t code = kvdbRecordRunCallback(record, kBeforeWrite);
    if (code != KVDBRET_OK)
        return code;
    if ((code = kvdbRecordViewCheck(record)) != KVDBRET_OK)
        return code;
    record->failingIndex = -1;
    const bool variable = kvdbTableHasVarRecords(record->table);
    code = record->isNew != 0 ? add(record, variable) : rewrite(record, variable);
    if (code != KVDBRET_OK)
        return code;
    return kvdbRecordRunCallback(record, kAfterWrite);
}

} // namespace

int32_t kvdbRecordClearIdentityNull(kvdbRecord* record)
{
    kvdbTable* table = record->table;
    if (table->hasNullFlags == 0 || table->identityField == nullptr || record->identityNotNull != 1)
        return KVDBRET_OK;
    const int32_t number = kvdbTableFindFieldByName(table, table->identityField);
    const RecordFieldSlot* slot = number >= 0 ? kvdbRecordSlot(record, number) : nullptr;
    if (slot == nullptr)
        return KVDBRET_BADFIELD;
    return kvdbRecordClearNullFlag(record, slot);
}

int32_t kvdbRecordWrite(void* handle)
{
    kvdbRecord* record = nullptr;
    if (int32_t code = kvdbRecordResolve(handle, true, &record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (record->session == nullptr)
        return KVDBRET_NOSESSION;
    if (int32_t code = kvdbRecordLayoutResolved(record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (record->isChanged == 0) {
        // nothing to store: a refresh is no read, the deleted state stays
        const uint32_t deleted = record->deletedCurrent;
        const int32_t code = kvdbRecordRefresh(record, false);
        record->deletedCurrent = deleted;
        return kvdbRecordFail(record, code);
    }
    if (PtrArrayCount(record->partialFields) > 0)
        return kvdbRecordFail(record, KVDBRET_PARTIALRECORD);
    if (record->isNew == 0 && record->deletedCurrent != 0)
        return kvdbRecordFail(record, KVDB_ENG_NO_CURRENT);
    if (int32_t code = kvdbRecordClearIdentityNull(record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    if (int32_t code = kvdbRecordUseContextResolved(record); code != KVDBRET_OK)
        return kvdbRecordFail(record, code);
    // a failed repack keeps the image and slots it had
    if (record->repackNeeded != 0) {
        if (int32_t code = kvdbRecordRepack(record, true); code != KVDBRET_OK)
            return kvdbRecordFail(record, code);
    }
    const int32_t code = store(record);
    const int32_t refreshed = kvdbRecordRefresh(record, false);
    return kvdbRecordFail(record, code != KVDBRET_OK ? code : refreshed);
}
