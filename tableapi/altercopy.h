// Altering a table by full copy: a temporary table gets the edited
// definition and new files with the old files' encryption, every record is
// converted into them, and the new files take the old names. The same
// definition copy creates a table from another's definition.
#pragma once

#include <cstdint>

struct kvdbTable;

// Copies the open table behind handle into new files under its edited
// definition and reopens the table object on them under the old names:
// 0 or the code, stored on the handle. skipDuplicates passes over records
// refused with a duplicate key; noRecordCopy leaves the records to the
// engine; keepTransactionBits creates with the create mode's transaction
// bits kept; shortDelete gives the new table the 4-byte $DELFLD$.
int32_t kvdbTableAlterInternal(void* handle, uint32_t openMode, uint32_t skipDuplicates,
                               uint32_t noRecordCopy, uint32_t keepTransactionBits,
                               uint32_t shortDelete);
