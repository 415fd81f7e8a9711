// What the record's own files share: the stamp that forces a layout, the
// error store and the image release.
#pragma once

#include <cstdint>

#include "tableapi/record.h"

// The layout stamp of a record whose slot table must be built again.
constexpr uint32_t kvdbRecordNoStamp = 0xFFFFFFFF;

// Stores a non-zero code as the last error of the record's session (when it
// still has one); returns code.
int32_t kvdbRecordFail(kvdbRecord* record, int32_t code);
// Frees the buffer (unless the caller's), owned slot data and the slot
// table, and returns to own buffers with the stamp -1.
void kvdbRecordDropImage(kvdbRecord* record);
// Frees owned slot data and the slot table only.
void kvdbRecordDropSlots(kvdbRecord* record);
// Record callback kind 2 when the callbacks are on.
int32_t kvdbRecordRunLayoutCallback(kvdbRecord* record);
// Leaves every slot without place and data (owned blocks freed).
void kvdbRecordEmptySlots(kvdbRecord* record);
// The end of the fixed slots (offset + defined length of the farthest): no
// image or caller buffer may end before it.
int32_t kvdbRecordFixedEnd(const kvdbRecord* record);
// For a record already resolved (its table open, its session's instance
// current), without resolving it again: kvdbRecordLayout, the slot table
// built again only when the table's fields changed since; 0 or the code
// stored.
int32_t kvdbRecordLayoutResolved(kvdbRecord* record);
// The same for kvdbRecordUseContext: no switch while the record's context
// is the current one.
int32_t kvdbRecordUseContextResolved(kvdbRecord* record);
