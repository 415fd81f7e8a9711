// Reads of a data file's stored definitions into blocks of the layer. The
// engine unpacks a definition with pointers into its own buffer; a copy
// moved into a new block has every such pointer moved with it.
#include <cstring>

#include "base/registry.h"
#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng_calls.h"
#include "tableapi/names.h"

namespace {

constexpr int32_t kWorkSize = 8192;
constexpr int32_t kOutOfMemory = 83;      // the engine's own code
constexpr int32_t kNoMemoryLayout = 82;
constexpr int32_t kNullOut = 33;
constexpr int16_t kModeBitPacked = 0x1000;

int32_t user_error()
{
    return static_cast<int32_t>(kvGetUserError());
}

// Moves a pointer that points into [from, from + size) to the same place in
// the block at to.
template <typename T>
void rebase(T*& pointer, const uint8_t* from, int32_t size, uint8_t* to)
{
    auto* p = reinterpret_cast<uint8_t*>(pointer);
    if (p != nullptr && p >= from && p < from + size)
        pointer = reinterpret_cast<T*>(to + (p - from));
}

void rebase_ifil(IFIL* ifil, const uint8_t* from, int32_t size, uint8_t* to)
{
    rebase(ifil->pfilnam, from, size, to);
    rebase(ifil->iidxarr, from, size, to);
    rebase(ifil->rfstfld, from, size, to);
    rebase(ifil->tlstfld, from, size, to);
    for (int16_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i) {
        IIDX& idx = ifil->iidxarr[i];
        rebase(idx.isegarr, from, size, to);
        rebase(idx.ridxnam, from, size, to);
        rebase(idx.aidxnam, from, size, to);
        rebase(idx.ialtcol, from, size, to);
        rebase(idx.ipadchr, from, size, to);
    }
}

} // namespace

int32_t kvdbReadIfil(int16_t dataFile, IFIL** out, int32_t* length)
{
    if (out == nullptr)
        return kNullOut;
    auto* work = static_cast<uint8_t*>(kvdbAllocZero(1, kWorkSize));
    if (work == nullptr)
        return kOutOfMemory;
    int32_t size = g_kvdbEngineCalls.kvGetIfil(dataFile, kWorkSize, work);
    if (size <= 0) {
        kvdbFree(work);
        return user_error();
    }
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    if (block == nullptr) {
        kvdbFree(work);
        return kOutOfMemory;
    }
    if (size <= kWorkSize) {
        std::memcpy(block, work, static_cast<size_t>(size));
        rebase_ifil(reinterpret_cast<IFIL*>(block), work, kWorkSize, block);
    } else {
        // too large for the work area: read straight into a block of the
        // size asked for, as long as the engine asks for more
        for (;;) {
            int32_t needed = g_kvdbEngineCalls.kvGetIfil(dataFile, size, block);
            if (needed <= 0) {
                kvdbFree(block);
                kvdbFree(work);
                return user_error();
            }
            if (needed <= size)
                break;
            kvdbFree(block);
            size = needed;
            block = static_cast<uint8_t*>(kvdbAllocZero(1, size));
            if (block == nullptr) {
                kvdbFree(work);
                return kOutOfMemory;
            }
        }
    }
    kvdbFree(work);
    auto* ifil = reinterpret_cast<IFIL*>(block);
    ifil->dfilmod = static_cast<int16_t>(ifil->dfilmod & ~kModeBitPacked);
    ifil->ifilmod = static_cast<int16_t>(ifil->ifilmod & ~kModeBitPacked);
    *out = ifil;
    if (length != nullptr)
        *length = size;
    return KVDBRET_OK;
}

int32_t kvdbReadRecordLayout(int16_t dataFile, void** out, int32_t* length, int32_t mode)
{
    if (out == nullptr)
        return kNullOut;
    uint8_t* work = nullptr;
    if (mode != 3) {
        work = static_cast<uint8_t*>(kvdbAllocZero(1, kWorkSize));
        if (work == nullptr)
            return kNoMemoryLayout;
    }
    int32_t size = g_kvdbEngineCalls.kvGetDoda(dataFile, work != nullptr ? kWorkSize : 0, work, mode);
    if (size <= 0) {
        kvdbFree(work);
        return user_error();
    }
    auto* block = static_cast<uint8_t*>(kvdbAllocZero(1, size));
    if (block == nullptr) {
        kvdbFree(work);
        return kNoMemoryLayout;
    }
    if (work == nullptr || size > kWorkSize) {
        if (g_kvdbEngineCalls.kvGetDoda(dataFile, size, block, mode) <= 0) {
            kvdbFree(block);
            kvdbFree(work);
            *out = nullptr;
            return user_error();
        }
    } else {
        std::memcpy(block, work, static_cast<size_t>(size));
        if (mode == 4) {
            auto* entries = reinterpret_cast<DODA*>(block);
            // every entry up to the closing one: an entry without a name
            // may have named ones after it
            for (int32_t i = 0; (i + 1) * static_cast<int32_t>(sizeof(DODA)) <= size; ++i) {
                if (entries[i].fend == kDodaEnd)
                    break;
                rebase(entries[i].fsymb, work, kWorkSize, block);
            }
        }
    }
    kvdbFree(work);
    *out = block;
    if (length != nullptr)
        *length = size;
    return KVDBRET_OK;
}

int32_t kvdbGetEmptyText(void* handle, char** out)
{
    if (handle == nullptr)
        return KVDBRET_BADMODE;
    char* text = kvdbAllocString(0);
    if (text == nullptr)
        return KVDBRET_NOMEMORY;
    if (out != nullptr)
        *out = text;
    else
        kvdbFree(text);
    return KVDBRET_OK;
}
