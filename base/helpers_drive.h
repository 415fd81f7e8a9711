// The drive-letter map: the paths that substituted drive letters stand for.
//
// Process-wide: 26 entries of 260 bytes, one per letter A..Z, and a flag
// that the map was built. Linux has no drive letters; the device look-up
// goes through the platform seam, whose Linux default names no device, so
// the built map is empty unless a test supplies devices.
#pragma once

#include <cstdint>

constexpr uint16_t DRIVE_MAP_NOT_BUILT_ERR = 129;
constexpr int kDriveMapEntryBytes = 260;

// For each letter whose device is a substituted path ("\??\" and the path),
// stores the path without the prefix; marks the map built.
void kvBuildDriveMap();
// Clears the map and its flag.
void kvClearDriveMap();
// A name that starts with a mapped letter and ':' becomes "<path>\<rest>"
// (the rest after the ':' and one optional '\'), cut to size; any other
// name gives an empty output. 0; 540 null argument (or no room at all),
// 129 the map was not built.
int16_t kvMapDrivePath(const char* name, char* out, int32_t size);
