// The expression parser: a text over a record layout becomes a tree with a
// PT_RECINFO root.
#pragma once

#include <cstdint>

#include "expr/tree.h"

constexpr int32_t kExprParseOk = 0;
constexpr int32_t kExprParseSyntax = 1;
constexpr int32_t kExprParseNoScanner = 2;
constexpr int32_t kExprParseOverflow = 4;

// Parse-stack entries: the bound of nesting. Chains of operators and
// argument lists do not take entries as they grow.
constexpr int32_t kExprParseStack = 150;

// 0 with *tree set; 1 syntax error or failed production; 2 no scanner; 4
// parse stack overflow. On failure nothing is kept.
int32_t ExprParse(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  uint32_t text_length, ExprNode** tree);
