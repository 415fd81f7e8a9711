// Entries saved before an operation removes them, and written back, UIDs
// and all, when the operation fails after the removal: a table's entry
// goes with the index entries linked to it.

#include "base/ascii_case.h"
#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/dictionary.h"

namespace {

constexpr uint32_t kReadAccess = 2;
constexpr uint32_t kWriteAccess = 4;
constexpr int32_t kEndOfEntries = 101;

} // namespace

int32_t kvdbDatabaseSaveTableEntries(kvdbDatabase* database, const char* name,
                                     std::vector<kvdbDictEntry>* out)
{
    out->clear();
    kvdbDictEntry entry = {};
    int32_t code = kvdbDictionaryFindTable(database, name, &entry);
    if (code != KVDBRET_OK)
        return code;
    out->push_back(entry);
    kvdbDictionary* dictionary = database->dictionary;
    if ((code = kvdbDictionaryBeginAccess(dictionary, kReadAccess)) != KVDBRET_OK)
        return code;
    for (code = kvdbDictionaryFirstOfType(dictionary, kvdbDictTypeIndex, kvdbDictEntered);
         code == KVDBRET_OK;
         code = kvdbDictionaryNextOfType(dictionary, kvdbDictTypeIndex, kvdbDictEntered)) {
        if ((code = kvdbDictionaryReadEntry(dictionary, &entry)) != KVDBRET_OK)
            break;
        if (kvAsciiCaseCmp(entry.link, out->front().name) == 0)
            out->push_back(entry);
    }
    const int32_t ended = kvdbDictionaryEndAccess(dictionary);
    if (code == kEndOfEntries)
        code = KVDBRET_OK;
    return code != KVDBRET_OK ? code : ended;
}

int32_t kvdbDatabasePutEntriesBack(kvdbDictionary* dictionary,
                                   const std::vector<kvdbDictEntry>& entries)
{
    int32_t code = kvdbDictionaryBeginAccess(dictionary, kWriteAccess);
    for (size_t i = 0; code == KVDBRET_OK && i < entries.size(); ++i) {
        // an entry still there stays as it is
        code = kvdbDictionaryFindUid(dictionary, entries[i].uid);
        if (code != kEndOfEntries)
            continue;
        code = kvdbDictionaryClearRecord(dictionary);
        if (code == KVDBRET_OK)
            code = kvdbDictionaryWriteEntry(dictionary, &entries[i]);
        if (code == KVDBRET_OK)
            code = kvdbDictionaryWriteRecord(dictionary);
    }
    const int32_t ended = kvdbDictionaryEndAccess(dictionary);
    return code != KVDBRET_OK ? code : ended;
}
