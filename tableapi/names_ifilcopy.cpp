// The full-path copy of a file definition, made for every engine call that
// creates, renames, rebuilds, compacts or extends a table's files. The copy
// owns its IFIL, IIDX array, ISEG arrays and the two kinds of name it
// rewrites (pfilnam, aidxnam); everything else it points to is the source's.
#include <cstring>

#include "isam/isam.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/handles.h"
#include "tableapi/names.h"

namespace {

// A new text with the name's full path; null with *code set on failure.
char* full_copy(void* handle, const char* name, int32_t* code)
{
    char path[kvdbFullPathSize];
    *code = kvdbFullPath(handle, name, path);
    if (*code != KVDBRET_OK)
        return nullptr;
    char* copy = kvdbStrDup(path);
    if (copy == nullptr)
        *code = KVDBRET_NOMEMORY;
    return copy;
}

int32_t copy_indexes(void* handle, const IFIL* ifil, IFIL* copy)
{
    if (ifil->dnumidx <= 0 || ifil->iidxarr == nullptr)
        return KVDBRET_OK;
    copy->iidxarr = static_cast<IIDX*>(kvdbAllocZero(ifil->dnumidx, sizeof(IIDX)));
    if (copy->iidxarr == nullptr)
        return KVDBRET_NOMEMORY;
    for (int16_t i = 0; i < ifil->dnumidx; ++i) {
        const IIDX& from = ifil->iidxarr[i];
        IIDX& to = copy->iidxarr[i];
        to = from;
        to.isegarr = nullptr;
        to.aidxnam = nullptr;
        if (from.inumseg > 0 && from.isegarr != nullptr) {
            to.isegarr = static_cast<ISEG*>(kvdbAllocZero(from.inumseg, sizeof(ISEG)));
            if (to.isegarr == nullptr)
                return KVDBRET_NOMEMORY;
            std::memcpy(to.isegarr, from.isegarr, sizeof(ISEG) * static_cast<size_t>(from.inumseg));
        }
        if (from.aidxnam != nullptr) {
            int32_t code = KVDBRET_OK;
            to.aidxnam = full_copy(handle, from.aidxnam, &code);
            if (to.aidxnam == nullptr)
                return code;
        }
    }
    return KVDBRET_OK;
}

} // namespace

int32_t kvdbIfilFullPathCopy(void* handle, const IFIL* ifil, IFIL** out)
{
    if (kvdbGetSession(handle) == nullptr)
        return KVDBRET_NOSESSION;
    if (ifil == nullptr || out == nullptr)
        return KVDBRET_NULLARG;
    auto* copy = static_cast<IFIL*>(kvdbAllocZero(1, sizeof(IFIL)));
    if (copy == nullptr)
        return KVDBRET_NOMEMORY;
    *copy = *ifil;
    copy->pfilnam = nullptr;
    copy->iidxarr = nullptr;
    int32_t code = KVDBRET_OK;
    if (ifil->pfilnam != nullptr)
        copy->pfilnam = full_copy(handle, ifil->pfilnam, &code);
    if (code == KVDBRET_OK)
        code = copy_indexes(handle, ifil, copy);
    if (code != KVDBRET_OK) {
        kvdbIfilFreeCopy(copy);
        return code;
    }
    *out = copy;
    return KVDBRET_OK;
}

void kvdbIfilFreeCopy(IFIL* copy)
{
    if (copy == nullptr)
        return;
    if (copy->iidxarr != nullptr) {
        for (int16_t i = 0; i < copy->dnumidx; ++i) {
            kvdbFree(copy->iidxarr[i].isegarr);
            kvdbFree(copy->iidxarr[i].aidxnam);
        }
        kvdbFree(copy->iidxarr);
    }
    kvdbFree(copy->pfilnam);
    kvdbFree(copy);
}
