// The session's default date and time format codes.
#include "expr/date.h"
#include "expr/host.h"
#include "expr/time.h"

int32_t kvdbGetDefDateType(void* handle)
{
    const kvdbSession* session = exprHost().get_session(handle);
    return session != nullptr ? session->defaultDateFormat : 0;
}

int32_t kvdbSetDefDateType(void* handle, DateFormatCode code)
{
    kvdbSession* session = exprHost().get_session(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    if (code < 1 || code > 6)
        return KVDBRET_BADFORMAT;
    session->defaultDateFormat = code;
    return 0;
}

int32_t kvdbGetDefTimeType(void* handle)
{
    const kvdbSession* session = exprHost().get_session(handle);
    return session != nullptr ? session->defaultTimeFormat : 0;
}

int32_t kvdbSetDefTimeType(void* handle, TimeFormatCode code)
{
    kvdbSession* session = exprHost().get_session(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    if (code < 1 || code > 11)
        return KVDBRET_BADCODE;
    session->defaultTimeFormat = code;
    return 0;
}
