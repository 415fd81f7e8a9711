// Platform calls: system entropy for the random generator (in place of the
// CryptoAPI provider: getrandom, falling back to /dev/urandom).
#pragma once

#include <cstddef>

struct EntropyCalls {
    // Fills len bytes with system entropy; false when the source fails.
    bool (*system_entropy)(void* out, size_t len);
};

EntropyCalls default_entropy_calls();
