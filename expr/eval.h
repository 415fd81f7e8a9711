// Node evaluation: the handler table by node type and the handlers of
// fields, constants and operators. Each handler leaves exactly one entry
// on the value stack in place of what its children pushed and returns a
// status: 0, or the first failure met (with the integer 0 as its entry).
#pragma once

#include <cstdint>

#include "expr/tree.h"

using ExprHandler = uint16_t (*)(ExprNode* node, ExprRecordInfo* info);

// Runs the node's handler: 8 for a missing node or a type outside 8..44,
// and for PT_INFO and PT_RECINFO, which have none.
uint16_t ExprEvalNode(ExprNode* node, ExprRecordInfo* info);
// The left child, then (when that succeeded) the right; 7 when the stack
// then holds fewer than depth entries.
uint16_t ExprEvalOperands(ExprNode* node, ExprRecordInfo* info, int32_t depth);

uint16_t ExprEvalField(ExprNode* node, ExprRecordInfo* info);
// The value of field number `number` of the bound record, as the field
// handler would push it (texts borrowed from the record): 0, or 10 / 12.
uint16_t ExprLoadField(const ExprRecordInfo* info, int64_t number, ExprValue* out);
uint16_t ExprEvalConstant(ExprNode* node, ExprRecordInfo* info);

// The handlers of function calls and argument lists (expr/dispatch.cpp)
// and of the null tests (expr/binding_functions.cpp).
uint16_t ExprEvalFunction(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalArguments(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalIsNull(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalNotNull(ExprNode* node, ExprRecordInfo* info);

// The operator steps on two values that are not NULL, shared by the
// handlers and the direct evaluation: 0 with the result, or the status the
// handler would return (its entry the integer 0).
uint16_t ExprCompareResult(uint16_t node_type, const ExprValue* left, const ExprValue* right,
                           bool* result);
uint16_t ExprArithResult(uint16_t node_type, const ExprValue* left, const ExprValue* right,
                         ExprValue* out);

// Evaluates a node and pops its result as an integer, as a parent that
// wants a truth value does: the node's status (its entry then still on
// the stack), else 0 with the pop's code in pop_code and the stack as
// before. Logical nodes and the subtrees the direct evaluation takes
// push nothing at all.
uint16_t ExprEvalTruth(ExprNode* node, ExprRecordInfo* info, int64_t* out, int32_t* pop_code);

// The direct evaluation: the value of a subtree of fields, constants, null
// tests, comparisons and arithmetic computed without the value stack. It
// answers only where the handlers would succeed with the stack as it is
// (no failure status, room for every entry they would push) and gives the
// very value they would leave; false otherwise, having changed nothing.
bool ExprEvalDirect(ExprNode* node, ExprRecordInfo* info, ExprValue* out);
// Turns the direct evaluation (and with it the truth values of AND and OR
// taken without a push) on, the default, or off for the process, so
// that the handlers alone can be checked against it.
void ExprSetDirectEvaluation(bool on);
bool ExprDirectEvaluationOn();
