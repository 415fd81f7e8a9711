// Least bodies of the function rules that are not built yet: each pops its
// arguments, pushes the integer 0 and reports 454 (uerr_cod too), so a call
// parses and its NULL rule works but it yields no value.
#include "base/errors.h"
#include "base/instance.h"
#include "expr/rules.h"
#include "expr/value_stack.h"

namespace {

uint16_t rule_not_built(int32_t arg_count)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->uerr_cod = NOT_SUPPORTED_ERR;
    ExprStackPop(arg_count);
    ExprStackPushInteger(0);
    return NOT_SUPPORTED_ERR;
}

}  // namespace

#define EXPR_INTERIM_RULE(name)                                      \
    uint16_t name(ExprRecordInfo* info, int32_t arg_count)           \
    {                                                                \
        (void)info;                                                  \
        return rule_not_built(arg_count);                            \
    }

EXPR_INTERIM_RULE(ExprFn_ADD_DAYS)
EXPR_INTERIM_RULE(ExprFn_ADD_MONTHS)
EXPR_INTERIM_RULE(ExprFn_CURDATE)
EXPR_INTERIM_RULE(ExprFn_CURTIME)
EXPR_INTERIM_RULE(ExprFn_DAYNAME)
EXPR_INTERIM_RULE(ExprFn_DAYOFMONTH)
EXPR_INTERIM_RULE(ExprFn_DAYOFWEEK)
EXPR_INTERIM_RULE(ExprFn_DAYOFYEAR)
EXPR_INTERIM_RULE(ExprFn_HOUR)
EXPR_INTERIM_RULE(ExprFn_LAST_DAY)
EXPR_INTERIM_RULE(ExprFn_MINUTE)
EXPR_INTERIM_RULE(ExprFn_MONTH)
EXPR_INTERIM_RULE(ExprFn_MONTHNAME)
EXPR_INTERIM_RULE(ExprFn_NOW)
EXPR_INTERIM_RULE(ExprFn_QUARTER)
EXPR_INTERIM_RULE(ExprFn_SECOND)
EXPR_INTERIM_RULE(ExprFn_SYSDATE)
EXPR_INTERIM_RULE(ExprFn_SYSTIME)
EXPR_INTERIM_RULE(ExprFn_SYSTIMESTAMP)
EXPR_INTERIM_RULE(ExprFn_WEEK)
EXPR_INTERIM_RULE(ExprFn_YEAR)
EXPR_INTERIM_RULE(ExprFn_TIMET2KVDATE)
EXPR_INTERIM_RULE(ExprFn_TIMET2KVTIME)
EXPR_INTERIM_RULE(ExprFn_TIMET2KVTIMES)
