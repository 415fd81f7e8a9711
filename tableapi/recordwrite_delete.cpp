// Deletes (kvdbRecordDelete).
#include "tableapi/recordwrite.h"

int32_t kvdbRecordDelete(void* handle)
{
    (void)handle;
    return 454;
}
