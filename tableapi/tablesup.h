// The table's smaller services: index conditions, expressions compiled on a
// table, copies between tables, the partition rule, the conversion entry,
// the filter callbacks, the table dumps and the auxiliary objects. Failing
// calls store their code as the session's last error unless a line says
// otherwise; the field positions and offsets of the record layout are in
// tabledef.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tableapi/handles.h"
#include "tableapi/table.h"

// ---- conditions, rule, conversion, filter callbacks and copies

// ---- compiled expressions and field name lists

// An item of the table's compiled-filter list, numbered by its position.
// The expression belongs to the engine instance that compiled it and is
// released through it (kvcondfree with kind = result). A tree keeps a
// pointer to the table's record layout image it was compiled on: it may be
// evaluated only while the table keeps that image.
struct kvdbCompiledFilter {
    void* expression;                 // the expression tree, or a callback filter's text
    uint64_t result;                  // the compile's kind: 0 a tree, 1 a callback filter
};

// The field name list of the table's DODA in a new block (the caller frees
// it with kvdbFree): per entry {name length + 2, the name, NUL}, the byte 1
// for an entry without name, then one closing zero byte. Null with 4013
// stored, 438 without DODA, 4043 for a name of 254 characters or more,
// 4001; on success the last error is set to 0.
uint8_t* kvdbGetTableFieldNameList(void* handle);

// Compiles text on the table and appends it to the compiled-filter list:
// 0 with *number its position and *type the field type of its value
// (integer 51, date 75, time 83, time with milliseconds 258, timestamp
// 124, number 105, text 146). On a closed table the DODA, the record layout
// image and the field name list are built first when missing; otherwise a
// missing name list is read from the data file (a table callback 22 may
// stand in for a failed read: it sees the read's code in callbackResult,
// and its answer replaces it). User-defined functions are visible to the
// text. Codes: 4013; 4007 null text; 4004 empty text; 4001; the builders'
// and the read's codes; 4071 plus the parser's status for a text that does
// not compile (also when no engine instance is current); 4019 for a value
// of another type, the expression then staying in the list (a callback
// filter "@..." has none). Null outs are passed over.
int32_t kvdbTableCompileFilter(void* handle, const char* text, uint32_t* type, uint32_t* number);

// Frees every compiled filter of the table and the list; the instance that
// compiled them must be current.
void kvdbTableFreeCompiledFilters(kvdbTable* table);

// ---- dumps and auxiliary objects
