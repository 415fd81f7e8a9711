// What an index object reads from its open files, each once per object:
// the condition of a conditional index, bit 0x20 of the index file's mode
// word, and the distinct-key statistics and counts.
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fields.h"
#include "tableapi/indexes.h"

namespace {

constexpr int32_t kConditionArea = 4096;
constexpr uint32_t kOpenWithoutIndexes = 0x40;
constexpr uint32_t kStatisticsBits = 0x315E004A;
constexpr int16_t kFileModeInfo = 26;
constexpr int16_t kStatsDuplicates = 5;

bool is_open(const kvdbIndex* index)
{
    return index->table != nullptr && index->table->isOpen != 0;
}

// The text of an answer of size bytes (its terminator among them), bounded.
char* take_text(const char* area, int32_t size)
{
    const size_t length = strnlen(area, size_t(size));
    char* text = kvdbAllocString(int32_t(length));
    if (text != nullptr)
        std::memcpy(text, area, length);
    return text;
}

const char* keep(kvdbIndex* index, char* text)
{
    if (text == nullptr)
        return nullptr;
    kvdbFree(index->conditionText);
    index->conditionText = text;
    index->conditionState = 1;
    return text;
}

} // namespace

const char* kvdbIndexConditionText(void* handle)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return nullptr;
    if (index->conditionState == -1 && (index->changeFlags & KVDB_INDEX_NEW) != 0)
        index->conditionState = 0;
    if (index->conditionState == -1 && (!is_open(index) || (index->table->openMode & kOpenWithoutIndexes) != 0))
        index->conditionState = 0;
    if (index->conditionState == 1)
        return index->conditionText;
    if (index->conditionState == 0)
        return nullptr;
    const auto file = int16_t(index->fileNumber);
    char area[kConditionArea] = {};
    const int32_t size = kvdbEngIdxCondition(file, kConditionArea, area);
    if (size < 0)
        return nullptr;   // an engine error is not cached
    if (size == 0) {
        index->conditionState = 0;
        return nullptr;
    }
    if (size <= kConditionArea)
        return keep(index, take_text(area, size));
    auto* block = static_cast<char*>(kvdbAllocZero(1, size));
    if (block == nullptr)
        return nullptr;
    const int32_t again = kvdbEngIdxCondition(file, size, block);
    const char* text = (again < 1 || again > size) ? nullptr : keep(index, take_text(block, again));
    kvdbFree(block);
    return text;
}

int32_t kvdbIndexFileModeFlag(void* handle)
{
    kvdbIndex* index = kvdbIndexCheck(handle);
    if (index == nullptr)
        return 0;
    if (index->fileModeFlag != -1)
        return index->fileModeFlag;
    uint32_t mode = 0;
    if ((index->changeFlags & KVDB_INDEX_NEW) != 0 || !is_open(index) ||
        kvdbEngGetFileInfo(int16_t(index->fileNumber), kFileModeInfo, &mode) != KVDBRET_OK)
        index->fileModeFlag = 0;
    else
        index->fileModeFlag = (mode & 0x20) != 0 ? 1 : 0;
    return index->fileModeFlag;
}

int32_t kvdbIndexSetDistinctStats(void* handle, uint32_t flag)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    kvdbTable* table = index->table;
    if (table == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NOTABLE);
    if (flag != 0 && (table->isOpen != 0 || table->hostFile != nullptr)) {
        uint32_t mode = 0;
        const int32_t code = kvdbEngGetFileInfo(table->dataFile, kFileModeInfo, &mode);
        if (code != KVDBRET_OK)
            return kvdbFieldStored(handle, code);
        if ((mode & kStatisticsBits) == 0) {
            if (index->distinctStats != 0) {
                index->distinctStats = 0;
                index->changeFlags |= KVDB_INDEX_DISTINCT;
            }
            return kvdbFieldStored(handle, KVDBRET_NOTSUPPORTED);
        }
    }
    if ((index->distinctStats != 0) == (flag != 0)) {
        const auto* entry = static_cast<const IIDX*>(index->definitionEntry);
        if (flag == 0 && entry != nullptr && entry->ikeydup == kStatsDuplicates)
            index->changeFlags |= KVDB_INDEX_DISTINCT;
        return KVDBRET_OK;
    }
    index->distinctStats = flag;
    index->changeFlags |= KVDB_INDEX_DISTINCT;
    return KVDBRET_OK;
}

int32_t kvdbIndexDistinctCount(void* handle, int32_t n, void* entries, int32_t* count,
                               uint64_t* out)
{
    kvdbIndex* index = kvdbIndexChecked(handle);
    if (index == nullptr)
        return KVDBRET_NOTINDEX;
    if (out == nullptr)
        return kvdbFieldStored(handle, KVDBRET_NULLARG);
    const auto file = int16_t(index->fileNumber);
    const int32_t code = n == 0 ? kvdbEngDistinctCount(file, out)
                                : kvdbEngGetDistinct(file, n, entries, count, out);
    return code == KVDBRET_OK ? code : kvdbFieldStored(handle, code);
}
