#include "base/helpers_drive.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/libload.h"
#include "platform/seam.h"

namespace {

constexpr int kLetters = 26;
constexpr char kSubstPrefix[] = "\\??\\";

char g_drive_paths[kLetters][kDriveMapEntryBytes];
bool g_drive_map_built = false;

} // namespace

void kvBuildDriveMap()
{
    for (int i = 0; i < kLetters; ++i) {
        char device[kDriveMapEntryBytes] = {};
        g_drive_paths[i][0] = '\0';
        if (!plat().base.dos_device(static_cast<char>('A' + i), device, sizeof device))
            continue;
        device[sizeof device - 1] = '\0';
        if (std::strncmp(device, kSubstPrefix, sizeof kSubstPrefix - 1) == 0)
            std::snprintf(g_drive_paths[i], kDriveMapEntryBytes, "%s",
                          device + sizeof kSubstPrefix - 1);
    }
    g_drive_map_built = true;
}

void kvClearDriveMap()
{
    std::memset(g_drive_paths, 0, sizeof g_drive_paths);
    g_drive_map_built = false;
}

int16_t kvMapDrivePath(const char* name, char* out, int32_t size)
{
    if (name == nullptr || out == nullptr || size < 1)
        return static_cast<int16_t>(NULL_ARG_ERR);
    out[0] = '\0';
    if (!g_drive_map_built)
        return static_cast<int16_t>(DRIVE_MAP_NOT_BUILT_ERR);
    const unsigned char letter = static_cast<unsigned char>(name[0]);
    if (!std::isalpha(letter) || name[1] != ':')
        return 0;
    const char* mapped = g_drive_paths[std::toupper(letter) - 'A'];
    if (mapped[0] == '\0')
        return 0;
    const char* rest = name + 2;
    if (*rest == '\\')
        ++rest;
    std::snprintf(out, static_cast<size_t>(size), "%s\\%s", mapped, rest);
    return 0;
}
