// Mirrored files: a primary and a mirror kept together under one FCB. The
// names ("primary|mirror"), opening, comparing, creating and closing the
// mirror next to the primary, attaching a mirror to an open file and making
// a fresh mirror from the primary, and switching to the surviving copy
// after a failure.
//
// mirrorstate: 0 no mirror; 1 both handles open, every write goes to both;
// 2 running on the mirror (oshandle is the mirror's file); 3 the mirror
// failed and is being dropped; 4 dropped, the primary goes on alone.
// mirrorname points into `name`, just after the primary name's terminator.
//
// The file's encryption key belongs to the open file, not to its handles:
// nothing here frees it (a virtual close, a fail-over or a rename close and
// reopen handles and must keep the key); the full close releases it.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Close modes and kinds of kvclosehandles.
constexpr uint32_t kCloseModeAll = 0xFFFF;
constexpr int kCloseNormal = 0;
constexpr int kCloseAfterFailedOpen = 1;
constexpr int kCloseQuiet = 2;
constexpr int kCloseQuietMark = 3;

// Caller kinds of kvopenmirror.
constexpr int kMirrorOpenPlain = 0;
constexpr int kMirrorOpenAtOpen = 1;     // a failure closes both handles
constexpr int kMirrorOpenReopen = 2;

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
// Opens the mirror of a file (mode | 0x800) into mirrorhandle: 0 or 543
// (sysiocod -12 when the mirror file is missing, else -920).
int16_t kvopenmirror(FCB* fcb, uint32_t mode, int caller_kind);
// The handle to reopen a virtually closed file with: the mirror's file for
// a file running on its mirror (mirrorhandle keeps its value), else the
// primary opened with the mode less 0x800. kInvalidOsHandle on failure.
OsHandle kvreopenhandle(FCB* fcb, uint32_t mode);
// Compares the mirror's header with the primary's just read: 0, 548, 549
// (or 10 when the status log cannot take the verdict).
int16_t kvmirrorcheck(FCB* fcb, uint32_t pos_high, uint32_t pos_low);
// Creates the mirror file of a file being created: 0 or 542 (the primary is
// closed and removed).
int16_t kvcreatemirror(FCB* fcb, int32_t create_flag, uint32_t mode);

// Attaches a mirror to an open file and opens it: 0 or the error (the file
// goes on without mirror).
int16_t kvaddmirror(int16_t filno, const char* mirror);
// Copies an open file's stored bytes into a new file (buffer size 0 means
// 49152); keep_id 0 writes the copy's file id word as 0.
int16_t kvcopyprimary(int16_t filno, const char* target, uint32_t buffer_size, int32_t keep_id);
