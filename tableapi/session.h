// The session object of the table interface: its allocation, logon and
// logout, attach and detach, and the session calls beside the life cycle
// (transactions, locks, options, services). kvdbGetSession finds the
// session that any handle of the interface belongs to; the typed values
// read and write its two default format codes.
//
// Invariants kept by session_*.cpp: the session dictionary object exists
// for the whole life of the session; ownInstanceName is the "%p" name the
// session registered at allocation (types 0 and 1) and is the only instance
// a session ever unregisters; instanceName is the instance the session works
// on: its own name, or while attached the name of the instance it attached
// to. Every failing operation that reaches a session stores its code as the
// session's last error.
#pragma once

#include <cstdint>

#include "tableapi/handles.h"

// Session types as given to the allocation.
constexpr uint32_t kvdbSessionOwnDictionary = 0;   // own instance, session dictionary
constexpr uint32_t kvdbSessionOwnPlain = 1;        // own instance, no dictionary
constexpr uint32_t kvdbSessionShared = 3;          // the current instance, dictionary
constexpr uint32_t kvdbSessionSharedPlain = 4;     // the current instance, no dictionary (kept as 1)

constexpr const char* kvdbDefaultServerName = "ZAZOZORO";
constexpr int32_t kvdbInstanceNameSize = 33;

// ---- life cycle (session_alloc.cpp, session_logon.cpp) ----
// A new session or null; *error (when given) 0, 4004 for type 2 or above 4,
// 4001, or the instance registration's code (82, 518).
kvdbSession* kvdbSessionAlloc(uint32_t type, int32_t* error);
kvdbSession* kvdbSessionNew(uint32_t type);
// Closes what is open, releases every layer object of the session, shuts
// its own instance's ISAM level down and unregisters that instance. Works
// also when the instance it attached to is gone.
void kvdbSessionFree(void* handle);
// 0; 4003; 4011 logged on; 4001; the engine start's code; the dictionary
// open's code (the session then logged off, its engine stopped); the logon
// callback's answer (the session stays logged on).
int32_t kvdbSessionLogon(void* handle, const char* server, const char* user, const char* password);
// 0; 4003; 4012 not logged on; the first failure of disconnect, close,
// reset, shutdown (other than 127, 128) or 4001. The session is logged off
// and has a fresh dictionary object whatever failed after the closes.
int32_t kvdbSessionLogout(void* handle);
// A start, create, stop cycle: 0; 4002; 4003; 4011; 4001; the engine's or
// the dictionary's code. Leaves the session logged off.
int32_t kvdbSessionCreateDictionary(void* handle, const char* server, const char* user,
                                    const char* password);
// Modes 1 (source a session), 2 (source an instance name), 3 (the current
// instance): 0; 4003 not a session; 4011; 4100 other modes; 4007; 516, 517;
// 4001; the dictionary open's code. A failure leaves the session logged
// off on its own instance.
int32_t kvdbSessionAttach(void* handle, void* source, uint32_t mode, uint32_t transaction);
// 0; 4003; 4101 not attached; 4012; 4001.
int32_t kvdbSessionDetach(void* handle);
// The attach mode, 0 for anything that is not a session (not resolved).
uint32_t kvdbSessionIsAttached(void* handle);
// 0 or 4007, 4001: see session_alloc.cpp.
int32_t kvdbSessionReset(kvdbSession* session);
// The allocation defaults in a used block, the no-dictionary and
// shared-instance flags 0; arrays, type and instance name kept: 0, 4007, 4001.
int32_t kvdbSessionInit(kvdbSession* session);
// Replaces the non-null texts, starts the ISAM level of the current
// instance with the start numbers: 0, 4001 or the engine's code.
int32_t kvdbSessionStartEngine(kvdbSession* session, const char* server, const char* user,
                               const char* password);
// Frees the user expression functions and shuts the current instance's
// ISAM level down: the engine's code.
int32_t kvdbSessionStopEngine();
// Makes the named instance the session's (nothing for types 3 and 4): 0,
// 4007, 516, 517, 4001.
int32_t kvdbSessionUseInstance(kvdbSession* session, const char* name);
// The session block a handle belongs to without making its instance
// current (a session handle is taken as it is): for the calls that must
// reach a session whose instance is gone.
kvdbSession* kvdbSessionBlock(void* handle);

// ---- errors and stored values (session_alloc.cpp) ----
// Replaces *slot by a layer copy of text (null: none): 0, or 4001 with the
// slot kept.
int32_t kvdbSessionReplaceText(char** slot, const char* text);
// The last error; 4002 null handle, 4003 no session.
int32_t kvdbGetError(void* handle);
// 0; 4002, 4003.
int32_t kvdbSetError(void* handle, int32_t code);
void kvdbClearError(void* handle);
// Stores code as the session's last error when the handle leads to one;
// returns code (for "return kvdbSessionFail(h, code)").
int32_t kvdbSessionFail(void* handle, int32_t code);
uint32_t kvdbSessionIsLoggedOn(void* handle);
const char* kvdbSessionGetServerName(void* handle);
const char* kvdbSessionGetUserName(void* handle);
const char* kvdbSessionGetPassword(void* handle);
// Number 1..5; 0 otherwise.
uint32_t kvdbSessionGetStartNumber(void* handle, uint32_t number);
// 0; 4004 number outside 1..5; 4002, 4003.
int32_t kvdbSessionSetStartNumber(void* handle, uint32_t number, uint32_t value);
// 0; 4004 null buffer; 4006 path not shorter than size; 4002, 4003.
int32_t kvdbSessionGetPath(void* handle, char* buffer, int32_t size);
// 0; 4001, 4002, 4003.
int32_t kvdbSessionSetPath(void* handle, const char* path);
int32_t kvdbSessionSetNoDictionary(void* handle, uint32_t flag);
uint32_t kvdbSessionGetNoDictionary(void* handle);
// 0; 4084 for a type other than 0, 1, 4; 4003.
int32_t kvdbSessionSetType(void* handle, uint32_t type);
uint32_t kvdbSessionGetType(void* handle);
int32_t kvdbSessionSetDictOpenMode(void* handle, uint32_t mode);
uint32_t kvdbSessionGetDictOpenMode(void* handle);
int32_t kvdbSessionSetDictFileMode(void* handle, uint32_t mode);

// ---- transactions (session_trans.cpp) ----
uint32_t kvdbIsTransActive(void* handle);
// 0 and the flag cleared (the layer has no transactions of its own); 4003.
int32_t kvdbTransBegin(void* handle);
// 0, flag cleared, the deletion-file entries freed (files untouched); 4003.
int32_t kvdbTransCommit(void* handle);
int32_t kvdbTransAbort(void* handle);
// 0 while the engine has a transaction open; else the instance's error
// word; 71 clears the flag and reads the lock state back; 4003.
int32_t kvdbTransCheck(void* handle);
int32_t kvdbSavepointSet(void* handle);
int32_t kvdbSavepointRestore(void* handle, int32_t savepoint);
int32_t kvdbSavepointClear(void* handle);
int32_t kvdbSessionSetCommitMode(void* handle, uint32_t mode);
uint32_t kvdbSessionGetCommitMode(void* handle);
// 0; 4004 above 31; 4003.
int32_t kvdbSessionSetTransOptions(void* handle, uint32_t bits);
uint32_t kvdbSessionGetTransOptions(void* handle);

// The session's list of files opened by a table deletion.
struct kvdbDeletedFile {
    uint16_t fileNumber;
    char* name;
    uint32_t plainFile;               // 1: a plain file, closed with CLOSEFILE
};
// 0; 4007 null name; 4001; 4003.
int32_t kvdbSessionAddDeletedFile(void* handle, uint16_t fileNumber, const char* name,
                                  uint32_t plainFile);
// 0; 4046 no entry of that number and name (any case); 4007; 4003.
int32_t kvdbSessionRemoveDeletedFile(void* handle, uint16_t fileNumber, const char* name);
// 0: frees every entry, the files stay as they are; 4003.
int32_t kvdbSessionForgetDeletedFiles(void* handle);
// 0: closes each file (answers ignored) and frees every entry; 4003.
int32_t kvdbSessionCloseDeletedFiles(void* handle);
// Frees the entries of the session's list and empties it.
void kvdbSessionFreeDeletedEntries(kvdbSession* session);

// ---- locks (session_locks.cpp) ----
// 0; 4055 mode 11 and above; 4003; the engine's failure (state kept, or 6
// when the suspend went through and the second call failed).
int32_t kvdbSessionLock(void* handle, uint32_t mode);
int32_t kvdbSessionUnlock(void* handle);
// The session mode of the engine's lock mode; 0 without a session.
int32_t kvdbSessionGetLockMode(void* handle);
uint32_t kvdbSessionIsLocked(void* handle);
// The session mode of a query-128 answer (its low 16 bits as int16_t).
int32_t kvdbLockModeFromEngine(int32_t answer);

// ---- engine options and stored values (session_options.cpp) ----
uint32_t kvdbSessionGetEngineOptions(void* handle);
// 0 and the answered word kept; the engine's code; 4003.
int32_t kvdbSessionSetEngineOptions(void* handle, uint32_t bits, uint32_t action);
uint32_t kvdbSessionTestOption18(void* handle);
int32_t kvdbSessionSetOption18(void* handle, uint32_t on);
// 0; 4003; 4012; 4070 above 3; 4054 for 0.
int32_t kvdbSessionSetModeWord(void* handle, uint32_t value);
int32_t kvdbSessionGetModeWord(void* handle);
// 0; 4001, 4003.
int32_t kvdbSessionSetFloatFormat(void* handle, const char* format);
// The float format, "%g" when none.
const char* kvdbSessionGetFloatFormat(void* handle);
int32_t kvdbSessionSetBasePath(void* handle, const char* path);
int32_t kvdbSessionClearBasePath(void* handle);
const char* kvdbSessionGetBasePath(void* handle);
// 0; 4008 null text; 4011 logged on; 4003; 0 for a null handle.
int32_t kvdbSessionSetLogonText(void* handle, const char* text);
// The session (null without one); the two words after the value cleared.
kvdbSession* kvdbSessionSetClientValue(void* handle, uint64_t value);
// The handle's own tag (session to segment, not resolved): 0; 4007 null
// handle; 4004 another kind. Get writes *out = 0 first.
int32_t kvdbGetUserTag(void* handle, uint64_t* out);
int32_t kvdbSetUserTag(void* handle, uint64_t value);

// ---- services (session_services.cpp) ----
// 0; 4003; 4011 logged on; 4091 the library cannot be loaded; the set
// entry's answer (mode 1; the library then unloaded).
int32_t kvdbSqlCallbackLoad(void* handle, const char* library, uint64_t argument, uint32_t mode);
// 0; 4003; 4011.
int32_t kvdbSqlCallbackEnd(void* handle, uint32_t keepLibrary);
// Entry points of the SQL callback library.
using kvdbSqlLoadedEntry = int32_t (*)();
using kvdbSqlSetEntry = int32_t (*)(void* handle, uint64_t argument);
using kvdbSqlEndEntry = int32_t (*)(void* session, uint64_t argument);
constexpr const char* kvdbSqlLoadedName = "kvsqlCallbackLoaded";
constexpr const char* kvdbSqlSetName = "kvsqlSetCallback";
constexpr const char* kvdbSqlEndName = "kvsqlEndCallback";

constexpr const char* kvdbProductNameText = "VurozEziro";
// 0; 4007 null where or *where; 4006 when size cannot hold the text.
int32_t kvdbProductName(void* handle, char** where, int16_t size);
// 0; 4007; 4006 size below 40 or the text does not fit; the snapshot's code.
int32_t kvdbProductVersion(void* handle, char** where, int16_t size);
// The version text of a version word, build number and stamp: 0, or 4006
// when it does not fit in size bytes.
int32_t kvdbFormatVersion(uint32_t version, uint32_t build, uint32_t stamp, char* buffer,
                          int32_t size);
// Word index of the configuration snapshot; 0 above 255 or on failure.
uint32_t kvdbGetSystemConfigWord(uint32_t index);
int32_t kvdbGetConfigWord186(void* handle, uint32_t* out);
// The snapshot the version and configuration words are read from: the
// engine's kvGetSystemConfig unless a test puts its own.
extern int32_t (*g_kvdbConfigSnapshot)(uint8_t* buffer);
// The engine's time: 0.0 with the engine's code (116) stored; 4003, 4012.
double kvdbSessionGetServerTime(void* handle);
// A batch number not out now, 1..65535; 0 when every one is out.
uint16_t kvdbSessionTakeBatchNumber(void* handle);
// Gives a number back; a number that is not out is ignored.
void kvdbSessionReturnBatchNumber(void* handle, int16_t number);
// The same pool for the records' engine key-set numbers: a number not held
// by a live record of the session, 1..65535; 0 when every one is out.
uint16_t kvdbSessionTakeSetNumber(kvdbSession* session);
void kvdbSessionReturnSetNumber(kvdbSession* session, uint16_t number);
// ExprRegisterUserFunction's code; 4003.
int32_t kvdbSessionRegisterFunction(void* handle, const char* name, void (*function)(void**, void*),
                                    uint32_t resultType, const uint32_t* argTypes,
                                    uint32_t argCount);
int32_t kvdbSetEncryption(const char* cipher, const char* key, int32_t length);
