// The rules of the built-in functions, one per function identifier that a
// text can call. The function-call handler runs a rule after it evaluated
// the arguments and found none of them NULL: the rule pops its arg_count
// arguments from the value stack (the last argument on top), pushes exactly
// one result and returns 0, or a status with whatever it pushed (the
// handler then replaces the result by NULL for 16, by the integer 0 for any
// other status).
//
// ROWID and FIELD read the bound record; every other rule uses only the
// value stack, but all take the same arguments so that the handler jumps
// through one table.
#pragma once

#include <cstdint>

#include "expr/tree.h"

using ExprFunctionRule = uint16_t (*)(ExprRecordInfo* info, int32_t arg_count);

// The rule of a function identifier, or null for an identifier without one.
ExprFunctionRule ExprRuleOf(int32_t function_id);

uint16_t ExprFn_ABS(ExprRecordInfo* info, int32_t arg_count);  // 0
uint16_t ExprFn_ACOS(ExprRecordInfo* info, int32_t arg_count);  // 1
uint16_t ExprFn_ADD_DAYS(ExprRecordInfo* info, int32_t arg_count);  // 2
uint16_t ExprFn_ADD_MONTHS(ExprRecordInfo* info, int32_t arg_count);  // 3
uint16_t ExprFn_ASCII(ExprRecordInfo* info, int32_t arg_count);  // 4
uint16_t ExprFn_ASIN(ExprRecordInfo* info, int32_t arg_count);  // 5
uint16_t ExprFn_ATAN(ExprRecordInfo* info, int32_t arg_count);  // 6
uint16_t ExprFn_ATOF(ExprRecordInfo* info, int32_t arg_count);  // 7
uint16_t ExprFn_ATOI(ExprRecordInfo* info, int32_t arg_count);  // 8
uint16_t ExprFn_ATOL(ExprRecordInfo* info, int32_t arg_count);  // 9
uint16_t ExprFn_CEIL(ExprRecordInfo* info, int32_t arg_count);  // 10
uint16_t ExprFn_CEILING(ExprRecordInfo* info, int32_t arg_count);  // 11
uint16_t ExprFn_CHR(ExprRecordInfo* info, int32_t arg_count);  // 13
uint16_t ExprFn_CONCAT(ExprRecordInfo* info, int32_t arg_count);  // 14
uint16_t ExprFn_COS(ExprRecordInfo* info, int32_t arg_count);  // 16
uint16_t ExprFn_CURDATE(ExprRecordInfo* info, int32_t arg_count);  // 17
uint16_t ExprFn_CURTIME(ExprRecordInfo* info, int32_t arg_count);  // 18
uint16_t ExprFn_DAYNAME(ExprRecordInfo* info, int32_t arg_count);  // 19
uint16_t ExprFn_DAYOFMONTH(ExprRecordInfo* info, int32_t arg_count);  // 20
uint16_t ExprFn_DAYOFWEEK(ExprRecordInfo* info, int32_t arg_count);  // 21
uint16_t ExprFn_DAYOFYEAR(ExprRecordInfo* info, int32_t arg_count);  // 22
uint16_t ExprFn_EXP(ExprRecordInfo* info, int32_t arg_count);  // 23
uint16_t ExprFn_FABS(ExprRecordInfo* info, int32_t arg_count);  // 24
uint16_t ExprFn_FLOOR(ExprRecordInfo* info, int32_t arg_count);  // 25
uint16_t ExprFn_FMOD(ExprRecordInfo* info, int32_t arg_count);  // 26
uint16_t ExprFn_HOUR(ExprRecordInfo* info, int32_t arg_count);  // 28
uint16_t ExprFn_INSERT(ExprRecordInfo* info, int32_t arg_count);  // 29
uint16_t ExprFn_LABS(ExprRecordInfo* info, int32_t arg_count);  // 31
uint16_t ExprFn_LAST_DAY(ExprRecordInfo* info, int32_t arg_count);  // 32
uint16_t ExprFn_LEFT(ExprRecordInfo* info, int32_t arg_count);  // 35
uint16_t ExprFn_LENGTH(ExprRecordInfo* info, int32_t arg_count);  // 36
uint16_t ExprFn_LOCATE(ExprRecordInfo* info, int32_t arg_count);  // 37
uint16_t ExprFn_LOG10(ExprRecordInfo* info, int32_t arg_count);  // 38
uint16_t ExprFn_LOWER(ExprRecordInfo* info, int32_t arg_count);  // 39
uint16_t ExprFn_LPAD(ExprRecordInfo* info, int32_t arg_count);  // 40
uint16_t ExprFn_LTRIM(ExprRecordInfo* info, int32_t arg_count);  // 41
uint16_t ExprFn_MEMCMP(ExprRecordInfo* info, int32_t arg_count);  // 42
uint16_t ExprFn_MINUTE(ExprRecordInfo* info, int32_t arg_count);  // 43
uint16_t ExprFn_MOD(ExprRecordInfo* info, int32_t arg_count);  // 44
uint16_t ExprFn_MONTH(ExprRecordInfo* info, int32_t arg_count);  // 45
uint16_t ExprFn_MONTHNAME(ExprRecordInfo* info, int32_t arg_count);  // 46
uint16_t ExprFn_NOW(ExprRecordInfo* info, int32_t arg_count);  // 47
uint16_t ExprFn_PI(ExprRecordInfo* info, int32_t arg_count);  // 51
uint16_t ExprFn_POWER(ExprRecordInfo* info, int32_t arg_count);  // 52
uint16_t ExprFn_QUARTER(ExprRecordInfo* info, int32_t arg_count);  // 54
uint16_t ExprFn_RAND(ExprRecordInfo* info, int32_t arg_count);  // 55
uint16_t ExprFn_REPEAT(ExprRecordInfo* info, int32_t arg_count);  // 56
uint16_t ExprFn_RIGHT(ExprRecordInfo* info, int32_t arg_count);  // 58
uint16_t ExprFn_RPAD(ExprRecordInfo* info, int32_t arg_count);  // 59
uint16_t ExprFn_RTRIM(ExprRecordInfo* info, int32_t arg_count);  // 60
uint16_t ExprFn_SECOND(ExprRecordInfo* info, int32_t arg_count);  // 61
uint16_t ExprFn_SIGN(ExprRecordInfo* info, int32_t arg_count);  // 62
uint16_t ExprFn_SIN(ExprRecordInfo* info, int32_t arg_count);  // 63
uint16_t ExprFn_SPACE(ExprRecordInfo* info, int32_t arg_count);  // 64
uint16_t ExprFn_SQRT(ExprRecordInfo* info, int32_t arg_count);  // 65
uint16_t ExprFn_STRCMP(ExprRecordInfo* info, int32_t arg_count);  // 66
uint16_t ExprFn_STRICMP(ExprRecordInfo* info, int32_t arg_count);  // 67
uint16_t ExprFn_STRLEN(ExprRecordInfo* info, int32_t arg_count);  // 68
uint16_t ExprFn_STRNCMP(ExprRecordInfo* info, int32_t arg_count);  // 69
uint16_t ExprFn_STRNICMP(ExprRecordInfo* info, int32_t arg_count);  // 70
uint16_t ExprFn_SUBSTRING(ExprRecordInfo* info, int32_t arg_count);  // 72
uint16_t ExprFn_SYSDATE(ExprRecordInfo* info, int32_t arg_count);  // 74
uint16_t ExprFn_SYSTIME(ExprRecordInfo* info, int32_t arg_count);  // 75
uint16_t ExprFn_SYSTIMESTAMP(ExprRecordInfo* info, int32_t arg_count);  // 76
uint16_t ExprFn_TAN(ExprRecordInfo* info, int32_t arg_count);  // 77
uint16_t ExprFn_UPPER(ExprRecordInfo* info, int32_t arg_count);  // 79
uint16_t ExprFn_WEEK(ExprRecordInfo* info, int32_t arg_count);  // 80
uint16_t ExprFn_YEAR(ExprRecordInfo* info, int32_t arg_count);  // 81
uint16_t ExprFn_MATCH(ExprRecordInfo* info, int32_t arg_count);  // 82
uint16_t ExprFn_MATCHI(ExprRecordInfo* info, int32_t arg_count);  // 83
uint16_t ExprFn_TIMET2KVDATE(ExprRecordInfo* info, int32_t arg_count);  // 92
uint16_t ExprFn_TIMET2KVTIME(ExprRecordInfo* info, int32_t arg_count);  // 93
uint16_t ExprFn_TIMET2KVTIMES(ExprRecordInfo* info, int32_t arg_count);  // 94

// The record functions (built with the record binding).
uint16_t ExprFn_ROWID(ExprRecordInfo* info, int32_t arg_count);  // 84
uint16_t ExprFn_FIELD(ExprRecordInfo* info, int32_t arg_count);  // 85
