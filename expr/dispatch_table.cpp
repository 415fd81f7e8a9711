// The jump table from function identifier to rule: a rule per identifier
// that a text can call; the unnamed and unimplemented identifiers have none.
#include "expr/rules.h"

#include <array>

#include "expr/functions_table.h"

namespace {

constexpr std::array<ExprFunctionRule, FN_LAST> build_rules()
{
    std::array<ExprFunctionRule, FN_LAST> r{};
    r[0] = ExprFn_ABS;
    r[1] = ExprFn_ACOS;
    r[2] = ExprFn_ADD_DAYS;
    r[3] = ExprFn_ADD_MONTHS;
    r[4] = ExprFn_ASCII;
    r[5] = ExprFn_ASIN;
    r[6] = ExprFn_ATAN;
    r[7] = ExprFn_ATOF;
    r[8] = ExprFn_ATOI;
    r[9] = ExprFn_ATOL;
    r[10] = ExprFn_CEIL;
    r[11] = ExprFn_CEILING;
    r[13] = ExprFn_CHR;
    r[14] = ExprFn_CONCAT;
    r[16] = ExprFn_COS;
    r[17] = ExprFn_CURDATE;
    r[18] = ExprFn_CURTIME;
    r[19] = ExprFn_DAYNAME;
    r[20] = ExprFn_DAYOFMONTH;
    r[21] = ExprFn_DAYOFWEEK;
    r[22] = ExprFn_DAYOFYEAR;
    r[23] = ExprFn_EXP;
    r[24] = ExprFn_FABS;
    r[25] = ExprFn_FLOOR;
    r[26] = ExprFn_FMOD;
    r[28] = ExprFn_HOUR;
    r[29] = ExprFn_INSERT;
    r[31] = ExprFn_LABS;
    r[32] = ExprFn_LAST_DAY;
    r[35] = ExprFn_LEFT;
    r[36] = ExprFn_LENGTH;
    r[37] = ExprFn_LOCATE;
    r[38] = ExprFn_LOG10;
    r[39] = ExprFn_LOWER;
    r[40] = ExprFn_LPAD;
    r[41] = ExprFn_LTRIM;
    r[42] = ExprFn_MEMCMP;
    r[43] = ExprFn_MINUTE;
    r[44] = ExprFn_MOD;
    r[45] = ExprFn_MONTH;
    r[46] = ExprFn_MONTHNAME;
    r[47] = ExprFn_NOW;
    r[51] = ExprFn_PI;
    r[52] = ExprFn_POWER;
    r[54] = ExprFn_QUARTER;
    r[55] = ExprFn_RAND;
    r[56] = ExprFn_REPEAT;
    r[58] = ExprFn_RIGHT;
    r[59] = ExprFn_RPAD;
    r[60] = ExprFn_RTRIM;
    r[61] = ExprFn_SECOND;
    r[62] = ExprFn_SIGN;
    r[63] = ExprFn_SIN;
    r[64] = ExprFn_SPACE;
    r[65] = ExprFn_SQRT;
    r[66] = ExprFn_STRCMP;
    r[67] = ExprFn_STRICMP;
    r[68] = ExprFn_STRLEN;
    r[69] = ExprFn_STRNCMP;
    r[70] = ExprFn_STRNICMP;
    r[72] = ExprFn_SUBSTRING;
    r[74] = ExprFn_SYSDATE;
    r[75] = ExprFn_SYSTIME;
    r[76] = ExprFn_SYSTIMESTAMP;
    r[77] = ExprFn_TAN;
    r[79] = ExprFn_UPPER;
    r[80] = ExprFn_WEEK;
    r[81] = ExprFn_YEAR;
    r[82] = ExprFn_MATCH;
    r[83] = ExprFn_MATCHI;
    r[92] = ExprFn_TIMET2KVDATE;
    r[93] = ExprFn_TIMET2KVTIME;
    r[94] = ExprFn_TIMET2KVTIMES;
    r[84] = ExprFn_ROWID;
    r[85] = ExprFn_FIELD;
    return r;
}

constexpr std::array<ExprFunctionRule, FN_LAST> kRules = build_rules();

}  // namespace

ExprFunctionRule ExprRuleOf(int32_t function_id)
{
    if (function_id < 0 || function_id >= FN_LAST) return nullptr;
    return kRules[static_cast<size_t>(function_id)];
}
