// Least bodies of calls whose modules come later; a call that cannot do
// its work answers 454 (not supported) with the code in uerr_cod rather
// than claim work it did not do. The dictionary object is
// a block without table or record: it can be made, freed and closed while
// closed; its open and create answer 454, so a logon or attach that needs
// the session dictionary fails and leaves the session logged off.
#include "base/errors.h"
#include "tableapi/alloc.h"
#include "tableapi/alter.h"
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

// ---- calls of the records into later modules ----

int32_t kvdbBatchEnd(void* handle)
{
    (void)handle;
    return KVDBRET_OK;
}

int32_t kvdbRecordRangeOff(void* handle)
{
    (void)handle;
    return KVDBRET_OK;
}

int32_t kvdbRecordSetOff(void* handle)
{
    auto* record = static_cast<kvdbRecord*>(handle);
    if (record == nullptr || kvdbHandleKindWord(record) != KVDB_KIND_RECORD)
        return KVDBRET_NOTRECORD;
    record->setPrefix = static_cast<uint8_t*>(kvdbFree(record->setPrefix));
    record->setActive = 0;
    record->setSignificantLength = record->setPrefixKeyLength = 0;
    record->setSelected = 0;
    return KVDBRET_OK;
}
