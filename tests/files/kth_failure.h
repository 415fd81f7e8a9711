// Transfers that fail at the k-th call: a test sets countdown to k and puts
// write_at or read_at into the platform seam; failed counts the failures.
#pragma once

#include <cstdint>

#include "platform/seam.h"

namespace failing {
inline int countdown = 0;
inline int failed = 0;
inline uint64_t failed_at = 0;   // the file position of the last failed transfer
inline uint32_t failed_len = 0;  // and its length
inline uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (--countdown == 0) {
        ++failed;
        failed_at = pos;
        failed_len = len;
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
inline uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (--countdown == 0) {
        ++failed;
        failed_at = pos;
        failed_len = len;
        *done = 0;
        return 30;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
}  // namespace failing
