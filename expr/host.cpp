#include "expr/host.h"

const ExprHost& exprHostDefaults()
{
    static const ExprHost defaults{kvdbAllocZero,      kvdbFree,      kvdbStrDup,
                                   kvdbStrReverse,     kvdbLocalTimeParts,
                                   kvdbTimeParts,      kvdbCurrentTime,
                                   kvdbGetSession};
    return defaults;
}

ExprHost& exprHost()
{
    static ExprHost live = exprHostDefaults();
    return live;
}
