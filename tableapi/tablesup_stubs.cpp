// Entry points of the table interface that have no counterpart in this
// engine: each answers 4054 (not supported) at once, some also leaving it
// as the last error of the handle's session.
#include "tableapi/codes.h"
#include "tableapi/session.h"
#include "tableapi/tablesup.h"

int32_t kvdbTableNotSupported(void* handle)
{
    return kvdbSessionFail(handle, KVDBRET_NOTSUPPORTED);
}

int32_t kvdbTableStub4054(void* handle)
{
    (void)handle;
    return KVDBRET_NOTSUPPORTED;
}

int32_t kvdbTableAuxStubA(void* handle)
{
    kvdbSessionFail(handle, KVDBRET_NOTSUPPORTED);
    return KVDBRET_OK;
}

int32_t kvdbTableAuxStubB(void* handle)
{
    return kvdbTableStub4054(handle);
}

int32_t kvdbTableAuxStubC(void* handle)
{
    return kvdbTableNotSupported(handle);
}

int32_t kvdbTableNotSupported2(void* handle)
{
    return kvdbTableNotSupported(handle);
}

int32_t kvdbTableNotSupported3(void* handle)
{
    return kvdbTableNotSupported(handle);
}

int32_t kvdbTableNotSupported4(void* handle)
{
    return kvdbTableNotSupported(handle);
}
