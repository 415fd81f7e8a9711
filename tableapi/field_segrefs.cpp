// A field's list of the index segments that use it: made on first use and
// freed when it becomes empty, so a field without segments has none.
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/lists.h"

int32_t kvdbFieldAddSegmentRef(void* handle, kvdbSegment* segment)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (segment == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    if (PtrArrayIndexOf(field->segments, segment) >= 0)
        return KVDBRET_OK;
    if (field->segments == nullptr && (field->segments = PtrArrayCreate()) == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOMEMORY);
    const int32_t code = PtrArrayAppend(field->segments, segment);
    if (code != KVDBRET_OK) {
        if (PtrArrayCount(field->segments) == 0)
            field->segments = PtrArrayFree(field->segments);
        return kvdbFieldStored(handle, code);
    }
    return KVDBRET_OK;
}

int32_t kvdbFieldRemoveSegmentRef(void* handle, kvdbSegment* segment)
{
    kvdbField* field = kvdbFieldCheck(handle);
    if (field == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOSUCHFIELD);
    if (segment == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    const int32_t code = field->segments == nullptr ? KVDBRET_NOTINLIST
                                                    : PtrArrayRemove(field->segments, segment);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    if (PtrArrayCount(field->segments) == 0)
        field->segments = PtrArrayFree(field->segments);
    return KVDBRET_OK;
}
