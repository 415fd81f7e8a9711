// Creating data and index files.
//
// A create takes the file number's FCB (and, for an index with further
// members, the FCBs of the numbers after it), writes the new header and the
// engine's own resources and leaves the file open ('y') as after OPENFILE.
// A create that fails after it took the FCB leaves no trace: the FCB and
// the member FCBs it chained are free ('n') and unchained, the open
// counters are as before and the new file is removed; only 18/19 (the file
// existed) leave the file on disk.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/xcreblk.h"

// Kinds of kvCreateWithDirs.
constexpr int32_t kCreateData = 0;
constexpr int32_t kCreateIndex = 1;

// Creates the OS file `name` for the FCB, making missing directories when
// asked: the handle, or kInvalidOsHandle with uerr_cod 19/17 (data) or
// 18/16 (index) for an existing file or another failure, 766 when no handle
// could be freed.
OsHandle kvCreateWithDirs(FCB* fcb, const char* name, int32_t kind, uint32_t mode);
// The OS file of a new file through kvCreateWithDirs; memory files get
// handle -2. 0 or the error (also in uerr_cod).
int16_t kvcreateosfile(FCB* fcb, int32_t kind, uint32_t mode);

int16_t CREATEDATFILX(int16_t filno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t mode,
                      uint32_t access, const char* group, const char* password, XCREblk* xcre);
int16_t CREATEDATFIL(int16_t filno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t mode);
int16_t CREATEIDXFILX(int16_t filno, const char* name, int16_t keylen, int16_t keyflags, int16_t keykind,
                      int16_t members, uint16_t extsize, uint16_t mode, uint32_t access, const char* group,
                      const char* password, XCREblk* xcre);
int16_t CREATEIDXMBR(int16_t keyno, int16_t keylen, int16_t keyflags, int16_t keykind, int16_t member);
// Fills the block from the open file: 0, 23 for an index member, 540 for a
// null block, else kvgetfcb's error.
int16_t GETXCREBLK(int16_t filno, XCREblk* xcre);

// The create block a file's header describes.
void kvfcbtoxcre(XCREblk* xcre, FCB* fcb);
// A private copy of the caller's block (or marker) made consistent: null
// with the error (669 inconsistent, 10 memory) in uerr_cod and *error.
// `files` is the number of blocks (1 without a file set).
XCREblk* kvxcreprep(int32_t files, XCREblk* caller, int16_t* error);
void kvxcrefree(XCREblk* array, XCREblk* caller);

// After a failed member create: deletes the file being created unless
// uerr_cod is 18 or 19 (the file existed), leaving the error in uerr_cod.
void kvundocreate(FCB* fcb);
