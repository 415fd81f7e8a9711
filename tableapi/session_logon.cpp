// Logon and logout, the dictionary's create cycle, attach and detach. A
// session of its own instance starts and stops that instance's ISAM level;
// an attached session works on another instance and never stops it. A
// failed attach puts the session's own instance name back, so that the
// session never frees an instance it only borrowed.
#include <cstring>

#include "base/registry.h"
#include "expr/expr.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/fileobject.h"
#include "tableapi/database.h"
#include "tableapi/table.h"
#include "tableapi/tableopen.h"
#include "tableapi/lists.h"
#include "tableapi/names.h"
#include "tableapi/session.h"

namespace {

constexpr uint32_t kLogonFlag = 0x2000000;
constexpr int32_t kFileNotOpen = 26;
constexpr int32_t kCallbackLogon = 25;
constexpr int32_t kCallbackLogout = 26;

// Replaces *slot by a copy of a non-null text: 0 or 4001.
int32_t keep_text(char** slot, const char* text)
{
    if (text == nullptr)
        return KVDBRET_OK;
    char* copy = kvdbStrDup(text);
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(*slot);
    *slot = copy;
    return KVDBRET_OK;
}

bool shutdown_ok(int32_t code)
{
    return code == 0 || code == 127 || code == 128;
}

// The session dictionary's base name: dictionary path joined with
// "kvdbdict"; null when it cannot be made.
char* dictionary_base(kvdbSession* s)
{
    return kvdbPathJoin(s->dictionaryPath, kvdbDictionaryName, kvdbGetPathSeparator(s));
}

// Opens the session dictionary with the session's open mode, once more
// exclusively when a shared open fails: 0 or the first open's code.
int32_t open_dictionary(kvdbSession* s)
{
    char* base = dictionary_base(s);
    if (base == nullptr)
        return KVDBRET_NOMEMORY;
    int32_t first = kvdbOpenDictionaryOrExclusive(s->dictionary, base, &s->dictOpenMode,
                                                  s->superfile);
    kvdbFree(base);
    // the databases created later take the form the session dictionary has
    if (first == KVDBRET_OK)
        s->superfile = kvdbFileObjectIsOpen(s->dictionary->host);
    return first;
}

// A fresh dictionary object in place of the old one: 0 or 4001 (the old
// one kept).
int32_t fresh_dictionary(kvdbSession* s)
{
    kvdbDictionary* fresh = kvdbDictionaryAlloc(s, kvdbDictSession);
    if (fresh == nullptr)
        return KVDBRET_NOMEMORY;
    if (s->dictionary != nullptr) {
        kvdbDictionaryClose(s->dictionary);
        kvdbDictionaryFree(s->dictionary);
    }
    s->dictionary = fresh;
    return KVDBRET_OK;
}

// Reset and a fresh dictionary object: the first failure.
int32_t reset_session(kvdbSession* s)
{
    int32_t result = kvdbSessionReset(s);
    int32_t fresh = fresh_dictionary(s);
    return result != KVDBRET_OK ? result : fresh;
}

// Closes the connected databases and the open tables of the session.
int32_t close_below(kvdbSession* s)
{
    while (PtrArrayCount(s->connected) > 0) {
        void* database = PtrArrayGet(s->connected, 0);
        int32_t code = kvdbDatabaseDisconnect(database);
        if (code != KVDBRET_OK)
            return code;
        PtrArrayRemove(s->connected, database);   // a disconnect that left it listed
    }
    for (int32_t i = 0; i < PtrArrayCount(s->handles); ++i) {
        void* handle = PtrArrayGet(s->handles, i);
        if (kvdbHandleKindWord(handle) != KVDB_KIND_TABLE ||
            static_cast<kvdbTable*>(handle)->isOpen == 0)
            continue;
        int32_t code = kvdbCloseTable(handle);
        if (code != KVDBRET_OK && code != kFileNotOpen)
            return code;
    }
    return KVDBRET_OK;
}

int32_t call_callback(kvdbSession* s, int32_t kind)
{
    kvdbCallback function = s->callbacks.slot[kind];
    return function != nullptr ? function(s) : KVDBRET_OK;
}

// The first steps of a logon and of the dictionary's create cycle: the
// session, logged off, with its engine started. 0 and *out; 4003; 4011 or
// the start's code, stored.
int32_t start_logged_off(void* handle, const char* server, const char* user,
                         const char* password, kvdbSession** out)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->loggedOn != 0)
        return kvdbSessionFail(s, KVDBRET_ACTIVE);
    int32_t code = kvdbSessionStartEngine(s, server, user, password);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(s, code);
    *out = s;
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbSessionStartEngine(kvdbSession* s, const char* server, const char* user,
                               const char* password)
{
    if (s == nullptr)
        return KVDBRET_NULLARG;
    if (keep_text(&s->serverName, server) != KVDBRET_OK ||
        keep_text(&s->userName, user) != KVDBRET_OK ||
        keep_text(&s->password, password) != KVDBRET_OK)
        return KVDBRET_NOMEMORY;
    const uint32_t* n = s->startNumbers;
    int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvIsamStart(
        static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2]),
        static_cast<uint16_t>(n[3]), static_cast<uint16_t>(n[4])));
    if (code == KVDBRET_OK)
        kvdbEngOperationFlags(kLogonFlag, 2, nullptr);
    if (kvdbEngCurrentInstanceName() != nullptr)
        ExprUserFuncInit();
    return code;
}

int32_t kvdbSessionStopEngine()
{
    // a shared session's instance may be gone: then there is nothing to free
    if (kvdbEngCurrentInstanceName() != nullptr)
        ExprUserFuncFree();
    return kvdbEngCode(g_kvdbEngineCalls.kvIsamShutdown());
}

int32_t kvdbSessionLogon(void* handle, const char* server, const char* user, const char* password)
{
    kvdbSession* s = nullptr;
    int32_t code = start_logged_off(handle, server, user, password, &s);
    if (code != KVDBRET_OK)
        return code;
    s->loggedOn = 1;
    if (s->noDictionary == 0) {
        code = open_dictionary(s);
        if (code != KVDBRET_OK) {
            kvdbSessionStopEngine();
            s->loggedOn = 0;
            return kvdbSessionFail(s, code);
        }
    }
    return kvdbSessionFail(s, call_callback(s, kCallbackLogon));
}

int32_t kvdbSessionLogout(void* handle)
{
    kvdbSession* s = kvdbSessionBlock(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->loggedOn == 0)
        return kvdbSessionFail(s, KVDBRET_NOTACTIVE);
    if (s->attachMode != 0) {
        // the engine belongs to the instance attached to: nothing of it is touched
        return kvdbSessionFail(s, reset_session(s));
    }
    if (kvdbGetSession(s) == nullptr)
        return static_cast<int32_t>(s->lastError);
    int32_t code = close_below(s);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(s, code);
    call_callback(s, kCallbackLogout);
    int32_t result = kvdbSessionReset(s);
    // the callback may have worked on another session and left that one's
    // instance current: the session's own is made current again for the stop
    int32_t stopped = kvdbGetSession(s) != nullptr ? kvdbSessionStopEngine()
                                                   : static_cast<int32_t>(s->lastError);
    if (result == KVDBRET_OK && !shutdown_ok(stopped))
        result = stopped;
    int32_t fresh = fresh_dictionary(s);
    if (result == KVDBRET_OK)
        result = fresh;
    return kvdbSessionFail(s, result);
}

int32_t kvdbSessionCreateDictionary(void* handle, const char* server, const char* user,
                                    const char* password)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = nullptr;
    int32_t code = start_logged_off(handle, server, user, password, &s);
    if (code != KVDBRET_OK)
        return code;
    char* base = dictionary_base(s);
    if (base == nullptr) {
        kvdbSessionStopEngine();
        return kvdbSessionFail(s, KVDBRET_NOMEMORY);
    }
    s->loggedOn = 1;
    bool began = kvdbIsTransActive(s) == 0;
    if (began)
        kvdbTransBegin(s);
    code = kvdbDictionaryCreate(s->dictionary, base, s->superfile);
    kvdbFree(base);
    if (began) {
        int32_t ended = code != KVDBRET_OK ? kvdbTransAbort(s) : kvdbTransCommit(s);
        if (code == KVDBRET_OK)
            code = ended;
    }
    kvdbSessionStopEngine();
    s->loggedOn = 0;
    return kvdbSessionFail(s, code);
}

int32_t kvdbSessionUseInstance(kvdbSession* s, const char* name)
{
    if (s == nullptr)
        return KVDBRET_NULLARG;
    if (s->sessionType == kvdbSessionShared || s->sharedInstance != 0)
        return KVDBRET_OK;
    if (name == nullptr)
        return KVDBRET_NULLARG;
    int32_t code = kvdbEngSwitchInstance(name);
    if (code != KVDBRET_OK)
        return code;
    int32_t length = static_cast<int32_t>(std::strlen(name));
    kvdbSessionForgetInstance(s);
    if (s->instanceName == nullptr || s->instanceNameCapacity <= length) {
        char* copy = kvdbStrDup(name);
        if (copy == nullptr)
            return KVDBRET_NOMEMORY;
        kvdbFree(s->instanceName);
        s->instanceName = copy;
        s->instanceNameCapacity = length + 1;
    } else {
        std::memcpy(s->instanceName, name, static_cast<size_t>(length) + 1);
    }
    return KVDBRET_OK;
}

int32_t kvdbSessionAttach(void* handle, void* source, uint32_t mode, uint32_t transaction)
{
    if (handle == nullptr || kvdbHandleKindWord(handle) != KVDB_KIND_SESSION)
        return KVDBRET_NOSESSION;
    auto* s = static_cast<kvdbSession*>(handle);
    if (s->loggedOn != 0)
        return kvdbSessionFail(s, KVDBRET_ACTIVE);
    int32_t code = KVDBRET_OK;
    int32_t lock = 0;
    if (mode == 1) {
        if (source == nullptr || kvdbHandleKindWord(source) != KVDB_KIND_SESSION)
            return kvdbSessionFail(s, KVDBRET_NOSESSION);
        auto* from = static_cast<kvdbSession*>(source);
        const char* name = from->instanceName;
        if (name == nullptr || name[0] == '\0')
            name = kvdbEngCurrentInstanceName();
        code = kvdbSessionUseInstance(s, name);
        if (code == KVDBRET_OK && (keep_text(&s->serverName, from->serverName) != KVDBRET_OK ||
                                   keep_text(&s->userName, from->userName) != KVDBRET_OK ||
                                   keep_text(&s->password, from->password) != KVDBRET_OK))
            code = KVDBRET_NOMEMORY;
        if (code == KVDBRET_OK)
            lock = kvdbSessionGetLockMode(from);
    } else if (mode == 2 || mode == 3) {
        const char* name = mode == 2 ? static_cast<const char*>(source)
                                     : kvdbEngCurrentInstanceName();
        code = kvdbSessionUseInstance(s, name);
        if (code == KVDBRET_OK) {
            for (char** text : {&s->serverName, &s->userName, &s->password})
                *text = static_cast<char*>(kvdbFree(*text));
            lock = kvdbSessionGetLockMode(s);
        }
    } else {
        return kvdbSessionFail(s, KVDBRET_BADATTACHMODE);
    }
    if (code == KVDBRET_OK) {
        s->transactionActive = transaction;
        s->lockState = static_cast<uint16_t>(lock);
        if (s->noDictionary == 0)
            code = open_dictionary(s);
    }
    if (code != KVDBRET_OK) {
        // back on the session's own instance: free must never unregister
        // the one it tried to borrow
        if (s->ownInstanceName != nullptr && s->instanceName != nullptr &&
            std::strcmp(s->instanceName, s->ownInstanceName) != 0)
            kvdbSessionUseInstance(s, s->ownInstanceName);
        else if (s->ownInstanceName == nullptr && s->instanceName != nullptr) {
            s->instanceName[0] = '\0';   // none of its own: the current one again
            kvdbSessionForgetInstance(s);
        }
        return kvdbSessionFail(s, code);
    }
    s->loggedOn = 1;
    s->attachMode = mode;
    return KVDBRET_OK;
}

int32_t kvdbSessionDetach(void* handle)
{
    kvdbSession* s = kvdbSessionBlock(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->attachMode == 0)
        return kvdbSessionFail(s, KVDBRET_NOTATTACHED);
    if (s->loggedOn == 0)
        return kvdbSessionFail(s, KVDBRET_NOTACTIVE);
    return kvdbSessionFail(s, reset_session(s));
}

uint32_t kvdbSessionIsAttached(void* handle)
{
    if (handle == nullptr || kvdbHandleKindWord(handle) != KVDB_KIND_SESSION)
        return 0;
    return static_cast<kvdbSession*>(handle)->attachMode;
}
