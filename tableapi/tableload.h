// The definition loading and internal open of a table: the engine
// definitions an open table carries (record layout image, DODA, field name
// list, IFIL) installed from what a caller hands in or from what the files
// store. For now this header holds the three builders that install a
// caller's DODA; the internal open, the field and index loads, the reloads
// and the reopen join them here later.
//
// The builders take the table itself. Each replaces one of the table's
// blocks: the previous block is released first, so a failure leaves the
// table without it. A failing builder stores its code as the session's last
// error when there is a table to reach it through.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "tableapi/handles.h"

// The record layout image of the first count DODA entries, as the table's
// layoutImage (layoutLength its size): the 16-byte head {format 2,
// alignment 8, 0, 0x20, image length 16 + 6 x count, count fields, count
// entries}, then per entry {the ISAM layer's default size of its type and
// length, its type (0 stored as KV_STRING), no repeat, 0}. The filters
// compiled on the previous image are freed with it.
// 0; 4013 for a null table or DODA; 4004 for a negative count; 4001; 4025
// when the default-size rule refuses an entry (a type that needs a length
// given none), in which case the table's field name list is released too.
int32_t kvdbTableMakeRecordLayout(kvdbTable* table, int32_t count, const DODA* doda);

// The table's field name list (fieldNameList) of the first count DODA
// entries: per entry {name length + 2, the name, NUL}, or the single byte 1
// for an entry without name; no closing byte.
// 0; 4013; 4004 for a negative count; 4043 for a name of 254 characters or
// more (its size would not fit the item's byte); 4001.
int32_t kvdbTableMakeFieldNames(kvdbTable* table, int32_t count, const DODA* doda);

// A copy of the first count DODA entries as the table's DODA, in one block:
// the entries, then their names. Each entry keeps fadr, ftype and flen; its
// fsymb points at its own copied name (null for an entry without name);
// every other byte is zero. dodaSize is the block's length, dodaCount the
// count; a count of 0 leaves the table without DODA.
// 0; 4013; 4004 for a negative count; 4001.
int32_t kvdbTableCopyDoda(kvdbTable* table, int32_t count, const DODA* doda);

// The checks the three builders share on a caller's DODA: 0, 4013 for a
// null table or DODA, 4004 for a negative count (stored when there is a
// table).
int32_t kvdbTableCheckCallerDoda(kvdbTable* table, int32_t count, const DODA* doda);
