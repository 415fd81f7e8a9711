// Rename and move of a table's files, and the rename of an open table's
// files through a copy of its IFIL.
//
// The order keeps the dictionary and the files agreeing, since the layer's
// transactions undo nothing: the files are renamed first (the engine puts
// them back itself when one of its renames fails), then the table's entry,
// then its index entries. When a dictionary step fails, the index entries
// renamed so far get their old names, the table entry its old name, and the
// files their old names from the saved IFIL; so do the files when the
// add-indexes call after their renames fails.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/handles.h"
#include "tableapi/indexes.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"
#include "tableapi/table.h"
#include "tableapi/tablecreate.h"
#include "tableapi/tablemaint.h"
#include "tableapi/tableopen.h"

namespace {

constexpr int32_t kExtensionSize = 16;   // 15 characters and the terminator
constexpr const char* kRowidIndex = "$ROWID$";
constexpr const char* kRecbytIndex = "$RECBYT$";

// An IFIL entry's names as they were before the rename.
struct SavedEntry {
    IIDX* entry;
    char* fileName;
    char* name;
};

// An index entry of the dictionary to rename from old to new.
struct IndexRename {
    std::string oldName;
    std::string newName;
};

// What one rename works with; the work table is open exclusively on the
// table's files while it runs.
struct Rename {
    kvdbTable* work = nullptr;
    kvdbDatabase* database = nullptr;
    std::string name;               // the table's name as the caller gave it
    std::string newName;            // empty: the name stays
    std::string directory;          // where the files go
    std::string newBase;            // the data file's new base name
    char* savedDataName = nullptr;  // the IFIL's data file name before
    std::vector<SavedEntry> saved;
    std::vector<IndexRename> indexes;
    std::deque<std::string> texts;  // names the IFIL points to while it is renamed (stable)
};

std::string text_of(const char* text)
{
    return text != nullptr ? text : "";
}

// The IFIL entry the index was loaded from, or null.
IIDX* entry_of(IFIL* ifil, kvdbIndex* index)
{
    for (int16_t i = 0; ifil != nullptr && i < ifil->dnumidx; ++i) {
        IIDX* entry = &ifil->iidxarr[i];
        if (entry == index->definitionEntry ||
            (entry->ridxnam != nullptr && index->name != nullptr && std::strcmp(entry->ridxnam, index->name) == 0))
            return entry;
    }
    return nullptr;
}

// Points the entry at a text the rename keeps, remembering the old names.
void point_entry(Rename& r, IIDX* entry, const char* fileName, const char* name)
{
    r.saved.push_back({entry, entry->aidxnam, entry->ridxnam});
    r.texts.emplace_back(text_of(fileName));
    entry->aidxnam = r.texts.back().data();
    r.texts.emplace_back(text_of(name));
    entry->ridxnam = r.texts.back().data();
}

// The IFIL's names as they were before (the block owns them again).
void restore_ifil(Rename& r)
{
    for (auto it = r.saved.rbegin(); it != r.saved.rend(); ++it) {
        it->entry->aidxnam = it->fileName;
        it->entry->ridxnam = it->name;
    }
    r.saved.clear();
    if (r.savedDataName != nullptr && r.work->ifil != nullptr)
        r.work->ifil->pfilnam = r.savedDataName;
}

// The index files named after the table get the new name and directory;
// the others keep their files. With a newName the index takes its new file
// name as its name, and its dictionary entry is renamed afterwards.
int32_t rename_indexes(Rename& r)
{
    kvdbTable* t = r.work;
    const char separator = kvdbGetPathSeparator(t);
    const std::string extension = text_of(t->indexExtension != nullptr ? t->indexExtension : ".idx");
    const std::string base = r.newName.empty() ? r.name : r.newName;
    for (int32_t i = PtrArrayCount(t->indexes) - 1; i >= 0; --i) {
        auto* index = static_cast<kvdbIndex*>(PtrArrayGet(t->indexes, i));
        int32_t start = 0, end = 0;
        if (index == nullptr || index->fileName == nullptr ||
            kvdbFileNameMatchesTable(r.name.c_str(), index->fileName, separator, &start, &end) == 0)
            continue;
        std::string file = base + (index->fileName + end);
        if (file.size() > extension.size() &&
            file.compare(file.size() - extension.size(), extension.size(), extension) == 0)
            file.resize(file.size() - extension.size());
        const std::string oldName = text_of(index->name);
        IIDX* entry = entry_of(t->ifil, index);
        int32_t code = KVDBRET_OK;
        if (!r.newName.empty())
            code = kvdbIndexSetName(index, file.c_str());
        if (code == KVDBRET_OK)
            code = kvdbIndexSetFileName(index, r.directory.c_str(), file.c_str());
        if (code != KVDBRET_OK)
            return code;
        if (entry != nullptr)
            point_entry(r, entry, index->fileName, index->name);
        if (r.database != nullptr && !r.newName.empty())
            r.indexes.push_back({oldName, text_of(index->name)});
    }
    return KVDBRET_OK;
}

// A hidden index in the data file's default index file takes the "?" form,
// so that it follows the data file.
int32_t follow_data_file(Rename& r, const std::string& oldDirectory)
{
    kvdbTable* t = r.work;
    if (t->ifil == nullptr)
        return KVDBRET_OK;
    char* standard = kvdbIndexDefaultFileName(t, oldDirectory.c_str(), t->physicalName);
    if (standard == nullptr)
        return KVDBRET_NOMEMORY;
    char form[kExtensionSize + 2];
    int32_t code = kvdbTableIndexFileName(t, form, int32_t(sizeof form));
    for (int16_t i = 0; code == KVDBRET_OK && i < t->ifil->dnumidx; ++i) {
        IIDX* entry = &t->ifil->iidxarr[i];
        const bool hidden = entry->ridxnam != nullptr && (std::strcmp(entry->ridxnam, kRowidIndex) == 0 ||
                                                          std::strcmp(entry->ridxnam, kRecbytIndex) == 0);
        if (hidden && entry->aidxnam != nullptr && std::strcmp(entry->aidxnam, standard) == 0)
            point_entry(r, entry, form, entry->ridxnam);
    }
    kvdbFree(standard);
    return code;
}

// The files of the work table's IFIL under the names it holds now; *renamed
// tells whether the renames were made (the add-indexes call after them may
// still fail).
int32_t rename_files(kvdbTable* t, bool* renamed)
{
    int32_t code = kvdbEngRenameTableFiles(t, t->ifil);
    *renamed = code == KVDBRET_OK;
    if (code == KVDBRET_OK)
        code = kvdbEngAddIfilIndexes(t, t->ifil);
    return code;
}

// The dictionary steps after the files: the table entry, then the index
// entries; a failure takes back what these steps wrote.
int32_t rename_entries(Rename& r, const kvdbDictEntry& before, const char* newPath)
{
    const char* newName = r.newName.empty() ? r.name.c_str() : r.newName.c_str();
    const char* physical = r.newName.empty() ? before.physicalName : r.newName.c_str();
    int32_t code = kvdbDictionaryRenameTable(r.database, r.name.c_str(), newPath, newName, physical);
    size_t done = 0;
    for (; code == KVDBRET_OK && done < r.indexes.size(); ++done)
        code = kvdbDictionaryRenameIndex(r.database, r.indexes[done].newName.c_str(),
                                         r.indexes[done].oldName.c_str());
    if (code == KVDBRET_OK)
        return KVDBRET_OK;
    // the index entries renamed, and the one that failed as far as it got
    for (size_t k = done; k-- > 0;)
        kvdbDictionaryRenameIndex(r.database, r.indexes[k].oldName.c_str(), r.indexes[k].newName.c_str());
    // the table entry, and the links of its index entries, when it was renamed
    // (a table rename that failed may have rewritten part of them)
    kvdbDictionaryRenameTable(r.database, newName, before.path, r.name.c_str(), before.physicalName);
    return code;
}

int32_t run_rename(Rename& r, const char* newPath)
{
    kvdbTable* t = r.work;
    const std::string oldDirectory = text_of(t->path);
    r.directory = newPath != nullptr && newPath[0] != '\0' ? std::string(newPath) : oldDirectory;
    if (const size_t bar = r.directory.find('|'); bar != std::string::npos)
        r.directory.resize(bar);   // the mirror is not moved
    kvdbDictEntry before = {};
    if (r.database != nullptr) {
        if (!r.newName.empty() && kvdbDictionaryFindTable(r.database, r.newName.c_str(), &before) == KVDBRET_OK)
            return KVDBRET_DUPNAME;
        if (int32_t code = kvdbDictionaryFindTable(r.database, r.name.c_str(), &before); code != KVDBRET_OK)
            return code;
    }
    r.newBase = r.newName.empty() ? text_of(t->physicalName) : r.newName;
    int32_t code = rename_indexes(r);
    if (code == KVDBRET_OK)
        code = follow_data_file(r, oldDirectory);
    char* dataName = code == KVDBRET_OK
                         ? kvdbPathJoin(r.directory.c_str(), r.newBase.c_str(), kvdbGetPathSeparator(t), &code)
                         : nullptr;
    if (dataName == nullptr || t->ifil == nullptr) {
        restore_ifil(r);
        kvdbFree(dataName);
        return code != KVDBRET_OK ? code : KVDBRET_NOMEMORY;
    }
    r.savedDataName = t->ifil->pfilnam;
    t->ifil->pfilnam = dataName;
    t->ifil->tfilno = t->dataFile;
    bool renamed = false;
    code = rename_files(t, &renamed);
    if (code == KVDBRET_OK && r.database != nullptr)
        code = rename_entries(r, before, newPath != nullptr && newPath[0] != '\0' ? newPath : nullptr);
    if (code != KVDBRET_OK && renamed) {
        // the files go back to the names of the saved IFIL
        restore_ifil(r);
        t->ifil->tfilno = t->dataFile;
        bool back = false;
        rename_files(t, &back);
    }
    restore_ifil(r);
    kvdbFree(dataName);
    return code;
}

} // namespace

int32_t kvdbRenameTable(void* handle, const char* name, const char* newPath, const char* newName)
{
    kvdbSession* session = handle != nullptr ? kvdbGetSession(handle) : nullptr;
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    kvdbDatabase* database = kvdbGetDatabase(handle);
    if (database != nullptr && database->connected == 0)
        return kvdbSessionFail(session, KVDBRET_NOTACTIVE);
    kvdbTable* source = kvdbHandleKindWord(handle) == KVDB_KIND_TABLE ? static_cast<kvdbTable*>(handle) : nullptr;
    if (source != nullptr && source->isOpen != 0)
        return kvdbSessionFail(session, KVDBRET_ACTIVE);
    if (name == nullptr)
        return kvdbSessionFail(session, KVDBRET_NULLARG);
    if ((newName == nullptr || newName[0] == '\0') && (newPath == nullptr || newPath[0] == '\0'))
        return kvdbSessionFail(session, KVDBRET_NULLVALUE);
    char extension[kExtensionSize] = {};
    if (source == nullptr && database == nullptr) {
        if (int32_t code = kvdbSplitExtension(name, extension, int32_t(sizeof extension), kvdbGetPathSeparator(session));
            code != KVDBRET_OK)
            return kvdbSessionFail(session, code);
    }
    bool own = kvdbIsTransActive(session) == 0;
    if (own) {
        if (int32_t begun = kvdbTransBegin(session); begun != KVDBRET_OK)
            return kvdbSessionFail(session, begun);
    }
    Rename r;
    r.database = database;
    r.name = name;
    r.newName = text_of(newName);
    r.work = kvdbTableAlloc(handle);
    int32_t code = r.work != nullptr ? KVDBRET_OK : KVDBRET_NOMEMORY;
    if (code == KVDBRET_OK && source != nullptr && database == nullptr) {
        code = kvdbSetTablePath(r.work, source->path);
        if (code == KVDBRET_OK)
            code = kvdbSetTableDataExt(r.work, source->dataExtension);
    } else if (code == KVDBRET_OK && extension[0] != '\0') {
        code = kvdbSetTableDataExt(r.work, extension);
    }
    if (code == KVDBRET_OK)
        code = kvdbOpenTable(r.work, name, KVDB_OPEN_EXCLUSIVE);
    if (code == KVDBRET_OK)
        code = run_rename(r, newPath);
    if (r.work != nullptr) {
        const int32_t closed = kvdbCloseTable(r.work);
        if (code == KVDBRET_OK)
            code = closed;
        kvdbTableFree(r.work);
    }
    if (own) {
        if (code == KVDBRET_OK)
            code = kvdbTransCommit(session);
        else
            kvdbTransAbort(session);
    }
    return kvdbSessionFail(session, code);
}

int32_t kvdbTableRenameFiles(void* handle, const char* newDataName, const char* const* newNames,
                             const char* const* currentNames, int32_t count)
{
    kvdbTable* table = kvdbOpenTableOrFail(handle);
    if (table == nullptr)
        return kvdbGetTable(handle) != nullptr ? KVDBRET_NOTACTIVE : KVDBRET_NOTABLE;
    if (table->ifil == nullptr || newDataName == nullptr)
        return kvdbSessionFail(table, table->ifil == nullptr ? KVDBRET_NOMEMORY : KVDBRET_NULLARG);
    IFIL* copy = nullptr;
    int32_t code = kvdbIfilFullPathCopy(table, table->ifil, &copy);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(table, code);
    kvdbFree(copy->pfilnam);
    copy->pfilnam = kvdbStrDup(newDataName);
    copy->tfilno = table->dataFile;
    code = copy->pfilnam != nullptr ? KVDBRET_OK : KVDBRET_NOMEMORY;
    for (int16_t i = 0; code == KVDBRET_OK && i < copy->dnumidx; ++i) {
        IIDX& entry = copy->iidxarr[i];
        for (int32_t k = 0; entry.aidxnam != nullptr && k < count; ++k) {
            if (newNames == nullptr || currentNames == nullptr || newNames[k] == nullptr ||
                currentNames[k] == nullptr)
                continue;
            char current[kvdbFullPathSize];
            if (kvdbFullPath(table, currentNames[k], current) != KVDBRET_OK ||
                std::strcmp(current, entry.aidxnam) != 0)
                continue;
            char* renamed = kvdbStrDup(newNames[k]);
            if (renamed == nullptr) {
                code = KVDBRET_NOMEMORY;
                break;
            }
            kvdbFree(entry.aidxnam);
            entry.aidxnam = renamed;
            break;
        }
    }
    if (code == KVDBRET_OK)
        code = kvdbEngRenameTableFiles(table, copy);
    kvdbIfilFreeCopy(copy);
    return kvdbSessionFail(table, code);
}
