// Segment objects: allocation with the defaults, release and the plain
// getters and the mode setter.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr uint32_t kDefaultMode = 12;

} // namespace

kvdbSegment* kvdbSegmentChecked(void* handle)
{
    kvdbSegment* segment = handle == nullptr ? nullptr : kvdbGetSegment(handle);
    if (segment == nullptr)
        kvdbFieldStored(handle, KVDBRET_NOTSEGMENT);
    return segment;
}

kvdbField* kvdbSegmentRealField(const kvdbSegment* segment)
{
    return segment->field == kvdbRowidMarker() ? nullptr : segment->field;
}

kvdbSegment* kvdbSegmentAlloc(void* handle)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTINDEX);
        return nullptr;
    }
    auto* segment = static_cast<kvdbSegment*>(kvdbAllocZero(1, sizeof(kvdbSegment)));
    if (segment == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOMEMORY);
        return nullptr;
    }
    segment->kind = KVDB_KIND_SEGMENT;
    segment->index = index;
    segment->mode = kDefaultMode;
    segment->changeFlags = KVDB_SEGMENT_NEW;
    segment->defState = -1;
    return segment;
}

void kvdbSegmentFree(kvdbSegment* segment)
{
    if (segment == nullptr)
        return;
    kvdbFree(segment->defText);
    kvdbFree(segment);
}

kvdbSegment* kvdbIndexGetSegment(void* handle, int32_t n)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    int32_t code = KVDBRET_OK;
    if (index == nullptr)
        code = KVDBRET_NOTINDEX;
    else if (n < 0 || n >= PtrArrayCount(index->segments))
        code = KVDBRET_BADPOS;
    else if (PtrArrayGet(index->segments, n) == nullptr)
        code = KVDBRET_NOSEGMENTNBR;
    if (code != KVDBRET_OK) {
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    return static_cast<kvdbSegment*>(PtrArrayGet(index->segments, n));
}

int32_t kvdbSegmentGetNbr(void* handle, uint32_t* number)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return KVDBRET_NOTSEGMENT;
    if (number == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    if (segment->index == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTINDEX);
    const int32_t at = PtrArrayIndexOf(segment->index->segments, segment);
    if (at < 0)
        return kvdbFieldStored(handle, KVDBRET_NOSEGMENTNBR);
    *number = uint32_t(at);
    return KVDBRET_OK;
}

kvdbField* kvdbSegmentGetField(void* handle)
{
    const kvdbSegment* segment = kvdbSegmentChecked(handle);
    return segment == nullptr ? nullptr : kvdbSegmentRealField(segment);
}

const char* kvdbSegmentGetFieldName(void* handle)
{
    const kvdbField* field = kvdbSegmentGetField(handle);
    return field == nullptr ? nullptr : field->name;
}

uint32_t kvdbSegmentGetMode(void* handle)
{
    const kvdbSegment* segment = kvdbSegmentChecked(handle);
    return segment == nullptr ? 0 : segment->mode;
}

int32_t kvdbSegmentGetLength(void* handle)
{
    const kvdbSegment* segment = kvdbSegmentChecked(handle);
    return segment == nullptr ? 0 : segment->length;
}

uint32_t kvdbSegmentGetChangeFlags(void* handle)
{
    const kvdbSegment* segment = kvdbSegmentChecked(handle);
    return segment == nullptr ? 0 : segment->changeFlags;
}

int32_t kvdbSegmentSetMode(void* handle, uint32_t mode)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return KVDBRET_NOTSEGMENT;
    const kvdbField* field = kvdbSegmentRealField(segment);
    if (field != nullptr && field->type == KV_JSON)
        return kvdbFieldStored(handle, KVDBRET_NOTSUPPORTED);
    if (segment->mode != mode) {
        segment->mode = mode;
        segment->changeFlags |= KVDB_SEGMENT_MODE;
    }
    return KVDBRET_OK;
}
