// Applying a criteria set to a record, and the index choice both criteria
// forms share. A set's filter is the record's data filter while it is
// active; the record's criteria-filter flag then keeps any other data
// filter out until the set is applied off.
#include <cstddef>
#include <vector>

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordfilter.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"

namespace {

constexpr uint32_t kIndexGone = KVDB_INDEX_NEW | KVDB_INDEX_DELETED;

// The field name of segment k of the index, or null when it has none.
const char* segment_field_name(const kvdbIndex* index, int32_t k, uint32_t* mode)
{
    const auto* segment = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, k));
    if (segment == nullptr || segment->field == nullptr ||
        segment->field == reinterpret_cast<kvdbField*>(uintptr_t(1)))
        return nullptr;
    *mode = segment->mode;
    return segment->field->name != nullptr ? segment->field->name : "";
}

bool mode_suits(int32_t compareMode, uint32_t segmentMode)
{
    return compareMode == 0 || compareMode == 2 || segmentMode == 2 || segmentMode == 5 || segmentMode == 13 ||
           segmentMode == 15;
}

// The names of the set's item fields; 4014 for a field without one.
int32_t item_names(const kvdbCriteriaSet* set, std::vector<const char*>* names)
{
    for (int32_t i = 0; i < PtrArrayCount(set->items); ++i) {
        const auto* item = static_cast<const kvdbCriteriaItem*>(PtrArrayGet(set->items, i));
        if (item->field == nullptr || item->field->name == nullptr)
            return KVDBRET_BADFIELD;
        names->push_back(item->field->name);
    }
    names->push_back(nullptr);
    return KVDBRET_OK;
}

int32_t apply(kvdbCriteriaSet* set, kvdbRecord* record, uint32_t on, uint32_t useIndex, int32_t mode)
{
    if (set == nullptr)
        return KVDBRET_BADHANDLE;
    if (int32_t code = kvdbRecordResolve(record, true, &record); code != KVDBRET_OK)
        return code;
    if (set->table != record->table)
        return KVDBRET_BADARG;
    if (on == 0) {
        record->criteriaFilterActive = 0;
        record->activeCriteriaSet = nullptr;
        return kvdbRecordSetDataFilter(record, nullptr, 0);
    }
    if (record->dataFilterMode != 0 && record->activeCriteriaSet == nullptr)
        return KVDBRET_NOTALLOWED;
    if (PtrArrayCount(set->items) == 0)
        return KVDBRET_BADARG;
    if (useIndex != 0) {
        if (int32_t code = kvdbRecordUseCriteriaIndex(set, record, mode); code != KVDBRET_OK)
            return code;
    }
    // a text that is refused leaves the set's filter in place, and active
    const uint32_t wasActive = record->criteriaFilterActive;
    record->criteriaFilterActive = 0;
    if (int32_t code = kvdbCriteriaFilterText(set, record, mode); code != KVDBRET_OK) {
        if (record->dataFilterMode != 0)
            record->criteriaFilterActive = wasActive;
        return code;
    }
    record->activeCriteriaSet = set;
    record->criteriaFilterActive = 1;
    return KVDBRET_OK;
}

} // namespace

bool kvdbNameListHas(const char* const* names, const char* name)
{
    if (names == nullptr || name == nullptr)
        return false;
    for (; *names != nullptr; ++names)
        if (kvAsciiCaseCmp(*names, name) == 0)
            return true;
    return false;
}

kvdbIndex* kvdbRecordChooseIndex(kvdbRecord* record, const char* const* names, int32_t mode)
{
    if (record == nullptr || record->table == nullptr)
        return nullptr;
    std::vector<kvdbIndex*> candidates;
    for (int32_t i = 0; i < PtrArrayCount(record->table->indexes); ++i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(record->table->indexes, i));
        // an index without its file yet, or one going away, cannot be read
        if ((index->changeFlags & kIndexGone) != 0)
            continue;
        // by name, an equal name after the earlier one
        auto at = candidates.end();
        while (at != candidates.begin() &&
               kvAsciiCaseCmp((*(at - 1))->name != nullptr ? (*(at - 1))->name : "",
                          index->name != nullptr ? index->name : "") > 0)
            --at;
        candidates.insert(at, index);
    }
    for (int32_t k = 0; !candidates.empty(); ++k) {
        for (size_t i = candidates.size(); i-- > 0;) {
            uint32_t segmentMode = 0;
            const char* name = segment_field_name(candidates[i], k, &segmentMode);
            if (name != nullptr && kvdbNameListHas(names, name) && mode_suits(mode, segmentMode))
                continue;
            if (k >= 1 && i == 0)
                return candidates[0];
            candidates.erase(candidates.begin() + std::ptrdiff_t(i));
        }
    }
    return nullptr;
}

int32_t kvdbRecordUseCriteriaIndex(kvdbCriteriaSet* set, kvdbRecord* record, int32_t mode)
{
    if (set->chosenIndex == KVDB_CRITERIA_NOT_CHOSEN) {
        std::vector<const char*> names;
        if (int32_t code = item_names(set, &names); code != KVDBRET_OK)
            return code;
        kvdbIndex* index = kvdbRecordChooseIndex(record, names.data(), mode);
        set->chosenIndex = index == nullptr ? KVDB_INDEX_NONE : PtrArrayIndexOf(record->table->indexes, index);
    }
    return kvdbRecordSetIndex(record, set->chosenIndex);
}

int32_t kvdbCriteriaApply(void* setHandle, void* recordHandle, uint32_t on, uint32_t useIndex, int32_t mode)
{
    kvdbCriteriaSet* set = kvdbGetCriteriaSet(setHandle);
    const int32_t code = apply(set, static_cast<kvdbRecord*>(recordHandle), on, useIndex, mode);
    // every outcome is the session's last error, success too
    kvdbSetError(set != nullptr ? static_cast<void*>(set->table) : recordHandle, code);
    return code;
}

kvdbCriteriaSet* kvdbRecordGetCriteriaSet(void* handle)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    return record != nullptr && record->criteriaFilterActive != 0
               ? static_cast<kvdbCriteriaSet*>(record->activeCriteriaSet)
               : nullptr;
}
