// Extended segment definitions: the 64-byte image of a segment (a 32-byte
// head, then a 32-byte text area), read from the engine once per segment,
// and its definition text when the text is longer than the area. The head
// holds a size word at byte 8 and a version word at byte 12.
#include <algorithm>
#include <cstring>

#include "isam/keyseg.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"

namespace {

constexpr int32_t kHead = 32;
constexpr int32_t kImage = 64;
constexpr int32_t kTooSmall = 153;
constexpr int32_t kLargestDefinition = 65536;

void put_word(uint8_t* image, int32_t at, uint32_t value)
{
    std::memcpy(image + at, &value, 4);
}

uint32_t word(const uint8_t* image, int32_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, image + at, 4);
    return value;
}

int32_t ask(const kvdbSegment* segment, int32_t number, uint8_t* block)
{
    return kvdbEngKsegGet(int16_t(segment->index->fileNumber), number,
                          reinterpret_cast<KsegDefinition*>(block));
}

// A copy of at most limit bytes of text, ended at its first zero.
char* bounded_copy(const uint8_t* text, size_t limit)
{
    const size_t length = strnlen(reinterpret_cast<const char*>(text), limit);
    char* copy = kvdbAllocString(int32_t(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

// The segment's number in the stored definition: stored segments keep their
// order (a move copies, a delete only marks), so it counts the stored
// segments before it; -1 for a new segment, which has no stored definition.
int32_t stored_number(const kvdbIndex* index, const kvdbSegment* segment)
{
    if ((segment->changeFlags & KVDB_SEGMENT_NEW) != 0)
        return -1;
    int32_t number = 0;
    for (int32_t i = 0; i < PtrArrayCount(index->segments); ++i) {
        const auto* other = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, i));
        if (other == segment)
            return number;
        if (other != nullptr && (other->changeFlags & KVDB_SEGMENT_NEW) == 0)
            ++number;
    }
    return -1;
}

} // namespace

int32_t kvdbSegmentLoadKsegDef(kvdbSegment* segment, int32_t number)
{
    if (segment == nullptr || segment->index == nullptr)
        return KVDBRET_NOTSEGMENT;
    if (segment->defState != 0)
        return KVDBRET_OK;   // read already, or not yet asked for (kvdbSegmentHasKsegDef)
    uint8_t* image = segment->extDef;
    put_word(image, 12, 2);
    if (ask(segment, number, image) == KVDBRET_OK) {
        segment->defState = 1;
        return KVDBRET_OK;
    }
    put_word(image, 12, 3);
    put_word(image, 8, kImage);
    int32_t code = ask(segment, number, image);
    char* text = nullptr;
    if (code == kTooSmall) {
        // the engine put the size it needs in the size word; trust it only
        // as far as a definition can reach
        const uint32_t needed = word(image, 8);
        if (needed > uint32_t(kLargestDefinition))
            return KVDBRET_NAMELONG;
        const int32_t size = std::max(int32_t(needed), kImage);
        auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, size));
        if (block == nullptr)
            return KVDBRET_NOMEMORY;
        put_word(block, 12, 3);
        put_word(block, 8, uint32_t(size));
        code = ask(segment, number, block);
        if (code == KVDBRET_OK) {
            std::memcpy(image, block, kHead);
            text = bounded_copy(block + kHead, size_t(size - kHead));
        }
        kvdbFree(block);
    } else if (code == KVDBRET_OK) {
        text = bounded_copy(image + kHead, kImage - kHead);
    }
    if (code != KVDBRET_OK)
        return code;
    if (text == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(segment->defText);
    segment->defText = text;
    image[kHead] = 0;
    segment->defState = 1;
    return KVDBRET_OK;
}

int32_t kvdbSegmentHasKsegDef(void* handle)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return 0;
    if (segment->defState == -1) {
        segment->defState = 0;
        kvdbIndex* index = segment->index;
        const int32_t number = index == nullptr ? -1 : stored_number(index, segment);
        if (index != nullptr && index->table != nullptr && index->table->isOpen != 0 &&
            (index->changeFlags & KVDB_INDEX_NEW) == 0 && number >= 0 && index->fileNumber != 65535)
            kvdbSegmentLoadKsegDef(segment, number);
    }
    return segment->defState == 1 ? 1 : 0;
}

int32_t kvdbSegmentSetKsegDef(void* handle, const uint8_t* definition)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return KVDBRET_NOTSEGMENT;
    if (definition == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    std::memcpy(segment->extDef, definition, kImage);
    segment->defState = 1;
    segment->defChanged = 1;
    return KVDBRET_OK;
}

int32_t kvdbSegmentGetKsegDef(void* handle, uint8_t* out)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return KVDBRET_NOTSEGMENT;
    if (out == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    if (kvdbSegmentHasKsegDef(segment) == 0)
        return kvdbFieldStored(handle, KVDBRET_NOTINLIST);
    std::memcpy(out, segment->extDef, kImage);
    return KVDBRET_OK;
}

int32_t kvdbSegmentGetJsonDef(void* handle, const char** path, uint32_t* valueType,
                              uint32_t* keyLength)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return KVDBRET_NOTSEGMENT;
    if (kvdbSegmentHasKsegDef(segment) == 0)
        return kvdbFieldStored(handle, KVDBRET_NOTINLIST);
    if (path != nullptr)
        *path = segment->defText;
    if (valueType != nullptr)
        *valueType = word(segment->extDef, 20);
    if (keyLength != nullptr)
        *keyLength = word(segment->extDef, 8);
    return KVDBRET_OK;
}

uint8_t* kvdbSegmentKsegBlock(void* handle)
{
    kvdbSegment* segment = kvdbSegmentChecked(handle);
    if (segment == nullptr)
        return nullptr;
    const size_t text = segment->defText == nullptr ? 0 : std::strlen(segment->defText);
    const size_t size = std::max(text + kHead + 1, size_t(kImage));
    if (size > size_t(INT32_MAX))
        return nullptr;
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, int32_t(size)));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, segment->extDef, kHead);
    if (segment->defText != nullptr)
        std::memcpy(block + kHead, segment->defText, text);
    else
        std::memcpy(block + kHead, segment->extDef + kHead, kImage - kHead);
    return block;
}

int32_t kvdbKsegDefaults(uint8_t* definition)
{
    if (definition == nullptr)
        return KVDBRET_NULLARG;
    std::memset(definition, 0, kImage);
    put_word(definition, 8, uint32_t(-2));
    put_word(definition, 12, 1);
    put_word(definition, 16, 1);
    put_word(definition, 20, 160);
    std::memcpy(definition + kHead, "en_US", 6);
    return KVDBRET_OK;
}
