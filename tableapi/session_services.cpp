// Session services: the SQL callback library, the product name and version
// texts, the configuration words, server time, batch numbers, user
// expression functions and the new-file encryption.
#include <cstdio>
#include <cstring>

#include "base/libload.h"
#include "base/settings.h"
#include "crypto/file_keys.h"
#include "expr/expr.h"
#include "platform/seam.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"
#include "tableapi/support.h"

namespace {

constexpr int32_t kVersionWord = 184;
constexpr int32_t kConfigWord186 = 186;
constexpr int32_t kBuildNumberWord = 187;
constexpr int32_t kBuildStampWord = 188;
constexpr int16_t kVersionMinSize = 40;
constexpr int32_t kServerTimeKind = 137;
constexpr int32_t kServerTimeSize = 36;
constexpr int32_t kNoInstance = 516;

int32_t engine_snapshot(uint8_t* buffer)
{
    return kvdbSystemConfig(buffer);
}

// The snapshot's words: 0 and the 256 words, or the snapshot's code.
int32_t snapshot_words(uint32_t (&words)[256])
{
    uint8_t buffer[1024] = {};
    int32_t code = g_kvdbConfigSnapshot(buffer);
    if (code == 0)
        std::memcpy(words, buffer, sizeof words);
    return code;
}

void clear_sql_block(kvdbSession* s)
{
    s->sqlLibrary = s->sqlLoaded = s->sqlSet = s->sqlEnd = nullptr;
    s->sqlCallbackSet = 0;
}

// Ends a loaded library: its end entry once when the callback was set, the
// library unloaded unless kept; the block cleared.
void end_library(kvdbSession* s, bool keep)
{
    if (s->sqlLibrary == nullptr)
        return;
    if (s->sqlCallbackSet == 1 && s->sqlEnd != nullptr)
        reinterpret_cast<kvdbSqlEndEntry>(s->sqlEnd)(s, 0);
    if (!keep)
        plat().library.unload(s->sqlLibrary);
    clear_sql_block(s);
}

} // namespace

int32_t (*g_kvdbConfigSnapshot)(uint8_t* buffer) = engine_snapshot;

int32_t kvdbSqlCallbackLoad(void* handle, const char* library, uint64_t argument, uint32_t mode)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->loggedOn != 0)
        return kvdbSessionFail(s, KVDBRET_ACTIVE);
    if (library == nullptr)
        return kvdbSessionFail(s, KVDBRET_BADCALLBACK);
    OsModule module = plat().library.load(library);
    if (module == nullptr)
        return kvdbSessionFail(s, KVDBRET_BADCALLBACK);
    // a library loaded before is ended first, so that none is left behind
    end_library(s, false);
    auto loaded = plat().library.symbol(module, kvdbSqlLoadedName);
    auto set = plat().library.symbol(module, kvdbSqlSetName);
    auto end = plat().library.symbol(module, kvdbSqlEndName);
    uint32_t callbackSet = 0;
    if (mode == 1 && set != nullptr) {
        // the handle the caller gave, not the session it leads to
        int32_t code = reinterpret_cast<kvdbSqlSetEntry>(set)(handle, argument);
        if (code != 0) {
            plat().library.unload(module);
            return kvdbSessionFail(s, code);
        }
        callbackSet = 1;
    }
    s->sqlLibrary = module;
    s->sqlLoaded = reinterpret_cast<void*>(loaded);
    s->sqlSet = reinterpret_cast<void*>(set);
    s->sqlEnd = reinterpret_cast<void*>(end);
    s->sqlCallbackSet = callbackSet;
    return KVDBRET_OK;
}

int32_t kvdbSqlCallbackEnd(void* handle, uint32_t keepLibrary)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->loggedOn != 0)
        return kvdbSessionFail(s, KVDBRET_ACTIVE);
    end_library(s, keepLibrary != 0);
    s->lastError = 0;
    return KVDBRET_OK;
}

int32_t kvdbProductName(void* handle, char** where, int16_t size)
{
    (void)handle;
    if (where == nullptr || *where == nullptr)
        return KVDBRET_NULLARG;
    size_t length = std::strlen(kvdbProductNameText);
    if (size < 1 || static_cast<size_t>(size) <= length)
        return KVDBRET_SMALLBUF;
    std::memcpy(*where, kvdbProductNameText, length + 1);
    return KVDBRET_OK;
}

int32_t kvdbFormatVersion(uint32_t v, uint32_t build, uint32_t stamp, char* buffer, int32_t size)
{
    if (buffer == nullptr)
        return KVDBRET_NULLARG;
    if (size < 1)
        return KVDBRET_SMALLBUF;
    auto n = static_cast<size_t>(size);
    int written;
    if (v > 0xC0000000u) {
        uint32_t major = ((v >> 25) & 31) + 10;
        uint32_t minor = (v >> 20) & 31;
        uint32_t low = v & 0xFFFFF;
        uint32_t b = 0, r = 0, st = 0;
        kvSplitBuildNumber(build, &b, &r);
        kvCopyBuildStamp(stamp, &st);
        if (r == 0)
            written = std::snprintf(buffer, n, "V%u.%u.%u", major, minor, low);
        else if (st == 0)
            written = std::snprintf(buffer, n, "V%u.%u.%u.%u(Build-%u)", major, minor, b, low, r);
        else   // the stamp is a full word, printed signed
            written = std::snprintf(buffer, n, "V%u.%u.%u.%u(Build-%u-%d)", major, minor, b, low,
                                    r, static_cast<int32_t>(st));
    } else if (v > 0xA9000000u) {
        written = std::snprintf(buffer, n, "V%x.%x.%x", (v >> 24) - 0xA0, (v >> 20) & 0xF,
                                v & 0xFFFFF);
    } else if (v > 0xA0000000u) {
        written = std::snprintf(buffer, n, "V%x.%x.%x", (v >> 24) - 0xA0, (v >> 12) & 0xFFF,
                                v & 0xFFF);
    } else if ((v & 0xFFFF) < 0x1232) {
        written = std::snprintf(buffer, n, "V%x.%02x(%04x)", v >> 24, (v >> 16) & 0xFF,
                                v & 0xFFFF);
    } else {
        written = std::snprintf(buffer, n, "0x%x", v);
    }
    if (written < 0 || static_cast<size_t>(written) >= n) {
        buffer[0] = '\0';
        return KVDBRET_SMALLBUF;
    }
    return KVDBRET_OK;
}

int32_t kvdbProductVersion(void* handle, char** where, int16_t size)
{
    (void)handle;
    if (where == nullptr || *where == nullptr)
        return KVDBRET_NULLARG;
    if (size < kVersionMinSize)
        return KVDBRET_SMALLBUF;
    uint32_t words[256];
    int32_t code = snapshot_words(words);
    if (code != 0)
        return code;
    return kvdbFormatVersion(words[kVersionWord], words[kBuildNumberWord],
                             words[kBuildStampWord], *where, size);
}

uint32_t kvdbGetSystemConfigWord(uint32_t index)
{
    uint32_t words[256];
    if (index > 255 || snapshot_words(words) != 0)
        return 0;
    return words[index];
}

int32_t kvdbGetConfigWord186(void* handle, uint32_t* out)
{
    (void)handle;
    uint32_t words[256];
    int32_t code = snapshot_words(words);
    if (code == 0 && out != nullptr)
        *out = words[kConfigWord186];
    return code;
}

double kvdbSessionGetServerTime(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return 0.0;
    if (s->loggedOn == 0) {
        s->lastError = KVDBRET_NOTACTIVE;
        return 0.0;
    }
    char buffer[kServerTimeSize] = {};
    int32_t code = kvdbEngCurrentInstanceName() != nullptr
                       ? kvdbFileName(0, buffer, kServerTimeSize, kServerTimeKind)
                       : kNoInstance;
    // the engine has no clock query of this kind: no time is made up
    s->lastError = static_cast<uint32_t>(code != 0 ? code : 454);
    return 0.0;
}

namespace {

// A pool of the numbers 1..65535: numbers 1..counter are out but for the
// returned ones kept in the free list; above the counter none is. 0 never
// goes out, and 65535 out leaves none.
uint16_t take_number(uint16_t* counter, PtrArray* free)
{
    int32_t count = PtrArrayCount(free);
    if (count > 0) {
        auto number = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(PtrArrayGet(free, count - 1)));
        PtrArrayRemoveAt(free, count - 1);
        return number;
    }
    if (*counter == 65535)
        return 0;
    return ++*counter;
}

void return_number(uint16_t* counter, PtrArray** free, uint16_t n)
{
    if (n == 0 || n > *counter)
        return;
    void* item = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
    if (PtrArrayIndexOf(*free, item) >= 0)
        return;   // given back already
    if (n == *counter) {
        --*counter;
        return;
    }
    if (*free == nullptr && (*free = PtrArrayCreate()) == nullptr)
        return;   // dropped: the number stays out
    PtrArrayAppend(*free, item);
}

} // namespace

uint16_t kvdbSessionTakeBatchNumber(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? take_number(&s->batchCounter, s->freeBatchNumbers) : 0;
}

void kvdbSessionReturnBatchNumber(void* handle, int16_t number)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s != nullptr)
        return_number(&s->batchCounter, &s->freeBatchNumbers, static_cast<uint16_t>(number));
}

uint16_t kvdbSessionTakeSetNumber(kvdbSession* session)
{
    return session != nullptr ? take_number(&session->setCounter, session->freeSetNumbers) : 0;
}

void kvdbSessionReturnSetNumber(kvdbSession* session, uint16_t number)
{
    if (session != nullptr)
        return_number(&session->setCounter, &session->freeSetNumbers, number);
}

int32_t kvdbSessionRegisterFunction(void* handle, const char* name, void (*function)(void**, void*),
                                    uint32_t resultType, const uint32_t* argTypes,
                                    uint32_t argCount)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    return kvdbSessionFail(s, ExprRegisterUserFunction(name, function, resultType, argTypes,
                                                       argCount));
}

int32_t kvdbSetEncryption(const char* cipher, const char* key, int32_t length)
{
    return kvSetEncryptionMode(cipher, key, length);
}
