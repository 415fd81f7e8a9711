// Changing, moving and deleting segments. A new segment is changed in
// place; a stored one is only marked: a move leaves it marked deleted
// behind a copy at the new position, a delete marks it. The key length
// follows every change (kvdbSegmentKeyBytes), and a segment already marked
// deleted refuses a second delete, a move or a new field with 4092.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

kvdbSegment* checked(void* handle, int32_t* code)
{
    kvdbSegment* segment = handle == nullptr ? nullptr : kvdbGetSegment(handle);
    *code = segment == nullptr ? KVDBRET_NOTSEGMENT
            : segment->index == nullptr ? KVDBRET_NOTINDEX : KVDBRET_OK;
    return *code == KVDBRET_OK ? segment : nullptr;
}

// Takes the segment off its field's list and out of the key length.
int32_t unlink_field(kvdbSegment* segment)
{
    kvdbField* old = kvdbSegmentRealField(segment);
    if (old != nullptr) {
        const int32_t code = kvdbFieldRemoveSegmentRef(old, segment);
        if (code != KVDBRET_OK)
            return code;
    }
    segment->index->keyLength -= kvdbSegmentKeyBytes(segment);
    return KVDBRET_OK;
}

// Links the segment to field and puts its bytes in the key length.
int32_t link_field(kvdbSegment* segment, kvdbField* field)
{
    segment->field = field;
    segment->index->keyLength += kvdbSegmentKeyBytes(segment);
    segment->changeFlags |= KVDB_SEGMENT_FIELD;
    return kvdbFieldAddSegmentRef(field, segment);
}

int32_t delete_at(kvdbIndex* index, int32_t n)
{
    if (n < 0 || n >= PtrArrayCount(index->segments))
        return KVDBRET_BADPOS;
    auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, n));
    if (segment == nullptr)
        return KVDBRET_NOSEGMENTNBR;
    if ((segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
        return KVDBRET_SEGDELETED;
    const int32_t code = unlink_field(segment);
    if (code != KVDBRET_OK)
        return code;
    if ((segment->changeFlags & KVDB_SEGMENT_NEW) != 0) {
        PtrArrayRemoveAt(index->segments, n);
        kvdbSegmentFree(segment);
    } else {
        segment->changeFlags |= KVDB_SEGMENT_DELETED;
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSegmentSetField(void* handle, void* fieldHandle)
{
    int32_t code = KVDBRET_OK;
    kvdbSegment* segment = checked(handle, &code);
    kvdbField* field = segment == nullptr ? nullptr : kvdbFieldCheck(fieldHandle);
    if (segment != nullptr && (segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
        code = KVDBRET_SEGDELETED;
    else if (segment != nullptr && field == nullptr)
        code = KVDBRET_NOSUCHFIELD;
    else if (field != nullptr && field->type == KV_JSON)
        code = KVDBRET_NOTSUPPORTED;
    if (code == KVDBRET_OK)
        code = unlink_field(segment);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    segment->length = int32_t(field->length);
    // a stored definition not read yet counts too: it belonged to the old field
    if (kvdbSegmentHasKsegDef(segment) == 1) {
        segment->defState = 0;
        segment->defChanged = 1;
    }
    code = link_field(segment, field);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}

int32_t kvdbSegmentSetJsonField(void* handle, void* fieldHandle, const char* path,
                                uint32_t valueType, uint32_t keyLength)
{
    int32_t code = KVDBRET_OK;
    kvdbSegment* segment = checked(handle, &code);
    kvdbField* field = segment == nullptr ? nullptr : kvdbFieldCheck(fieldHandle);
    if (segment != nullptr && (segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
        code = KVDBRET_SEGDELETED;
    else if (segment != nullptr && (field == nullptr || field->type != KV_JSON))
        code = field == nullptr ? KVDBRET_NOSUCHFIELD : KVDBRET_NOTSUPPORTED;
    char* copy = nullptr;
    if (code == KVDBRET_OK && path != nullptr && (copy = kvdbStrDup(path)) == nullptr)
        code = KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK && (code = unlink_field(segment)) != KVDBRET_OK)
        kvdbFree(copy);
    if (code != KVDBRET_OK)
        return kvdbFieldStored(handle, code);
    kvdbSegmentMakeJson(segment, copy, valueType, keyLength);
    code = link_field(segment, field);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}

int32_t kvdbSegmentMove(void* handle, int32_t position)
{
    int32_t code = KVDBRET_OK;
    kvdbSegment* segment = checked(handle, &code);
    if (segment == nullptr)
        return kvdbFieldStored(handle, code);
    PtrArray* list = segment->index->segments;
    const int32_t from = PtrArrayIndexOf(list, segment);
    if (from < 0)
        return kvdbFieldStored(handle, KVDBRET_NOSEGMENTNBR);
    if (from == position)
        return KVDBRET_OK;
    if (position < 0 || position > PtrArrayCount(list))
        return kvdbFieldStored(handle, KVDBRET_BADPOS);
    if ((segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
        return kvdbFieldStored(handle, KVDBRET_SEGDELETED);
    if ((segment->changeFlags & KVDB_SEGMENT_NEW) != 0) {
        code = PtrArrayMove(list, from, position);
        if (code != KVDBRET_OK)
            return kvdbFieldStored(handle, code);
        segment->changeFlags |= KVDB_SEGMENT_MOVED;
        return KVDBRET_OK;
    }
    // a stored segment stays, marked deleted, behind a new copy; the copy
    // carries the stored definition, read by the segment's stored number
    kvdbSegmentHasKsegDef(segment);
    auto* copy = static_cast<kvdbSegment*>(kvdbAllocZero(1, sizeof(kvdbSegment)));
    if (copy == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOMEMORY);
    *copy = *segment;
    copy->defText = segment->defText == nullptr ? nullptr : kvdbStrDup(segment->defText);
    copy->changeFlags |= KVDB_SEGMENT_NEW | KVDB_SEGMENT_MOVED;
    kvdbField* field = kvdbSegmentRealField(segment);
    code = (segment->defText != nullptr && copy->defText == nullptr) ? KVDBRET_NOMEMORY
                                                                      : PtrArrayInsert(list, position, copy);
    if (code == KVDBRET_OK && field != nullptr) {
        code = kvdbFieldAddSegmentRef(field, copy);
        if (code != KVDBRET_OK)
            PtrArrayRemove(list, copy);
    }
    if (code != KVDBRET_OK) {
        kvdbSegmentFree(copy);
        return kvdbFieldStored(handle, code);
    }
    if (field != nullptr)
        kvdbFieldRemoveSegmentRef(field, segment);
    segment->changeFlags |= KVDB_SEGMENT_DELETED;   // its bytes now count in the copy
    return KVDBRET_OK;
}

int32_t kvdbDeleteSegment(void* handle, int32_t n)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    const int32_t code = index == nullptr ? KVDBRET_NOTINDEX : delete_at(index, n);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}

int32_t kvdbSegmentDelete(void* handle)
{
    int32_t code = KVDBRET_OK;
    kvdbSegment* segment = checked(handle, &code);
    if (segment == nullptr)
        return kvdbFieldStored(handle, code == KVDBRET_NOTINDEX ? KVDBRET_NOTINDEX : KVDBRET_NOTSEGMENT);
    code = delete_at(segment->index, PtrArrayIndexOf(segment->index->segments, segment));
    if (code == KVDBRET_BADPOS)
        code = KVDBRET_NOSEGMENTNBR;
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}
