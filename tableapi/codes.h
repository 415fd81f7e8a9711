// Return codes of the table interface that the typed values share (0 is
// success; the interface's own codes start at 4001).
#pragma once

#include <cstdint>

constexpr int32_t KVDBRET_OK = 0;
constexpr int32_t KVDBRET_NOMEMORY = 4001;    // memory allocation failed
constexpr int32_t KVDBRET_NOSESSION = 4003;   // handle does not lead to a session
constexpr int32_t KVDBRET_TIMECONV = 4033;    // the system could not form a local time
