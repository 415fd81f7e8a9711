// The field a segment names, also when it was loaded without a field
// pointer: found in the table's DODA by the segment's offset and then by
// the entry's name among the table's fields.
#include "isam/isam.h"
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/tabledef.h"

namespace {

// The DODA entry the segment's offset points at, or null.
const DODA* entry_of(const kvdbTable* table, const kvdbSegment* segment)
{
    const DODA* doda = table->doda;
    const int32_t count = table->dodaCount;
    if (doda == nullptr || count <= 0)
        return nullptr;
    const uint32_t mode = segment->mode & 0x10F;
    if (kvdbSegModeIsVarField(int32_t(segment->mode)))
        return segment->offset < uint32_t(count) ? &doda[segment->offset] : nullptr;
    if (mode == 4 || mode == 5) {
        // the offset counts the fields after the record's fixed part
        int32_t first = 0;
        while (first < count && kvdbIsVarFieldType(doda[first].ftype) == 0)
            ++first;
        const int64_t at = int64_t(first) + segment->offset;
        return at < count ? &doda[at] : nullptr;
    }
    for (int32_t i = 0; i < count; ++i)
        if (doda[i].fadr == segment->offset && int32_t(doda[i].flen) >= segment->length)
            return &doda[i];
    return nullptr;
}

} // namespace

kvdbField* kvdbSegmentFindField(void* handle)
{
    kvdbSegment* segment = handle == nullptr ? nullptr : kvdbGetSegment(handle);
    if (segment == nullptr) {
        kvdbFieldStored(handle, KVDBRET_NOTSEGMENT);
        return nullptr;
    }
    if (segment->field == kvdbRowidMarker())
        return nullptr;
    if (segment->field != nullptr)
        return segment->field;
    kvdbTable* table = segment->index == nullptr ? nullptr : segment->index->table;
    const DODA* entry = table == nullptr ? nullptr : entry_of(table, segment);
    return entry == nullptr || entry->fsymb == nullptr ? nullptr : kvdbFieldGetByName(table, entry->fsymb);
}
