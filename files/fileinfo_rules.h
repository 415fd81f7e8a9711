// What the file information services share: file kinds, the ownership
// test and the partition tests, and the services of other modules they
// call.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/header.h"

// File types (header 64) and superfile roles (header 92).
constexpr uint16_t kInfoTypeIndex = 1;
constexpr uint16_t kInfoTypeVariable = 2;
constexpr uint16_t kInfoRoleHost = 1;
constexpr uint16_t kInfoRoleMember = 2;
constexpr uint16_t kInfoRoleDirectory = 6;

// File-mode bits of an open that does not own the file alone.
constexpr uint16_t kModeShared = 0x1;
constexpr uint16_t kModeReadOnly = 0x8;

// x-mode bits of a partitioned data file.
constexpr uint32_t kXmPartitioned = 0xC00000u;

inline bool info_is_exclusive(const FCB* f)
{
    return (hdr_filemode(f) & (kModeShared | kModeReadOnly)) == 0;
}
inline bool info_is_partitioned(const FCB* f)
{
    return (hdr_xmode(f) & kXmPartitioned) != 0;
}
// A partitioned file that is not a member of a host.
inline bool info_is_partition_host(const FCB* f)
{
    return info_is_partitioned(f) && f->pt_host == nullptr;
}
