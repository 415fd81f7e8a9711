// Step 0x8 without the rebuild utility: every index file of the table
// dropped and every live index added again from a new definition, its keys
// loaded from the records. The new definition is built (and its segments
// checked by the segment rule) before any file is dropped; when the add
// fails after the drop, the old indexes are added back from the stored
// definition, so a failed step never leaves the table without its indexes.
//
// The engine moves every later index down when one is dropped, so the
// files are dropped from the last to the first.
#include <cstring>
#include <vector>

#include "base/ascii_case.h"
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
#include "tableapi/tableload.h"

namespace {

constexpr int32_t kNoIndexToDrop = 643;
constexpr uint16_t kCreateWithoutKeys = 3;
constexpr int32_t kCollateBytes = 512;

uint8_t* copy_block(const uint8_t* block, int32_t size)
{
    if (block == nullptr)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    if (copy != nullptr)
        std::memcpy(copy, block, size_t(size));
    return copy;
}

// The engine numbers of the stored index files: each entry with a key
// length that is the first or names a file of its own.
std::vector<int16_t> stored_files(const IFIL* stored, int16_t dataFile)
{
    std::vector<int16_t> files;
    int32_t position = 0;
    for (int32_t i = 0; i < stored->dnumidx; ++i) {
        const IIDX& entry = stored->iidxarr[i];
        if (entry.ikeylen < 0)
            continue;
        if (position == 0 || (entry.aidxnam != nullptr && entry.aidxnam[0] != '\0'))
            files.push_back(int16_t(dataFile + 1 + position));
        ++position;
    }
    return files;
}

bool any_condition(const kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index != nullptr && (index->changeFlags & KVDB_INDEX_DELETED) == 0 &&
            index->conditionText != nullptr && index->conditionText[0] != '\0')
            return true;
    }
    return false;
}

// Sets the conditions of the live user indexes on the files first .. of
// the IFIL just added (hidden entries first) and clears their new flags.
int32_t put_conditions(kvdbTable* table, const IFIL* ifil, int32_t hidden)
{
    int32_t position = 0;
    for (int32_t i = 0; i < PtrArrayCount(table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(table->indexes, i));
        if (index == nullptr || (index->changeFlags & KVDB_INDEX_DELETED) != 0 ||
            kvdbIndexLiveSegmentCount(index) == 0)
            continue;
        const auto file = int16_t(ifil->tfilno + hidden + position++);
        if (index->conditionText != nullptr && index->conditionText[0] != '\0') {
            const int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvSetIdxCondition(file, index->conditionText));
            if (code != KVDBRET_OK)
                return code;
        }
        index->changeFlags &= ~KVDB_INDEX_NEW;
    }
    return KVDBRET_OK;
}

// The first entry must name its file: the set's own index file.
int32_t name_first(kvdbTable* table, IFIL* ifil)
{
    if (ifil->dnumidx < 1 || ifil->iidxarr[0].aidxnam != nullptr)
        return KVDBRET_OK;
    ifil->iidxarr[0].aidxnam = kvdbIndexDefaultFileName(table, nullptr, nullptr);
    return ifil->iidxarr[0].aidxnam != nullptr ? KVDBRET_OK : KVDBRET_NOMEMORY;
}

// After a failure past the drop: the stored indexes added back as they
// were. Their conditions come from the objects they were loaded from.
void restore(kvdbTable* table, const IFIL* stored)
{
    IFIL* old = nullptr;
    // the builder handed no user index copies the hidden entries only
    PtrArray* indexes = table->indexes;
    table->indexes = nullptr;
    const int32_t built = kvdbAlterBuildIfil(table, stored, false, &old);
    table->indexes = indexes;
    if (built != KVDBRET_OK)
        return;
    // the builder made the hidden entries only: the user ones follow
    const int32_t hidden = old->dnumidx;
    int32_t entries = 0;
    for (int32_t i = 0; i < stored->dnumidx; ++i)
        if (stored->iidxarr[i].ikeylen >= 0)
            ++entries;
    auto* all = static_cast<IIDX*>(kvdbAllocZero(entries > 0 ? entries : 1, sizeof(IIDX)));
    if (all == nullptr) {
        kvdbIfilFree(old);
        return;
    }
    std::memcpy(all, old->iidxarr, sizeof(IIDX) * size_t(hidden));
    kvdbFree(old->iidxarr);
    old->iidxarr = all;
    int32_t seen = 0;
    for (int32_t i = 0; i < stored->dnumidx; ++i) {
        const IIDX& entry = stored->iidxarr[i];
        if (entry.ikeylen < 0 || seen++ < hidden)
            continue;
        IIDX& to = all[old->dnumidx];
        to = entry;
        to.isegarr = static_cast<ISEG*>(kvdbAllocZero(entry.inumseg > 0 ? entry.inumseg : 1, sizeof(ISEG)));
        if (to.isegarr == nullptr)
            break;
        std::memcpy(to.isegarr, entry.isegarr, sizeof(ISEG) * size_t(entry.inumseg > 0 ? entry.inumseg : 0));
        to.ridxnam = entry.ridxnam != nullptr ? kvdbStrDup(entry.ridxnam) : nullptr;
        to.aidxnam = entry.aidxnam != nullptr ? kvdbStrDup(entry.aidxnam) : nullptr;
        to.ialtcol = copy_block(entry.ialtcol, kCollateBytes);
        to.ipadchr = copy_block(entry.ipadchr, 1);
        ++old->dnumidx;
    }
    old->dfilno = table->dataFile;
    old->tfilno = -1;
    if (name_first(table, old) == KVDBRET_OK && kvdbEngAddPermIndex(table, old) == KVDBRET_OK) {
        // conditions of the indexes as they were loaded
        int32_t position = 0;
        for (int32_t i = 0; i < stored->dnumidx; ++i) {
            const IIDX& entry = stored->iidxarr[i];
            if (entry.ikeylen < 0)
                continue;
            const int32_t at = position++;
            for (int32_t k = 0; entry.ridxnam != nullptr && k < PtrArrayCount(table->indexes); ++k) {
                const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(table->indexes, k));
                const auto* loaded = index != nullptr ? static_cast<const IIDX*>(index->definitionEntry) : nullptr;
                if (loaded != nullptr && loaded->ridxnam != nullptr &&
                    kvAsciiCaseCmp(loaded->ridxnam, entry.ridxnam) == 0 && index->conditionText != nullptr &&
                    (index->changeFlags & KVDB_INDEX_NEW) == 0)
                    g_kvdbEngineCalls.kvSetIdxCondition(int16_t(old->tfilno + at), index->conditionText);
            }
        }
    }
    kvdbIfilFree(old);
}

} // namespace

int32_t kvdbTableAlterIndexesInPlace(void* handle, uint32_t openMode, uint32_t option)
{
    (void)option;
    kvdbTable* table = handle != nullptr ? kvdbGetTable(handle) : nullptr;
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    int32_t code = kvdbAlterReopenPlain(table, KVDB_OPEN_EXCLUSIVE);
    if (code != KVDBRET_OK)
        return code;
    IFIL* stored = nullptr;
    code = kvdbReadIfil(table->dataFile, &stored, nullptr);
    if (code != KVDBRET_OK)
        return code;
    IFIL* ifil = nullptr;
    code = kvdbAlterBuildIfil(table, stored, false, &ifil);
    if (code == KVDBRET_OK)
        code = name_first(table, ifil);
    if (code != KVDBRET_OK) {
        kvdbIfilFree(ifil);
        kvdbFree(stored);
        return code;
    }
    ifil->dfilno = table->dataFile;
    ifil->tfilno = -1;
    const bool conditions = any_condition(table);
    if (conditions)
        ifil->dxtdsiz = kCreateWithoutKeys;
    const int32_t hidden = (table->hasRecbytIndex != 0) + (table->hasRowid != 0);
    const std::vector<int16_t> files = stored_files(stored, table->dataFile);
    bool dropped = false;
    for (auto at = files.rbegin(); at != files.rend() && code == KVDBRET_OK; ++at) {
        code = kvdbEngDropIndex(*at);
        if (code == kNoIndexToDrop)
            code = KVDBRET_OK;
        dropped = dropped || code == KVDBRET_OK;
    }
    if (code == KVDBRET_OK && ifil->dnumidx > 0)
        code = kvdbEngAddPermIndex(table, ifil);
    if (code == KVDBRET_OK && ifil->dnumidx > 0)
        code = put_conditions(table, ifil, hidden);
    if (code == KVDBRET_OK && conditions && ifil->dnumidx > 0)
        code = kvdbEngCode(g_kvdbEngineCalls.kvAttachIndex(ifil));
    if (code != KVDBRET_OK && dropped) {
        // what was added of the new definition goes before the old comes back
        IFIL* now = nullptr;
        if (kvdbReadIfil(table->dataFile, &now, nullptr) == KVDBRET_OK && now != nullptr) {
            const std::vector<int16_t> made = stored_files(now, table->dataFile);
            for (auto at = made.rbegin(); at != made.rend(); ++at)
                kvdbEngDropIndex(*at);
            kvdbFree(now);
        }
        restore(table, stored);
    }
    kvdbIfilFree(ifil);
    kvdbFree(stored);
    if (code != KVDBRET_OK)
        return code;
    return kvdbAlterReopen(table, openMode);
}
