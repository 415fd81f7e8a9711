// The record's data filter, the view filter of a virtual table on it, and
// its read filter. The data filter sits on the table's data file (set with
// the record's context current), never handed to reads; the read filter is
// handed to each filtered read with its mode as the read's time limit.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/recordfilter.h"
#include "tableapi/session.h"
#include "tableapi/virtualfilter.h"

namespace {

constexpr uint32_t kVirtualTable = 0x10000;

// Takes the filter in place off the data file: 0 or the engine's code.
int32_t remove_filter(kvdbRecord* record)
{
    int32_t code = KVDBRET_OK;
    if (record->dataFilterMode == 1 || record->dataFilterMode == 2) {
        code = kvdbRecordUseContext(record);
        if (record->dataFilterMode == 1) {
            record->dataFilter = kvdbFree(record->dataFilter);
            if (code == KVDBRET_OK)
                code = kvdbEngSetFilter(record->table->dataFile, "");
        } else if (code == KVDBRET_OK) {
            code = kvdbEngAttachFilter(record->table->dataFile, nullptr);
        }
    }
    record->dataFilter = nullptr;
    record->dataFilterMode = 0;
    return code;
}

int32_t set_data_filter(kvdbRecord* record, void* filter, uint32_t mode)
{
    if (record->criteriaFilterActive != 0)
        return KVDBRET_NOTALLOWED;
    if (record->table->virtualKind != 0)
        return KVDBRET_NOTSUPPORTED;
    if (mode > 2)
        return KVDBRET_BADMODE;
    // a batch filter takes the data file's filter place at the batch's
    // begin and leaves the file with none at its end: the two never meet
    const bool sets = filter != nullptr && mode != 0 && (mode == 2 || static_cast<const char*>(filter)[0] != 0);
    if (sets && record->batchFilterText != nullptr)
        return KVDBRET_BATCHSETUP;
    // the new text is copied before the old one goes: it may be the old
    // one itself, as kvdbRecordGetFilter hands it out
    const char* text = mode == 1 ? static_cast<const char*>(filter) : nullptr;
    char* copy = nullptr;
    if (text != nullptr && text[0] != 0 && (copy = kvdbStrDup(text)) == nullptr)
        return KVDBRET_NOMEMORY;
    const int32_t removed = remove_filter(record);
    if (filter == nullptr || mode == 0)
        return removed;
    if (mode == 2) {
        int32_t code = kvdbRecordUseContext(record);
        if (code == KVDBRET_OK)
            code = kvdbEngAttachFilter(record->table->dataFile, filter);
        if (code != KVDBRET_OK)
            return code;
        record->dataFilter = filter;
        record->dataFilterMode = 2;
        return KVDBRET_OK;
    }
    if (copy == nullptr)
        return removed;
    int32_t code = kvdbRecordUseContext(record);
    if (code == KVDBRET_OK)
        code = kvdbEngSetFilter(record->table->dataFile, copy);
    if (code != KVDBRET_OK) {
        kvdbFree(copy);
        return code;
    }
    record->dataFilter = copy;
    record->dataFilterMode = 1;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbRecordSetDataFilter(void* handle, void* filter, uint32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code == KVDBRET_OK)
        code = set_data_filter(record, filter, mode);
    return kvdbSessionFail(handle, code);
}

int32_t kvdbRecordSetFilterText(void* handle, const char* text)
{
    return kvdbRecordSetDataFilter(handle, const_cast<char*>(text), 1);
}

uint32_t kvdbRecordHasFilter(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr && record->dataFilterMode != 0 ? 1 : 0;
}

uint32_t kvdbRecordGetFilterMode(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr ? record->dataFilterMode : 0;
}

const void* kvdbRecordGetFilter(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    if (record == nullptr)
        return nullptr;
    if (record->savedFilterText != nullptr && record->savedFilterText[0] != 0)
        return record->savedFilterText;
    return record->dataFilter;
}

int32_t kvdbRecordApplyTableFilter(void* handle)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    kvdbTable* table = record->table;
    if (table->virtualKind != kVirtualTable)
        return kvdbSessionFail(handle, KVDBRET_BADARG);
    const auto* filter = static_cast<const kvdbVirtualFilter*>(table->virtualFilter);
    // the view's own filter is the one data filter a virtual table allows
    table->virtualKind = 0;
    code = set_data_filter(record, filter != nullptr ? filter->filterText : nullptr, 1);
    table->virtualKind = kVirtualTable;
    return kvdbSessionFail(handle, code);
}

int32_t kvdbRecordSetReadFilter(void* handle, int32_t mode, const char* text)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(handle, code);
    char* copy = kvdbStrDup(text != nullptr ? text : "");
    if (copy == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NOMEMORY);
    kvdbFree(record->filterText);
    record->filterText = copy;
    record->hasFilter = 1;
    record->readFilterMode = uint32_t(mode);
    record->filterTimeLimit = mode;
    return KVDBRET_OK;
}

uint32_t kvdbRecordHasReadFilter(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr ? record->hasFilter : 0;
}

void kvdbRecordClearReadFilter(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    if (record == nullptr)
        return;
    record->filterText = static_cast<char*>(kvdbFree(record->filterText));
    record->hasFilter = 0;
    record->readFilterMode = 0;
    record->filterTimeLimit = 0;
}
