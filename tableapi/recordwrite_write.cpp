// Adds and rewrites (kvdbRecordWrite).
#include "tableapi/recordwrite.h"

#include "tableapi/codes.h"

int32_t kvdbRecordWrite(void* handle)
{
    (void)handle;
    return 454;
}
