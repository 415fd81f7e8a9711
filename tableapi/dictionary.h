// Dictionaries: the table "kvdbdict" whose records describe other objects.
// A session dictionary ("<base>.fsd") lists databases; a database dictionary
// ("<base>.fdd") lists tables, virtual tables, index entries and the SQL
// flag. Either file is a superfile holding the member "kvdbdict", or a
// directory holding the table's ".dat" and ".idx" files.
//
// Invariant kept by every open: the dictionary data file's current serial
// number plus 998 is larger than every UID in the dictionary, so that a new
// entry (serial + 998) never meets an old UID.
//
// Entry operations take a handle that leads to the session (session
// dictionary) or the database (database dictionary). Before any work they
// answer 4007 for a null name or output, 4003 without a session, 4010
// without a database (database dictionary), 4058 without a dictionary
// object and 4012 when it is not open. Failures are stored as the session's
// last error.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

struct kvdbFileObject;

constexpr uint32_t kvdbDictSession = 1;
constexpr uint32_t kvdbDictDatabase = 0;

// Entry kinds (TYPE) and states (STATUS).
constexpr uint32_t kvdbDictTypeDatabase = 1;
constexpr uint32_t kvdbDictTypeTable = 2;
constexpr uint32_t kvdbDictTypeIndex = 3;
constexpr uint32_t kvdbDictTypeSqlFlag = 5;
constexpr uint32_t kvdbDictTypeVirtual = 0x10002;
constexpr uint32_t kvdbDictEntered = 0;
constexpr uint32_t kvdbDictReserved = 1;
constexpr uint32_t kvdbDictVersion = 0x10000;   // VERSION of every entry but the SQL flag
constexpr uint32_t kvdbDictUidBase = 998;       // UID = data file serial + 998
constexpr const char* kvdbDictSqlFlagName = "$KVDB_SQL_FLAG$";

struct kvdbDictionary {
    kvdbSession* session;
    kvdbFileObject* host;             // names the superfile; closed: file number -1
    kvdbTable* table;                 // the "kvdbdict" table, off the session's handle list
    kvdbRecord* record;               // the cursor of every entry operation
    uint32_t kind;                    // 1 session, 0 database
    uint32_t openMode;                // 0 shared, 1 exclusive (mode of the last open)
    uint32_t isOpen;
    char* baseName;                   // kept by create and open
    uint32_t accessActive[2];         // set by the access bracket; cleared together
    uint32_t savedLockState;          // session lock mode before the bracket
};

constexpr const char* kvdbDictionaryName = "kvdbdict";

// One row of the dictionary table's definition.
struct kvdbDictDefRow {
    uint32_t kind;                    // 'F' field, 'I' index, 'S' segment, 'X' end
    const char* name;
    uint32_t fieldType;
    uint32_t indexNumber;             // for 'I': the duplicates flag
    uint32_t fieldNumber;
    uint32_t length;
};
// The 26 rows: fields 0..14, DICTNAME with three segments, DICTUID with
// one, DICTLINK with three, end.
extern const kvdbDictDefRow kvdbDictDefinition[26];
constexpr uint32_t kvdbDictCreateMode = 0x460;
constexpr int32_t kvdbDictPermission = 6366;
constexpr uint32_t kvdbDictSegmentMode = 13;

// A dictionary entry as read from its record; every text ends in a 0 byte.
struct kvdbDictEntry {
    uint32_t type;
    uint32_t status;
    char name[129];
    char physicalName[129];
    char link[129];
    uint32_t linkNumber;
    char path[256];                   // without the mirror part
    char superExtension[17];
    char dataExtension[17];
    char indexExtension[17];
    uint32_t version;
    uint32_t counter;
    uint32_t uid;
    char owner[129];
    char mirrorName[129];
    char mirrorPath[256];
};

// One entry linked to a table, as kvdbDictionaryListLinked fills it.
struct kvdbDictLinkItem {
    uint16_t number;                  // the entry's COUNTER
    uint32_t kind;                    // 0x10000 for a virtual table, else 0
    char* name;                       // caller's buffer of nameSize bytes, or null
    int32_t nameSize;
};
struct kvdbDictLink {
    int32_t capacity;                 // items the caller provides
    int32_t count;                    // every match, also beyond the capacity
    kvdbDictLinkItem* items;
};

// ---- the object and its files

// A new dictionary object or null (no session; 4001 stored).
kvdbDictionary* kvdbDictionaryAlloc(void* handle, uint32_t kind);
// Frees the base name, record, table and host file object; null is nothing.
void kvdbDictionaryFree(kvdbDictionary* dictionary);
// Creates the files and leaves the dictionary closed: 0; 4008 null
// dictionary or base; 4025 file mode; the host's or table's code. A new
// host file is deleted again when the table create fails.
int32_t kvdbDictionaryCreate(kvdbDictionary* dictionary, const char* baseName, uint32_t superfile);
// Opens shared (0) or exclusive (1): 0; 4008; the host's or table's code,
// 920 when the host is no superfile and the directory form fails too; 4129
// when the UID invariant cannot be restored (the dictionary is then closed).
int32_t kvdbDictionaryOpen(kvdbDictionary* dictionary, const char* baseName, uint32_t openMode,
                           uint32_t superfile);
// 0 (also when already in that mode); 4007 null; 4012 not open; the open's code.
int32_t kvdbDictionaryReopen(kvdbDictionary* dictionary, uint32_t openMode);
// 0; 4007 null; the table's or host's code (the dictionary stays open then).
int32_t kvdbDictionaryClose(kvdbDictionary* dictionary);
// Closes, deletes the table files and the superfile (a directory form's
// files, then its empty directory): 0 or the first failure (stored).
int32_t kvdbDictionaryDeleteFiles(kvdbDictionary* dictionary);
// Sets the superfile flag of the handle's database, else of its session:
// 0; 4003.
int32_t kvdbDictionarySetSuperfile(void* handle, uint32_t flag);
// fileName (512 bytes) = base + ".fsd" or ".fdd", also the host's name;
// tableName (at least 9 bytes) = "kvdbdict": 0; 4007; 4043; 4001.
int32_t kvdbDictionaryFileNames(kvdbDictionary* dictionary, const char* baseName, char* fileName,
                                char* tableName);
// Adds fields, indexes and segments of the rows up to 'X' to the table:
// 0 or the first failure's code.
int32_t kvdbDictionaryDefineTable(kvdbTable* table, const kvdbDictDefRow* rows);

// ---- record level: 4007 for a null dictionary; failures stored

int32_t kvdbDictionaryClearRecord(kvdbDictionary* dictionary);
// Adds a new record, else rewrites the current one: 0 or the write's code.
int32_t kvdbDictionaryWriteRecord(kvdbDictionary* dictionary);
// Position the record on the entry: 0; 101 absent; the read's code.
int32_t kvdbDictionaryFind(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                           const char* name);
int32_t kvdbDictionaryFindUid(kvdbDictionary* dictionary, uint32_t uid);
// Find, then delete the record: 0; 101; the delete's code.
int32_t kvdbDictionaryDeleteEntry(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                                  const char* name);
int32_t kvdbDictionaryDeleteByUid(kvdbDictionary* dictionary, uint32_t uid);
// The first / next entry of the type (low 16 bits when the type fits them)
// and status in name-index order: 0; 101 at the end.
int32_t kvdbDictionaryFirstOfType(kvdbDictionary* dictionary, uint32_t type, uint32_t status);
int32_t kvdbDictionaryNextOfType(kvdbDictionary* dictionary, uint32_t type, uint32_t status);
// Matching entries, or -1 with the code stored.
int32_t kvdbDictionaryCount(kvdbDictionary* dictionary, uint32_t type, uint32_t status);
// Record set on (type, status, link) of DICTLINK: 0 or a code (callers then
// scan the type); SetOff ends it.
int32_t kvdbDictionarySetOnLink(kvdbDictionary* dictionary, uint32_t type, uint32_t status,
                                const char* link);
int32_t kvdbDictionarySetOff(kvdbDictionary* dictionary);
// The current record parsed into *entry: 0 or a code (a damaged record
// gives its read's code and nothing past a field's length is copied).
int32_t kvdbDictionaryReadEntry(kvdbDictionary* dictionary, kvdbDictEntry* entry);
// *entry into the record (not yet written): 0; 4137 in a dictionary without
// PHY_NAME when the physical name differs from the name; a field's code.
int32_t kvdbDictionaryWriteEntry(kvdbDictionary* dictionary, const kvdbDictEntry* entry);
// The next UID (data file serial + 998): 0 or the serial's code.
int32_t kvdbDictionaryNextUid(kvdbDictionary* dictionary, uint32_t* uid);
// Access bracket: mode 2 read, 4 write, 0 ends: 0; 4055 other modes; the
// lock's code. Nested brackets are absorbed by the first.
int32_t kvdbDictionaryBeginAccess(kvdbDictionary* dictionary, uint32_t lockMode);
int32_t kvdbDictionaryEndAccess(kvdbDictionary* dictionary);
// Field helpers by field number: 0 or the field's code. A null text sets
// the empty text; GetText copies at most size - 1 bytes and ends them.
int32_t kvdbDictionarySetText(kvdbDictionary* dictionary, int32_t field, const char* text);
int32_t kvdbDictionarySetNumber(kvdbDictionary* dictionary, int32_t field, uint32_t value);
int32_t kvdbDictionaryGetText(kvdbDictionary* dictionary, int32_t field, char* buffer,
                              int32_t size);
int32_t kvdbDictionaryGetNumber(kvdbDictionary* dictionary, int32_t field, uint32_t* value);

// ---- database entries of the session dictionary

// 0; 4021 when the name is entered already; 4043 name of 128+ characters.
int32_t kvdbDictionaryAddDatabase(void* handle, const char* name, const char* path,
                                  uint32_t superfile);
// 0; 101 absent.
int32_t kvdbDictionaryRemoveDatabase(void* handle, const char* name);
// Entered databases in name order: 0 and *entry; 101 at the end.
int32_t kvdbDictionaryFirstDatabase(void* handle, kvdbDictEntry* entry);
int32_t kvdbDictionaryNextDatabase(void* handle, kvdbDictEntry* entry);
// 0 and *entry; 101 absent.
int32_t kvdbDictionaryFindDatabase(void* handle, const char* name, kvdbDictEntry* entry);
int32_t kvdbDictionaryFindDatabaseByUid(void* handle, uint32_t uid, kvdbDictEntry* entry);
// Entered databases, or -1 (no dictionary, closed, bracket failed).
int32_t kvdbDictionaryDatabaseCount(void* handle);
// 0 and *uid; 101 absent.
int32_t kvdbDictionaryDatabaseUid(void* handle, const char* name, uint32_t* uid);

// ---- table entries of the database dictionary

// Opens the table's files (they must exist), enters or completes its entry
// and its index entries: 0; 4022 entered already; 4051 an index name used
// elsewhere; the open's code. On failure nothing stays written: a new entry
// and its index entries are removed, a completed reservation is reserved
// again.
int32_t kvdbDictionaryAddTable(void* handle, const char* logical, const char* physical,
                               const char* directory, const char* extension,
                               const char* mirrorName, const char* mirrorDirectory);
// Removes a table or virtual table entry with its index entries: 0; 101
// absent; 4131 a virtual table links to it (nothing removed).
int32_t kvdbDictionaryRemoveTable(void* handle, const char* name);
// Tables and virtual tables in name order: 0 and *entry; 101 at the end.
int32_t kvdbDictionaryFirstTable(void* handle, kvdbDictEntry* entry);
int32_t kvdbDictionaryNextTable(void* handle, kvdbDictEntry* entry);
// The table entry of the name (type 2, else a virtual table's 0x10002): 0
// and *entry, or the look-up's code (101 absent).
int32_t kvdbDictionaryFindTable(void* handle, const char* name, kvdbDictEntry* entry);
// The table entry of that UID: 0 and *entry; 101; 4023 another kind.
int32_t kvdbDictionaryFindTableByUid(void* handle, uint32_t uid, kvdbDictEntry* entry);
// Tables and virtual tables entered, or -1.
int32_t kvdbDictionaryTableCount(void* handle);
// UID as kvdbDictionaryFindTable finds it (uid may be null): 0; 101.
int32_t kvdbDictionaryTableUid(void* handle, const char* name, uint32_t* uid);
// UID of the entered or reserved table, else of a new reservation: 0; 4007.
int32_t kvdbDictionaryReserveTable(void* handle, const char* name, const char* physical,
                                   uint32_t* uid);
// Renames the entry and the LINK of its index entries: 0; 4007; 101.
int32_t kvdbDictionaryRenameTable(void* handle, const char* oldName, const char* newPath,
                                  const char* newName, const char* newPhysical);

// ---- index entries (AddIndex* and Delete* run inside the caller's bracket)

// Enters index n (or the named index) of the table: 0; 4013 no table; 4018
// no such index; 4051 the name is entered already.
int32_t kvdbDictionaryAddIndex(void* handle, void* table, uint32_t indexNumber);
int32_t kvdbDictionaryAddIndexByName(void* handle, void* table, const char* indexName);
// Every index but "$RECBYT$" and "$ROWID$": 0 or the first failure.
int32_t kvdbDictionaryAddTableIndexes(void* handle, void* table);
// Drops entries of indexes the table no longer has, adds missing ones, in
// a transaction begun here when none is active: 0 or a code.
int32_t kvdbDictionarySyncIndexes(void* handle, void* table);
// 0; 101 absent.
int32_t kvdbDictionaryDeleteIndex(void* handle, const char* indexName);
// Deletes every index entry whose LINK is the table: 0 or a code.
int32_t kvdbDictionaryDeleteTableIndexes(void* database, const char* tableName);
// 0 and *entry; 101; FindIndexByUid 4045 when the entry is no index.
int32_t kvdbDictionaryFindIndexByName(void* handle, const char* indexName, kvdbDictEntry* entry);
int32_t kvdbDictionaryFindIndexByUid(void* handle, uint32_t uid, kvdbDictEntry* entry);
// As kvdbDictionaryReserveTable for an index: 0; 4007.
int32_t kvdbDictionaryReserveIndex(void* handle, const char* indexName, uint32_t* uid);
// Looks the new name up first (4051), then rewrites the entry in place
// with its UID and link: 0; 4007; 101 old name absent.
int32_t kvdbDictionaryRenameIndex(void* handle, const char* newName, const char* oldName);

// ---- virtual tables, links and the SQL flag

// Enters a virtual table on linked: 0; 4022 name used; 4023 linked absent;
// the view open's code (a failed open removes the entry again).
int32_t kvdbDictionaryAddVirtualTable(void* database, const char* linked, const char* name,
                                      uint32_t number, uint32_t flag);
// 4131 when a virtual table entry links to the table, else 0 (or a code).
int32_t kvdbDictionaryCheckLinked(void* handle, const char* tableName);
// Lists the entries of type linking to name into list (count of every
// match, items up to the capacity): 0; 4007; 4010; 4058.
int32_t kvdbDictionaryListLinked(void* handle, const char* name, uint32_t type,
                                 kvdbDictLink* list);
// 0; 4006 value below 2; 4025 value not above the stored one.
int32_t kvdbDictionarySetSqlFlag(void* handle, uint16_t value);
// The stored value, 0 when none or on any failure.
uint16_t kvdbDictionaryGetSqlFlag(void* handle);
// Brings the dictionary table of the session's database entry of that name
// to the current definition, opened exclusively for it: 0; 4137 check only
// and a change is needed; 4008 null name; the entry's look-up (101), the
// open's or the alter's code (its rebuild results count as 0).
int32_t kvdbDictionaryUpgrade(void* handle, const char* databaseName, uint32_t checkOnly);
