// Step 0x4: deleted indexes whose file holds nothing else are dropped and
// new indexes with files of their own are added, the other indexes left
// as they are. A deleted index is dropped by its own engine file number
// (never by its place in the list, which moves with every edit), from the
// highest number down, since the engine moves later indexes down when one
// goes. New indexes with conditions are created without keys, given their
// conditions, and then loaded.
#include <algorithm>
#include <vector>

#include "tableapi/alloc.h"
#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/table.h"
#include "tableapi/tabledef.h"

namespace {

constexpr uint16_t kCreateWithoutKeys = 3;
constexpr uint16_t kNoFile = 65535;

kvdbIndex* index_at(const kvdbTable* table, int32_t i)
{
    return static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
}

bool has_condition(const kvdbIndex* index)
{
    return index->conditionText != nullptr && index->conditionText[0] != '\0';
}

bool is_new(const kvdbIndex* index)
{
    return (index->changeFlags & KVDB_INDEX_NEW) != 0 && (index->changeFlags & KVDB_INDEX_DELETED) == 0 &&
           kvdbIndexLiveSegmentCount(index) > 0;
}

bool is_dropped(const kvdbIndex* index)
{
    return (index->changeFlags & (KVDB_INDEX_NEW | KVDB_INDEX_DELETED)) == KVDB_INDEX_DELETED;
}

// The stored entries with a key length.
int32_t stored_entries(const IFIL* ifil)
{
    int32_t n = 0;
    for (int32_t i = 0; i < ifil->dnumidx; ++i)
        if (ifil->iidxarr[i].ikeylen >= 0)
            ++n;
    return n;
}

// The extended definitions of the new indexes' segments onto their files.
int32_t put_segment_definitions(kvdbTable* table, const std::vector<kvdbIndex*>& added)
{
    for (kvdbIndex* index : added) {
        int32_t position = 0;
        for (int32_t s = 0; s < PtrArrayCount(index->segments); ++s) {
            auto* segment = static_cast<kvdbSegment*>(PtrArrayGet(index->segments, s));
            if (segment == nullptr || (segment->changeFlags & KVDB_SEGMENT_DELETED) != 0)
                continue;
            if (segment->defState == 1) {
                const int32_t code = kvdbEngKsegDefine(int16_t(index->fileNumber), position,
                                                       reinterpret_cast<const KsegDefinition*>(segment->extDef));
                if (code != KVDBRET_OK)
                    return code;
            }
            ++position;
        }
    }
    (void)table;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbTableAddDropIndexes(void* handle, uint32_t openMode, uint32_t deferred, uint32_t* dictionary)
{
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (dictionary != nullptr)
        *dictionary = 0;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    std::vector<kvdbIndex*> added;
    std::vector<kvdbIndex*> dropped;
    bool temporary = true;
    bool conditions = false;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        kvdbIndex* index = index_at(table, i);
        if (index == nullptr)
            continue;
        const bool adds = is_new(index);
        const bool drops = is_dropped(index);
        if (!adds && !drops)
            continue;
        (adds ? added : dropped).push_back(index);
        temporary = temporary && kvdbIndexFileModeFlag(index) == 1;
        conditions = conditions || (adds && has_condition(index));
    }
    if (deferred != 0 && conditions)
        return KVDBRET_NOTSUPPORTED;
    if (added.empty() && dropped.empty())
        return KVDBRET_OK;
    const uint32_t own = table->openMode;
    kvdbTableContextCloseAll(table);
    IFIL* stored = nullptr;
    int32_t code = KVDBRET_OK;
    if (!temporary) {
        code = kvdbAlterReopenPlain(table, KVDB_OPEN_EXCLUSIVE);
        if (code != KVDBRET_OK)
            return code;
    }
    code = kvdbReadIfil(table->dataFile, &stored, nullptr);
    if (code != KVDBRET_OK)
        return code;
    IFIL* ifil = nullptr;
    if (!added.empty()) {
        code = kvdbAlterBuildIfil(table, stored, true, &ifil);
        if (code == KVDBRET_OK) {
            ifil->dfilno = table->dataFile;
            ifil->dreclen = uint16_t(table->fixedLength);
            ifil->tfilno = -1;
            if (!temporary && (conditions || deferred != 0))
                ifil->dxtdsiz = kCreateWithoutKeys;
        }
    }
    // the files of deleted indexes, highest number first
    std::vector<int32_t> files;
    for (kvdbIndex* index : dropped) {
        int32_t file = index->fileNumber != kNoFile ? index->fileNumber : kvdbAlterStoredFileNumber(table, index);
        if (code == KVDBRET_OK && file == kNoFile)
            code = KVDBRET_BADMODE;
        files.push_back(file);
    }
    std::sort(files.begin(), files.end(), std::greater<>());
    for (size_t k = 0; code == KVDBRET_OK && k < files.size(); ++k)
        code = kvdbEngDropIndex(int16_t(files[k]));
    if (code == KVDBRET_OK && ifil != nullptr) {
        code = temporary ? kvdbEngAddTempIndex(table, ifil) : kvdbEngAddPermIndex(table, ifil);
        if (code == KVDBRET_OK && temporary)
            table->loadedIndexCount += uint32_t(added.size());
    }
    if (code == KVDBRET_OK && ifil != nullptr) {
        for (size_t k = 0; k < added.size(); ++k)
            added[k]->fileNumber = uint16_t(ifil->tfilno + int32_t(k));
        code = put_segment_definitions(table, added);
        for (size_t k = 0; code == KVDBRET_OK && k < added.size(); ++k) {
            if (has_condition(added[k]))
                code = kvdbEngCode(g_kvdbEngineCalls.kvSetIdxCondition(int16_t(added[k]->fileNumber),
                                                                      added[k]->conditionText));
            added[k]->changeFlags = 0;
        }
    }
    if (code == KVDBRET_OK && !temporary) {
        code = kvdbAlterReopenPlain(table, openMode);
        if (code == KVDBRET_OK && conditions && ifil != nullptr) {
            // the new indexes are the last entries of the stored definition
            IFIL* now = nullptr;
            code = kvdbReadIfil(table->dataFile, &now, nullptr);
            if (code == KVDBRET_OK) {
                ifil->dfilno = table->dataFile;
                ifil->tfilno = int16_t(table->dataFile + 1 + stored_entries(now) - int32_t(added.size()));
                code = kvdbEngCode(g_kvdbEngineCalls.kvAttachIndex(ifil));
                kvdbFree(now);
            }
        }
    } else if (code != KVDBRET_OK && !temporary) {
        kvdbAlterReopenPlain(table, own);
    }
    if (dictionary != nullptr)
        *dictionary = temporary && deferred == 0 ? 0 : 1;
    kvdbIfilFree(ifil);
    kvdbFree(stored);
    return code;
}
