// Criteria: named criteria sets kept on a table (items of a field, one or
// two value texts and a range operator) and a record's own list of
// {field name, value} pairs, both turned into filter text and both able to
// choose an index whose leading segments are the criteria fields.
//
// Filter text is built so that no value or name can change what the text
// means: a string value is written inside its double quotes with '"' and
// '\' escaped; any other value must be exactly one literal of the filter
// language (a number may carry a leading '-'); a date, time or timestamp
// field also takes a text in the session's format, written {d '...'},
// {t '...'} or {ts '...'}; a name that is no plain name, or is a word of the
// language, is written [name]. A value or name that fits none of these
// gives 4042 and no filter; a text that with its terminator would not fit
// the 1024-byte build area gives 4043. Either way the record's filter in
// place is kept.
#pragma once

#include <cstdint>
#include <string>

#include "isam/range.h"   // RangeOperator
#include "tableapi/handles.h"


// The chosen index of a set before a choice.
constexpr int32_t KVDB_CRITERIA_NOT_CHOSEN = -1;
// Bytes of a filter build area, the terminator included.
constexpr size_t KVDB_FILTER_AREA = 1024;

// ---- sets and items (criteria_set.cpp) ----

// A new set on the table's list, or null: 4013 no table; 4004 a set of that
// name exists (names compare case-sensitively); 4007 null name; 4001.
kvdbCriteriaSet* kvdbCriteriaSetCreate(void* table, const char* name);
// Takes the set off its table's list and frees its name, items and itself;
// null does nothing.
void kvdbCriteriaSetFree(kvdbCriteriaSet* set);
// The set of exactly that name, or null (4013 no table, stored).
kvdbCriteriaSet* kvdbCriteriaSetFind(void* table, const char* name);
// Appends an item: the item, or null with the code stored: 4090 not a set;
// 4017 not a field; 4014 a field of another table; 4001 (nothing appended).
// The set's chosen index becomes -1.
kvdbCriteriaItem* kvdbCriteriaAddItem(void* set, void* field, const char* value, const char* second,
                                      uint32_t op);
// Removes and frees the item: 0; 4090 not a set; 4046 not its item.
int32_t kvdbCriteriaRemoveItem(void* set, kvdbCriteriaItem* item);
// New value texts for the item (a text equal to the current one is left, a
// shorter one is copied over the old text in place, a longer one replaces
// it): 0; 4007 not an item; 4001.
int32_t kvdbCriteriaSetItemValues(kvdbCriteriaItem* item, const char* value, const char* second);
// An item as kvdbCriteriaAddItem makes it, without checks or list entry;
// null when memory is short.
kvdbCriteriaItem* kvdbCriteriaItemNew(kvdbCriteriaSet* set, kvdbField* field, const char* value,
                                      const char* second, uint32_t op);
void kvdbCriteriaItemFree(kvdbCriteriaItem* item);
// List upkeep: 0, 4013, 4007, 4001; remove 4046 when absent (stored as the
// table's error, 0 included).
int32_t kvdbTableAddCriteriaSet(void* table, kvdbCriteriaSet* set);
int32_t kvdbTableRemoveCriteriaSet(void* table, kvdbCriteriaSet* set);

// ---- filter text (criteria_text.cpp) ----

// Appends "== ", "!= ", "> ", ">= ", "<= " or "< ": 0; 4004 for any other
// code, nothing appended.
int32_t kvdbCriteriaOperatorText(uint32_t op, std::string* text);
// Appends one comparison of the field with the value: 0; 4004 a compare
// mode outside 0..3 on a string field, 4042 a value or name the text cannot
// hold. Nothing is appended on a failure.
int32_t kvdbCriteriaComparisonText(kvdbField* field, const char* value, uint32_t op, int32_t mode,
                                   std::string* text);
// Builds the set's filter text and sets it as the record's data filter: 0;
// 4004 a bad compare mode, a two-sided item without a second value or an
// operator outside the ten codes; 4042; 4043; the data filter's codes.
int32_t kvdbCriteriaFilterText(kvdbCriteriaSet* set, kvdbRecord* record, int32_t mode);
// Appends the filter form of a field name (plain, else [name]): 0 or 4042.
int32_t kvdbCriteriaNameText(const char* name, std::string* text);
// Appends a value of a field of the type: 0 or 4042.
int32_t kvdbCriteriaValueText(void* handle, uint32_t type, const char* value, std::string* text);
// 1 for the string types a compare mode applies to.
bool kvdbCriteriaIsStringType(uint32_t type);
// The compare mode's function word ("strcmp( " ...), or null outside 0..3.
const char* kvdbCriteriaModeWord(int32_t mode);

// ---- applying (criteria_apply.cpp) ----

// Turns the set's filter on or off for the record: 0 or a code (stored, 0
// included): 4090, 4024, 4012, 4004 a set of another table or without
// items, 4059 a data filter not made by a criteria set, 4014, the filter
// text's codes.
int32_t kvdbCriteriaApply(void* set, void* record, uint32_t on, uint32_t useIndex, int32_t mode);
// Chooses the set's index once and makes it the record's current index: 0
// or a code (not stored).
int32_t kvdbRecordUseCriteriaIndex(kvdbCriteriaSet* set, kvdbRecord* record, int32_t mode);
// The set whose filter is active on the record, or null.
kvdbCriteriaSet* kvdbRecordGetCriteriaSet(void* record);
// The first index by name whose leading segments all name listed fields
// (names compare without regard to case); compare modes 1 and 3 need
// segment modes 2, 5, 13 or 15. Indexes flagged new or deleted are never
// chosen. Null when none suits. names is a null-terminated array.
kvdbIndex* kvdbRecordChooseIndex(kvdbRecord* record, const char* const* names, int32_t mode);
// 1 when the list (null-terminated) holds the name without regard to case.
bool kvdbNameListHas(const char* const* names, const char* name);

// ---- the record's criteria list (criteria_list.cpp) ----

// Appends copies of the pair: 0; 4024; 4007 null name or value; 4001.
int32_t kvdbRecordAddCriteria(void* record, const char* name, const char* value);
// Empties the list, freeing the pairs.
void kvdbRecordClearCriteria(void* record);
// The pair's value text by name (any case), or null.
const char* kvdbRecordFindCriteria(void* record, const char* name);
// Filter text of the list (after the saved filter text in parentheses) as
// the data filter: 0; 4013; 4027 no pairs; 4017 a name no field has; 4004
// a bad compare mode; 4042; 4043; the data filter's codes.
int32_t kvdbRecordCriteriaFilter(void* record, int32_t mode);
// Chooses an index for the list and makes it current: 0 or a code.
int32_t kvdbRecordCriteriaChooseIndex(void* record, int32_t mode);
// Filter, index and the criteria values in the image: 0 or a code; 4012;
// 4004 no pairs.
int32_t kvdbRecordCriteriaApply(void* record, int32_t mode);
// Current index 10002, choose, apply: 0 or a code; 4004 no pairs.
int32_t kvdbRecordCriteriaPrepare(void* record, int32_t mode);
// 1 when a record matching the list is found and made the record's
// current one; 0 when none is, or a read failed (its code stored). The
// list is emptied either way.
int32_t kvdbRecordFindByCriteria(void* record, int32_t mode);
