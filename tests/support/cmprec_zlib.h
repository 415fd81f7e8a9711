// The zlib entry table filled and the instance's zlib defaults set as
// engine start-up sets them (level 5, method 8, window bits 15, memory
// level 9, strategy 0, zlib available), for a scratch instance that did not
// go through start-up.
#pragma once

#include "base/instance.h"
#include "crypto/compress_builtin.h"

inline void kvtest_zlib_defaults(EngineInstanceState& s)
{
    kvLoadZlib(nullptr, 0);
    s.zlib_available = 1;
    s.zlib_level = 5;
    s.zlib_method = 8;
    s.zlib_window_bits = 15;
    s.zlib_mem_level = 9;
    s.zlib_strategy = 0;
}
