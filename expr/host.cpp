#include "expr/host.h"

#include "isam/isam.h"

const ExprHost& exprHostDefaults()
{
    static const ExprHost defaults{kvdbAllocZero,      kvdbFree,      kvdbStrDup,
                                   kvdbStrReverse,     kvdbLocalTimeParts,
                                   kvdbTimeParts,      kvdbCurrentTime,
                                   kvdbGetSession,      kvReadDoda};
    return defaults;
}

ExprHost& exprHost()
{
    static ExprHost live = exprHostDefaults();
    return live;
}
