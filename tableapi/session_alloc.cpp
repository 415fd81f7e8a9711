// A session's block: allocation, the defaults and their reset, free, the
// error word and the plain stored values. A session is one zero-filled
// block of the layer with its texts, arrays and dictionary object hanging
// from it; free releases them all, whatever state the session is in.
#include <cstdio>
#include <cstring>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"

namespace {

constexpr uint32_t kStartDefaults[5] = {10, 32, 32, 10, 513};

void free_text(char** slot)
{
    *slot = static_cast<char*>(kvdbFree(*slot));
}

// The "%p" name of the session in a 33-byte text.
char* own_name(const kvdbSession* session)
{
    char* name = kvdbAllocString(kvdbInstanceNameSize - 1);
    if (name != nullptr)
        std::snprintf(name, kvdbInstanceNameSize, "%p", static_cast<const void*>(session));
    return name;
}

// Everything of the block but the block itself and the engine instance.
void release_parts(kvdbSession* s)
{
    kvdbDictionaryFree(s->dictionary);
    s->dictionary = nullptr;
    kvdbSessionFreeDeletedEntries(s);
    for (PtrArray** list : {&s->connected, &s->deletedFiles, &s->handles, &s->alteredTables,
                            &s->freeBatchNumbers, &s->freeSetNumbers})
        *list = PtrArrayFree(*list);
    for (char** text : {&s->serverName, &s->userName, &s->password, &s->dictionaryPath,
                        &s->floatFormat, &s->basePath, &s->logonText, &s->instanceName,
                        &s->ownInstanceName})
        free_text(text);
}

} // namespace

int32_t kvdbSessionReplaceText(char** slot, const char* text)
{
    char* copy = nullptr;
    if (text != nullptr && (copy = kvdbStrDup(text)) == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbFree(*slot);
    *slot = copy;
    return KVDBRET_OK;
}

kvdbSession* kvdbSessionBlock(void* handle)
{
    if (handle != nullptr && kvdbHandleKindWord(handle) == KVDB_KIND_SESSION)
        return static_cast<kvdbSession*>(handle);
    return kvdbGetSession(handle);
}

int32_t kvdbSessionFail(void* handle, int32_t code)
{
    kvdbSession* s = kvdbSessionBlock(handle);
    if (s != nullptr && code != KVDBRET_OK)
        s->lastError = static_cast<uint32_t>(code);
    return code;
}

kvdbSession* kvdbSessionAlloc(uint32_t type, int32_t* error)
{
    int32_t unused = 0;
    int32_t& code = error != nullptr ? *error : unused;
    code = KVDBRET_OK;
    bool shared = type == kvdbSessionSharedPlain;
    if (type == 2 || type > kvdbSessionSharedPlain) {
        code = KVDBRET_BADARG;
        return nullptr;
    }
    uint32_t stored = shared ? kvdbSessionOwnPlain : type;
    auto* s = static_cast<kvdbSession*>(kvdbAllocZero(1, sizeof(kvdbSession)));
    if (s == nullptr) {
        code = KVDBRET_NOMEMORY;
        return nullptr;
    }
    s->kind = KVDB_KIND_SESSION;
    s->dictFileMode = 3;
    s->superfile = 1;
    s->sessionType = stored;
    s->connected = PtrArrayCreate();
    s->deletedFiles = PtrArrayCreate();
    s->handles = PtrArrayCreate();
    s->alteredTables = PtrArrayCreate();
    bool ownInstance = type == kvdbSessionOwnDictionary || type == kvdbSessionOwnPlain;
    if (ownInstance) {
        s->ownInstanceName = own_name(s);
        s->instanceName = own_name(s);
        s->instanceNameCapacity = kvdbInstanceNameSize;
    }
    if (s->connected == nullptr || s->deletedFiles == nullptr || s->handles == nullptr ||
        s->alteredTables == nullptr || (ownInstance && (s->ownInstanceName == nullptr ||
                                                        s->instanceName == nullptr))) {
        release_parts(s);
        kvdbFree(s);
        code = KVDBRET_NOMEMORY;
        return nullptr;
    }
    if (ownInstance) {
        code = kvdbEngRegisterInstance(s->ownInstanceName);
        if (code != KVDBRET_OK) {
            release_parts(s);
            kvdbFree(s);
            return nullptr;
        }
    }
    code = kvdbSessionInit(s);
    if (code != KVDBRET_OK) {
        if (ownInstance)
            kvdbEngUnregisterInstance(s->ownInstanceName);
        release_parts(s);
        kvdbFree(s);
        return nullptr;
    }
    // the type's flags, which a later Init clears
    s->sharedInstance = shared ? 1 : 0;
    s->noDictionary = stored == kvdbSessionOwnPlain ? 1 : 0;
    return s;
}

kvdbSession* kvdbSessionNew(uint32_t type)
{
    return kvdbSessionAlloc(type, nullptr);
}

int32_t kvdbSessionInit(kvdbSession* s)
{
    if (s == nullptr)
        return KVDBRET_NULLARG;
    s->kind = KVDB_KIND_SESSION;
    if (kvdbSessionReplaceText(&s->serverName, kvdbDefaultServerName) != KVDBRET_OK ||
        kvdbSessionReplaceText(&s->userName, "") != KVDBRET_OK ||
        kvdbSessionReplaceText(&s->password, "") != KVDBRET_OK)
        return KVDBRET_NOMEMORY;
    free_text(&s->dictionaryPath);
    free_text(&s->floatFormat);
    free_text(&s->logonText);
    s->loggedOn = 0;
    std::memcpy(s->startNumbers, kStartDefaults, sizeof kStartDefaults);
    s->defaultDateFormat = kvdbDefaultDateFormat;
    s->defaultTimeFormat = kvdbDefaultTimeFormat;
    s->transactionActive = 0;
    s->lockState = 0;
    s->modeWord = -1;
    s->commitMode = 0;
    s->noDictionary = 0;
    s->sharedInstance = 0;
    s->engineOptionsFetched = 0;
    s->attachMode = 0;
    s->batchCounter = 0;
    s->lastError = 0;
    kvdbDictionary* fresh = kvdbDictionaryAlloc(s, kvdbDictSession);
    if (fresh == nullptr)
        return KVDBRET_NOMEMORY;
    kvdbDictionaryFree(s->dictionary);
    s->dictionary = fresh;
    return KVDBRET_OK;
}

int32_t kvdbSessionReset(kvdbSession* s)
{
    if (s == nullptr)
        return KVDBRET_NULLARG;
    if (s->dictionary != nullptr) {
        kvdbDictionaryClose(s->dictionary);
        kvdbDictionaryFree(s->dictionary);
        s->dictionary = nullptr;
    }
    s->kind = KVDB_KIND_SESSION;
    s->loggedOn = 0;
    for (char** text : {&s->serverName, &s->userName, &s->password, &s->dictionaryPath,
                        &s->floatFormat})
        free_text(text);
    s->lastError = 0;
    s->transactionActive = 0;
    std::memcpy(s->startNumbers, kStartDefaults, sizeof kStartDefaults);
    s->defaultDateFormat = kvdbDefaultDateFormat;
    s->defaultTimeFormat = kvdbDefaultTimeFormat;
    s->lockState = 0;
    s->transOptions = 0;
    s->attachMode = 0;
    int32_t result = KVDBRET_OK;
    kvdbSessionForgetInstance(s);
    if (s->ownInstanceName != nullptr) {
        int32_t length = static_cast<int32_t>(std::strlen(s->ownInstanceName));
        if (s->instanceName == nullptr || s->instanceNameCapacity <= length) {
            char* grown = kvdbAllocString(kvdbInstanceNameSize - 1);
            if (grown == nullptr) {
                result = KVDBRET_NOMEMORY;
            } else {
                kvdbFree(s->instanceName);
                s->instanceName = grown;
                s->instanceNameCapacity = kvdbInstanceNameSize;
            }
        }
        if (result == KVDBRET_OK)
            std::memcpy(s->instanceName, s->ownInstanceName, static_cast<size_t>(length) + 1);
    } else if (s->instanceName != nullptr) {
        // a session without an instance of its own forgets the one it
        // attached to and works on the current one again
        s->instanceName[0] = '\0';
    }
    kvdbSessionFreeDeletedEntries(s);
    free_text(&s->logonText);
    s->superfile = 1;
    int32_t cleared = PtrArrayClear(s->connected);
    if (cleared != KVDBRET_OK && s->connected != nullptr) {
        s->lastError = static_cast<uint32_t>(cleared);
        if (result == KVDBRET_OK)
            result = cleared;
    }
    return result;
}

void kvdbSessionFree(void* handle)
{
    kvdbSession* s = kvdbSessionBlock(handle);
    if (s == nullptr)
        return;
    if (s->loggedOn != 0)
        kvdbHandleCloseAll(s);
    kvdbDictionaryFree(s->dictionary);
    s->dictionary = nullptr;
    free_text(&s->basePath);
    kvdbHandleDetachChildren(s, KVDB_KIND_SESSION);
    if (s->sqlLibrary != nullptr) {
        if (s->sqlCallbackSet == 1 && s->sqlEnd != nullptr)
            reinterpret_cast<kvdbSqlEndEntry>(s->sqlEnd)(s, 0);
        s->sqlLibrary = s->sqlLoaded = s->sqlSet = s->sqlEnd = nullptr;
        s->sqlCallbackSet = 0;
    }
    if (s->ownInstanceName != nullptr &&
        kvdbEngSwitchInstance(s->ownInstanceName) == KVDBRET_OK) {
        // a logout that failed may have left the engine running: stop it
        // before its instance goes, so that no written page is dropped
        g_kvdbEngineCalls.kvIsamShutdown();
        kvdbEngUnregisterInstance(s->ownInstanceName);
    }
    release_parts(s);
    kvdbFree(s);
}

int32_t kvdbGetError(void* handle)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = kvdbSessionBlock(handle);
    return s != nullptr ? static_cast<int32_t>(s->lastError) : KVDBRET_NOSESSION;
}

int32_t kvdbSetError(void* handle, int32_t code)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = kvdbSessionBlock(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->lastError = static_cast<uint32_t>(code);
    return KVDBRET_OK;
}

void kvdbClearError(void* handle)
{
    if (handle != nullptr)
        kvdbSetError(handle, 0);
}

uint32_t kvdbSessionIsLoggedOn(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->loggedOn : 0;
}

const char* kvdbSessionGetServerName(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->serverName : nullptr;
}

const char* kvdbSessionGetUserName(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->userName : nullptr;
}

const char* kvdbSessionGetPassword(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->password : nullptr;
}

uint32_t kvdbSessionGetStartNumber(void* handle, uint32_t number)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr && number >= 1 && number <= 5 ? s->startNumbers[number - 1] : 0;
}

int32_t kvdbSessionSetStartNumber(void* handle, uint32_t number, uint32_t value)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (number < 1 || number > 5)
        return kvdbSessionFail(s, KVDBRET_BADARG);
    s->startNumbers[number - 1] = value;
    return KVDBRET_OK;
}

int32_t kvdbSessionGetPath(void* handle, char* buffer, int32_t size)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (buffer == nullptr)
        return kvdbSessionFail(s, KVDBRET_BADARG);
    const char* path = s->dictionaryPath != nullptr ? s->dictionaryPath : "";
    size_t length = std::strlen(path);
    if (size < 1 || length >= static_cast<size_t>(size))
        return kvdbSessionFail(s, KVDBRET_SMALLBUF);
    std::memcpy(buffer, path, length + 1);
    return KVDBRET_OK;
}

int32_t kvdbSessionSetPath(void* handle, const char* path)
{
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    return kvdbSessionFail(s, kvdbSessionReplaceText(&s->dictionaryPath, path));
}

int32_t kvdbSessionSetNoDictionary(void* handle, uint32_t flag)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->noDictionary = flag;
    return KVDBRET_OK;
}

uint32_t kvdbSessionGetNoDictionary(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->noDictionary : 0;
}

int32_t kvdbSessionSetType(void* handle, uint32_t type)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (type != kvdbSessionOwnDictionary && type != kvdbSessionOwnPlain &&
        type != kvdbSessionSharedPlain)
        return kvdbSessionFail(s, KVDBRET_BADTYPE);
    s->sessionType = type == kvdbSessionSharedPlain ? kvdbSessionOwnPlain : type;
    s->sharedInstance = type == kvdbSessionSharedPlain ? 1 : 0;
    s->noDictionary = s->sessionType == kvdbSessionOwnPlain ? 1 : 0;
    return KVDBRET_OK;
}

uint32_t kvdbSessionGetType(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->sessionType : 0;
}

int32_t kvdbSessionSetDictOpenMode(void* handle, uint32_t mode)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->dictOpenMode = mode;
    return KVDBRET_OK;
}

uint32_t kvdbSessionGetDictOpenMode(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->dictOpenMode : 0;
}

int32_t kvdbSessionSetDictFileMode(void* handle, uint32_t mode)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->dictFileMode = mode;
    return KVDBRET_OK;
}
