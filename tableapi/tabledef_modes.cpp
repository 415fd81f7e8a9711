// The file-mode words of a table's data and index files, from its create
// mode, open mode and record format.
#include "tableapi/tabledef.h"

namespace {

constexpr uint32_t kFormatLongFixed = 3;
constexpr uint32_t kFormatCreateVariable = 4;
constexpr uint32_t kFormatCopied = 5;

// The bits both files take from the open and create modes.
int16_t common_bits(const kvdbTable* table)
{
    int32_t mode = 0;
    if ((table->openMode & KVDB_OPEN_EXCLUSIVE) == 0)
        mode |= kvdbFileShared;
    if ((table->openMode & KVDB_OPEN_MODE_2) != 0)
        mode |= 0x2;
    if ((table->createMode & KVDB_CREATE_TRANSACTION_LOG) != 0)
        mode |= 0x30;
    else if ((table->createMode & KVDB_CREATE_TRANSACTION) != 0)
        mode |= 0x10;
    if ((table->createMode & KVDB_CREATE_MODE_40) != 0)
        mode |= 0x40;
    return int16_t(mode);
}

} // namespace

int16_t kvdbTableDataFileMode(kvdbTable* table)
{
    int32_t mode = common_bits(table);
    const bool variable = kvdbTableHasVarFields(table) != 0 ||
                          table->recordFormat == kFormatLongFixed ||
                          table->recordFormat == kFormatCopied ||
                          (table->createMode & KVDB_CREATE_ROWID_BY_FIELD) != 0;
    if (variable || (table->createMode & KVDB_CREATE_VARIABLE) != 0)
        mode |= kvdbFileVariable;
    if (!variable && (table->createMode & KVDB_CREATE_VARIABLE) != 0)
        table->recordFormat = kFormatCreateVariable;
    if ((table->createMode & KVDB_CREATE_MODE_80) != 0)
        mode |= 0x80;
    if ((table->createMode & KVDB_CREATE_MODE_400) != 0)
        mode |= 0x400;
    return int16_t(mode);
}

int16_t kvdbTableIndexFileMode(const kvdbTable* table)
{
    int32_t mode = common_bits(table);
    if ((table->openMode & KVDB_OPEN_READONLY) != 0)
        mode |= 0x8;
    return int16_t(mode);
}
