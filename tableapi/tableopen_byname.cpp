// The open of a table by name or by the UID of its dictionary entry. A
// table with a database takes its names, paths and extensions from its
// dictionary entry (a virtual table's from its physical table's entry);
// one without reads them from the name given, as its name mode says. The
// internal open does the rest; a database lists the table among its open
// ones.
#include <cstring>

#include <utility>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/database.h"
#include "tableapi/record.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tableload.h"
#include "tableapi/tableopen.h"
#include "tableapi/virtualtable.h"

namespace {

constexpr uint32_t kOperationOpen = 2;
constexpr uint32_t kVirtualTypes = 0xFFFF0000;
constexpr uint32_t kFilterView = 0x10000;
constexpr int32_t kExtensionBuffer = 16;   // 15 characters and the terminator
constexpr int32_t kNameBuffer = kvdbOpenNameLength + 1;

// One of the name texts: a new buffer of 128 characters and the
// terminator, filled by split (null: the text itself). 4043 when it does
// not fit, 4001.
using SplitName = int32_t (*)(const char*, char*, int32_t, char);

int32_t fill_name(char** slot, const char* text, SplitName split)
{
    char* buffer = kvdbAllocString(kvdbOpenNameLength);
    if (buffer == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t code = KVDBRET_OK;
    if (split == nullptr) {
        if (std::strlen(text) > size_t(kvdbOpenNameLength))
            code = KVDBRET_NAMELONG;
        else
            std::memcpy(buffer, text, std::strlen(text));
    } else {
        code = split(text, buffer, kNameBuffer, kvdbPathSeparatorChar);
        if (code == KVDBRET_SMALLBUF)
            code = KVDBRET_NAMELONG;
    }
    if (code != KVDBRET_OK) {
        kvdbFree(buffer);
        return code;
    }
    kvdbFree(*slot);
    *slot = buffer;
    return KVDBRET_OK;
}

// The names of a table without database from the name argument.
int32_t names_from_argument(kvdbTable* table, const char* name)
{
    if (table->nameMode > 2)
        return KVDBRET_BADARG;
    int32_t code = table->nameMode == 2 ? fill_name(&table->name, name, nullptr)
                                        : fill_name(&table->name, name, kvdbSplitBaseName);
    if (code == KVDBRET_OK && table->nameMode == 1) {
        char extension[kExtensionBuffer];
        code = kvdbSplitExtension(name, extension, kExtensionBuffer, kvdbPathSeparatorChar);
        if (code == KVDBRET_OK)
            code = kvdbSessionReplaceText(&table->dataExtension, extension[0] != '\0' ? extension : " ");
    }
    if (code == KVDBRET_OK)
        code = fill_name(&table->physicalName, table->name, nullptr);
    if (code == KVDBRET_OK)
        code = fill_name(&table->mirrorName, name, kvdbSplitMirrorName);
    return code;
}

// A text of the entry, or null for an empty one.
const char* or_none(const char* text)
{
    return text[0] != '\0' ? text : nullptr;
}

// The names, paths, extensions and UID of a table with database from its
// dictionary entry; a virtual table's entry first sets its kind and number
// and leads to its physical table's entry. *view receives the entry the
// table is opened under.
int32_t names_from_entry(kvdbTable* table, kvdbDictEntry* entry, kvdbDictEntry* view)
{
    *view = *entry;
    if (entry->type > 0xFFFF) {
        table->virtualKind = entry->type & kVirtualTypes;
        table->virtualNumber = entry->counter;
        if (table->virtualKind == kFilterView) {
            void* filter = kvdbVirtualFilterNew(entry->name);
            if (filter == nullptr)
                return KVDBRET_NOMEMORY;
            kvdbVirtualFilterFree(table->virtualFilter);
            table->virtualFilter = filter;
        }
        const int32_t code = kvdbDictionaryFindTableByUid(table, entry->linkNumber, entry);
        if (code != KVDBRET_OK)
            return code;
    }
    for (auto [slot, text] : {std::pair{&table->path, entry->path},
                              std::pair{&table->name, entry->name},
                              std::pair{&table->physicalName, entry->physicalName}})
        if (int32_t code = kvdbSessionReplaceText(slot, text); code != KVDBRET_OK)
            return code;
    for (auto [slot, text] : {std::pair{&table->mirrorPath, entry->mirrorPath},
                              std::pair{&table->mirrorName, entry->mirrorName}})
        if (int32_t code = kvdbSessionReplaceText(slot, or_none(text)); code != KVDBRET_OK)
            return code;
    const char* extension = entry->dataExtension[0] != '\0' ? entry->dataExtension : " ";
    if (int32_t code = kvdbSessionReplaceText(&table->dataExtension, extension); code != KVDBRET_OK)
        return code;
    if (int32_t code = kvdbSetTableIndexExt(table, entry->indexExtension); code != KVDBRET_OK)
        return code;
    table->uid = entry->uid;
    return KVDBRET_OK;
}

// Steps 4 to 6 of the open once the names are set: the internal open, the
// database's list, a filter view's filter applied again.
int32_t open_named(kvdbTable* table, uint32_t openMode, const kvdbDictEntry* view)
{
    int32_t code = kvdbTableOpenInternal(table, openMode);
    if (code == KVDBRET_OK && table->database != nullptr)
        code = kvdbDatabaseAddOpenTable(table->database, table);
    if (code == KVDBRET_OK && view != nullptr && table->virtualKind == kFilterView) {
        if (kvdbVirtualFilterHasText(table->virtualFilter) != 0)
            code = kvdbTableRefilterRecords(table);
        if (code == KVDBRET_OK) {
            table->uid = view->uid;
            code = kvdbSessionReplaceText(&table->name, view->name);
        }
    }
    return code;
}

// The failure of an open: the table closed when it became active,
// operation 0, the code stored.
int32_t fail_open(kvdbTable* table, int32_t code)
{
    if (table->isOpen != 0)
        kvdbCloseTable(table);
    table->operation = 0;
    return kvdbSessionFail(table, code);
}

// Opens a table with database on the entry find reads.
template <typename Find>
int32_t open_by_entry(kvdbTable* table, uint32_t openMode, Find find)
{
    kvdbDictEntry entry = {};
    kvdbDictEntry view = {};
    int32_t code = find(&entry);
    if (code == KVDBRET_OK)
        code = names_from_entry(table, &entry, &view);
    if (code == KVDBRET_OK)
        code = open_named(table, openMode, &view);
    return code != KVDBRET_OK ? fail_open(table, code) : KVDBRET_OK;
}

} // namespace

int32_t kvdbOpenTable(void* handle, const char* name, uint32_t openMode)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->isOpen != 0)
        return kvdbSessionFail(table, KVDBRET_ACTIVE);
    if (name == nullptr) {
        table->operation = 0;
        return kvdbSessionFail(table, KVDBRET_NULLARG);
    }
    table->operation = kOperationOpen;
    if (table->database != nullptr)
        return open_by_entry(table, openMode, [&](kvdbDictEntry* entry) {
            return kvdbDictionaryFindTable(table, name, entry);
        });
    int32_t code = names_from_argument(table, name);
    if (code == KVDBRET_OK)
        code = open_named(table, openMode, nullptr);
    return code != KVDBRET_OK ? fail_open(table, code) : KVDBRET_OK;
}

int32_t kvdbOpenTableByUid(void* handle, uint32_t uid, uint32_t openMode)
{
    kvdbTable* table = kvdbTableOrFail(handle);
    if (table == nullptr)
        return KVDBRET_NOTABLE;
    if (table->database == nullptr)
        return kvdbSessionFail(table, KVDBRET_NODATABASE);
    if (table->isOpen != 0)
        return KVDBRET_OK;
    table->operation = kOperationOpen;
    return open_by_entry(table, openMode, [&](kvdbDictEntry* entry) {
        return kvdbDictionaryFindTableByUid(table, uid, entry);
    });
}
