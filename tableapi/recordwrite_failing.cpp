// The failing index of the last add or rewrite.
#include "tableapi/recordwrite.h"

int32_t kvdbRecordGetFailingIndex(void* handle)
{
    (void)handle;
    return -1;
}

int32_t kvdbRecordSetFailingIndex(void* handle, int32_t file)
{
    (void)handle;
    (void)file;
    return 454;
}
