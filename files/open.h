// Opening data and index files: under a file number of the table, or into
// an FCB that its caller owns.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Open mode bits with a meaning at open (besides the header's file modes).
constexpr uint16_t kOpenMirrorOptional = 0x100;
constexpr uint16_t kOpenMirrorDir = 0x800;
constexpr uint16_t kOpenAutoHost = 0x1000;
constexpr uint16_t kOpenWithoutMirror = 0x2000;
constexpr uint16_t kOpenUnclean = 0x4000;      // not closed cleanly, 'c', missing resources
constexpr uint16_t kOpenInspect = 0x4800;      // both bits: read-only inspection

// Opens an existing data or index file under a file number: error code, also
// left in uerr_cod.
int16_t OPENFILE(int16_t filno, const char* name, uint16_t mode);
// The same entry taking the number as unsigned.
int16_t OPENFILEU(uint16_t filno, const char* name, uint16_t mode);
// The core of OPENFILE for one file number (no table growth, no superfile
// directory, no automatic host open).
int16_t kvopenfcb(int16_t filno, const char* name, uint16_t mode);
// Opens (or, for modes 0x401 and 33, creates) the file named in a caller-
// owned FCB with the file mode in its header: error code.
int16_t kvopenalone(uint16_t mode, FCB* fcb);
// -539 when the file opened in the FCB is all zero bytes beyond what a valid
// header area explains, else 0. open_error is the open's failure.
int16_t kvopendiag(FCB* fcb, OsHandle handle, int16_t open_error);

// (Re)creates the record compression and expansion streams of a file
// through its bound compression module: 0 (also when no module is bound),
// or 946 when the module makes no stream (sysiocod 35 for the compression
// stream, 36 for the expansion stream). Streams the FCB holds are ended
// first.
int16_t kvcmpstreams(FCB* fcb, int16_t filno);

// Whether two names denote the same file on disk: their normalised full
// paths are equal, or both exist and share device and inode.
bool kvsamefilename(const char* a, const char* b);
