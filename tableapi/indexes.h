// Index and segment objects: a table's indexes in its index list, each
// with its segments (key parts) in key order. A segment uses a field
// (listed in the field's segment list), an offset and length of the
// record, or the $ROWID$ marker (the field pointer value 1). Every edit is
// kept in the change flags; a stored index or segment is only marked
// deleted (0x2) until an alter applies the change.
//
// Key length: the sum of the lengths of the segments not marked deleted
// (the $ROWID$ marker counts 8) plus the duplicate suffix while duplicates
// are allowed: 8 when the table's create mode has 0x100 (8-byte record
// positions), else 4.
//
// Failures are the result and are stored as the last error of the handle's
// session; getters that answer a pointer or a value report only there.
#pragma once

#include <cstdint>

#include "tableapi/eng.h"
#include "tableapi/handles.h"

// IndexChangeFlags
constexpr uint32_t KVDB_INDEX_NEW = 0x1;
constexpr uint32_t KVDB_INDEX_DELETED = 0x2;
constexpr uint32_t KVDB_INDEX_KEYTYPE = 0x10;
constexpr uint32_t KVDB_INDEX_EMPTYCHAR = 0x20;
constexpr uint32_t KVDB_INDEX_DUPLICATES = 0x40;
constexpr uint32_t KVDB_INDEX_NULLKEY = 0x80;
constexpr uint32_t KVDB_INDEX_FILENAME = 0x100;
constexpr uint32_t KVDB_INDEX_NAME = 0x200;
constexpr uint32_t KVDB_INDEX_DISTINCT = 0x400;

// Segment change flags
constexpr uint32_t KVDB_SEGMENT_NEW = 0x1;
constexpr uint32_t KVDB_SEGMENT_DELETED = 0x2;
constexpr uint32_t KVDB_SEGMENT_MOVED = 0x4;
constexpr uint32_t KVDB_SEGMENT_MODE = 0x10;
constexpr uint32_t KVDB_SEGMENT_FIELD = 0x20;

constexpr uint32_t kvdbIndexKeyTypeBits = 0x100EC;
constexpr int32_t kvdbPartitionIndexNumber = 10003;
constexpr int32_t kvdbRecbytIndexNumber = 10000;
constexpr int32_t kvdbRowidIndexNumber = 10001;
constexpr int32_t kvdbRowidKeyBytes = 8;   // what the $ROWID$ marker adds to a key
constexpr uint32_t kvdbRowidSegmentMode = 65535;

// The $ROWID$ segment's field pointer.
inline kvdbField* kvdbRowidMarker()
{
    return reinterpret_cast<kvdbField*>(uintptr_t(1));
}

// The duplicate suffix of the table's keys: 8 with create mode 0x100, else 4.
int32_t kvdbIndexDuplicateSuffix(const kvdbTable* table);
// The bytes a segment adds to its index's key: 8 for the $ROWID$ marker,
// else its length; 0 for a segment marked deleted.
int32_t kvdbSegmentKeyBytes(const kvdbSegment* segment);
// Stores the create mode (the table property); a change of bit 0x100 moves
// the key length of every index with duplicates by 4. 4013; 4088 while the
// table is open read-only.
int32_t kvdbSetTableCreateMode(void* handle, uint32_t mode);

// ---- indexes

// The database dictionary's check of an index name: 0 without a database,
// 4093 when its dictionary holds an index of that name (454 until the
// dictionaries can be read).
int32_t kvdbIndexDictionaryCheck(kvdbTable* table, const char* name);
// 0, or 4051 when an index of the table other than except has the name.
int32_t kvdbIndexNameFree(const kvdbTable* table, const char* name, const kvdbIndex* except);

kvdbIndex* kvdbIndexCheck(void* handle);
// As kvdbIndexCheck, with 4018 stored when the handle leads to no index.
kvdbIndex* kvdbIndexChecked(void* handle);
// A bare index (flags 0x1, file-mode flag -1, file number 65535, condition
// state -1); 4013, 4001.
kvdbIndex* kvdbIndexAlloc(void* handle);
// 4013; 4053 null or empty name; 4051 name in use; 4001. Null on failure.
kvdbIndex* kvdbIndexNew(void* handle, const char* name, uint32_t keyType, uint32_t duplicates,
                        uint32_t nullKey);
// As kvdbIndexNew after 4136 for a hidden name and the dictionary's 4093.
kvdbIndex* kvdbAddIndex(void* handle, const char* name, uint32_t keyType, uint32_t duplicates,
                        uint32_t nullKey);
void kvdbIndexFree(kvdbIndex* index);
// 4013; 4005; 4045; 4064 "$RECBYT$", 4065 "$ROWID$".
int32_t kvdbDeleteIndex(void* handle, int32_t number);
kvdbIndex* kvdbIndexGet(void* handle, int32_t number);
kvdbIndex* kvdbIndexGetEx(void* handle, int32_t number, int32_t hidden);
int32_t kvdbIndexFindByName(void* handle, const char* name);
kvdbIndex* kvdbIndexGetByName(void* handle, const char* name);
kvdbIndex* kvdbIndexGetByUid(void* handle, uint32_t uid);
int32_t kvdbIndexGetUidByName(void* handle, const char* name, uint32_t* uid);
int32_t kvdbIndexGetNbr(void* index, uint32_t* number);

int32_t kvdbIndexGetSegmentCount(void* index);
int32_t kvdbIndexGetKeyLength(void* index);
uint32_t kvdbIndexGetKeyType(void* index);
uint32_t kvdbIndexGetEmptyChar(void* index);
uint32_t kvdbIndexGetDuplicates(void* index);
uint32_t kvdbIndexGetNullKey(void* index);
uint32_t kvdbIndexGetDistinctStats(void* index);
int32_t kvdbIndexGetFileModeFlag(void* index);
const char* kvdbIndexGetName(void* index);
const char* kvdbIndexGetFileName(void* index);
uint32_t kvdbIndexGetChangeFlags(void* index);
int32_t kvdbIndexGetFileNumber(void* index);
uint32_t kvdbIndexGetStoredKeyType(void* index);

int32_t kvdbIndexSetKeyType(void* index, uint32_t type);
int32_t kvdbIndexSetEmptyChar(void* index, uint32_t c);
int32_t kvdbIndexSetDuplicates(void* index, uint32_t flag);
int32_t kvdbIndexSetNullKey(void* index, uint32_t value);
int32_t kvdbIndexSetFileModeFlag(void* index, int32_t value);
int32_t kvdbIndexSetCondition(void* index, const char* text);
int32_t kvdbIndexSetFileName(void* index, const char* path, const char* name);
// path (or the table's) joined with name (or the table's physical name) and
// the table's index extension (".idx" without one); a new text or null.
char* kvdbIndexDefaultFileName(kvdbTable* table, const char* path, const char* name);
int32_t kvdbIndexSetName(void* index, const char* name);
int32_t kvdbIndexSetDistinctStats(void* index, uint32_t flag);
int32_t kvdbIndexDistinctCount(void* index, int32_t n, void* entries, int32_t* count,
                               uint64_t* out);
// The condition text, read from the engine once; null for none.
const char* kvdbIndexConditionText(void* index);
// Bit 0x20 of the index file's mode word, read once: 0 or 1.
int32_t kvdbIndexFileModeFlag(void* index);

// ---- segments

// The segment's field; null for a segment by offset or the $ROWID$ marker.
kvdbField* kvdbSegmentRealField(const kvdbSegment* segment);
// The segment the handle is or leads to; null with 4020 stored.
kvdbSegment* kvdbSegmentChecked(void* handle);
kvdbSegment* kvdbSegmentAlloc(void* index);
// Makes the segment a JSON segment: the head (key length at byte 8, 3 at
// 12, 1 at 16, the value type at 20), a zero text area, path (taken over)
// as the definition text, state 1, changed 1, length = key length. The
// caller keeps the index's key length.
void kvdbSegmentMakeJson(kvdbSegment* segment, char* path, uint32_t valueType, uint32_t keyLength);
void kvdbSegmentFree(kvdbSegment* segment);
kvdbSegment* kvdbAddSegment(void* index, void* field, uint32_t mode);
kvdbSegment* kvdbIndexAddFieldSegment(void* index, void* field, uint32_t mode, int32_t skipChecks);
kvdbSegment* kvdbAddSegmentByNbr(void* handle, int32_t index, int32_t field, uint32_t mode);
kvdbSegment* kvdbAddSegmentByName(void* handle, int32_t index, const char* field, uint32_t mode);
kvdbSegment* kvdbAddSegmentByOffset(void* index, uint32_t offset, int32_t length, uint32_t mode);
kvdbSegment* kvdbInsertSegment(void* index, int32_t position, void* field, uint32_t mode);
kvdbSegment* kvdbInsertSegmentByNbr(void* handle, int32_t index, int32_t position, int32_t field,
                                    uint32_t mode);
kvdbSegment* kvdbInsertSegmentByName(void* handle, int32_t index, int32_t position,
                                     const char* field, uint32_t mode);
kvdbSegment* kvdbInsertSegmentByOffset(void* index, int32_t position, uint32_t offset,
                                       int32_t length, uint32_t mode);
kvdbSegment* kvdbAddRowidSegment(void* index);
kvdbSegment* kvdbAddJsonSegment(void* index, void* field, const char* path, uint32_t valueType,
                                uint32_t keyLength);
kvdbSegment* kvdbIndexGetSegment(void* index, int32_t n);
int32_t kvdbSegmentGetNbr(void* segment, uint32_t* number);
kvdbField* kvdbSegmentGetField(void* segment);
const char* kvdbSegmentGetFieldName(void* segment);
kvdbField* kvdbSegmentFindField(void* segment);
uint32_t kvdbSegmentGetMode(void* segment);
int32_t kvdbSegmentGetLength(void* segment);
uint32_t kvdbSegmentGetChangeFlags(void* segment);
int32_t kvdbSegmentSetMode(void* segment, uint32_t mode);
int32_t kvdbSegmentSetField(void* segment, void* field);
int32_t kvdbSegmentSetJsonField(void* segment, void* field, const char* path, uint32_t valueType,
                                uint32_t keyLength);
int32_t kvdbSegmentMove(void* segment, int32_t position);
int32_t kvdbDeleteSegment(void* index, int32_t n);
int32_t kvdbSegmentDelete(void* segment);

// Extended definitions: a 64-byte image, a 32-byte head and a 32-byte text
// area; a longer text is kept as the segment's definition text.
int32_t kvdbSegmentSetKsegDef(void* segment, const uint8_t* definition);
int32_t kvdbSegmentGetKsegDef(void* segment, uint8_t* out);
int32_t kvdbSegmentGetJsonDef(void* segment, const char** path, uint32_t* valueType,
                              uint32_t* keyLength);
int32_t kvdbSegmentHasKsegDef(void* segment);
int32_t kvdbSegmentLoadKsegDef(kvdbSegment* segment, int32_t number);
uint8_t* kvdbSegmentKsegBlock(void* segment);
int32_t kvdbKsegDefaults(uint8_t* definition);

// Mode rules: 0 or 4047. The variable-length-field predicate,
// kvdbSegModeIsVarField, is the adapters' (eng.h).
int32_t kvdbSegModeCheck(uint32_t mode, uint32_t type, uint32_t length, int32_t varFlag);
int32_t kvdbSegModeIsPlain(uint32_t mode);
int32_t kvdbSegModeHasExtDef(uint32_t mode);

// ---- the table's BGLD entry

// "$BIXL$" + the table name from "QZ!BGLD": 120 bytes; 4165 when missing.
int32_t kvdbTableGetBixlEntry(void* handle, uint8_t* out);

// ---- the table's aux items (the table's aux list; an item's name is its
// first text)

// Item n: 4005 at or past the count, 4013.
kvdbTableAux* kvdbTableGetAuxByNbr(void* handle, int32_t n);
// The count; 65535 without a table or list.
uint16_t kvdbTableGetAuxCount(void* handle);
// The first item of the name (any case): its position, 65535 with 4150 when
// none (4007, 4013); or the item, null with 4150.
uint16_t kvdbTableGetAuxNbrByName(void* handle, const char* name);
kvdbTableAux* kvdbTableGetAuxByName(void* handle, const char* name);
// The state word of the handle's aux item; 0 when none.
uint32_t kvdbTableAuxGetState(void* handle);
// The number of {field name, value} pairs; -1 with 4149 without an item.
int32_t kvdbTableAuxGetPairCount(void* handle);
// The field pair n names (4149, 4005, 4014), or the pair's value.
kvdbField* kvdbTableAuxGetPairField(void* handle, int32_t n);
uint32_t kvdbTableAuxGetPairValue(void* handle, int32_t n);
// Entries without a counterpart in this engine: 4054 stored; null, 4054.
const char* kvdbTableAuxGetFileName(void* handle);
int32_t kvdbTableAuxNotSupported(void* handle);
int32_t kvdbIndexAuxNotSupportedA(void* handle);
int32_t kvdbIndexAuxNotSupportedB(void* handle);
int32_t kvdbIndexAuxNotSupportedC(void* handle);
