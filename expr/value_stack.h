// The value stack of the evaluator: 1024 ExprValue entries in one block of
// the engine instance (exprStack, exprStackCount), the pushes and pops, the
// conversions between value types, value and text comparison, the static
// type rules and the null-field test.
//
// Invariants: 0 <= exprStackCount <= 1024; an entry whose text is not
// borrowed owns its bytes (kvAlloc) and every pop frees them.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "expr/tree.h"

constexpr int32_t kExprStackEntries = 1024;

// Allocates the instance's stack block: 0, or 5.
int32_t ExprStackAllocate();
// Allocates the instance's stack block when it has none: 0, or 5.
// Inline with the two accessors below: every node of every evaluation
// reads them.
inline int32_t ExprStackReady()
{
    return kvCur().exprStack != nullptr ? 0 : ExprStackAllocate();
}
// Discards every entry (freeing owned texts); the count becomes 0.
void ExprStackReset();
// The entry i places below the top (0 the top), or null.
inline ExprValue* ExprStackTop(int32_t below = 0)
{
    EngineInstanceState& inst = kvCur();
    if (inst.exprStack == nullptr || below < 0 || below >= inst.exprStackCount) return nullptr;
    return static_cast<ExprValue*>(inst.exprStack) + inst.exprStackCount - 1 - below;
}
inline int32_t ExprStackCount()
{
    return kvCur().exprStackCount;
}

int32_t ExprStackPushNull();
int32_t ExprStackPushInteger(int64_t value);
int32_t ExprStackPushNumber(const NumberValue* value);
int32_t ExprStackPushDate(uint32_t value);
int32_t ExprStackPushTime(uint32_t value);
int32_t ExprStackPushTimeMs(uint32_t value);
int32_t ExprStackPushTimestamp(double value);
int32_t ExprStackPushDouble(double value);
// An owned copy that cannot be allocated gives 5 and pushes nothing.
int32_t ExprStackPushText(const uint8_t* bytes, int32_t length, int borrowed, int fixed_text);
int32_t ExprStackPushValueSet(ExprValue* elements, uint32_t count, uint32_t capacity);
// Pushes a copy of a value as it is (a constant's or a saved entry's).
int32_t ExprStackPushValue(const ExprValue* value);

int32_t ExprStackPop(int32_t n);
int32_t ExprPopInteger(int64_t* out);
int32_t ExprPopDate(uint32_t* out);
int32_t ExprPopTime(uint32_t* out);
int32_t ExprPopTimeMs(uint32_t* out);
int32_t ExprPopTimestamp(double* out);
int32_t ExprPopNumber(NumberValue* out);
int32_t ExprPopDouble(double* out);
// length: in the capacity, out the bytes written (without the NUL).
int32_t ExprPopText(char* buffer, int32_t* length);

// Conversions of one value, with the codes of the pops.
int32_t ExprValueToInteger(const ExprValue* v, int64_t* out);
int32_t ExprValueToDate(const ExprValue* v, uint32_t* out);
// A date value's day as ExprValueToDate gives it: the day, or 0 when it is
// no valid day.
uint32_t ExprDateDay(uint32_t day);
int32_t ExprValueToTime(const ExprValue* v, uint32_t* out);
int32_t ExprValueToTimeMs(const ExprValue* v, uint32_t* out);
int32_t ExprValueToTimestamp(const ExprValue* v, double* out);
int32_t ExprValueToNumber(const ExprValue* v, NumberValue* out);
int32_t ExprValueToDouble(const ExprValue* v, double* out);
// At most capacity - 1 bytes and a NUL in every branch; nothing when the
// capacity is below 1. length: in the capacity, out the bytes written.
int32_t ExprValueToText(const ExprValue* v, char* buffer, int32_t* length);

int32_t ExprCompareValues(uint32_t type, const ExprValue* left, const ExprValue* right,
                          int32_t* result, int ignore_case, int pad_blanks);
int32_t ExprTextCompare(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length,
                        int ignore_case, int pad_blanks);
int32_t ExprTextCompareN(const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length,
                         int32_t n, int ignore_case);

uint16_t ExprArithType(const ExprNode* left, const ExprNode* right);
uint16_t ExprUnaryType();
int32_t ExprFieldIsNull(const ExprRecordInfo* info, int32_t field_number);
