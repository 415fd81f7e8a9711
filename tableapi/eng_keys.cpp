// Key adapters: reads and searches that answer a record position, key
// building and key counts.
#include <cstring>

#include "base/instance.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"

namespace {

constexpr int32_t kNoSuchKey = 101;

// The key calls run once per key of a walk, so they reach the instance's
// words directly: the user error and the high-word cell are cleared before
// the call; after it a non-zero position (the cell's high word, taken once,
// and the low word) is found, and zero is "none" (101) unless the call left
// a user error.
EngineInstanceState* before_key_call()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst != nullptr) {
        inst->uerr_cod = 0;
        inst->high_word = 0;
    }
    return inst;
}

int32_t key_position(EngineInstanceState* inst, uint32_t low, uint64_t* position)
{
    // without an instance there is no cell and no error word (read as -1)
    uint64_t found = low;
    if (inst != nullptr) {
        found |= static_cast<uint64_t>(inst->high_word) << 32;
        inst->high_word = 0;
    }
    if (found != 0) {
        if (position != nullptr)
            *position = found;
        return KVDBRET_OK;
    }
    int32_t error = inst != nullptr ? static_cast<int16_t>(inst->uerr_cod) : -1;
    return error == 0 ? kNoSuchKey : error;
}

} // namespace

int32_t kvdbEngReadKey(int16_t dataFile, int16_t indexFile, uint64_t* position, void* key,
                       int32_t keyLength, int32_t mode)
{
    (void)dataFile;
    (void)keyLength;
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    decltype(e.FRSKEY) read = nullptr;
    switch (mode) {
    case 1: read = e.FRSKEY; break;
    case 2: read = e.LSTKEY; break;
    case 3: read = e.NXTKEY; break;
    case 4: read = e.PRVKEY; break;
    default: return KVDBRET_BADMODE;
    }
    EngineInstanceState* inst = before_key_call();
    return key_position(inst, read(indexFile, key), position);
}

int32_t kvdbEngFindKey(int16_t dataFile, int16_t indexFile, const void* target, void* keyOut,
                       int32_t length, uint64_t* position, int32_t mode)
{
    (void)dataFile;
    const KvdbEngineCalls& e = g_kvdbEngineCalls;
    if (mode < 0 || mode > 4)
        return KVDBRET_BADFINDMODE;
    EngineInstanceState* inst = before_key_call();
    uint32_t low = 0;
    switch (mode) {
    case 0:
        low = e.EQLKEY(indexFile, target);
        break;
    case 1: low = e.LESKEY(indexFile, target, keyOut); break;
    case 2: low = e.LESEQKEY(indexFile, target, keyOut); break;
    case 3: low = e.GRTKEY(indexFile, target, keyOut); break;
    default: low = e.GRTEQKEY(indexFile, target, keyOut); break;
    }
    int32_t result = key_position(inst, low, position);
    if (mode == 0 && result == KVDBRET_OK && keyOut != nullptr && target != nullptr && length > 0)
        std::memmove(keyOut, target, static_cast<size_t>(length));
    return result;
}

int32_t kvdbEngBuildKey(int16_t indexFile, uint8_t* image, uint8_t* key, int32_t pad,
                        int32_t recordLength)
{
    kvdbEngClearUserError();
    kvdbEngClearIsamError();
    uint32_t suffix = pad != 0 ? 0xFFFFFFFFu : 0u;
    kvdbEngPutHigh(static_cast<uint64_t>(suffix) << 32);
    int32_t built = g_kvdbEngineCalls.kvkeyfromrecx(indexFile, image, key, suffix, recordLength, 1);
    int32_t error = kvdbEngUserError();
    // a key the engine cannot assemble (no such index, a record too short)
    // leaves its code in the ISAM error alone; a record without a key
    // leaves both words clear
    if (error == 0 && built == 0)
        error = kvdbEngIsamError();
    return error;
}

int32_t kvdbEngTargetKey(int16_t indexFile, uint8_t* key)
{
    kvdbEngClearIsamError();
    if (g_kvdbEngineCalls.kvtargetkey(indexFile, key) == key)
        return KVDBRET_OK;
    return kvdbEngIsamError();
}

int32_t kvdbEngKeyCount(int16_t indexFile, uint64_t* count)
{
    if (count == nullptr)
        return KVDBRET_NULLARG;
    before_key_call();
    uint64_t entries = kvdbEngTake64(g_kvdbEngineCalls.kventries(indexFile));
    int32_t error = kvdbEngUserError();
    if (entries == 0 && error != 0)
        return error;
    *count = entries;
    return KVDBRET_OK;
}

int32_t kvdbEngKeyCount32(int16_t indexFile, uint32_t* count)
{
    uint64_t entries = 0;
    int32_t result = kvdbEngKeyCount(indexFile, &entries);
    if (result == KVDBRET_OK && count != nullptr)
        *count = static_cast<uint32_t>(entries);
    return result;
}

int32_t kvdbEngKeyAtPercent(int16_t indexFile, void* key, uint16_t percent, uint64_t* position)
{
    if (position == nullptr)
        return KVDBRET_NULLARG;
    EngineInstanceState* inst = before_key_call();
    return key_position(inst, g_kvdbEngineCalls.FRCKEYPCT(indexFile, key, percent), position);
}

int32_t kvdbEngOrdinalKey(int16_t indexFile, const void* target, int32_t offset, void* keyOut,
                          uint64_t* position)
{
    EngineInstanceState* inst = before_key_call();
    return key_position(inst, g_kvdbEngineCalls.ORDKEY(indexFile, target, offset, keyOut), position);
}

int32_t kvdbEngRangeEntries(int16_t indexFile, const void* low, const void* high, uint64_t* count)
{
    EngineInstanceState* inst = before_key_call();
    return key_position(inst, g_kvdbEngineCalls.RNGENT(indexFile, low, high), count);
}

int32_t kvdbEngCurrentKey(int16_t indexFile, void* buffer, uint32_t* length)
{
    kvdbEngClearIsamError();
    if (g_kvdbEngineCalls.kvGetCurrentKey(indexFile, buffer, length) != nullptr)
        return KVDBRET_OK;
    int32_t error = kvdbEngIsamError();
    return error != 0 ? error : kvdbEngUserError();
}

int32_t kvdbEngEstimateKeys(int16_t indexFile, void* low, void* high, uint64_t* count)
{
    if (count == nullptr)
        return KVDBRET_NULLARG;
    before_key_call();
    kvdbEngClearIsamError();
    uint64_t estimate =
        kvdbEngTake64(g_kvdbEngineCalls.kvEstimateKeyCount(indexFile, 0, low, high, nullptr, nullptr));
    if (estimate == 0) {
        int32_t error = kvdbEngUserError();
        if (error == 0)
            error = kvdbEngIsamError();
        if (error != 0)
            return error;
    }
    *count = estimate;
    return KVDBRET_OK;
}
