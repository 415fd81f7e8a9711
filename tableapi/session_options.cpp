// The session's engine option word, mode word and the values it keeps for
// its caller: float format, base path, logon text, client value and the
// user tags of the objects.
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/session.h"
#include "tableapi/support.h"

namespace {

constexpr uint32_t kOption18 = 0x40000;
constexpr const char* kDefaultFloatFormat = "%g";

// The user tag of the handle's own object, or null for another kind.
uint64_t* tag_of(void* handle)
{
    switch (kvdbHandleKindWord(handle)) {
    case KVDB_KIND_SESSION: return &static_cast<kvdbSession*>(handle)->userTag;
    case KVDB_KIND_DATABASE: return &static_cast<kvdbDatabase*>(handle)->userTag;
    case KVDB_KIND_TABLE: return &static_cast<kvdbTable*>(handle)->userTag;
    case KVDB_KIND_RECORD: return &static_cast<kvdbRecord*>(handle)->userTag;
    case KVDB_KIND_INDEX: return &static_cast<kvdbIndex*>(handle)->userTag;
    case KVDB_KIND_FIELD: return &static_cast<kvdbField*>(handle)->userTag;
    case KVDB_KIND_SEGMENT: return &static_cast<kvdbSegment*>(handle)->userTag;
    default: return nullptr;
    }
}

} // namespace

uint32_t kvdbSessionGetEngineOptions(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return 0;
    uint32_t word = 0;
    if (s->engineOptionsFetched == 0 && kvdbEngOperationFlags(0, 3, &word) == KVDBRET_OK) {
        s->engineOptions = word;
        s->engineOptionsFetched = 1;
    }
    return s->engineOptions;
}

int32_t kvdbSessionSetEngineOptions(void* handle, uint32_t bits, uint32_t action)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    uint32_t word = 0;
    int32_t code = kvdbEngOperationFlags(bits, static_cast<int32_t>(action), &word);
    if (code != KVDBRET_OK)
        return kvdbSessionFail(s, code);
    s->engineOptions = word;
    s->engineOptionsFetched = 1;
    return KVDBRET_OK;
}

uint32_t kvdbSessionTestOption18(void* handle)
{
    return (kvdbSessionGetEngineOptions(handle) & kOption18) != 0 ? 1 : 0;
}

int32_t kvdbSessionSetOption18(void* handle, uint32_t on)
{
    return kvdbSessionSetEngineOptions(handle, kOption18, on > 0 ? 2 : 0);
}

int32_t kvdbSessionSetModeWord(void* handle, uint32_t value)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (s->loggedOn == 0)
        return kvdbSessionFail(s, KVDBRET_NOTACTIVE);
    if (value > 3)
        return kvdbSessionFail(s, KVDBRET_BADMODEWORD);
    if (value == 0)
        return kvdbSessionFail(s, KVDBRET_NOTSUPPORTED);
    int32_t code = kvdbEngLockNoop(static_cast<int16_t>(value));
    if (code != KVDBRET_OK)
        return kvdbSessionFail(s, code);
    s->modeWord = static_cast<int32_t>(value);
    return KVDBRET_OK;
}

int32_t kvdbSessionGetModeWord(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->modeWord : -1;
}

int32_t kvdbSessionSetFloatFormat(void* handle, const char* format)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    return kvdbSessionFail(s, kvdbSessionReplaceText(&s->floatFormat, format));
}

const char* kvdbSessionGetFloatFormat(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr && s->floatFormat != nullptr ? s->floatFormat : kDefaultFloatFormat;
}

int32_t kvdbSessionSetBasePath(void* handle, const char* path)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    return kvdbSessionFail(s, kvdbSessionReplaceText(&s->basePath, path));
}

int32_t kvdbSessionClearBasePath(void* handle)
{
    return kvdbSessionSetBasePath(handle, nullptr);
}

const char* kvdbSessionGetBasePath(void* handle)
{
    kvdbSession* s = kvdbGetSession(handle);
    return s != nullptr ? s->basePath : nullptr;
}

int32_t kvdbSessionSetLogonText(void* handle, const char* text)
{
    if (handle == nullptr)
        return KVDBRET_OK;
    kvdbSession* s = kvdbGetSession(handle);
    if (s == nullptr)
        return KVDBRET_NOSESSION;
    if (text == nullptr)
        return kvdbSessionFail(s, KVDBRET_NULLVALUE);
    if (s->loggedOn != 0)
        return kvdbSessionFail(s, KVDBRET_ACTIVE);
    return kvdbSessionFail(s, kvdbSessionReplaceText(&s->logonText, text));
}

kvdbSession* kvdbSessionSetClientValue(void* handle, uint64_t value)
{
    kvdbSession* s = kvdbGetSession(handle);
    if (s != nullptr) {
        s->clientValue = value;
        s->clientWords[0] = s->clientWords[1] = 0;
    }
    return s;
}

int32_t kvdbGetUserTag(void* handle, uint64_t* out)
{
    if (out != nullptr)
        *out = 0;
    if (handle == nullptr)
        return KVDBRET_NULLARG;
    uint64_t* tag = tag_of(handle);
    if (tag == nullptr)
        return KVDBRET_BADARG;
    if (out == nullptr)
        return KVDBRET_NULLARG;
    *out = *tag;
    return KVDBRET_OK;
}

int32_t kvdbSetUserTag(void* handle, uint64_t value)
{
    if (handle == nullptr)
        return KVDBRET_NULLARG;
    uint64_t* tag = tag_of(handle);
    if (tag == nullptr)
        return KVDBRET_BADARG;
    *tag = value;
    return KVDBRET_OK;
}
