// What the dictionary files share: field and index numbers of the
// dictionary table, the resolution of an entry operation's dictionary and
// the access bracket around its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tableapi/dictionary.h"

constexpr int32_t kvdbDictFieldType = 0;
constexpr int32_t kvdbDictFieldStatus = 1;
constexpr int32_t kvdbDictFieldName = 2;
constexpr int32_t kvdbDictFieldLink = 3;
constexpr int32_t kvdbDictFieldLinkNumber = 4;
constexpr int32_t kvdbDictFieldPath = 5;
constexpr int32_t kvdbDictFieldSuperExt = 6;
constexpr int32_t kvdbDictFieldDataExt = 7;
constexpr int32_t kvdbDictFieldIndexExt = 8;
constexpr int32_t kvdbDictFieldVersion = 9;
constexpr int32_t kvdbDictFieldCounter = 10;
constexpr int32_t kvdbDictFieldUid = 11;
constexpr int32_t kvdbDictFieldOwner = 12;
constexpr int32_t kvdbDictFieldPhysical = 13;

constexpr int32_t kvdbDictIndexName = 0;
constexpr int32_t kvdbDictIndexUid = 1;
constexpr int32_t kvdbDictIndexLink = 2;

constexpr int32_t kvdbDictNotFound = 101;
constexpr uint32_t kvdbDictReadLock = 2;
constexpr uint32_t kvdbDictWriteLock = 4;
// Names, links and physical names are at most 127 characters.
constexpr size_t kvdbDictNameLength = 128;

// The dictionary an entry operation works on: the session's (database
// false) or the database's. 0, 4003, 4010, 4058 or 4012; codes are not
// stored here.
int32_t kvdbDictResolve(void* handle, bool database, kvdbDictionary** out);

// kvdbDictResolve after the null checks of an entry operation's argument
// and output (4007): 0 or the code, stored.
int32_t kvdbDictEntryDictionary(void* handle, bool database, const void* argument,
                                const void* out, kvdbDictionary** d);
// The first or next entry of the type (STATUS 0) in name order, read into
// *entry inside a read bracket: 0; 101 at the end; a code.
int32_t kvdbDictWalk(void* handle, bool database, uint32_t type, bool first, kvdbDictEntry* entry);

// The entry of (type, 0, name) inside a read bracket: 0; 101; a code.
int32_t kvdbDictLookUp(void* handle, bool database, uint32_t type, const char* name,
                       kvdbDictEntry* entry);
// The entry of uid inside a read bracket: 0; 101; wrongKind when its TYPE
// does not match type (0: any; a 16-bit type by its low 16 bits); a code.
int32_t kvdbDictLookUpUid(void* handle, bool database, uint32_t uid, uint32_t type,
                          int32_t wrongKind, kvdbDictEntry* entry);

// Ends a bracket begun for work that answered code: code, or the
// session's last error when the work succeeded and the end failed; stored.
int32_t kvdbDictFinish(kvdbDictionary* dictionary, int32_t code);

// The work inside a bracket of the lock mode; the answer stored.
template <class Work>
int32_t kvdbDictBracketed(kvdbDictionary* dictionary, uint32_t lockMode, Work work)
{
    int32_t code = kvdbDictionaryBeginAccess(dictionary, lockMode);
    if (code == 0)
        code = work();
    return kvdbDictFinish(dictionary, code);
}

// 4043 for a name of 128 characters or more, else 0.
int32_t kvdbDictNameFits(const char* name);

// Reads the entry of (type, status, name) into *entry: 0; 101; a code.
int32_t kvdbDictFindEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                          const char* name, kvdbDictEntry* entry);
// Reads the entry of uid: 0; 101; a code.
int32_t kvdbDictFindUidEntry(kvdbDictionary* dictionary, uint32_t uid, kvdbDictEntry* entry);
// Clears the record, writes the entry into it and adds the record: 0 or a code.
int32_t kvdbDictAddEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry);
// Writes the entry into the current record and rewrites it: 0 or a code.
int32_t kvdbDictRewriteEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry);
// A new entry of the kind with NAME and PHY_NAME, VERSION 0x10000 and a
// new UID: 0 or the UID's code.
int32_t kvdbDictNewEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                         const char* name, const char* physical, kvdbDictEntry* entry);
// Whether field 13 of the dictionary table is "PHY_NAME" (dictionaries made
// before it have another field there, or none).
bool kvdbDictHasPhysicalField(kvdbDictionary* dictionary);
// Copies text into a buffer of size bytes, cut and ended.
void kvdbDictCopy(char* buffer, size_t size, const char* text);

// What an add wrote, so that a later failure can take it back: a new entry
// (deleted by its UID) or a completed reservation (its old image put back).
struct kvdbDictWrite {
    uint32_t uid;
    bool completed;
    kvdbDictEntry before;
};
using kvdbDictWrites = std::vector<kvdbDictWrite>;
// Takes the writes back, last first; answers of the steps are not kept.
void kvdbDictUndo(kvdbDictionary* dictionary, const kvdbDictWrites& writes);
// Enters the named index of the table (writes logged when given): 0; 4051;
// a code.
int32_t kvdbDictAddIndexEntry(kvdbDictionary* dictionary, kvdbTable* table, const char* indexName,
                              kvdbDictWrites* writes);
// Every index of the table but the hidden ones: 0 or the first failure.
int32_t kvdbDictAddTableIndexEntries(kvdbDictionary* dictionary, kvdbTable* table,
                                     kvdbDictWrites* writes);
// UIDs of the entries of the type linking to name (LINK compared without
// regard to case), with their entries when given: 0 or a code.
int32_t kvdbDictLinkedEntries(kvdbDictionary* dictionary, uint32_t type, const char* name,
                              std::vector<kvdbDictEntry>* entries);
// The table entry of name: (2, 0, name), else (0x10002, 0, name).
int32_t kvdbDictFindTableEntry(kvdbDictionary* dictionary, const char* name, kvdbDictEntry* entry);
// The UID of (type, 0, name), else of (type, 1, name), else of a new
// reservation (TYPE type, STATUS 1, NAME, PHY_NAME, new UID): 0 or a code.
int32_t kvdbDictReserve(kvdbDictionary* dictionary, uint32_t type, const char* name,
                        const char* physical, uint32_t* uid);

// The work inside a transaction begun here when none is active: committed
// when it succeeded, else aborted. The work's answer (or the commit's).
int32_t kvdbDictTransBegin(kvdbSession* session, bool* own);
int32_t kvdbDictTransEnd(kvdbSession* session, bool own, int32_t code);
template <class Work>
int32_t kvdbDictInTransaction(kvdbSession* session, Work work)
{
    bool own = false;
    if (int32_t code = kvdbDictTransBegin(session, &own); code != 0)
        return code;
    return kvdbDictTransEnd(session, own, work());
}

// The work with a fresh record as the dictionary's cursor, the previous one
// put back afterwards: a caller's walk keeps its place. 4001 when none can
// be made.
kvdbRecord* kvdbDictSwapRecord(kvdbDictionary* dictionary, kvdbRecord* record);
template <class Work>
int32_t kvdbDictWithFreshRecord(kvdbDictionary* dictionary, Work work)
{
    kvdbRecord* fresh = kvdbDictSwapRecord(dictionary, nullptr);
    if (fresh == nullptr)
        return 4001;
    const int32_t code = work();
    kvdbDictSwapRecord(dictionary, fresh);
    return code;
}

// The work with a fresh record, in a transaction begun here when none is
// active, inside one write bracket: the answer stored.
template <class Work>
int32_t kvdbDictTransacted(kvdbDictionary* dictionary, Work work)
{
    return kvdbDictWithFreshRecord(dictionary, [&] {
        return kvdbDictInTransaction(dictionary->session,
                                     [&] { return kvdbDictBracketed(dictionary, kvdbDictWriteLock, work); });
    });
}
