// Directory prefixes, delete, rename, full paths and free space.
#include <cstring>

#include "base/instance.h"
#include "base/winfile.h"
#include "platform/seam.h"

namespace {

enum class Prefix { None, LocalOrSecond, SecondOnly };

const char* chosen_directory(Prefix prefix, bool second)
{
    EngineInstanceState& inst = kvCur();
    switch (prefix) {
    case Prefix::None:
        return nullptr;
    case Prefix::SecondOnly:
        return inst.second_dir_mode == 4 ? inst.second_directory : nullptr;
    case Prefix::LocalOrSecond:
        if (second && inst.second_dir_mode == 4)
            return inst.second_directory;
        return inst.local_dir_mode == 3 ? inst.local_directory : nullptr;
    }
    return nullptr;
}

// Copies name into a 256-byte buffer and puts the directory in front:
// 0, or 139 when the name (with its prefix) does not fit.
int prefixed_copy(char (&out)[kMaxFileName + 1], const char* name, const char* directory)
{
    size_t len = std::strlen(name);
    if (len > static_cast<size_t>(kMaxFileName))
        return 139;
    std::memcpy(out, name, len + 1);
    if (directory != nullptr && kvPrependDirectory(out, directory) > 0)
        return 139;
    return 0;
}

int16_t remove_with(const char* name, Prefix prefix, bool second)
{
    EngineInstanceState& inst = kvCur();
    char path[kMaxFileName + 1];
    if (prefixed_copy(path, name, chosen_directory(prefix, second)) != 0) {
        inst.uerr_cod = 139;
        return 139;
    }
    if (uint32_t err = plat().file.remove(path)) {
        inst.sysiocod = static_cast<uint16_t>(err);
        inst.uerr_cod = 55;
        return 55;
    }
    return 0;
}

} // namespace

int kvPrependDirectory(char* name, const char* directory)
{
    if (name[0] == '\\' || name[0] == '/' || (name[0] != '\0' && name[1] == ':'))
        return 0;
    size_t dir_len = directory != nullptr ? std::strlen(directory) : 0;
    size_t name_len = std::strlen(name);
    if (dir_len + name_len > static_cast<size_t>(kMaxFileName))
        return 139;
    std::memmove(name + dir_len, name, name_len + 1);
    if (dir_len != 0)
        std::memcpy(name, directory, dir_len);
    return -1;
}

int kvApplyLocalDirectory(char* name)
{
    EngineInstanceState& inst = kvCur();
    if ((inst.local_dir_mode == 2 || inst.local_dir_mode == 3) && inst.local_directory != nullptr)
        return kvPrependDirectory(name, inst.local_directory);
    return 0;
}

int kvApplySecondDirectory(char* name)
{
    EngineInstanceState& inst = kvCur();
    if (inst.second_dir_mode == 4 && inst.second_directory != nullptr)
        return kvPrependDirectory(name, inst.second_directory);
    return 0;
}

int16_t kvRemoveFileEx(const char* name, int32_t second, uint8_t flags)
{
    return remove_with(name, (flags & kNameNoPrefix) ? Prefix::None : Prefix::LocalOrSecond,
                       second == 1);
}

int16_t kvRemoveFile(const char* name)
{
    return kvRemoveFileEx(name, 0, 0);
}

int16_t kvOsDeleteFile(const char* name)
{
    return remove_with(name, Prefix::SecondOnly, true);
}

int16_t kvRenameFileEx(const char* old_name, const char* new_name, int32_t second, uint8_t flags)
{
    EngineInstanceState& inst = kvCur();
    const char* directory =
        (flags & kNameNoPrefix) ? nullptr : chosen_directory(Prefix::LocalOrSecond, second == 1);
    char from[kMaxFileName + 1];
    char to[kMaxFileName + 1];
    if (prefixed_copy(from, old_name, directory) != 0 ||
        prefixed_copy(to, new_name, directory) != 0) {
        inst.uerr_cod = 139;
        return 139;
    }
    if (uint32_t err = plat().file.rename(from, to)) {
        inst.sysiocod = static_cast<uint16_t>(err);
        inst.uerr_cod = 67;
        return 67;
    }
    return 0;
}

int16_t kvFlushDirectory(const char* name)
{
    EngineInstanceState& inst = kvCur();
    char path[kMaxFileName + 1];
    if (prefixed_copy(path, name, chosen_directory(Prefix::LocalOrSecond, false)) != 0) {
        inst.uerr_cod = 139;
        return 139;
    }
    if (uint32_t err = plat().file.flush_dir(path)) {
        inst.sysiocod = static_cast<uint16_t>(err);
        inst.uerr_cod = 67;
        return 67;
    }
    return 0;
}

int16_t kvRenameFile(const char* old_name, const char* new_name)
{
    return kvRenameFileEx(old_name, new_name, 0, 0);
}

int kvLongPathName(const char* name, char* out, uint32_t size)
{
    if (name == nullptr || out == nullptr || size == 0)
        return -1;
    // The lexically normalised absolute form is already the long form here.
    return plat().file.full_path(name, out, size) == 0 ? 0 : -1;
}

// Linux has no drive letters: the free bytes are those of the file system
// that holds the path. A drive-letter name cannot name one; 1 means "cannot
// be determined".
uint32_t kvDiskFreeSpace(const char* path, uint32_t* high)
{
    if (path == nullptr || (path[0] != '\0' && path[1] == ':'))
        return 1;
    uint64_t bytes = 0;
    if (plat().file.free_space(path[0] != '\0' ? path : ".", &bytes) != 0)
        return 1;
    uint32_t hi = static_cast<uint32_t>(bytes >> 32);
    if (high != nullptr)
        *high = hi;
    else if (hi != 0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bytes);
}
