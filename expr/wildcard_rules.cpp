// MATCH and MATCHI: the text (first argument) against the pattern (second),
// each read in place or through its text form.
#include "expr/fn_string_args.h"
#include "expr/rules.h"
#include "expr/value_stack.h"
#include "expr/wildcard.h"

namespace {

uint16_t match_rule(int32_t arg_count, int exact)
{
    ExprTextArg text;
    ExprTextArg pattern;
    int32_t rc = ExprReadTextArg(ExprStackTop(1), &text);
    if (rc == 0) rc = ExprReadTextArg(ExprStackTop(0), &pattern);
    int result = rc == 0 ? ExprMatchCounted(text.bytes, text.length, pattern.bytes,
                                            pattern.length, exact)
                         : 0;
    ExprStackPop(arg_count);
    if (rc != 0) {
        ExprStackPushInteger(0);
        return static_cast<uint16_t>(rc);
    }
    return static_cast<uint16_t>(ExprStackPushInteger(result));
}

}  // namespace

uint16_t ExprFn_MATCH(ExprRecordInfo* info, int32_t arg_count)
{
    (void)info;
    return match_rule(arg_count, 1);
}

uint16_t ExprFn_MATCHI(ExprRecordInfo* info, int32_t arg_count)
{
    (void)info;
    return match_rule(arg_count, 0);
}
