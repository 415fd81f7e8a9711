// The heads of the table interface's objects. Every object is one
// zero-filled block of kvdbAllocZero whose first member is its 16-bit kind
// code; the parent links follow. This header declares each kind's head as
// far as the handle routines, the support routines, the name routines and
// the engine-call adapters read it; the modules of each object add their
// own members after these.
//
// A session, a database, a table and a record carry 27 callback slots and
// an application pointer. A level keeps only its first N kinds (session 27,
// database 25, table 23, record 10); the rest of its array is a copy made
// at allocation that nothing reads. Allocators copy the parent's slots with
// kvdbCallbackInherit; the application pointer starts null.
#pragma once

#include <cstdint>
#include <cstring>

struct PtrArray;
struct IFIL;
struct DODA;
struct kvdbIndex;

constexpr uint16_t KVDB_KIND_SESSION = 3505;
constexpr uint16_t KVDB_KIND_DATABASE = 3506;
constexpr uint16_t KVDB_KIND_TABLE = 3507;
constexpr uint16_t KVDB_KIND_RECORD = 3508;
constexpr uint16_t KVDB_KIND_INDEX = 3509;
constexpr uint16_t KVDB_KIND_FIELD = 3510;
constexpr uint16_t KVDB_KIND_SEGMENT = 3511;
constexpr uint16_t KVDB_KIND_RESOURCE = 3512;
constexpr uint16_t KVDB_KIND_CRITERIA = 3513;
constexpr uint16_t KVDB_KIND_CRITERIA_ITEM = 3514;
constexpr uint16_t KVDB_KIND_TABLE_AUX = 3515;
constexpr uint16_t KVDB_KIND_SESSION_AUX = 3516;

// A callback receives the handle on which its event happens; a non-zero
// result ends the operation with that code.
using kvdbCallback = int32_t (*)(void* handle);

// kvdbCallbackKind 0..26; the level that keeps a kind is the lowest whose
// range holds it.
constexpr int32_t kvdbCallbackKinds = 27;
constexpr int32_t kvdbSessionCallbackKinds = 27;    // 25 logon, 26 logout
constexpr int32_t kvdbDatabaseCallbackKinds = 25;   // 23 connect, 24 disconnect
constexpr int32_t kvdbTableCallbackKinds = 23;      // 10..22 open, close, load, alter
constexpr int32_t kvdbRecordCallbackKinds = 10;     // 0..9 layout, reset, key, read, write

struct kvdbCallbackSlots {
    kvdbCallback slot[kvdbCallbackKinds];
    void* userPointer;
};

struct kvdbDictionary;
struct kvdbSessionAux;

constexpr int32_t kvdbDefaultDateFormat = 1;   // MM/DD/CCYY
constexpr int32_t kvdbDefaultTimeFormat = 2;

struct kvdbSession {
    uint16_t kind;                    // KVDB_KIND_SESSION
    // the two format codes come first and the rest start empty: the typed
    // values' tests build a session as {kind, date format, time format}
    int32_t defaultDateFormat;        // date format code, 1 at allocation
    int32_t defaultTimeFormat;        // time format code, 2 at allocation
    uint32_t loggedOn = {};                // 1 from logon or attach until logout or detach
    kvdbCallbackSlots callbacks = {};
    uint32_t lastError = {};               // code of the last failing operation
    char* instanceName = {};               // the session's engine instance; null or empty: the current one
    int32_t instanceNameCapacity = {};
    // The instance the resolver last found under instanceName, valid while
    // kvInstanceChanges() still answers boundChanges: whoever writes
    // instanceName clears it (kvdbSessionForgetInstance).
    void* boundInstance = {};
    uint64_t boundChanges = {};
    PtrArray* handles = {};                // databases, and tables allocated on the session
    PtrArray* connected = {};              // connected databases, not owned
    PtrArray* deletedFiles = {};           // files opened by a table deletion
    char* basePath = {};                   // put in front of relative file names; null: none
    char pathSeparator = {};               // cached separator; 0 until first asked
    // the life cycle, options and services (session_*.cpp, session.h)
    char* serverName = {};
    char* userName = {};
    char* password = {};
    char* dictionaryPath = {};             // directory of the session dictionary; null: current
    kvdbDictionary* dictionary = {};       // the session dictionary object, always present
    uint32_t transactionActive = {};
    uint32_t startNumbers[5] = {};         // index buffers, files, node sectors, data buffers, profile
    char* floatFormat = {};                // null: "%g"
    char* ownInstanceName = {};            // the "%p" name registered at allocation; null: none
    uint32_t noDictionary = {};
    uint32_t sharedInstance = {};          // 1 for type 4
    uint64_t userTag = {};
    uint32_t refreshPending = {};
    uint16_t lockState = {};               // 0..4, 6 suspended
    int32_t modeWord = {};                 // -1 at allocation
    uint32_t sessionType = {};             // 0, 1 or 3
    uint64_t clientValue = {};
    uint64_t clientWords[2] = {};
    uint32_t commitMode = {};
    void* sqlLibrary = {};                 // the SQL callback library while loaded
    void* sqlLoaded = {};                  // its three entry points (null when missing)
    void* sqlSet = {};
    void* sqlEnd = {};
    uint32_t sqlCallbackSet = {};          // 1 after the set entry answered 0
    PtrArray* alteredTables = {};
    uint32_t dictOpenMode = {};            // 0 shared, 1 exclusive
    uint32_t transOptions = {};            // 0..31
    uint32_t engineOptionsFetched = {};
    uint32_t engineOptions = {};
    uint32_t attachMode = {};              // 0 not attached, else 1..3
    uint32_t dictFileMode = {};            // 3 at allocation
    uint16_t batchCounter = {};            // highest batch number handed out
    PtrArray* freeBatchNumbers = {};       // returned numbers, as uintptr_t values
    uint32_t superfile = {};               // 1 at allocation
    char* logonText = {};
    uint16_t setCounter = {};              // highest record key-set number handed out
    PtrArray* freeSetNumbers = {};         // returned key-set numbers, as uintptr_t values
};

struct kvdbDatabase {
    uint16_t kind;                    // KVDB_KIND_DATABASE
    kvdbSession* session;
    kvdbCallbackSlots callbacks;
    uint32_t connected;               // 1 while connected
    PtrArray* tables;                 // tables allocated on the database
    uint64_t userTag;                 // caller value
    PtrArray* openTables;             // its open tables, not owned; null: none yet
    // what the database dictionary's entry operations read
    kvdbDictionary* dictionary;       // owned, database kind; always present once allocated
    uint32_t dictPathMode;            // 0..4, governs the extension of a table entry
    uint32_t superfile;               // 1: the dictionary is a superfile
    // the rest of the database object (database.h says what sets each)
    char* name;                       // the entry's NAME while connected
    char* path;                       // the entry's PATH while connected
    uint32_t uid;                     // the entry's UID, read at connect
    uint64_t callerValue;
    char* callerText;                 // null: none
    uint32_t dictOpenMode;            // 0 shared, 1 exclusive
    uint32_t dictFileMode;            // 3 at allocation; 0, 1 or 3 from the connect
    uint8_t tolerateMissing;
    uint8_t deleteLinked;
    uint32_t lastError;               // the last failure of a disconnect
};

struct kvdbTable {
    uint16_t kind;                    // KVDB_KIND_TABLE
    kvdbSession* session;
    kvdbDatabase* database;           // null for a table allocated on a session
    kvdbCallbackSlots callbacks;
    uint32_t isOpen;                  // 1 while the table's files are open
    int16_t dataFile;                 // engine file number of the data file while open
    uint32_t createMode;              // create-mode bits
    uint32_t openMode;                // open-mode bits
    int32_t permissionMask;
    char* group;
    char* password;
    char* dataExtension;
    char* indexExtension;
    PtrArray* records;                // records allocated on the table
    // the rest of the table object; an allocation gives the defaults noted
    char* name;                       // "table"
    char* physicalName;               // base name of the data file, "table"
    char* path;                       // directory of the files; may end in "!"
    PtrArray* indexes;                // user indexes in definition order
    PtrArray* fields;                 // user fields in definition order
    uint32_t dataExtentSize;
    uint32_t indexExtentSize;
    IFIL* ifil;
    uint32_t ifilBlockSize;           // non-zero: the IFIL is one block
    DODA* doda;
    uint32_t dodaSize;
    uint8_t* layoutImage;             // the stored record layout definition
    uint32_t layoutLength;
    void* contextPool;
    uint32_t fixedLength;             // fixed part of a record
    int32_t dodaCount;
    uint32_t recordFormat;            // 0 fixed; 1, 3, 4, 5 variable
    uint32_t layoutStamp;
    uint32_t uid;
    uint64_t callerValue;
    uint32_t hasNullFlags;
    void* hostFile;
    uint32_t hiddenFieldCount;
    uint64_t userTag;
    uint32_t operation;               // 0 none, 1 create, 2 open, 3 alter
    uint32_t refreshPending;
    uint32_t hasRecbytIndex;
    int32_t recbytFileNumber;
    uint32_t hasRowid;
    int32_t rowidFileNumber;
    int32_t rowidFieldNumber;
    uint32_t loadedIndexCount;
    uint8_t padByte;
    uint8_t delimiterByte;
    char* workText;
    uint32_t workValue;
    uint32_t hasDeleteFlag;
    char* mirrorName;
    char* mirrorPath;
    uint32_t internalCreate;          // 1, 2: alter's copy creates the files
    uint32_t createOption;
    PtrArray* savedFileStates;
    uint32_t tableKind;
    uint32_t alterProgress;
    int32_t callbackResult;
    uint32_t alterSteps;
    uint32_t alterPhase;              // 3 idle
    uint32_t defaultCount;            // fields with a default kind
    char* fileTag;
    uint32_t virtualNumber;
    uint32_t virtualKind;
    void* virtualFilter;
    kvdbIndex* partitionIndex;
    int32_t partitionBits;            // -1 while no partition index is named
    char* identityField;
    uint64_t identitySeed;
    uint64_t identityIncrement;
    PtrArray* compiledFilters;
    uint8_t* fieldNameList;
    char* indexNamePrefix;
    PtrArray* hiddenIndexes;
    PtrArray* criteriaSets;
    uint32_t alignment;               // 8
    uint32_t nameMode;
    PtrArray* virtualFields;          // numbered after the user fields
    kvdbCallback virtualFieldHook;    // set before virtual fields are added
    uint64_t callerValue2;
    char* partitionRule;              // 1: none set; null: not yet known
    PtrArray* auxItems;               // kvdbTableAux items
    uint32_t loaderFlag;              // 1; 0 while the loader rebuilds objects
    kvdbIndex* rowidIndex;            // the stored hidden indexes, kept out
    kvdbIndex* recbytIndex;           // of the index list
};

struct RecordFieldSlot;

// A caller's working copy of one record of one open table: the image, the
// slot table that says where every field lies in it, and the reading
// state. record.h says what each operation does with these members.
struct kvdbRecord {
    uint16_t kind;                    // KVDB_KIND_RECORD
    kvdbSession* session;
    kvdbDatabase* database;           // null for a table allocated on a session
    kvdbTable* table;                 // null once the table was freed
    kvdbCallbackSlots callbacks;      // copies of the table's slots at allocation
    uint8_t* buffer;                  // the record image
    uint64_t currentOffset;           // position of the current record, 0 none
    uint32_t hasFilter;               // the per-record read filter is set
    char* filterText;                 // its text
    int32_t filterTimeLimit;
    int32_t currentIndex;             // index number, or 10000..10003 for the hidden ones
    void* range;                      // the record's index range, when set
    uint64_t userTag;
    int32_t bufferSize;               // bytes allocated for the image
    int32_t recordLength;             // bytes of the current image
    uint32_t fixedLength;             // the table's fixed record length
    uint32_t isNew;                   // the image is not a stored record
    uint32_t isChanged;               // modified since read or written
    int32_t contextSlot;              // the table's ISAM context, -1 none
    RecordFieldSlot* slots;
    int32_t slotCount;
    uint32_t layoutStamp;             // the table's while the slots are current; -1 rebuild
    RecordFieldSlot* deletedSlot;     // $DELFLD$, or null
    RecordFieldSlot* nullSlot;        // $NULFLD$, or null
    uint32_t repackNeeded;            // a variable value changed size since the last repack
    uint32_t setActive;               // record set
    uint16_t setReserved;
    uint8_t* setPrefix;
    uint16_t setSignificantLength;
    uint16_t setPrefixKeyLength;
    int32_t fixedSlotCount;           // slots in the fixed part; the rest form the variable part
    uint16_t setNumber;               // engine key-set number
    uint32_t setSelected;
    uint16_t bufferOwnership;         // 1: the buffer is the caller's
    uint16_t bufferOptions;           // bit 0: take the caller's buffer as it is
    uint8_t* keyBuffer;
    int32_t keyBufferSize;
    uint32_t hasNumberField;          // a stored field of type 105
    void* exprLayout;                 // a copy of the table's layout image
    void* exprFieldTable;
    void* exprTree;
    char* exprText;
    uint32_t exprIsCallback;
    uint32_t rangeActive;
    uint32_t rangeFlag;
    uint16_t rangeIndexFile;
    void* dataFilter;                 // text (mode 1, owned) or compiled filter (mode 2)
    char* savedFilterText;
    uint32_t dataFilterMode;          // 0 none, 1 text, 2 compiled
    RecordFieldSlot* rowidSlot;       // $ROWID$, or null
    uint16_t batchNumber;             // 0 no batch
    uint32_t batchModeWord;
    uint32_t batchTotal;
    uint32_t batchSize;
    int32_t batchLeft;
    int32_t batchSignificantLength;
    int32_t batchKeyLength;
    uint8_t* batchKey;
    uint64_t batchReserved;
    uint8_t* batchBuffer;
    uint8_t* batchCursor;
    uint32_t batchBufferSize;
    int32_t failingIndex;             // -1 none
    PtrArray* criteria;               // {field name, value text} pairs
    int32_t criteriaIndex;            // 10002 at allocation
    int32_t hiddenSlotCount;          // hidden slots before the first user field's
    uint32_t readFilterMode;
    uint32_t criteriaFilterActive;
    void* activeCriteriaSet;
    uint32_t fullTextState;
    int32_t auxPosition;
    uint32_t identityNotNull;         // 1 at allocation
    PtrArray* partialFields;          // field numbers + 1
    char* batchFilterText;
    void* batchLowerKeys;
    void* batchUpperKeys;
    uint32_t batchSegmentCount;
    void* batchOperators;
    uint32_t deletedCurrent;          // deleted since the last refresh: no rewrite target
    const void* sizedFixedSlots;      // the slot table whose fixed slots a refresh found all
                                      // of a fixed size, or null
    int32_t batchRangeKeyLength;      // the key length the batch range's keys were copied with
};

// The rest of the index, field and segment objects: fields.h and indexes.h
// say what each member means and what sets it.
struct kvdbIndex {
    uint16_t kind;                    // KVDB_KIND_INDEX
    kvdbTable* table;
    uint64_t userTag;
    PtrArray* segments;               // kvdbSegment, in key order
    void* definitionEntry;            // the IIDX it was loaded from
    int32_t keyLength;
    uint32_t keyType;
    uint32_t emptyChar;
    uint32_t duplicates;
    uint32_t nullKey;
    int32_t fileModeFlag;             // -1 until first asked
    char* name;
    char* fileName;                   // null: in the data file's index file
    void* reserved;
    void* definitionValue;
    uint16_t fileNumber;              // 65535 none
    uint32_t changeFlags;
    uint32_t uid;
    uint32_t distinctStats;
    int32_t conditionState;           // -1 not read, 0 none, 1 text
    char* conditionText;
};

// A field hook: (field, pointer, value, value) -> 0 or a code.
using kvdbFieldHook = int32_t (*)(void* object, void* pointer, intptr_t a, intptr_t b);
constexpr int32_t kvdbFieldHookKinds = 10;

struct kvdbField {
    uint16_t kind;                    // KVDB_KIND_FIELD
    kvdbTable* table;
    uint64_t userTag;
    char* name;
    uint8_t reserved[8];
    uint32_t type;
    uint32_t length;
    uint32_t changeFlags;
    int32_t word;                     // -1
    PtrArray* segments;               // segments that use the field, or null
    void* reserved2;
    uint32_t status;
    int16_t precision;
    int16_t scale;
    uint8_t* defaultValue;
    uint32_t defaultLength;
    uint32_t defaultKind;
    uint32_t defaultDateType;         // 1
    uint32_t defaultTimeType;         // 3
    uint32_t option;                  // 1
    kvdbFieldHook hooks[kvdbFieldHookKinds];
    uint32_t nameHash;
};

struct kvdbSegment {
    uint16_t kind;                    // KVDB_KIND_SEGMENT
    kvdbIndex* index;
    uint64_t userTag;
    kvdbField* field;                 // null by offset; 1 the $ROWID$ marker
    void* definitionEntry;            // the ISEG it was loaded from
    uint32_t offset;
    int32_t length;
    uint32_t mode;                    // 12
    uint32_t changeFlags;
    uint8_t extDef[64];               // KsegDefinition image
    int32_t defState;                 // -1 not read, 0 none, 1 present
    uint32_t defChanged;
    char* defText;
};

// A table resource: the key of one resource of the table's data file, a
// copy of its data and the lock its last read took. The resolver follows
// none of its links.
struct kvdbResource {
    uint16_t kind;                    // KVDB_KIND_RESOURCE
    kvdbTable* table;                 // whose data file holds the resource
    uint32_t type;
    uint32_t number;                  // 0xFFFFFFFF: the engine assigns one on add
    char* name;                       // null: none (one zero byte in the record)
    uint32_t dataLength;
    uint8_t* data;                    // null when dataLength is 0
    uint32_t locked;                  // non-zero while a read's lock is held
    uint64_t lockPosition;            // the locked record's position
};

struct kvdbCriteriaSet {
    uint16_t kind;                    // KVDB_KIND_CRITERIA
    char* name;
    kvdbTable* table;
    PtrArray* items;                  // kvdbCriteriaItem, in list order
    int32_t chosenIndex;              // -1 not chosen yet, 10002 none suits
};

struct kvdbCriteriaItem {
    uint16_t kind;                    // KVDB_KIND_CRITERIA_ITEM
    kvdbCriteriaSet* set;
    kvdbField* field;
    char* value;                      // null: none
    char* secondValue;                // null: none or empty
    uint16_t valueSize;               // length + 1 when made; 1 for none
    uint16_t secondSize;              // length + 1; 0 for none
    uint32_t op;                      // RangeOperator
};

// The session-wide half of a full-text aux object.
struct kvdbSessionAux {
    uint16_t kind;                    // KVDB_KIND_SESSION_AUX
    kvdbSession* session;
    uint16_t word1;
    uint16_t word2;
    char* text[5];                    // t1..t5; null counts as empty
    uint32_t flag;
    uint32_t option1;
    uint32_t option2;
    uint32_t state;                   // 1 at allocation
};

// One {name, value} pair of a table aux item.
struct kvdbAuxPair {
    char* name;
    uint16_t value;
};

struct kvdbTableAux {
    uint16_t kind;                    // KVDB_KIND_TABLE_AUX
    kvdbTable* table;
    uint8_t kindByte;                 // 1 "!", 2 "*", 3 "+"
    uint16_t optionWord;
    char* firstText;
    char* secondText;
    kvdbSessionAux* sessionAux;
    PtrArray* pairs;                  // kvdbAuxPair items
    uint32_t state;                   // 1 at allocation
};

// A file the table replaced inside a transaction (an entry of the table's
// saved file states): the old and the new file's physical name and path
// (owned copies; a path may be null), data file number and open mode.
struct kvdbSavedFileState {
    char* oldName;
    char* oldPath;
    uint16_t oldDataFile;
    uint32_t oldOpenMode;
    char* newName;
    char* newPath;
    uint16_t newDataFile;
    uint32_t newOpenMode;
};

// The raw kind word of a non-null handle, whatever it holds.
inline uint16_t kvdbHandleKindWord(const void* handle)
{
    uint16_t kind;
    std::memcpy(&kind, handle, sizeof kind);
    return kind;
}

// The kind code when it is 3505..3514 other than 3512; 0 for a null handle,
// 3512, 3515, 3516 or any other value. Reads nothing past the kind word.
uint16_t kvdbHandleKind(const void* handle);
// The kind code when it is 3505..3510 (session to field), else 0.
uint16_t kvdbHandleMainKind(const void* handle);

// The object of the wanted kind that the handle is or leads to, or null.
// Makes the session's engine instance current when a session is reached and
// names one; a failed switch (516, 517) is stored as the session's last
// error and gives null whatever was wanted.
void* kvdbHandleResolve(void* handle, uint16_t wanted);
// Drops the instance the resolver keeps for the session; called whenever
// its instanceName changes.
inline void kvdbSessionForgetInstance(kvdbSession* session)
{
    session->boundInstance = nullptr;
}

// The typed shortcuts of the resolver.
kvdbSession* kvdbGetSession(void* handle);
kvdbDatabase* kvdbGetDatabase(void* handle);
kvdbTable* kvdbGetTable(void* handle);
kvdbRecord* kvdbGetRecord(void* handle);
kvdbIndex* kvdbGetIndex(void* handle);
kvdbField* kvdbGetField(void* handle);
kvdbSegment* kvdbGetSegment(void* handle);
kvdbCriteriaSet* kvdbGetCriteriaSet(void* handle);

// Callbacks. Set: 0; 4091 for a kind outside 0..26; 4090 for a null handle,
// a handle not of kind 3505..3511, or a route that ends without an owner
// (a table without a database for kinds 23..26).
int32_t kvdbCallbackSet(void* handle, int32_t kind, kvdbCallback function);
// The function or null (also for a bad handle or kind); a table without a
// database reads kinds 23..26 from its session.
kvdbCallback kvdbCallbackGet(void* handle, int32_t kind);
// Clears the kinds the handle's own level keeps: 0, the first failure, or
// 4090 for any handle but a session, database, table or record.
int32_t kvdbCallbackClearAll(void* handle);
// Copies all 27 slots of parent (a session, database or table) into child
// (a database, table or record); the child's application pointer stays.
// 0, or 4090 when either is not such a handle.
int32_t kvdbCallbackInherit(void* child, const void* parent);

// The application pointer: 0 or 4090; index, field and segment pass it to
// their parent.
int32_t kvdbSetUserPointer(void* handle, void* pointer);
// The stored pointer; null when none or the handle is unsuitable.
void* kvdbGetUserPointer(void* handle);

// The list the object is registered in on its owner (a database's
// session handles; a table's database tables or session handles; a
// record's table records); null for other kinds or a missing owner.
PtrArray* kvdbHandleOwnerList(void* handle);
// 0 or the append's code; nothing when there is no list or it holds the
// handle already.
int32_t kvdbHandleRegister(void* handle);
// 0; removes the handle from its owner's list when it is there.
int32_t kvdbHandleUnregister(void* handle);
// Closes what hangs below an active session, database or table, then the
// object itself: the first failure or the final step's code; 0 for an
// inactive object or another kind; 4007 for null.
int32_t kvdbHandleCloseAll(void* handle);
// Before an object is freed: clears, in the objects below it, their link
// of the given kind (3505 session, 3506 database, 3507 table). 0, or 4007
// for null.
int32_t kvdbHandleDetachChildren(void* handle, uint16_t kind);
