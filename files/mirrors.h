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

// 1 when the name holds a mirror part ('|') and mirrors are enabled: with
// an out pointer the name is cut at '|' and *mirror points just after it.
// 0 otherwise: with mirrors disabled the mirror part is cut off; *mirror,
// when given, is null.
int kvmirrorsplit(char* name, char** mirror);
// Opens the mirror of a file (mode | 0x800) into mirrorhandle: 0 or 543.
int16_t kvopenmirror(FCB* fcb, uint32_t mode, int caller_kind);
// Compares the mirror's header with the primary's just read: 0, 548, 549.
int16_t kvmirrorcheck(FCB* fcb, uint32_t pos_high, uint32_t pos_low);
// Creates the mirror file of a file being created: error code.
int16_t kvcreatemirror(FCB* fcb, int32_t create_flag, uint32_t mode);
