// The layer's debug log: "kvdbdbug.txt" in the working directory unless the
// caller names another file, opened to append in text mode.
#include "platform/seam.h"
#include "tableapi/codes.h"
#include "tableapi/support.h"

int32_t kvdbDebugOpen(FILE** out, const char* name)
{
    if (out == nullptr)
        return KVDBRET_NULLARG;
    FILE* file = plat().base.open_stream(name != nullptr ? name : "kvdbdbug.txt", "a");
    if (file == nullptr)
        return KVDBRET_FILEOPEN;
    *out = file;
    return KVDBRET_OK;
}

int32_t kvdbDebugClose(FILE* file)
{
    if (file == nullptr)
        return KVDBRET_NULLARG;
    plat().base.close_stream(file);
    return KVDBRET_OK;
}
