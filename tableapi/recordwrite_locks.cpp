// Record locks.
#include "tableapi/recordwrite.h"

int32_t kvdbRecordEngineLockMode(int32_t mode)
{
    (void)mode;
    return -1;
}

int32_t kvdbRecordLock(void* handle, int32_t mode)
{
    (void)handle;
    (void)mode;
    return 454;
}

int32_t kvdbRecordUnlock(void* handle)
{
    (void)handle;
    return 454;
}

int32_t kvdbRecordGetLockState(void* handle)
{
    (void)handle;
    return 0;
}
