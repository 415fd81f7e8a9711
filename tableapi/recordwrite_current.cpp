// The record's own current record. Records that share an ISAM context (a
// clone takes its source's) share the engine's current record of the data
// file: when another record moved it, a rewrite or delete would act on that
// other record. The stored record at the record's offset is read into
// scratch first, which makes it current with the keys it has on disk (the
// record's changed image would give the wrong old keys).
#include <algorithm>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/recordwrite.h"

namespace {

// Reads the stored record at offset into a scratch block of length bytes.
int32_t read_into_scratch(int16_t dataFile, uint64_t offset, uint32_t length, bool variable)
{
    void* scratch = kvdbAllocZero(1, int32_t(std::max<uint32_t>(length, 1)));
    if (scratch == nullptr)
        return KVDBRET_NOMEMORY;
    const int32_t code = variable ? kvdbEngReadVarAt(dataFile, offset, scratch, &length)
                                  : kvdbEngReadAt(dataFile, offset, scratch);
    kvdbFree(scratch);
    return code;
}

} // namespace

int32_t kvdbRecordOwnCurrent(kvdbRecord* record)
{
    if (record->currentOffset == 0)
        return KVDBRET_OK;
    const kvdbTable* table = record->table;
    uint64_t current = 0;
    if (kvdbEngCurrentOffset(table->dataFile, &current) == KVDBRET_OK &&
        current == record->currentOffset)
        return KVDBRET_OK;
    if (!kvdbTableHasVarRecords(table))
        return read_into_scratch(table->dataFile, record->currentOffset, table->fixedLength, false);
    // a length of 0 asks the stored record's length alone
    uint32_t length = 0;
    const int32_t code = kvdbEngReadVarAt(table->dataFile, record->currentOffset, nullptr, &length);
    if (code != KVDBRET_OK)
        return code;
    return read_into_scratch(table->dataFile, record->currentOffset, length, true);
}
