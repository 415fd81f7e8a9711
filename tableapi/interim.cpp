// Least bodies of calls whose modules come later. Nothing can log a
// session on, connect a database or open a table yet, so the closing calls
// are unreachable from kvdbHandleCloseAll; each answers 454 (not supported)
// with the code in uerr_cod rather than claim work it did not do.
#include "base/errors.h"
#include "tableapi/interim.h"

namespace {

constexpr int32_t kNotSupported = 454;

int32_t not_supported()
{
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

} // namespace

int32_t kvdbSessionLogout(void* handle)
{
    (void)handle;
    return not_supported();
}

int32_t kvdbDatabaseDisconnect(void* handle)
{
    (void)handle;
    return not_supported();
}

int32_t kvdbCloseTable(void* handle)
{
    (void)handle;
    return not_supported();
}

int32_t kvdbRecordIndexFileNumber(kvdbRecord* record)
{
    (void)record;
    not_supported();
    return -1;
}
