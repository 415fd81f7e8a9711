// The layer's feature word and its fixed answers: "not supported" entries
// and the lock no-op.
#include "tableapi/codes.h"
#include "tableapi/support.h"

uint32_t kvdbGetFeatures(void* handle)
{
    (void)handle;
    return KVDB_FEATURES;
}

int32_t kvdbSessionAuxSend(void* request)
{
    (void)request;
    return KVDBRET_NOTSUPPORTED;
}

int32_t kvdbTableAuxSend(void* request)
{
    (void)request;
    return KVDBRET_NOTSUPPORTED;
}

int32_t kvdbNotSupported(void* handle)
{
    (void)handle;
    return KVDBRET_NOTSUPPORTED;
}

int32_t kvdbEngLockNoop(int32_t value)
{
    (void)value;
    return KVDBRET_OK;
}

int32_t kvdbEngLockNoop2(int32_t value)
{
    return kvdbEngLockNoop(value);
}
