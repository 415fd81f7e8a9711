// Adding segments: by field (with the mode checks and the field's hooks),
// by record offset, the $ROWID$ marker and JSON paths. A segment enters
// its index's list (appended or inserted before a position), the field's
// list of segments that use it, and the index's key length, or none of
// them: a refused add changes nothing.
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr int32_t kAppend = -1;
constexpr uint32_t kJsonMode = 12;

// Puts a finished segment in place: list, field list, key length. On
// failure the segment is freed and the code stored; null then.
kvdbSegment* attach(void* handle, kvdbIndex* index, kvdbSegment* segment, int32_t position)
{
    const int32_t at = position == kAppend ? PtrArrayCount(index->segments) : position;
    int32_t code = PtrArrayInsert(index->segments, at, segment);
    kvdbField* field = kvdbSegmentRealField(segment);
    if (code == KVDBRET_OK && field != nullptr) {
        code = kvdbFieldAddSegmentRef(field, segment);
        if (code != KVDBRET_OK)
            PtrArrayRemove(index->segments, segment);
    }
    if (code != KVDBRET_OK) {
        kvdbSegmentFree(segment);
        kvdbFieldStored(handle, code);
        return nullptr;
    }
    index->keyLength += kvdbSegmentKeyBytes(segment);
    return segment;
}

kvdbSegment* refuse(void* handle, kvdbSegment* segment, int32_t code)
{
    kvdbSegmentFree(segment);
    kvdbFieldStored(handle, code);
    return nullptr;
}

// The field segment of both routes; json: the JSON route, which alone takes
// a type-259 field.
kvdbSegment* add_field_segment(void* handle, void* fieldHandle, uint32_t mode, int32_t skipChecks,
                               int32_t position, bool json)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr)
        return refuse(handle, nullptr, KVDBRET_NOTINDEX);
    kvdbField* field = kvdbFieldCheck(fieldHandle);
    if (field == nullptr)
        return refuse(handle, nullptr, KVDBRET_BADFIELD);
    kvdbSegment* segment = kvdbSegmentAlloc(index);
    if (segment == nullptr)
        return nullptr;
    uint32_t type = field->type;
    int32_t varFlag = 1;
    if (kvdbFieldHook hook = field->hooks[FieldHookType]; hook != nullptr) {
        const int32_t code = hook(field, &type, 0, 0);
        if (code != KVDBRET_OK)
            return refuse(handle, segment, code);
        varFlag = type == field->type ? 1 : 0;
    }
    if (skipChecks == 0) {
        if (kvdbFieldHook hook = field->hooks[FieldHookSegmentMode]; hook != nullptr) {
            const int32_t code = hook(field, &mode, intptr_t(type), intptr_t(field->length));
            if (code != KVDBRET_OK)
                return refuse(handle, segment, code);
            varFlag = kvdbSegModeIsVarField(int32_t(mode));
        }
        const bool internal = index->table != nullptr && index->table->internalCreate != 0;
        if (!internal && kvdbSegModeCheck(mode, type, field->length, varFlag) != KVDBRET_OK)
            return refuse(handle, segment, KVDBRET_BADSEGMODE);
    }
    if (type == KV_JSON && !json)
        return refuse(handle, segment, KVDBRET_NOTSUPPORTED);
    segment->field = field;
    segment->mode = mode;
    segment->length = int32_t(field->length);
    if (skipChecks == 0 && kvdbSegModeHasExtDef(mode)) {
        if (kvdbFieldHook hook = field->hooks[FieldHookExtDef]; hook != nullptr) {
            const int32_t code = hook(field, segment, intptr_t(mode), 0);
            if (code != KVDBRET_OK)
                return refuse(handle, segment, code);
        }
    }
    return attach(handle, index, segment, position);
}

// 0, or 4005 unless 0 <= position < the index's segment count.
int32_t insert_position(kvdbIndex* index, int32_t position)
{
    return position < 0 || position >= PtrArrayCount(index->segments) ? KVDBRET_BADPOS : KVDBRET_OK;
}

} // namespace

void kvdbSegmentMakeJson(kvdbSegment* segment, char* path, uint32_t valueType, uint32_t keyLength)
{
    std::memset(segment->extDef, 0, sizeof segment->extDef);
    const uint32_t words[] = {keyLength, 3, 1, valueType};
    std::memcpy(segment->extDef + 8, words, sizeof words);
    kvdbFree(segment->defText);
    segment->defText = path;
    segment->defState = 1;
    segment->defChanged = 1;
    segment->length = int32_t(keyLength);
}

kvdbSegment* kvdbIndexAddFieldSegment(void* index, void* field, uint32_t mode, int32_t skipChecks)
{
    return add_field_segment(index, field, mode, skipChecks, kAppend, false);
}

kvdbSegment* kvdbAddSegment(void* index, void* field, uint32_t mode)
{
    const kvdbField* f = kvdbFieldCheck(field);
    if (f == nullptr || f->type == KV_JSON)
        return refuse(index, nullptr, f == nullptr ? KVDBRET_NOSUCHFIELD : KVDBRET_NOTSUPPORTED);
    return add_field_segment(index, field, mode, 0, kAppend, false);
}

kvdbSegment* kvdbAddSegmentByNbr(void* handle, int32_t index, int32_t field, uint32_t mode)
{
    kvdbIndex* i = kvdbIndexGet(handle, index);
    kvdbField* f = i == nullptr ? nullptr : kvdbFieldGet(handle, field);
    return f == nullptr ? nullptr : kvdbAddSegment(i, f, mode);
}

kvdbSegment* kvdbAddSegmentByName(void* handle, int32_t index, const char* field, uint32_t mode)
{
    kvdbIndex* i = kvdbIndexGet(handle, index);
    kvdbField* f = i == nullptr ? nullptr : kvdbFieldGetByName(handle, field);
    return f == nullptr ? nullptr : kvdbAddSegment(i, f, mode);
}

kvdbSegment* kvdbInsertSegment(void* index, int32_t position, void* field, uint32_t mode)
{
    kvdbIndex* i = kvdbIndexCheck(index);
    if (i == nullptr)
        return refuse(index, nullptr, KVDBRET_NOTINDEX);
    if (insert_position(i, position) != KVDBRET_OK)
        return refuse(index, nullptr, KVDBRET_BADPOS);
    const kvdbField* f = kvdbFieldCheck(field);
    if (f == nullptr || f->type == KV_JSON)
        return refuse(index, nullptr, f == nullptr ? KVDBRET_BADFIELD : KVDBRET_NOTSUPPORTED);
    return add_field_segment(index, field, mode, 0, position, false);
}

kvdbSegment* kvdbInsertSegmentByNbr(void* handle, int32_t index, int32_t position, int32_t field,
                                    uint32_t mode)
{
    kvdbIndex* i = kvdbIndexGet(handle, index);
    kvdbField* f = i == nullptr ? nullptr : kvdbFieldGet(handle, field);
    return f == nullptr ? nullptr : kvdbInsertSegment(i, position, f, mode);
}

kvdbSegment* kvdbInsertSegmentByName(void* handle, int32_t index, int32_t position,
                                     const char* field, uint32_t mode)
{
    kvdbIndex* i = kvdbIndexGet(handle, index);
    kvdbField* f = i == nullptr ? nullptr : kvdbFieldGetByName(handle, field);
    return f == nullptr ? nullptr : kvdbInsertSegment(i, position, f, mode);
}

namespace {

kvdbSegment* add_by_offset(void* handle, int32_t position, uint32_t offset, int32_t length,
                           uint32_t mode)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr)
        return refuse(handle, nullptr, KVDBRET_NOTINDEX);
    if (position != kAppend && insert_position(index, position) != KVDBRET_OK)
        return refuse(handle, nullptr, KVDBRET_BADPOS);
    if (position != kAppend && !kvdbSegModeIsPlain(mode))
        return refuse(handle, nullptr, KVDBRET_BADSEGMODE);
    // a key part of no bytes, or fewer, would shorten the key
    if (length < 1)
        return refuse(handle, nullptr, KVDBRET_SMALLBUF);
    kvdbSegment* segment = kvdbSegmentAlloc(index);
    if (segment == nullptr)
        return nullptr;
    segment->offset = offset;
    segment->length = length;
    segment->mode = mode;
    return attach(handle, index, segment, position);
}

} // namespace

kvdbSegment* kvdbAddSegmentByOffset(void* index, uint32_t offset, int32_t length, uint32_t mode)
{
    return add_by_offset(index, kAppend, offset, length, mode);
}

kvdbSegment* kvdbInsertSegmentByOffset(void* index, int32_t position, uint32_t offset,
                                       int32_t length, uint32_t mode)
{
    return add_by_offset(index, position, offset, length, mode);
}

kvdbSegment* kvdbAddRowidSegment(void* handle)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr)
        return refuse(handle, nullptr, KVDBRET_NOTINDEX);
    kvdbSegment* segment = kvdbSegmentAlloc(index);
    if (segment == nullptr)
        return nullptr;
    segment->field = kvdbRowidMarker();
    segment->length = -1;
    segment->mode = kvdbRowidSegmentMode;
    return attach(handle, index, segment, kAppend);
}

kvdbSegment* kvdbAddJsonSegment(void* index, void* field, const char* path, uint32_t valueType,
                                uint32_t keyLength)
{
    const kvdbField* f = kvdbFieldCheck(field);
    if (f == nullptr || f->type != KV_JSON)
        return refuse(index, nullptr, f == nullptr ? KVDBRET_NOSUCHFIELD : KVDBRET_NOTSUPPORTED);
    char* copy = path == nullptr ? nullptr : kvdbStrDup(path);
    if (path != nullptr && copy == nullptr)
        return refuse(index, nullptr, KVDBRET_NOMEMORY);
    kvdbSegment* segment = add_field_segment(index, field, kJsonMode, 0, kAppend, true);
    if (segment == nullptr) {
        kvdbFree(copy);
        return nullptr;
    }
    // the field's length went into the key; the JSON key length replaces it
    segment->index->keyLength -= kvdbSegmentKeyBytes(segment);
    kvdbSegmentMakeJson(segment, copy, valueType, keyLength);
    segment->index->keyLength += kvdbSegmentKeyBytes(segment);
    return segment;
}
