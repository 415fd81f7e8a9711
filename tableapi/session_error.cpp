// The session's last-error word.
#include "tableapi/codes.h"
#include "tableapi/handles.h"
#include "tableapi/session_error.h"

int32_t kvdbSetError(void* handle, uint32_t code)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    session->lastError = code;
    return KVDBRET_OK;
}
