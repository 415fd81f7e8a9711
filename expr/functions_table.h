// The keyword table of the expression language (the built-in functions,
// AS, CAST and the type names, sorted by name) and the names of the
// function identifiers.
#pragma once

#include <cstdint>

constexpr int32_t kKeywordAs = 268;
constexpr int32_t kKeywordCast = 269;
constexpr int32_t kKeywordFunction = 270;
constexpr int32_t kKeywordType = 271;

// ExprFunctionId: 0 .. 94 built in, FN_LAST the end mark, -1 user-defined.
constexpr int32_t FN_LAST = 95;
constexpr int32_t kFunctionUser = -1;

struct ExprKeyword {
    const char* name;           // upper case
    int32_t code;               // 268 AS, 269 CAST, 270 function, 271 type name
    int32_t minArgs;
    int32_t maxArgs;
    int32_t resultType;
    int32_t functionId;
    void* userFunction;
};

constexpr int kKeywordRows = 98;

// The row of the name, compared without regard to the case of ASCII
// letters; then, while the instance's switch is on, a user-defined
// function's row; else null.
const ExprKeyword* ExprLookupKeyword(const char* name);
// The sorted built-in rows.
const ExprKeyword* ExprKeywordTable();
// The name of a function identifier 0 .. 95, or null.
const char* ExprFunctionName(int32_t id);
// A registered user-defined function's keyword row (its userFunction the
// entry), the name compared without regard to case; null when none.
const ExprKeyword* ExprFindUserFunction(const char* name);
