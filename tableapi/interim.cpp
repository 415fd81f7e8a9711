// Least bodies of calls whose modules come later; a call that cannot do
// its work answers 454 (not supported) with the code in uerr_cod rather
// than claim work it did not do.
#include "base/errors.h"
#include "tableapi/alloc.h"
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

// The full copy comes later: no file is made or touched, and the caller is
// told so.
int32_t kvdbTableAlterInternal(void* handle, uint32_t openMode, uint32_t skipDuplicates,
                               uint32_t noRecordCopy, uint32_t keepTransactionBits,
                               uint32_t shortDelete)
{
    (void)openMode;
    (void)skipDuplicates;
    (void)noRecordCopy;
    (void)keepTransactionBits;
    (void)shortDelete;
    return kvdbSessionFail(handle, not_supported());
}
