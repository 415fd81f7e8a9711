// The session's transaction calls and its list of files opened by a table
// deletion. The layer's feature word has no transaction bit, so begin,
// commit and abort only clear the session's flag and forget the list; the
// engine's own transaction state is only asked (kvdbTransCheck).

#include "base/ascii_case.h"
#include "files/txmarkers.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kNoTransaction = 71;

// The session, or null with 4003 to answer.
kvdbSession* session_of(void* handle)
{
    return kvdbGetSession(handle);
}

} // namespace

void kvdbSessionFreeDeletedEntries(kvdbSession* s)
{
    for (int32_t i = 0; i < PtrArrayCount(s->deletedFiles); ++i) {
        auto* entry = static_cast<kvdbDeletedFile*>(PtrArrayGet(s->deletedFiles, i));
        kvdbFree(entry->name);
        kvdbFree(entry);
    }
    PtrArrayClear(s->deletedFiles);
}

uint32_t kvdbIsTransActive(void* handle)
{
    kvdbSession* s = session_of(handle);
    return s != nullptr ? s->transactionActive : 0;
}

int32_t kvdbTransBegin(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->transactionActive = 0;
    return KVDBRET_OK;
}

int32_t kvdbTransCommit(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->transactionActive = 0;
    return kvdbSessionForgetDeletedFiles(s);
}

int32_t kvdbTransAbort(void* handle)
{
    // no table is refreshed: the refresh flags stay as they are
    return kvdbTransCommit(handle);
}

int32_t kvdbTransCheck(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (kvdbEngCurrentInstanceName() == nullptr)
        return kvdbSessionFail(s, kvdbEngUserError());
    if (TXACTIVE() == 0)
        return KVDBRET_OK;
    int32_t word = kvdbEngUserError();
    if (word == kNoTransaction) {
        s->transactionActive = 0;
        s->lockState = static_cast<uint16_t>(kvdbSessionGetLockMode(s));
    }
    return kvdbSessionFail(s, word);
}

int32_t kvdbSavepointSet(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s != nullptr && kvdbEngCurrentInstanceName() != nullptr) {
        int32_t word = kvdbEngUserError();
        if (word != 0)
            s->lastError = static_cast<uint32_t>(word);
    }
    return KVDBRET_OK;
}

int32_t kvdbSavepointRestore(void* handle, int32_t savepoint)
{
    (void)savepoint;
    if (handle == nullptr)
        return KVDBRET_NULLHANDLE;
    return session_of(handle) != nullptr ? KVDBRET_OK : KVDBRET_NOSESSION;
}

int32_t kvdbSavepointClear(void* handle)
{
    return kvdbSavepointRestore(handle, 0);
}

int32_t kvdbSessionSetCommitMode(void* handle, uint32_t mode)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    s->commitMode = mode;
    return KVDBRET_OK;
}

uint32_t kvdbSessionGetCommitMode(void* handle)
{
    kvdbSession* s = session_of(handle);
    return s != nullptr ? s->commitMode : 0;
}

int32_t kvdbSessionSetTransOptions(void* handle, uint32_t bits)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (bits > 31)
        return kvdbSessionFail(s, KVDBRET_BADARG);
    s->transOptions = bits;
    return KVDBRET_OK;
}

uint32_t kvdbSessionGetTransOptions(void* handle)
{
    kvdbSession* s = session_of(handle);
    return s != nullptr ? s->transOptions : 0;
}

int32_t kvdbSessionAddDeletedFile(void* handle, uint16_t fileNumber, const char* name,
                                  uint32_t plainFile)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (name == nullptr)
        return KVDBRET_NULLARG;
    auto* entry = static_cast<kvdbDeletedFile*>(kvdbAllocZero(1, sizeof(kvdbDeletedFile)));
    char* copy = entry != nullptr ? kvdbStrDup(name) : nullptr;
    if (copy == nullptr || PtrArrayAppend(s->deletedFiles, entry) != KVDBRET_OK) {
        kvdbFree(copy);
        kvdbFree(entry);
        return KVDBRET_NOMEMORY;
    }
    entry->fileNumber = fileNumber;
    entry->name = copy;
    entry->plainFile = plainFile;
    return KVDBRET_OK;
}

int32_t kvdbSessionRemoveDeletedFile(void* handle, uint16_t fileNumber, const char* name)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (name == nullptr)
        return KVDBRET_NULLARG;
    for (int32_t i = 0; i < PtrArrayCount(s->deletedFiles); ++i) {
        auto* entry = static_cast<kvdbDeletedFile*>(PtrArrayGet(s->deletedFiles, i));
        if (entry->fileNumber == fileNumber && kvAsciiCaseCmp(entry->name, name) == 0) {
            PtrArrayRemoveAt(s->deletedFiles, i);
            kvdbFree(entry->name);
            kvdbFree(entry);
            return KVDBRET_OK;
        }
    }
    return KVDBRET_NOTINLIST;
}

int32_t kvdbSessionForgetDeletedFiles(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    kvdbSessionFreeDeletedEntries(s);
    return KVDBRET_OK;
}

int32_t kvdbSessionCloseDeletedFiles(void* handle)
{
    kvdbSession* s = session_of(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    for (int32_t i = 0; i < PtrArrayCount(s->deletedFiles); ++i) {
        auto* entry = static_cast<kvdbDeletedFile*>(PtrArrayGet(s->deletedFiles, i));
        auto number = static_cast<int16_t>(entry->fileNumber);
        if (entry->plainFile != 0)
            kvdbEngCloseFile(number);
        else
            g_kvdbEngineCalls.kvCloseIsamFile(number);
    }
    kvdbSessionFreeDeletedEntries(s);
    return KVDBRET_OK;
}
