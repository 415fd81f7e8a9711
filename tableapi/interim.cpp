// Least bodies of calls whose modules come later; a call that cannot do
// its work answers 454 (not supported) with the code in uerr_cod rather
// than claim work it did not do.
#include "base/errors.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/altercopy.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/fileobject.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/interim.h"
#include "tableapi/record.h"
#include "tableapi/session.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr int32_t kNotSupported = 454;

int32_t not_supported()
{
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

} // namespace

// The alter module comes later: no change is applied, and the caller is
// told so.
int32_t kvdbAlterTable(void* handle, uint32_t mode)
{
    (void)mode;
    return kvdbSessionFail(handle, not_supported());
}
