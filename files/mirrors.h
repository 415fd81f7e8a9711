// Mirrored files: closing a pair's handles and switching to the surviving
// copy after a failure.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Close modes and kinds of kvclosehandles.
constexpr uint32_t kCloseModeAll = 0xFFFF;
constexpr int kCloseNormal = 0;
constexpr int kCloseAfterFailedOpen = 1;
constexpr int kCloseQuiet = 2;
constexpr int kCloseQuietMark = 3;

// Closes the mirror handle (states 1 and 3) and the main handle: 0, 24 (main
// close failed) or 544 (mirror close failed).
int16_t kvclosehandles(FCB* fcb, uint32_t close_mode, int kind);

// Switches a mirrored file to its other handle after a failure; code >= 0
// closes the primary first, a non-zero code is logged. Returns 0.
int16_t kvmirswap(FCB* fcb, int32_t code);
