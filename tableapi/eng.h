// The engine-call adapters: the table interface's only road into the
// engine. Each calls one engine operation through the engine-call table
// (eng_calls.h) and gives a 32-bit result, 0 for success, values through
// out-parameters. Engine codes are sign-extended; where the engine signals
// failure through the value, the result is the named error word of the
// current instance (-1 without one). Every adapter that reads an error word
// after its call clears it before. An out-parameter is written only on
// success unless a line says otherwise. 64-bit positions and values cross
// as uint64_t: their high word goes through the instance's high-word cell.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

struct IFIL;
struct XCREblk;
struct KsegDefinition;

// ---- keys (eng_keys.cpp) ----
// Modes 1 first, 2 last, 3 next, 4 previous: 0 and the record position; 101
// when there is no such key (position untouched); the user error; 4025 for
// another mode (no engine call). dataFile and keyLength are not used.
int32_t kvdbEngReadKey(int16_t dataFile, int16_t indexFile, uint64_t* position, void* key,
                       int32_t keyLength, int32_t mode);
// Modes 0 equal (the target then copied into keyOut, length bytes), 1 less,
// 2 less or equal, 3 greater, 4 greater or equal: as kvdbEngReadKey; 4026
// for another mode.
int32_t kvdbEngFindKey(int16_t dataFile, int16_t indexFile, const void* target, void* keyOut,
                       int32_t length, uint64_t* position, int32_t mode);
// The index's key of a record image, its position suffix all 0xFF bytes
// (pad set) or all 0x00: the user error after the call, or the ISAM error
// when the engine built no key and left its code only there.
int32_t kvdbEngBuildKey(int16_t indexFile, uint8_t* image, uint8_t* key, int32_t pad,
                        int32_t recordLength);
// 0 when the engine turned the key into its stored form, else the ISAM error.
int32_t kvdbEngTargetKey(int16_t indexFile, uint8_t* key);
// Entries of an index: 0 and the count (0 is a count when the user error is
// 0); the user error; 4007 for a null out.
int32_t kvdbEngKeyCount(int16_t indexFile, uint64_t* count);
// The same, low 32 bits; a null out is allowed.
int32_t kvdbEngKeyCount32(int16_t indexFile, uint32_t* count);
// The entry offset places on from target (ORDKEY; its key into keyOut when
// given): 0 and the record position; 101 when there is none (position
// untouched); the user error.
int32_t kvdbEngOrdinalKey(int16_t indexFile, const void* target, int32_t offset, void* keyOut,
                          uint64_t* position);
// Entries from low to high (RNGENT): 0 and the count; a zero count gives
// the user error, or 101 when it is clear.
int32_t kvdbEngRangeEntries(int16_t indexFile, const void* low, const void* high, uint64_t* count);
// The index's current key copied into buffer, *length (when given) its
// length: 0; the ISAM error (893, 894, 892, 48, the lookup's code).
int32_t kvdbEngCurrentKey(int16_t indexFile, void* buffer, uint32_t* length);
// Estimated entries between two key values (null: an open end): 0 and the
// estimate; a zero estimate gives the user error when it is set. 4007 for
// a null out.
int32_t kvdbEngEstimateKeys(int16_t indexFile, void* low, void* high, uint64_t* count);

// ---- records (eng_records.cpp) ----
// Pass-through; on failure *failingFile (when given) receives the ISAM error
// file (-1 without an instance).
int32_t kvdbEngAddRecord(int16_t dataFile, void* image, uint32_t* failingFile);
int32_t kvdbEngAddVarRecord(int16_t dataFile, void* image, uint32_t length, uint32_t* failingFile);
int32_t kvdbEngRewriteRecord(int16_t dataFile, void* image, uint32_t* failingFile);
int32_t kvdbEngRewriteVarRecord(int16_t dataFile, void* image, uint32_t length,
                                uint32_t* failingFile);
int32_t kvdbEngRewritePartial(int16_t dataFile, void* image, uint32_t length, uint32_t* failingFile);
// Pass-through.
int32_t kvdbEngDeleteRecord(int16_t dataFile);
int32_t kvdbEngDeleteVarRecord(int16_t dataFile);
// Pass-through, the position's high word put into the cell first.
int32_t kvdbEngSetCurrent(int16_t dataFile, uint64_t position, uint8_t* image, uint32_t length);
int32_t kvdbEngReadAt(int16_t dataFile, uint64_t position, void* buffer);
int32_t kvdbEngReadVarAt(int16_t dataFile, uint64_t position, void* buffer, uint32_t* length);
int32_t kvdbEngLockRecord(int16_t dataFile, int32_t lockMode, uint64_t position);
// The current record's position: 0 and the position (a zero position is a
// failure only when the ISAM error is set); the ISAM error.
int32_t kvdbEngCurrentOffset(int16_t dataFile, uint64_t* position);
// The current record's length: 0 and the length; the ISAM error when 0.
int32_t kvdbEngVarRecordLength(int16_t dataFile, uint32_t* length);
// The lock state of a record: 0 not locked, else 1..4 or 6 from the system
// I/O code the query leaves (0 -> 0, 2 -> 3, 3 -> 4, 4 -> 1, 11 -> 2,
// other -> 6).
int32_t kvdbEngLockState(int16_t dataFile, uint64_t position);
// Mode 0: the header's active count; other modes: the count of records met
// by a physical scan of a variable-length file. 0 and the count; the user
// error; 4007 for a null out.
int32_t kvdbEngRecordCount(int16_t dataFile, int32_t mode, uint64_t* count);

// ---- reads by the record's index (eng_reads.cpp) ----
// Modes 1 first, 2 last, 3 next, 4 previous (4025 otherwise): the read's
// code; on success the record's current offset is refreshed.
int32_t kvdbEngReadByIndex(kvdbRecord* record, int32_t mode, uint32_t* length);
// Find modes 0..4 (4026 otherwise), as kvdbEngReadByIndex.
int32_t kvdbEngFindByKey(kvdbRecord* record, void* target, int32_t mode, uint32_t* length);

// ---- files (eng_files.cpp) ----
// A file information value: 0 and the value (any 32-bit value, 0xFFFFFFFF
// included); the user error when the engine set it.
int32_t kvdbEngGetFileInfo(int16_t file, int16_t mode, uint32_t* value);
// 1 when file information 26 is valid and has bit 0x40, else 0.
int32_t kvdbEngHasFileMode40(int16_t file);
// The file-mode word (file information 3) with its transaction bits 0x30
// as the file was created: the engine keeps a create's 0x10 as
// extended-mode bit 0x400 and its 0x30 as 0x200 (file information 26) and
// clears them from the stored mode word. 0 and the word; the user error.
int32_t kvdbEngFileModeWord(int16_t file, uint32_t* word);
// count free consecutive file numbers: 0 and the first; the user error.
int32_t kvdbEngFreeFileNumbers(int16_t count, uint16_t* first);
// Pass-through.
int32_t kvdbEngCloseFile(int16_t fileNumber);
int32_t kvdbEngDeleteOpenFile(int16_t fileNumber);
int32_t kvdbEngCloseFiles(int16_t dataFile);
int32_t kvdbEngDeleteFiles(int16_t dataFile);
// OPENFILE of the name's full path: pass-through, or the full path's code.
int32_t kvdbEngOpenFile(void* handle, int16_t fileNumber, const char* name, uint16_t mode);
// count free numbers, then OPENFILE on the first: the free-number failure
// as the user error, else the open's code; *number only on success.
int32_t kvdbEngOpenFileFree(void* handle, const char* name, uint16_t mode, uint16_t* number,
                            int16_t count);

// ---- ISAM sets (eng_isam.cpp) ----
// 0 and *dataFile the set's data file; 33 for a null out (cleared first
// otherwise); a failure other than 12 as is; 12, or -8, -9, -1112 when the
// system I/O code is one of them.
int32_t kvdbEngOpenIfil(IFIL* ifil, const char* password, const char* dataExtension,
                        const char* indexExtension, uint16_t* dataFile);
// Pass-through.
int32_t kvdbEngCloseIfil(IFIL* ifil);
// 0 and *id; the ISAM error when the engine answers -1.
int32_t kvdbEngContextOpen(int16_t dataFile, uint16_t* id);
// Pass-through.
int32_t kvdbEngContextClose(int16_t id);
int32_t kvdbEngContextSwitch(int16_t id);
// The ISAM lock mode: its low 16 bits, sign-extended.
int32_t kvdbEngSetLockMode(int32_t mode);
// The user error after kvSetOperationFlags; *word (when given) the flag word
// only when that is 0.
int32_t kvdbEngOperationFlags(uint32_t bits, int32_t action, uint32_t* word);
// Pass-through; the index-add adapters give 4013 without a table, the
// copy's code when the full-path copy fails (tfilno then untouched).
int32_t kvdbEngAddPermIndex(kvdbTable* table, IFIL* ifil);
int32_t kvdbEngAddTempIndex(kvdbTable* table, IFIL* ifil);
// 4013 without a table, 4007 without an IFIL, 4001 for a negative index
// count or short memory; else the engine's code.
int32_t kvdbEngAddIfilIndexes(kvdbTable* table, IFIL* ifil);
// Pass-through.
int32_t kvdbEngDropIndex(int16_t indexFile);
// Always 4054.
int32_t kvdbEngNotSupported();

// ---- resources (eng_resources.cpp) ----
// Pass-through.
int32_t kvdbEngAddResource(int16_t file, void* record, uint32_t length);
int32_t kvdbEngUpdateResource(int16_t file, void* record, uint32_t length);
int32_t kvdbEngDeleteResource(int16_t file, void* record);
// 0 when found (position not 0); the user error.
int32_t kvdbEngGetResource(int16_t file, const void* key, void* buffer, uint32_t size, uint32_t mode);
// The user error after the call; *position (when given) is always written.
int32_t kvdbEngGetResourceAt(int16_t file, const void* key, void* buffer, uint32_t size,
                             uint32_t mode, uint64_t* position);

// ---- rebuild and compaction (eng_maint.cpp), on a full-path copy ----
// Pass-through; the full-path copy's code (4003 without a session) when
// the copy cannot be made.
int32_t kvdbEngRebuild(void* handle, IFIL* ifil, const char* dataExtension,
                       const char* indexExtension, uint32_t permissionMask, const char* group,
                       const char* password);
int32_t kvdbEngRebuildXcre(void* handle, IFIL* ifil, const char* dataExtension,
                           const char* indexExtension, uint32_t permissionMask, const char* group,
                           const char* password, XCREblk* xcre);
int32_t kvdbEngCompact(void* handle, IFIL* ifil, const char* dataExtension,
                       const char* indexExtension, uint32_t permissionMask, const char* group,
                       const char* password);
int32_t kvdbEngCompactXcre(void* handle, IFIL* ifil, const char* dataExtension,
                           const char* indexExtension, uint32_t permissionMask, const char* group,
                           const char* password, XCREblk* xcre);

// ---- instances (eng_instances.cpp) ----
// Pass-through; 0 for a null name.
int32_t kvdbEngRegisterInstance(const char* name);
int32_t kvdbEngUnregisterInstance(const char* name);
// 0, 516 no instance, 517 unknown name.
int32_t kvdbEngSwitchInstance(const char* name);
// The current instance's name, or null.
const char* kvdbEngCurrentInstanceName();

// ---- key sets and ranges (eng_sets.cpp) ----
// Modes 1 first, 2 last (with the target and its significant length), 3
// next, 4 previous; the Var forms with a length. Pass-through; on success
// *offset (when given) receives the data file's current position; 4025 for
// another mode.
int32_t kvdbEngReadInSet(int16_t dataFile, int16_t indexFile, const void* target, void* buffer,
                         int16_t significant, uint64_t* offset, int32_t mode, uint32_t* length);
// The same on the record's range, index and buffer; the record's current
// offset refreshed on success.
int32_t kvdbEngReadInRange(kvdbRecord* record, int32_t mode, uint32_t* length);
// Makes key set number the active one: pass-through.
int32_t kvdbEngSelectSet(uint16_t number);
// Re-forms the active key set around the data file's current record on
// indexFile (the record read again into buffer; the Var form when length
// is given, in: the room, out: the record's length): pass-through.
int32_t kvdbEngChangeSet(int16_t indexFile, void* buffer, uint16_t significant, uint32_t* length);
// Pass-through.
int32_t kvdbEngFreeAllSets();
int32_t kvdbEngFreeSet(uint16_t number);

// ---- file facts, filters, segment definitions, batches (eng_filefacts.cpp) ----
// File information 30 when information 33 is valid and has a bit of
// 0xC00000; else -1.
int64_t kvdbEngFileInfo30(int16_t file);
// The creation block's partition bit count; -1 when the call fails.
int64_t kvdbEngPartitionBits(int16_t file);
// When information 34 is valid: 1 or 0 for its bits 0x200, 0x400, 0x2000
// and 0x8000 into the four outs (each may be null); else the outs are left.
void kvdbEngFileInfo34Flags(int16_t file, uint32_t* bit200, uint32_t* bit400, uint32_t* bit2000,
                            uint32_t* bit8000);
// The engine's creation-block read as it answers.
int32_t kvdbEngGetXcreblk(int16_t file, XCREblk* xcre);
// Partition administration (text and number as the mode's identification
// asks): pass-through; with mode bit 0x800 *status (when given) receives
// the system I/O code the call left.
int32_t kvdbEngPartitionAdmin(int16_t dataFile, const char* text, int32_t number, int16_t mode,
                              uint16_t* status);
// The identity field's number in the record layout: 0 and the number; the
// user error when the engine answers a negative number.
int32_t kvdbEngIdentityField(int16_t dataFile, int32_t* number);
// An identity value (2 the next to be given, 3 the increment, 4 the seed):
// pass-through.
int32_t kvdbEngIdentityValue(int16_t dataFile, int32_t kind, int64_t* value);
// A change of file information: pass-through, the high word cleared.
int32_t kvdbEngSetFileInfo(int16_t file, uint16_t mode, uint32_t value);
// The table's data file's serial number set (high word first).
int32_t kvdbEngSetSerial(kvdbTable* table, uint64_t value);
// Pass-through (a null or empty text clears the filter).
int32_t kvdbEngSetFilter(int16_t dataFile, const char* text);
int32_t kvdbEngSetFilterEx(int16_t dataFile, uint32_t workSize, const char* text);
int32_t kvdbEngAttachFilter(int16_t dataFile, void* compiledFilter);
// 1 when the segment mode masked with 0x10F is 12, 13, 14, 15 or 257.
int32_t kvdbSegModeIsVarField(int32_t mode);
// 0 for a non-negative answer, else the answer negated.
int32_t kvdbEngKsegDefine(int16_t indexFile, int32_t segment, const KsegDefinition* definition);
int32_t kvdbEngKsegGet(int16_t indexFile, int32_t segment, KsegDefinition* definition);
// Pass-through.
int32_t kvdbEngBatch(int16_t dataFile, void* request, void* buffer, int32_t length, uint32_t mode);
int32_t kvdbEngBatchFree(uint16_t number);
int32_t kvdbEngBatchChange(uint16_t number);
// A key at a percent (0..100) of the index: class K; the out is required.
int32_t kvdbEngKeyAtPercent(int16_t indexFile, void* key, uint16_t percent, uint64_t* position);

// ---- whole-record and name adapters (eng_misc.cpp) ----
// Pass-through.
int32_t kvdbEngReReadVarRecord(int16_t dataFile, void* buffer, uint32_t length);
int32_t kvdbEngRenameIfil(IFIL* ifil);
// kvRenameIfilExt on a full-path copy with the table's extensions:
// pass-through; 4013 without a table; the copy's code when it fails.
int32_t kvdbEngRenameTableFiles(kvdbTable* table, IFIL* ifil);
// CREATEDATFILX on the name's full path with a zero-filled creation block:
// pass-through, 83 without memory, the full path's code.
int32_t kvdbEngCreateDataFile(void* handle, int16_t fileNumber, const char* name,
                              uint16_t recordLength, uint16_t extensionSize, uint16_t fileMode,
                              uint32_t permissionMask, const char* group, const char* password);
// The stored record layout as kvdbReadRecordLayout modes 4, 1 and 2 (its
// codes: 0, 33 null out, 82 no memory, the user error).
int32_t kvdbEngReadDoda(int16_t dataFile, void** out, int32_t* length);
int32_t kvdbEngReadFieldList(int16_t dataFile, void** out, int32_t* length);
int32_t kvdbEngReadFieldNames(int16_t dataFile, void** out, int32_t* length);
// A request block ({u32 code, u32 body length, body pointer}) to the
// engine's request entry: pass-through (this engine answers 454).
int32_t kvdbEngRequest(void* block);

// ---- index facts (eng_indexfacts.cpp) ----
// The index file's stored condition: its length with the terminator (the
// text copied when size is at least that), 0 for none, or minus the code.
// Success clears the user and ISAM error words.
int32_t kvdbEngIdxCondition(int16_t indexFile, int32_t size, char* buffer);
// Distinct key values of the index: 0 and the 64-bit count; the user error
// (845: a duplicates index that keeps no statistics).
int32_t kvdbEngDistinctCount(int16_t indexFile, uint64_t* count);
// The 64-bit total and up to n 16-byte prefix statistics (*used: their
// number); 0 or the user error.
int32_t kvdbEngGetDistinct(int16_t indexFile, int32_t n, void* entries, int32_t* used,
                           uint64_t* total);
// A named entry of the file's "QZ!BGLD": 0 and the 144-byte image (a
// kvAlloc block when *buffer is null); the engine's code (408 no resource,
// 101 no entry of that name).
int32_t kvdbEngBgldEntry(int16_t file, const char* name, uint8_t** buffer, uint32_t* length);

// ---- temporary names and identity values (eng_copy.cpp) ----
// A temporary file name of the engine (no suffix) into buffer: 0 or the
// engine's code (153 too small a buffer, 155 no name from the system, 17
// no free name).
int32_t kvdbEngTempName(char* buffer, int32_t size);
// The identity's current value set on the data file: pass-through.
int32_t kvdbEngSetIdentityValue(int16_t dataFile, int64_t value);
// The open file's file mode changed: pass-through (62 opened shared or
// read-only, 23 an index member, 48 a mode that does not fit the file).
int32_t kvdbEngSetFileMode(int16_t file, uint16_t mode);
