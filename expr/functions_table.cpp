// The keyword table and the function names.
#include "expr/functions_table.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/instance.h"
#include "expr/tree.h"

namespace {

constexpr const char* kFunctionNames[FN_LAST + 1] = {
    "ABS", "ACOS", "ADD_DAYS", "ADD_MONTHS", "ASCII", "ASIN", "ATAN", "ATOF", "ATOI", "ATOL",
    "CEIL", "CEILING", "CHAR", "CHR", "CONCAT", "CONVERT", "COS", "CURDATE", "CURTIME",
    "DAYNAME", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "EXP", "FABS", "FLOOR", "FMOD",
    "GREATEST", "HOUR", "INSERT", "INSTR", "LABS", "LAST_DAY", "LCASE", "LEAST", "LEFT",
    "LENGTH", "LOCATE", "LOG10", "LOWER", "LPAD", "LTRIM", "MEMCMP", "MINUTE", "MOD", "MONTH",
    "MONTHNAME", "NOW", "PACK_DATE", "PACK_TIME", "PACK_TIMESTAMP", "PI", "POWER", "PREFIX",
    "QUARTER", "RAND", "REPEAT", "REPLACE", "RIGHT", "RPAD", "RTRIM", "SECOND", "SIGN", "SIN",
    "SPACE", "SQRT", "STRCMP", "STRICMP", "STRLEN", "STRNCMP", "STRNICMP", "SUBSTR",
    "SUBSTRING", "SUFFIX", "SYSDATE", "SYSTIME", "SYSTIMESTAMP", "TAN", "UCASE", "UPPER",
    "WEEK", "YEAR", "MATCH", "MATCHI", "ROWID", "FIELD", "BETWEEN", "BETWEENi", "SQLSTRNCMP",
    "SQLSTRNICMP", "IN", "INi", "TIMET2KVDATE", "TIMET2KVTIME", "TIMET2KVTIMES", "FN_LAST"};

constexpr ExprKeyword fn(const char* name, int32_t id, int32_t lo, int32_t hi, int32_t result)
{
    return ExprKeyword{name, kKeywordFunction, lo, hi, result, id, nullptr};
}
constexpr ExprKeyword type_name(const char* name, int32_t type)
{
    return ExprKeyword{name, kKeywordType, 0, 0, type, 0, nullptr};
}

constexpr bool name_less(const ExprKeyword& a, const ExprKeyword& b)
{
    return std::string_view(a.name) < std::string_view(b.name);
}

constexpr std::array<ExprKeyword, kKeywordRows> build_table()
{
    std::array<ExprKeyword, kKeywordRows> t = {
        fn("ABS", 0, 1, 1, PT_INTEGER), fn("ACOS", 1, 1, 1, PT_NUMBER),
        fn("ADD_DAYS", 2, 2, 2, PT_DATE), fn("ADD_MONTHS", 3, 2, 2, PT_DATE),
        fn("ASCII", 4, 1, 1, PT_INTEGER), fn("ASIN", 5, 1, 1, PT_NUMBER),
        fn("ATAN", 6, 1, 1, PT_NUMBER), fn("ATOF", 7, 1, 1, PT_NUMBER),
        fn("ATOI", 8, 1, 1, PT_INTEGER), fn("ATOL", 9, 1, 1, PT_INTEGER),
        fn("CEIL", 10, 1, 1, PT_NUMBER), fn("CEILING", 11, 1, 1, PT_NUMBER),
        fn("CHR", 13, 1, 1, PT_TEXT), fn("CONCAT", 14, 2, 2, PT_TEXT),
        fn("COS", 16, 1, 1, PT_NUMBER), fn("CURDATE", 17, 0, 0, PT_DATE),
        fn("CURTIME", 18, 0, 0, PT_TIME), fn("DAYNAME", 19, 1, 1, PT_TEXT),
        fn("DAYOFMONTH", 20, 1, 1, PT_INTEGER), fn("DAYOFWEEK", 21, 1, 1, PT_INTEGER),
        fn("DAYOFYEAR", 22, 1, 1, PT_INTEGER), fn("EXP", 23, 1, 1, PT_NUMBER),
        fn("FABS", 24, 1, 1, PT_NUMBER), fn("FIELD", 85, 2, 2, PT_TEXT),
        fn("FLOOR", 25, 1, 1, PT_NUMBER), fn("FMOD", 26, 2, 2, PT_NUMBER),
        fn("HOUR", 28, 1, 1, PT_INTEGER), fn("INSERT", 29, 4, 4, PT_TEXT),
        fn("LABS", 31, 1, 1, PT_INTEGER), fn("LAST_DAY", 32, 1, 1, PT_INTEGER),
        fn("LEFT", 35, 2, 2, PT_TEXT), fn("LENGTH", 36, 1, 1, PT_INTEGER),
        fn("LOCATE", 37, 2, 3, PT_INTEGER), fn("LOG10", 38, 1, 1, PT_NUMBER),
        fn("LOWER", 39, 1, 1, PT_TEXT), fn("LPAD", 40, 2, 3, PT_TEXT),
        fn("LTRIM", 41, 1, 2, PT_TEXT), fn("MATCH", 82, 2, 2, PT_INTEGER),
        fn("MATCHI", 83, 2, 2, PT_INTEGER), fn("MEMCMP", 42, 3, 3, PT_INTEGER),
        fn("MINUTE", 43, 1, 1, PT_INTEGER), fn("MOD", 44, 2, 2, PT_INTEGER),
        fn("MONTH", 45, 1, 1, PT_INTEGER), fn("MONTHNAME", 46, 1, 1, PT_TEXT),
        fn("NOW", 47, 0, 0, PT_STAMP), fn("PI", 51, 0, 0, PT_NUMBER),
        fn("POWER", 52, 2, 2, PT_NUMBER), fn("QUARTER", 54, 1, 1, PT_INTEGER),
        fn("RAND", 55, 0, 1, PT_INTEGER), fn("REPEAT", 56, 2, 2, PT_TEXT),
        fn("RIGHT", 58, 2, 2, PT_TEXT), fn("ROWID", 84, 0, 0, PT_NUMBER),
        fn("RPAD", 59, 2, 3, PT_TEXT), fn("RTRIM", 60, 1, 2, PT_TEXT),
        fn("SECOND", 61, 1, 1, PT_INTEGER), fn("SIGN", 62, 1, 1, PT_INTEGER),
        fn("SIN", 63, 1, 1, PT_NUMBER), fn("SPACE", 64, 1, 1, PT_TEXT),
        fn("SQRT", 65, 1, 1, PT_NUMBER), fn("STRCMP", 66, 2, 2, PT_INTEGER),
        fn("STRICMP", 67, 2, 2, PT_INTEGER), fn("STRLEN", 68, 1, 1, PT_INTEGER),
        fn("STRNCMP", 69, 3, 3, PT_INTEGER), fn("STRNICMP", 70, 3, 3, PT_INTEGER),
        fn("SUBSTRING", 72, 2, 3, PT_TEXT), fn("SYSDATE", 74, 0, 0, PT_DATE),
        fn("SYSTIME", 75, 0, 0, PT_TIME), fn("SYSTIMESTAMP", 76, 0, 0, PT_STAMP),
        fn("TAN", 77, 1, 1, PT_NUMBER), fn("TIMET2KVDATE", 92, 1, 2, PT_DATE),
        fn("TIMET2KVTIME", 93, 1, 2, PT_TIME), fn("TIMET2KVTIMES", 94, 1, 2, PT_STAMP),
        fn("UPPER", 79, 1, 1, PT_TEXT), fn("WEEK", 80, 1, 1, PT_INTEGER),
        fn("YEAR", 81, 1, 1, PT_INTEGER),
        ExprKeyword{"AS", kKeywordAs, 0, 0, 0, 0, nullptr},
        ExprKeyword{"CAST", kKeywordCast, 0, 0, 0, 0, nullptr},
        type_name("BIGINT", PT_NUMBER), type_name("BINARY", PT_TEXT),
        type_name("BIT", PT_INTEGER), type_name("CHAR", PT_TEXT),
        type_name("CHARACTER", PT_TEXT), type_name("DATE", PT_DATE),
        type_name("DECIMAL", PT_NUMBER), type_name("FLOAT", PT_NUMBER),
        type_name("INTEGER", PT_INTEGER), type_name("LVARBINARY", PT_TEXT),
        type_name("LVARCHAR", PT_TEXT), type_name("MONEY", PT_NUMBER),
        type_name("NUMBER", PT_NUMBER), type_name("NUMERIC", PT_NUMBER),
        type_name("REAL", PT_NUMBER), type_name("SMALLINT", PT_INTEGER),
        type_name("TIME", PT_TIME), type_name("TIMESTAMP", PT_STAMP),
        type_name("TINYINT", PT_INTEGER), type_name("VARBINARY", PT_TEXT),
        type_name("VARCHAR", PT_TEXT)};
    std::sort(t.begin(), t.end(), name_less);
    return t;
}

constexpr std::array<ExprKeyword, kKeywordRows> kTable = build_table();

static_assert([] {
    for (size_t i = 1; i < kTable.size(); ++i)
        if (!name_less(kTable[i - 1], kTable[i])) return false;
    return true;
}());

uint8_t upper(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// The first difference of the folded bytes; a prefix sorts first.
int compare_folded(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        uint8_t x = upper(static_cast<uint8_t>(*a)), y = upper(static_cast<uint8_t>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

}  // namespace

const ExprKeyword* ExprKeywordTable()
{
    return kTable.data();
}

const char* ExprFunctionName(int32_t id)
{
    return (id >= 0 && id <= FN_LAST) ? kFunctionNames[id] : nullptr;
}

const ExprKeyword* ExprLookupKeyword(const char* name)
{
    if (name == nullptr) return nullptr;
    int low = 0, high = kKeywordRows - 1;
    while (low <= high) {
        int probe = (low + high) / 2;
        int c = compare_folded(name, kTable[probe].name);
        if (c == 0) return &kTable[probe];
        if (c < 0) high = probe - 1;
        else low = probe + 1;
    }
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst != nullptr && inst->userFunctionsEnabled) return ExprFindUserFunction(name);
    return nullptr;
}
