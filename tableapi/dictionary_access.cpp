// The access bracket of an entry operation and the resolution of its
// dictionary. The bracket switches the session lock mode to 2 (reads) or 4
// (writes) and puts the caller's mode back at its end, also when the
// caller held record locks (112: suspend, then the wanted mode again).
// Nested brackets are absorbed by the first. Its end always clears the
// active flag, so that a failed end never leaves later operations without
// their own bracket.
#include "tableapi/codes.h"
#include "tableapi/dictionary_internal.h"
#include "tableapi/eng.h"
#include "tableapi/record.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kLocksHeld = 112;
constexpr uint32_t kSuspend = 6;
constexpr int32_t kReleaseLocks = 18;

} // namespace

int32_t kvdbDictResolve(void* handle, bool database, kvdbDictionary** out)
{
    kvdbSession* session = kvdbGetSession(handle);
    if (session == nullptr)
        return KVDBRET_NOSESSION;
    kvdbDictionary* d = session->dictionary;
    if (database) {
        kvdbDatabase* db = kvdbGetDatabase(handle);
        if (db == nullptr)
            return KVDBRET_NODATABASE;
        d = db->dictionary;
    }
    if (d == nullptr)
        return KVDBRET_NODICT;
    if (d->isOpen == 0 || d->table == nullptr || d->table->isOpen == 0)
        return KVDBRET_NOTACTIVE;
    *out = d;
    return KVDBRET_OK;
}

int32_t kvdbDictEntryDictionary(void* handle, bool database, const void* argument,
                                const void* out, kvdbDictionary** d)
{
    int32_t code = argument == nullptr || out == nullptr ? KVDBRET_NULLARG : KVDBRET_OK;
    if (code == KVDBRET_OK)
        code = kvdbDictResolve(handle, database, d);
    return kvdbSessionFail(handle, code);
}

int32_t kvdbDictWalk(void* handle, bool database, uint32_t type, bool first, kvdbDictEntry* entry)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, database, entry, entry, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        const int32_t code = first ? kvdbDictionaryFirstOfType(d, type, kvdbDictEntered)
                                   : kvdbDictionaryNextOfType(d, type, kvdbDictEntered);
        return code == KVDBRET_OK ? kvdbDictionaryReadEntry(d, entry) : code;
    });
}

int32_t kvdbDictLookUp(void* handle, bool database, uint32_t type, const char* name,
                       kvdbDictEntry* entry)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, database, name, entry, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock,
                             [&] { return kvdbDictFindEntry(d, type, kvdbDictEntered, name, entry); });
}

int32_t kvdbDictLookUpUid(void* handle, bool database, uint32_t uid, uint32_t type,
                          int32_t wrongKind, kvdbDictEntry* entry)
{
    kvdbDictionary* d = nullptr;
    if (int32_t code = kvdbDictEntryDictionary(handle, database, entry, entry, &d); code != KVDBRET_OK)
        return code;
    return kvdbDictBracketed(d, kvdbDictReadLock, [&] {
        const int32_t code = kvdbDictFindUidEntry(d, uid, entry);
        if (code != KVDBRET_OK || type == 0)
            return code;
        const uint32_t stored = type <= 0xFFFF ? entry->type & 0xFFFF : entry->type;
        return stored != type ? wrongKind : KVDBRET_OK;
    });
}

int32_t kvdbDictionaryBeginAccess(kvdbDictionary* dictionary, uint32_t lockMode)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    if (lockMode == 0)
        return kvdbDictionaryEndAccess(dictionary);
    if (dictionary->accessActive[0] != 0)
        return KVDBRET_OK;
    if (lockMode != kvdbDictReadLock && lockMode != kvdbDictWriteLock)
        return kvdbSessionFail(dictionary->session, KVDBRET_BADLOCKMODE);
    kvdbSession* s = dictionary->session;
    int32_t saved = kvdbSessionGetLockMode(s);
    if (saved < 0)
        saved = 0;
    if (uint32_t(saved) == lockMode)
        return KVDBRET_OK;
    int32_t code = kvdbSessionLock(s, lockMode);
    if (code == kLocksHeld) {
        code = kvdbSessionLock(s, kSuspend);
        if (code == KVDBRET_OK)
            code = kvdbSessionLock(s, lockMode);
    }
    if (code != KVDBRET_OK)
        return kvdbSessionFail(s, code);
    dictionary->savedLockState = uint32_t(saved);
    dictionary->accessActive[0] = dictionary->accessActive[1] = 1;
    return KVDBRET_OK;
}

int32_t kvdbDictionaryEndAccess(kvdbDictionary* dictionary)
{
    if (dictionary == nullptr)
        return KVDBRET_NULLARG;
    if (dictionary->accessActive[0] == 0)
        return KVDBRET_OK;
    dictionary->accessActive[0] = dictionary->accessActive[1] = 0;
    kvdbSession* s = dictionary->session;
    int32_t code = KVDBRET_OK;
    if (dictionary->table != nullptr && dictionary->table->isOpen != 0)
        code = kvdbEngLockRecord(dictionary->table->dataFile, kReleaseLocks, 0);
    const int32_t suspend = kvdbSessionLock(s, kSuspend);
    if (code == KVDBRET_OK)
        code = suspend;
    const uint32_t saved = dictionary->savedLockState;
    if (saved != 0 && saved != kSuspend) {
        const int32_t back = kvdbSessionLock(s, saved);
        if (code == KVDBRET_OK)
            code = back;
    }
    return kvdbSessionFail(s, code);
}

int32_t kvdbDictFinish(kvdbDictionary* dictionary, int32_t code)
{
    const int32_t end = kvdbDictionaryEndAccess(dictionary);
    if (code == KVDBRET_OK && end != KVDBRET_OK) {
        const int32_t last = int32_t(dictionary->session->lastError);
        code = last != KVDBRET_OK ? last : end;
    }
    return kvdbSessionFail(dictionary->session, code);
}

int32_t kvdbDictTransBegin(kvdbSession* session, bool* own)
{
    *own = session->transactionActive == 0;
    return *own ? kvdbTransBegin(session) : KVDBRET_OK;
}

int32_t kvdbDictTransEnd(kvdbSession* session, bool own, int32_t code)
{
    if (!own)
        return code;
    if (code != KVDBRET_OK) {
        kvdbTransAbort(session);
        return code;
    }
    return kvdbTransCommit(session);
}

kvdbRecord* kvdbDictSwapRecord(kvdbDictionary* dictionary, kvdbRecord* record)
{
    if (record == nullptr) {
        kvdbRecord* fresh = kvdbRecordAlloc(dictionary->table);
        if (fresh == nullptr)
            return nullptr;
        kvdbRecord* saved = dictionary->record;
        dictionary->record = fresh;
        return saved;
    }
    kvdbRecordFree(dictionary->record);
    dictionary->record = record;
    return record;
}
