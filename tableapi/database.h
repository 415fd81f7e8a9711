// The database object: a named group of tables whose list is a database
// dictionary ("<name>.fdd", a host file or a directory) entered in the
// session dictionary. A database is allocated on a session, connected by
// the name of its entry (which opens its dictionary), and disconnected
// again; while connected it lists the tables of it that are open.
//
// Every failure is stored as the session's last error when the handle
// leads to a session. Names are cut at their first "." on a copy; the
// caller's text is never written. Dictionary names compare without regard
// to case; file names keep the case they were entered with.
#pragma once

#include <cstdint>
#include <vector>

#include "tableapi/handles.h"

struct kvdbDictEntry;

// Dictionary path modes of kvdbDatabaseAddTable.
constexpr uint32_t kvdbPathModeBase = 0;       // both names reduced, ".dat" when no extension
constexpr uint32_t kvdbPathModeBaseKeep = 1;   // both reduced, the extension as found
constexpr uint32_t kvdbPathModeAsGiven = 2;    // both as given
constexpr uint32_t kvdbPathModePhysical = 3;   // physical as given, logical reduced
constexpr uint32_t kvdbPathModeLogical = 4;    // logical as given, physical reduced

// ---- the handle (database_object.cpp)

// A new database on the handle's session, registered among its handles,
// disconnected, with a closed dictionary object; null without a session
// (nothing stored) or when memory is short (4001 stored).
kvdbDatabase* kvdbDatabaseAlloc(void* handle);
// Disconnects (closing its tables first), detaches the tables allocated
// on it, leaves the session's handles and frees the block; its dictionary
// is closed and freed whatever the disconnect answered. Null does nothing.
void kvdbDatabaseFree(void* handle);
// The tail of a disconnect without callbacks or list changes: flags,
// texts, open-table list emptied, a fresh dictionary object. 0; 4007 null;
// 4001 (the old dictionary kept).
int32_t kvdbDatabaseReset(kvdbDatabase* database);
// 1 while connected; 0 also without a database.
uint32_t kvdbDatabaseIsConnected(void* handle);
// The name and directory of the entry while connected; null otherwise.
const char* kvdbDatabaseGetName(void* handle);
const char* kvdbDatabaseGetPath(void* handle);
// The same on a database block (null block: null).
const char* kvdbDatabaseName(const kvdbDatabase* database);
const char* kvdbDatabasePath(const kvdbDatabase* database);
// The entry's UID read at connect: 0; 4010 without a database; 4007 null out.
int32_t kvdbDatabaseGetUid(void* handle, uint32_t* out);
// 1 when the database's UID is uid, else 0.
uint32_t kvdbDatabaseHasUid(void* handle, uint32_t uid);
// The caller's value: set 0 or 4010; get 0 without a database.
int32_t kvdbDatabaseSetValue(void* handle, uint64_t value);
uint64_t kvdbDatabaseGetValue(void* handle);
// The caller's text (null removes): 0, 4001, 4010; get null when none.
int32_t kvdbDatabaseSetText(void* handle, const char* text);
const char* kvdbDatabaseGetText(void* handle);
// The dictionary open mode (0 shared, 1 exclusive): set 0 or 4010; get 0
// without a database.
int32_t kvdbDatabaseSetDictOpenMode(void* handle, uint32_t mode);
uint32_t kvdbDatabaseGetDictOpenMode(void* handle);
// The dictionary file mode (0, 1 or 3): 0; 4007 null out or no database.
int32_t kvdbDatabaseGetDictFileMode(void* handle, uint32_t* out);
// Table deletion and drop accept missing entries and files; deleting a
// virtual table also deletes the table it links to: 0; 4010.
int32_t kvdbDatabaseSetTolerateMissing(void* handle, uint8_t flag);
int32_t kvdbDatabaseSetDeleteLinked(void* handle, uint8_t flag);
// The dictionary path mode 0..4 of kvdbDatabaseAddTable: set 0, 4010, 4025
// for another mode; get the mode, or -1 with 4010 in uerr_cod.
int32_t kvdbDatabaseSetPathMode(void* handle, uint32_t mode);
int32_t kvdbDatabaseGetPathMode(void* handle);

// ---- connection (database_connect.cpp)

// Connects by the entry's name: 0; 4003 no session; 4010 no database;
// 4011 connected; the look-up's code (101 unknown); 4001; the dictionary
// open's first code; the mode word read's code; the connect callback's
// result. A failure leaves it disconnected with its dictionary closed.
int32_t kvdbDatabaseConnect(void* handle, const char* name);
// 0; 4003; 4010; 4012 not connected; the first failure of the table
// closes, list change or dictionary close (stored on the database too).
int32_t kvdbDatabaseDisconnect(void* handle);
// Disconnects the session's connected databases: 0 or the first failure.
int32_t kvdbDatabaseDisconnectAll(void* handle);
// The connected database at position 0 (first; *position set to 0) or at
// *position + 1 (next; *position advanced); null at the end, 4007 stored
// for a null position, 4003 without a session.
kvdbDatabase* kvdbSessionFirstConnected(void* handle, uint32_t* position);
kvdbDatabase* kvdbSessionNextConnected(void* handle, uint32_t* position);
// The connected database of that name (any case) or of that UID (first in
// list order); null when none (4003 stored without a session).
kvdbDatabase* kvdbSessionFindConnected(void* handle, const char* name);
kvdbDatabase* kvdbSessionFindConnectedByUid(void* handle, uint32_t uid);

// ---- databases in the session dictionary (database_entries.cpp)

// Creates the database dictionary files (host file when the superfile flag
// of the database handle, else of the session, is 1) and enters the
// database: 0; 4003; 4007 null name; 4043 a name of 128 characters or
// more, a path of 255 or more; 4001; the create's code (19 when its files
// exist); 4021 when the entry exists (the files made are deleted again).
// The name is cut at its first "."; one trailing separator is cut from the
// path.
int32_t kvdbDatabaseCreate(void* handle, const char* name, const char* path);
// Enters an existing database dictionary: 0; 4003; 4012 not logged on;
// 4007; 4043; 4094 when its dictionary opens in neither mode; 4021.
int32_t kvdbDatabaseAdd(void* handle, const char* name, const char* path);
// Removes the entry and deletes the dictionary files: 0; 4003; 4012; 4007;
// the look-up's code (101); 4011 when it is connected here; the exclusive
// open's code (nothing changed then); the file delete's code (the entry put
// back then).
int32_t kvdbDatabaseDelete(void* handle, const char* name);
// Removes the entry only: 0; 4003; 4012; 4007; 101 unknown.
int32_t kvdbDatabaseDrop(void* handle, const char* name);
// The first or next database entry by name, copied out (see
// kvdbDatabaseCopyEntry): 0; 101 at the end; 4002 null handle; 4007 both
// buffers null; 4006.
int32_t kvdbSessionFirstDatabase(void* handle, char* name, int32_t nameSize, char* path,
                                 int32_t pathSize);
int32_t kvdbSessionNextDatabase(void* handle, char* name, int32_t nameSize, char* path,
                                int32_t pathSize);
// The file path of the named entry: 0; 4007 unless name and buffer are
// given; 101; 4006.
int32_t kvdbSessionFindDatabase(void* handle, const char* name, char* path, int32_t pathSize);
// The entry of that UID: 0; 4007 unless both buffers are given; 101; 4006.
int32_t kvdbSessionFindDatabaseByUid(void* handle, uint32_t uid, char* name, int32_t nameSize,
                                     char* path, int32_t pathSize);
// The entry's UID into *uid (when given): 0; 4002; 4007 null name; 101.
int32_t kvdbSessionGetDatabaseUid(void* handle, const char* name, uint32_t* uid);

// ---- copying an entry out (database_copyout.cpp)

// NAME into name (when given) and the file path into path (when given):
// a database entry PATH, separator, PHY_NAME and SUPEXT (PHY_NAME and
// SUPEXT when PATH is empty); a table entry PATH, PHY_NAME and DATEXT with
// the separator between unless PATH ends with "!" or with it. 0; 4006
// when a text's length is not below its size.
int32_t kvdbDatabaseCopyEntry(const kvdbDictEntry* entry, char separator, char* name,
                              int32_t nameSize, char* path, int32_t pathSize);

// ---- tables seen from a database (database_tables.cpp): the handle leads
// to a connected database: 4010 without one, 4012 when not connected

// The first or next table entry (plain or virtual) by name: 0; 101 at the
// end; 4007 null name buffer; 4006.
int32_t kvdbDatabaseFirstTable(void* handle, char* name, int32_t nameSize, char* path,
                               int32_t pathSize);
int32_t kvdbDatabaseNextTable(void* handle, char* name, int32_t nameSize, char* path,
                              int32_t pathSize);
// The table entry of that name (plain, else virtual); with a path buffer,
// as kvdbTableGetDictionaryPath: its directory, size being the longest one
// the buffer takes besides its terminator. 0; 4007 null name; 101; 4006
// when the directory is longer than size.
int32_t kvdbDatabaseFindTable(void* handle, const char* name, char* path, int32_t size);
// The table entry of that UID: 0; 4007 null buffer; 4023 when the entry is
// no table entry; 101; 4006.
int32_t kvdbDatabaseFindTableByUid(void* handle, uint32_t uid, char* name, int32_t nameSize,
                                   char* path, int32_t pathSize);
// The number of table entries, -1 on failure.
int32_t kvdbDatabaseTableCount(void* handle);
// The UID of the named entry into *uid (when given): 0; 4002; 4007; 101.
int32_t kvdbDatabaseGetTableUid(void* handle, const char* name, uint32_t* uid);
// Enters a table under the path mode's names: 0; 4007 null name; 4006 a
// reduced name of 128 characters or more, a directory of 256 or more;
// 4025 a path mode outside 0..4; the entry's codes (4022 when present).
// A null path takes the physical name's directory; "d1|d2" gives the data
// directory d1 and the mirror directory d2.
int32_t kvdbDatabaseAddTable(void* handle, const char* logical, const char* physical,
                             const char* path);
// kvdbDatabaseAddTable with the name as logical and physical name.
int32_t kvdbDatabaseAddTableByName(void* handle, const char* name, const char* path);
// Enters a virtual table on the linked table's definition number: 0; 4010
// null database; 4007; 4012; the entry's codes.
int32_t kvdbDatabaseAddVirtualTable(kvdbDatabase* database, const char* name,
                                    const char* linked, uint32_t number);
// Deletes the table's files and its entry: 0; 4007; 4010; 4011 open in
// this database; 4023 unknown (0 under tolerate-missing); the open's code
// (nothing changed then; 12 accepted under tolerate-missing); 4131 linked
// by a virtual table; the file delete's code (the entries put back then).
int32_t kvdbDatabaseDeleteTable(void* handle, const char* name, const char* password);
// Removes the entry only: 0; 4007; 4010; 4011 open in this database; 4012;
// 101 unknown (0 under tolerate-missing); 4131.
int32_t kvdbDatabaseDropTable(void* handle, const char* name);
// Open tables by position as for connected databases; null for a null
// position, no database or the end.
kvdbTable* kvdbDatabaseFirstOpenTable(void* handle, uint32_t* position);
kvdbTable* kvdbDatabaseNextOpenTable(void* handle, uint32_t* position);
// The open table of that name (any case); null when none.
kvdbTable* kvdbDatabaseGetTableByName(void* handle, const char* name);
// The open table of that UID; null with 4023 stored when none, 4010 stored
// without a database.
kvdbTable* kvdbDatabaseGetTableByUid(void* handle, uint32_t uid);
// The database's open-table list: the table appended (0, 4001, 4007), or
// taken off (0, also when it was not listed; 4007).
int32_t kvdbDatabaseAddOpenTable(kvdbDatabase* database, kvdbTable* table);
int32_t kvdbDatabaseRemoveOpenTable(kvdbDatabase* database, kvdbTable* table);
// (The directory alone of a table entry: kvdbTableGetDictionaryPath, tableload.h.)

// ---- in one call (database_addtotable.cpp)

// On an instance of its own: creates the session dictionary when missing,
// logs on, creates the database (create set; kept when it exists),
// connects it, drops any entry of the table's name (files kept) and enters
// the table with its path. The last step's code, or the first failure of
// the steps before; 82 when no session can be had. The two unnamed
// arguments are not read.
int32_t kvdbAddTableToDatabase(const char* database, const char* databasePath,
                               const char* table, const char* tablePath, void* unused1,
                               void* unused2, uint32_t create);

// ---- shared by the database routines

struct kvdbDictionary;
struct PtrArray;

// Longest database or table name, plus its terminator.
constexpr int32_t kvdbDatabaseNameSize = 128;
// The name cut at its first "." into buffer (kvdbDatabaseNameSize bytes);
// the caller's text stays: 0; 4007 null name; 4043 when the cut name has
// 128 characters or more.
int32_t kvdbDatabaseCutName(const char* name, char* buffer);
// The session dictionary's entry of the database name, cut at its first
// ".": 0 and *entry; 4007; 4043; the look-up's code (101 unknown).
int32_t kvdbDatabaseFindEntry(kvdbSession* session, const char* name, kvdbDictEntry* entry);
// Opens the dictionary in *openMode, once more exclusively when a shared
// open fails (*openMode becomes 1 then): 0 or the first open's code.
int32_t kvdbOpenDictionaryOrExclusive(kvdbDictionary* dictionary, const char* base,
                                      uint32_t* openMode, uint32_t superfile);
// The table entry of the name and the index entries linked to it, as they
// are now, into *out (the table's first): 0; the look-up's code (101).
int32_t kvdbDatabaseSaveTableEntries(kvdbDatabase* database, const char* name,
                                     std::vector<kvdbDictEntry>* out);
// Writes entries read before back into the dictionary, UIDs and all, in
// one write bracket; an entry whose UID is still there is left as it is:
// 0 or the first failure.
int32_t kvdbDatabasePutEntriesBack(kvdbDictionary* dictionary,
                                   const std::vector<kvdbDictEntry>& entries);
// The item at position 0 (first; *position set to 0) or at *position + 1
// (next; *position advanced first); null past the end.
void* kvdbPositionedItem(const PtrArray* list, uint32_t* position, bool first);
