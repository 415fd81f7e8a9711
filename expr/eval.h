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
uint16_t ExprEvalConstant(ExprNode* node, ExprRecordInfo* info);

// Handlers whose bodies come with the function catalogue and the record
// binding (expr/interim.cpp until then).
uint16_t ExprEvalFunction(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalArguments(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalIsNull(ExprNode* node, ExprRecordInfo* info);
uint16_t ExprEvalNotNull(ExprNode* node, ExprRecordInfo* info);
