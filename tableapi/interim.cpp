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

namespace {

constexpr int32_t kNotSupported = 454;

int32_t not_supported()
{
    kvSetUserError(kNotSupported);
    return kNotSupported;
}

} // namespace

// Virtual tables come later: no view definition is loaded or removed.
int32_t kvdbVirtualTableLoad(kvdbTable* table)
{
    return kvdbSessionFail(table, not_supported());
}

int32_t kvdbVirtualTableRemoveDef(void* physical, uint32_t number)
{
    (void)number;
    return kvdbSessionFail(physical, not_supported());
}

// Owned by modules that come later: nothing makes a virtual filter or a
// criteria set yet, so the table's reset and release meet only the empty
// state these answer for.
void* kvdbVirtualFilterFree(void* filter)
{
    kvdbFree(filter);
    return nullptr;
}

void kvdbCriteriaSetFree(kvdbCriteriaSet* set)
{
    kvdbFree(set);
}

// The alter module comes later: no change is applied, and the caller is
// told so.
int32_t kvdbAlterTable(void* handle, uint32_t mode)
{
    (void)mode;
    return kvdbSessionFail(handle, not_supported());
}

// Virtual tables come later: a filter is a plain block with its name and
// never a filter text.
void* kvdbVirtualFilterNew(const char* name)
{
    return kvdbStrDup(name != nullptr ? name : "");
}

// ---- calls of the records into later modules ----

int32_t kvdbRecordApplyTableFilter(void* handle)
{
    (void)handle;
    return not_supported();
}

bool kvdbVirtualFilterHasText(const void* filter)
{
    (void)filter;
    return false;
}
