// A table's data file opened by name, and a set created from a caller's
// definitions. The composed name never reaches the OS with its "|": the
// engine's open splits the mirror off before it opens anything.
#include <cstring>
#include <string>

#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/eng_result.h"
#include "tableapi/handles.h"
#include "tableapi/names.h"

namespace {

constexpr int32_t kNullName = 139;      // the engine's "no file name"
constexpr int32_t kNullOut = 33;
constexpr int32_t kFileNotFound = 12;
constexpr int32_t kNumberInUse = 46;
constexpr int32_t kMaxRetryCount = 127;
constexpr int16_t kAttachPendingMember = 33;
constexpr uint16_t kNoUpdateMarkCheck = 0x4;   // never passed to the set's open

bool blank(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text != ' ')
            return false;
    }
    return true;
}

// -1 with the ISAM pair set, else the data file's number.
int16_t open_set(int16_t number, const char* path, uint16_t mode)
{
    kvdbEngClearIsamError();
    kvdbEngClearSystemError();
    return g_kvdbEngineCalls.kvOpenFileIfil(number, path, static_cast<uint16_t>(mode & ~kNoUpdateMarkCheck));
}

} // namespace

int32_t kvdbNameWithExtension(const char* name, const char* extension, char* buffer, int32_t size)
{
    const std::string ext = extension == nullptr || blank(extension) ? std::string() : std::string(extension);
    std::string composed;
    if (const char* bar = std::strrchr(name, '|'); bar != nullptr)
        composed = std::string(name, bar) + ext + "|" + (bar + 1) + ext;
    else
        composed = name + ext;
    if (size < 1 || composed.size() >= size_t(size))
        return KVDBRET_NAMELONG;
    std::memcpy(buffer, composed.c_str(), composed.size() + 1);
    return KVDBRET_OK;
}

int32_t kvdbOpenDataFile(void* handle, const char* name, uint16_t mode, const char* password,
                         const char* extension, int16_t* file, int32_t count)
{
    (void)password;   // the engine keeps no file passwords
    if (name == nullptr || extension == nullptr)
        return kNullName;
    if (file == nullptr)
        return kNullOut;
    char composed[kvdbFullPathSize];
    if (int32_t code = kvdbNameWithExtension(name, extension, composed, kvdbFullPathSize);
        code != KVDBRET_OK)
        return code;
    char path[kvdbFullPathSize];
    if (int32_t code = kvdbFullPath(handle, composed, path); code != KVDBRET_OK)
        return code;
    int16_t opened = open_set(-1, path, mode);
    if (opened < 0) {
        int32_t error = kvdbEngIsamError();
        if (error == kNumberInUse && count >= 1 && count <= kMaxRetryCount) {
            uint16_t first = g_kvdbEngineCalls.kvFreeFileNumber(static_cast<int16_t>(count));
            if (first != 0xFFFF)
                opened = open_set(static_cast<int16_t>(first), path, mode);
        } else if (error != kFileNotFound && error != kNumberInUse) {
            return error;
        }
        if (opened < 0) {
            const int32_t system = kvdbEngSystemError();
            return system == -8 || system == -9 || system == -1112 ? system : kFileNotFound;
        }
    }
    auto* table = static_cast<kvdbTable*>(kvdbHandleResolve(handle, KVDB_KIND_TABLE));
    if (table == nullptr || table->callerValue2 == 0) {
        *file = opened;
        return KVDBRET_OK;
    }
    // the pending value holds the member name's address
    const char* member = reinterpret_cast<const char*>(static_cast<uintptr_t>(table->callerValue2));
    table->callerValue2 = 0;
    const int32_t code = kvdbEngPartitionAdmin(opened, member, 0, kAttachPendingMember, nullptr);
    // a refused attach gives the set back: no caller holds a number for it
    if (code != KVDBRET_OK) {
        kvdbEngCloseFiles(opened);
        return code;
    }
    *file = opened;
    return KVDBRET_OK;
}

int32_t kvdbCreateIfilFiles(IFIL* ifil, const DODA* doda, int32_t count, const char* password,
                            uint32_t permission, const char* group, const char* dataExtension,
                            const char* indexExtension)
{
    int32_t code = kvdbEngCode(g_kvdbEngineCalls.kvCreateIfilExt(ifil, dataExtension, indexExtension,
                                                                 permission, group, password));
    if (code != KVDBRET_OK)
        return code;
    code = kvdbEngCode(g_kvdbEngineCalls.kvPutDoda(ifil->tfilno, doda, count));
    const int32_t closed = kvdbEngCloseIfil(ifil);
    return code != KVDBRET_OK ? code : closed;
}
