// The record's own criteria: a list of {field name, value} pairs turned
// into a filter after the caller's own filter, an index whose leading
// segments the pairs name, and the search for the first record they match.
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/criteria.h"
#include "tableapi/fields.h"
#include "tableapi/fieldset.h"
#include "tableapi/lists.h"
#include "tableapi/record.h"
#include "tableapi/recordfilter.h"
#include "tableapi/recordset.h"
#include "tableapi/recordnav.h"
#include "tableapi/session.h"

namespace {

// A seek's answer when the record's own data filter refuses the record.
constexpr int32_t kFilterRefused = 739;

struct CriteriaPair {
    char* name;
    char* value;
};

CriteriaPair* pair_at(const kvdbRecord* record, int32_t i)
{
    return static_cast<CriteriaPair*>(PtrArrayGet(record->criteria, i));
}

void pair_free(CriteriaPair* pair)
{
    kvdbFree(pair->name);
    kvdbFree(pair->value);
    kvdbFree(pair);
}

// The filter base: the saved text when there is one (empty after a build
// without base, so a rebuild does not take its own text as its base), else
// a text data filter's, then kept as the saved text. 0 or 4001.
int32_t take_base(kvdbRecord* record, std::string* base)
{
    if (record->savedFilterText != nullptr) {
        *base = record->savedFilterText;
        return KVDBRET_OK;
    }
    const char* own = record->dataFilterMode == 1 ? static_cast<const char*>(record->dataFilter) : "";
    char* copy = kvdbStrDup(own != nullptr ? own : "");
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(record->savedFilterText);
    record->savedFilterText = copy;
    *base = copy;
    return KVDBRET_OK;
}

int32_t list_filter(kvdbRecord* record, int32_t mode)
{
    if (PtrArrayCount(record->criteria) == 0)
        return KVDBRET_NOCRITERIA;
    std::string base;
    if (int32_t code = take_base(record, &base); code != KVDBRET_OK)
        return code;
    std::string text;
    if (!base.empty())
        text.append("( ").append(base).append(" ) ");
    for (int32_t i = 0; i < PtrArrayCount(record->criteria); ++i) {
        const CriteriaPair* pair = pair_at(record, i);
        if (i > 0 || !base.empty())
            text.append("&& ");
        const int32_t n = kvdbTableFindFieldByName(record->table, pair->name);
        kvdbField* field = n < 0 ? nullptr : kvdbFieldGet(record->table, n);
        if (field == nullptr)
            return KVDBRET_NOSUCHFIELD;
        int32_t code = KVDBRET_OK;
        if (kvdbCriteriaIsStringType(field->type)) {
            code = kvdbCriteriaComparisonText(field, pair->value, OP_EQUAL, mode, &text);
        } else {
            code = kvdbCriteriaNameText(field->name, &text);
            text.append(" == ");
            if (code == KVDBRET_OK)
                code = kvdbCriteriaValueText(record, field->type, pair->value, &text);
            text.append(" ");
        }
        if (code != KVDBRET_OK)
            return code;
        if (text.size() + 1 > KVDB_FILTER_AREA)
            return KVDBRET_NAMELONG;
    }
    return kvdbRecordSetFilterText(record, text.c_str());
}

int32_t choose(kvdbRecord* record, int32_t mode)
{
    std::vector<const char*> names;
    for (int32_t i = 0; i < PtrArrayCount(record->criteria); ++i)
        names.push_back(pair_at(record, i)->name);
    names.push_back(nullptr);
    kvdbIndex* index = kvdbRecordChooseIndex(record, names.data(), mode);
    if (index == nullptr)
        return KVDBRET_OK;
    const int32_t n = PtrArrayIndexOf(record->table->indexes, index);
    if (n != record->currentIndex) {
        if (int32_t code = kvdbRecordSetIndex(record, n); code != KVDBRET_OK)
            return code;
    }
    record->criteriaIndex = n;
    return KVDBRET_OK;
}

// Gives the fields the current index's segments name their values, as far
// as the pairs name the leading segments, and turns on a record set over the
// key prefix they fill: each segment adds its length, and with modes 2 and 3
// a string field's value ends the prefix at its own length.
int32_t fill_key_fields(kvdbRecord* record, int32_t mode)
{
    const auto* index = static_cast<const kvdbIndex*>(PtrArrayGet(record->table->indexes, record->currentIndex));
    if (index == nullptr)
        return KVDBRET_OK;
    int32_t prefix = 0;
    for (int32_t k = 0; k < PtrArrayCount(index->segments); ++k) {
        const auto* segment = static_cast<const kvdbSegment*>(PtrArrayGet(index->segments, k));
        kvdbField* field = segment->field;
        if (field == nullptr || field == reinterpret_cast<kvdbField*>(uintptr_t(1)) || field->name == nullptr)
            break;
        const char* value = kvdbRecordFindCriteria(record, field->name);
        if (value == nullptr)
            break;
        if (int32_t code = kvdbRecordSetFieldAsString(record, kvdbFieldGetNbr(field), value); code != KVDBRET_OK)
            return code;
        if ((mode == 2 || mode == 3) && kvdbCriteriaIsStringType(field->type)) {
            prefix += int32_t(std::strlen(value));
            break;
        }
        prefix += segment->length;
    }
    return prefix >= 1 ? kvdbRecordSetOn(record, prefix) : KVDBRET_OK;
}

int32_t list_apply(kvdbRecord* record, int32_t mode)
{
    if (PtrArrayCount(record->criteria) == 0)
        return KVDBRET_BADARG;
    if (record->isNew == 0 || record->isChanged != 0) {
        if (int32_t code = kvdbRecordClear(record); code != KVDBRET_OK)
            return code;
    }
    if (int32_t code = list_filter(record, mode); code != KVDBRET_OK)
        return code;
    if (record->criteriaIndex == KVDB_INDEX_NONE)
        return KVDBRET_OK;
    if (record->currentIndex != record->criteriaIndex) {
        if (int32_t code = kvdbRecordSetIndex(record, record->criteriaIndex); code != KVDBRET_OK)
            return code;
    }
    return fill_key_fields(record, mode);
}

int32_t prepare(kvdbRecord* record, int32_t mode)
{
    if (PtrArrayCount(record->criteria) == 0)
        return KVDBRET_BADARG;
    if (int32_t code = kvdbRecordSetIndex(record, KVDB_INDEX_NONE); code != KVDBRET_OK)
        return code;
    record->criteriaIndex = KVDB_INDEX_NONE;
    if (int32_t code = choose(record, mode); code != KVDBRET_OK)
        return code;
    return list_apply(record, mode);
}

// Reads through a second record on the list's filter and index, and moves
// the record to each record read until its own filter lets one through (0)
// or something else than its filter's refusal (739) ends the search.
int32_t find(kvdbRecord* record, int32_t mode, int32_t* found)
{
    kvdbRecord* temporary = kvdbRecordAlloc(record->table);
    if (temporary == nullptr)
        return KVDBRET_NOMEMORY;
    PtrArray* ownList = temporary->criteria;
    temporary->criteria = record->criteria;
    int32_t code = prepare(temporary, mode);
    if (code == KVDBRET_OK)
        code = kvdbRecordFirst(temporary);
    while (code == KVDBRET_OK) {
        const int32_t moved = kvdbRecordSeek(record, temporary->currentOffset);
        if (moved == KVDBRET_OK) {
            *found = 1;
            break;
        }
        code = moved == kFilterRefused ? kvdbRecordNext(temporary) : moved;
    }
    temporary->criteria = ownList;
    kvdbRecordFree(temporary);
    return code;
}

// Runs the step on the record: its code, or the handle's; stored.
template <typename Step>
int32_t on_record(void* handle, bool needOpen, Step step)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, needOpen, &record);
    if (code == KVDBRET_OK)
        code = step(record);
    return kvdbSessionFail(handle, code);
}

} // namespace

int32_t kvdbRecordAddCriteria(void* handle, const char* name, const char* value)
{
    kvdbRecord* record = kvdbRecordCheck(handle);
    if (record == nullptr)
        return KVDBRET_NOTRECORD;
    if (name == nullptr || value == nullptr)
        return kvdbSessionFail(record, KVDBRET_NULLARG);
    if (record->criteria == nullptr && (record->criteria = PtrArrayCreate()) == nullptr)
        return kvdbSessionFail(record, KVDBRET_NOMEMORY);
    auto* pair = static_cast<CriteriaPair*>(kvdbAllocZero(1, sizeof(CriteriaPair)));
    if (pair != nullptr) {
        pair->name = kvdbStrDup(name);
        pair->value = kvdbStrDup(value);
    }
    if (pair == nullptr || pair->name == nullptr || pair->value == nullptr ||
        PtrArrayAppend(record->criteria, pair) != KVDBRET_OK) {
        if (pair != nullptr)
            pair_free(pair);
        return kvdbSessionFail(record, KVDBRET_NOMEMORY);
    }
    return KVDBRET_OK;
}

void kvdbRecordClearCriteria(void* handle)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr)
        return;
    for (int32_t i = 0; i < PtrArrayCount(record->criteria); ++i)
        pair_free(pair_at(record, i));
    PtrArrayClear(record->criteria);
}

const char* kvdbRecordFindCriteria(void* handle, const char* name)
{
    kvdbRecord* record = kvdbGetRecord(handle);
    if (record == nullptr || name == nullptr)
        return nullptr;
    for (int32_t i = 0; i < PtrArrayCount(record->criteria); ++i)
        if (kvAsciiCaseCmp(pair_at(record, i)->name, name) == 0)
            return pair_at(record, i)->value;
    return nullptr;
}

int32_t kvdbRecordCriteriaFilter(void* handle, int32_t mode)
{
    return on_record(handle, false, [mode](kvdbRecord* record) { return list_filter(record, mode); });
}

int32_t kvdbRecordCriteriaChooseIndex(void* handle, int32_t mode)
{
    return on_record(handle, true, [mode](kvdbRecord* record) { return choose(record, mode); });
}

int32_t kvdbRecordCriteriaApply(void* handle, int32_t mode)
{
    return on_record(handle, true, [mode](kvdbRecord* record) { return list_apply(record, mode); });
}

int32_t kvdbRecordCriteriaPrepare(void* handle, int32_t mode)
{
    return on_record(handle, true, [mode](kvdbRecord* record) { return prepare(record, mode); });
}

int32_t kvdbRecordFindByCriteria(void* handle, int32_t mode)
{
    kvdbRecord* record = nullptr;
    int32_t code = kvdbRecordResolve(handle, true, &record);
    int32_t found = 0;
    if (code == KVDBRET_OK) {
        code = find(record, mode, &found);
        kvdbRecordClearCriteria(record);
    }
    if (found == 0)
        kvdbSessionFail(handle, code);
    return found;
}
