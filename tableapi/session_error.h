// The session's last error: every public operation of the table interface
// leaves its failure there.
#pragma once

#include <cstdint>

// Stores code as the last error of the handle's session: 0; 4002 for a null
// handle, 4003 when the handle leads to no session.
int32_t kvdbSetError(void* handle, uint32_t code);
