// Rebuild and compaction adapters: the engine's drivers on a full-path copy
// of the caller's file definition.
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/names.h"

namespace {

template <typename Call>
int32_t on_full_path_copy(void* handle, IFIL* ifil, Call call)
{
    IFIL* copy = nullptr;
    int32_t code = kvdbIfilFullPathCopy(handle, ifil, &copy);
    if (code != 0)
        return code;
    code = kvdbEngCode(call(copy));
    kvdbIfilFreeCopy(copy);
    return code;
}

} // namespace

int32_t kvdbEngRebuild(void* handle, IFIL* ifil, const char* dataExtension,
                       const char* indexExtension, uint32_t permissionMask, const char* group,
                       const char* password)
{
    return on_full_path_copy(handle, ifil, [&](IFIL* copy) {
        return g_kvdbEngineCalls.kvRebuildIfil(copy, dataExtension, indexExtension, permissionMask,
                                               group, password);
    });
}

int32_t kvdbEngRebuildXcre(void* handle, IFIL* ifil, const char* dataExtension,
                           const char* indexExtension, uint32_t permissionMask, const char* group,
                           const char* password, XCREblk* xcre)
{
    return on_full_path_copy(handle, ifil, [&](IFIL* copy) {
        return g_kvdbEngineCalls.kvRebuildIfilXcre(copy, dataExtension, indexExtension,
                                                   permissionMask, group, password, xcre);
    });
}

int32_t kvdbEngCompact(void* handle, IFIL* ifil, const char* dataExtension,
                       const char* indexExtension, uint32_t permissionMask, const char* group,
                       const char* password)
{
    return on_full_path_copy(handle, ifil, [&](IFIL* copy) {
        return g_kvdbEngineCalls.kvCompactIfil(copy, dataExtension, indexExtension, permissionMask,
                                               group, password);
    });
}

int32_t kvdbEngCompactXcre(void* handle, IFIL* ifil, const char* dataExtension,
                           const char* indexExtension, uint32_t permissionMask, const char* group,
                           const char* password, XCREblk* xcre)
{
    return on_full_path_copy(handle, ifil, [&](IFIL* copy) {
        return g_kvdbEngineCalls.kvCompactIfilXcre(copy, dataExtension, indexExtension,
                                                   permissionMask, group, password, xcre);
    });
}
