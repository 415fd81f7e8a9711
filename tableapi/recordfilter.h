// Record filters: the data filter set on the table's data file through the
// record (mode 1 a text the record owns, 2 a compiled filter the caller
// owns), the per-record read filter handed to the engine's filtered reads,
// the view filter of a virtual table, the record expression compiled once
// and evaluated on the image, and the table's compiled filters evaluated on
// the record with typed results.
//
// While a criteria set's filter is active (criteria.h) no other data filter
// can be set (4059) until the set is applied off.
#pragma once

#include <cstdint>

#include "expr/number.h"
#include "tableapi/handles.h"

// ---- data, view and read filters (recordfilter_data.cpp) ----

// 0; 4024, 4013, 4012; 4059 a criteria filter active; 4054 a virtual table;
// 4001; 4025 a mode other than 0, 1, 2; 4170 a filter while a batch filter
// is set (batch.h); the engine's code. A filter in place is removed first; a
// null filter, mode 0 or an empty text leave none.
int32_t kvdbRecordSetDataFilter(void* record, void* filter, uint32_t mode);
// kvdbRecordSetDataFilter with mode 1.
int32_t kvdbRecordSetFilterText(void* record, const char* text);
uint32_t kvdbRecordHasFilter(void* record);
uint32_t kvdbRecordGetFilterMode(void* record);
// The saved filter text when set, else the data filter; null for none.
const void* kvdbRecordGetFilter(void* record);
// The virtual table's view filter text as the record's data filter: 0;
// 4004 not a virtual table; the data filter's codes.
int32_t kvdbRecordApplyTableFilter(void* record);
// The read filter (null text: empty), mode the filtered read's time limit:
// 0; 4024; 4012; 4001 (the old filter kept).
int32_t kvdbRecordSetReadFilter(void* record, int32_t mode, const char* text);
uint32_t kvdbRecordHasReadFilter(void* record);
void kvdbRecordClearReadFilter(void* record);

// ---- the record expression and table filters (recordfilter_expr.cpp) ----

// Compiles the record expression: 0; 4024, 4013, 4012; 4007 null text; 4004
// empty text; 4001; the engine's error reading the field names; 4071 + the
// expression error when it does not compile. The expression keeps its own
// copy of the table's layout image, so a definition reload leaves it valid.
int32_t kvdbRecordSetExpression(void* record, const char* text);
// 0 true; 4071 false or no expression; 4071 + the expression error.
int32_t kvdbRecordEvaluate(void* record);
void kvdbRecordFreeExpression(void* record);
const char* kvdbRecordGetExpression(void* record);
// Evaluates table filter n on the record, its value left on the evaluator
// stack: 0; 4024, 4013, 4012; 4004 no filter n; 4071 no tree or a non-zero
// answer; 4054 a callback filter; 4076 no evaluator stack; 4025 no value
// left; 4071 + the expression error.
int32_t kvdbRecordEvalTableFilter(void* record, uint32_t n);
// Evaluate, then take the value off the stack: the evaluation's code, else
// the taking's (wrong type, null value, out of range).
int32_t kvdbRecordEvalInteger(void* record, uint32_t n, int32_t* out);
int32_t kvdbRecordEvalDate(void* record, uint32_t n, uint32_t* out);
int32_t kvdbRecordEvalTime(void* record, uint32_t n, uint32_t* out);
int32_t kvdbRecordEvalTimestamp(void* record, uint32_t n, double* out);
int32_t kvdbRecordEvalNumber(void* record, uint32_t n, NumberValue* out);
// length: in the buffer's capacity, out the bytes written.
int32_t kvdbRecordEvalText(void* record, uint32_t n, char* buffer, int32_t* length);
