// What an index's key length counts: every segment not marked deleted, the
// $ROWID$ marker as 8 bytes, and while duplicates are allowed the record
// position that ends a duplicate key, 8 bytes when the table's create mode
// has 0x100 and 4 otherwise. Toggling 0x100 moves every duplicate index's
// key length with it, so no key buffer sized from the object falls short.
#include "tableapi/codes.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr uint32_t kEightBytePositions = 0x100;
constexpr uint32_t kOpenReadOnly = 0x20;

} // namespace

int32_t kvdbIndexDuplicateSuffix(const kvdbTable* table)
{
    return table != nullptr && (table->createMode & kEightBytePositions) != 0 ? 8 : 4;
}

int32_t kvdbSegmentKeyBytes(const kvdbSegment* segment)
{
    if (segment == nullptr || (segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
        return 0;
    return segment->field == kvdbRowidMarker() ? kvdbRowidKeyBytes : segment->length;
}

int32_t kvdbSetTableCreateMode(void* handle, uint32_t mode)
{
    kvdbTable* table = kvdbGetTable(handle);
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    if (table->isOpen != 0 && (table->openMode & kOpenReadOnly) != 0)
        return kvdbFieldStored(handle, KVDBRET_READONLY);
    const int32_t before = kvdbIndexDuplicateSuffix(table);
    table->createMode = mode;
    const int32_t shift = kvdbIndexDuplicateSuffix(table) - before;
    if (shift != 0)
        for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
            auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
            if (index->duplicates != 0)
                index->keyLength = index->keyLength + shift < 0 ? 0 : index->keyLength + shift;
        }
    return KVDBRET_OK;
}
