// Index conditions: the filter expression the engine stores with an index
// file. A setter changes the index object's text and then rebuilds the
// table's indexes through the alter; the reads ask the engine for the text
// it has stored, not the object's edit.
#include <cstring>

#include "tableapi/alter.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/indexes.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablesup.h"

int32_t (*g_kvdbConditionAlter)(void* handle, uint32_t mode) = kvdbAlterTable;

namespace {

// The rebuild's answers for files it rebuilt and left valid: rejects
// purged (650), purge failed with the rejects still stored (651), rejects
// listed (652), bad serial numbers rejected (605), and the four after a
// failed mirror copy (660..663).
bool rebuilt_valid(int32_t code)
{
    return code == 605 || code == 650 || code == 651 || code == 652 || (code >= 660 && code <= 663);
}

// The index by number or by name, or null with *code 4013, 4007 or 4018
// (stored).
kvdbIndex* find_index(void* handle, int32_t number, const char* name, bool byName, int32_t* code)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    *code = table == nullptr ? KVDBRET_NOTABLE
            : byName && name == nullptr ? KVDBRET_NULLARG
                                        : KVDBRET_OK;
    kvdbIndex* index = nullptr;
    if (*code == KVDBRET_OK) {
        index = byName ? kvdbIndexGetByName(table, name) : kvdbIndexGet(table, number);
        *code = index == nullptr ? KVDBRET_NOTINDEX : KVDBRET_OK;
    }
    if (*code != KVDBRET_OK)
        kvdbSessionFail(handle, *code);
    return index;
}

int32_t set_condition(void* handle, int32_t number, const char* name, bool byName, const char* text)
{
    int32_t code = KVDBRET_OK;
    kvdbIndex* index = find_index(handle, number, name, byName, &code);
    if (index == nullptr)
        return code;
    const char* current = kvdbIndexConditionText(index);
    if (std::strcmp(current != nullptr ? current : "", text != nullptr ? text : "") == 0)
        return KVDBRET_OK;
    code = kvdbIndexSetCondition(index, text);
    if (code != KVDBRET_OK)
        return code;
    code = g_kvdbConditionAlter(handle, KVDB_ALTER_REBUILD_INDEXES);
    if (rebuilt_valid(code)) {
        kvdbSetError(handle, KVDBRET_OK);
        return KVDBRET_OK;
    }
    return code;
}

// The engine's answer for the index's stored text: its length with the
// terminator, 0 for none, or minus the code.
int32_t stored_condition(kvdbIndex* index, int32_t size, char* buffer)
{
    return kvdbEngIdxCondition(int16_t(index->fileNumber), size, buffer);
}

int32_t condition_length(void* handle, int32_t number, const char* name, bool byName)
{
    int32_t code = KVDBRET_OK;
    kvdbIndex* index = find_index(handle, number, name, byName, &code);
    if (index == nullptr)
        return -1;
    const int32_t answer = stored_condition(index, 0, nullptr);
    if (answer < 0)
        kvdbSessionFail(handle, -answer);
    return answer > 0 ? answer : -1;
}

int32_t read_condition(void* handle, int32_t number, const char* name, bool byName, char* buffer,
                       int32_t size)
{
    int32_t code = KVDBRET_OK;
    kvdbIndex* index = find_index(handle, number, name, byName, &code);
    if (index == nullptr)
        return code;
    if (buffer == nullptr)
        return kvdbSessionFail(handle, KVDBRET_NULLARG);
    const int32_t answer = stored_condition(index, size, buffer);
    if (answer > 0 && answer <= size)
        return KVDBRET_OK;
    if (size > 0)
        buffer[0] = '\0';
    // a text longer than the buffer is not copied: the caller learns so
    code = answer < 0 ? -answer : answer > 0 ? KVDBRET_SMALLBUF : KVDBRET_OK;
    return code == KVDBRET_OK ? code : kvdbSessionFail(handle, code);
}

} // namespace

int32_t kvdbSetIndexCondition(void* handle, int32_t index, const char* text)
{
    return set_condition(handle, index, nullptr, false, text);
}

int32_t kvdbSetIndexConditionByName(void* handle, const char* name, const char* text)
{
    return set_condition(handle, 0, name, true, text);
}

int32_t kvdbGetIndexConditionLength(void* handle, int32_t index)
{
    return condition_length(handle, index, nullptr, false);
}

int32_t kvdbGetIndexConditionLengthByName(void* handle, const char* name)
{
    return condition_length(handle, 0, name, true);
}

int32_t kvdbGetIndexCondition(void* handle, int32_t index, char* buffer, int32_t size)
{
    return read_condition(handle, index, nullptr, false, buffer, size);
}

int32_t kvdbGetIndexConditionByName(void* handle, const char* name, char* buffer, int32_t size)
{
    return read_condition(handle, 0, name, true, buffer, size);
}
