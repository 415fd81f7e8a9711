// Small per-file services of the file table: the memory-file test, the
// effective node size, the check before a write, serial numbers, key kinds.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "files/fcb.h"

// Leaves a file-layer result code in the instance's uerr_cod and returns it.
inline int16_t kvfileerror(int16_t code)
{
    return static_cast<int16_t>(kvSetUserError(static_cast<uint16_t>(code)));
}

// True for a memory file (no OS file at all).
bool fcb_is_memfile(const FCB* fcb);

// The physical file an FCB reads and writes through: its first FCB (the
// data file of an index member, the host of a superfile member), or itself.
inline FCB* fcb_physical(FCB* fcb)
{
    return fcb->first ? fcb->first : fcb;
}

// The engine's file-name comparison, the one every name test of the file
// layer uses: letters compare case-blind and '\\' equals '/'; from a '!' in a
// (the literal superfile member separator) on, the rest compares exactly.
// 0 equal; 1 different before a member part; -1 or 1 by byte order inside
// it. (Stands in for the directory utilities' comparison, not built yet.)
int kvfilenamecmp(const char* a, const char* b);

// The first open file (status 'y' or 'v', not an index member) of that
// name, decided for the file on disk (kvsamefilename: the normalised names
// are equal, or both files exist with one device and inode; a member part
// after the superfile separator compares exactly); -1 when none.
int16_t kvfindopen(const char* name);

// The effective node size from the header's node size code, also stored in
// `nodesize`.
uint32_t kvnodesize(FCB* fcb);

// The check before every update: 0, 54 (read-only) or 99 (restricted mode),
// or the error of re-reading the current record.
int16_t kvchkwrite(int16_t filno, FCB* fcb);

// The low word of the file's serial number (the next one when opflags has
// 0x80000), the high word in the high-word cell; 0 with uerr_cod on failure.
uint32_t kvgetserial(int16_t filno);

// Sets `dupflag` and `statkind` from the header's key kind.
void kvsetkeykinds(FCB* fcb);

// Stores the option word of the ISAM open path; bits 0x1, 0x2, 0x4 give 454.
int16_t kvsetkeyopt(uint32_t word);

// Entry points of the file table kept in their place that nothing in this
// program calls: one answers 454 (not supported), two answer 0, one clears
// uerr_cod and answers 0. (The fifth, setting the key kinds, is
// kvsetkeykinds.)
int16_t kvfcbnotsup();
int16_t kvfcbnop1();
int16_t kvfcbnop2();
int16_t kvfcbclearerr();
