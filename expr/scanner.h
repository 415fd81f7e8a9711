// The expression scanner: longest match over the 54 token rules (the lower
// rule wins a tie), literals made into constant nodes on the way.
#pragma once

#include <cstdint>

#include "expr/functions_table.h"
#include "expr/tree.h"

// Token numbers beyond the single characters.
constexpr int T_IDENT = 257;
constexpr int T_CONST = 258;
constexpr int T_FUNC = 259;
constexpr int T_AND = 260;
constexpr int T_OR = 261;
constexpr int T_LT = 262;
constexpr int T_LE = 263;
constexpr int T_EQ = 264;
constexpr int T_NE = 265;
constexpr int T_GT = 266;
constexpr int T_GE = 267;
constexpr int T_AS = 268;
constexpr int T_CAST = 269;
constexpr int T_BADLIT = 272;
constexpr int T_INT = 273;
constexpr int T_UNSIGNED = 274;
constexpr int T_DOUBLE = 275;
constexpr int T_IS = 276;
constexpr int T_NOT = 277;
constexpr int T_NULL = 278;
// A token (or a run of blanks) that reaches the buffer's 8192 bytes.
constexpr int T_TOOLONG = -1000;
constexpr int kTokenBytes = 8192;

union ExprTokenValue {
    ExprNode* node;             // T_CONST: a new constant (null when memory ran out)
    char* name;                 // T_IDENT: a kvAlloc copy, the receiver frees it
    const ExprKeyword* row;     // T_FUNC
};

struct ExprScanner {
    const uint8_t* text;
    uint32_t textLength;
    uint32_t position;
    int32_t lineCount;
    int32_t tokenLength;
    uint8_t previous;
};

ExprScanner* ExprScannerNew(const char* text, uint32_t length);
void ExprScannerFree(ExprScanner* scanner);
// The next token; its value through out for T_IDENT, T_CONST and T_FUNC.
int ExprScan(ExprScanner* scanner, ExprTokenValue* out);
// Frees the value a token carries (a name copy or a constant node).
void ExprTokenValueFree(int token, ExprTokenValue* value);
