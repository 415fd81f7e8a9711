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

// ---- dumps and auxiliary objects
