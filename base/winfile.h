// The Windows file layer: the only place where engine files meet the
// operating system's file calls (platform/os_file.h). It opens, creates and
// closes handles for an FCB with the engine's mode bits and directory
// prefixes, moves byte ranges at 64-bit positions (mapping segmented files
// to their segment files and passing encrypted pages through the page
// encode hook), reports sizes, locks ranges, flushes files and their
// mirrors, deletes and renames files, and offers path and volume helpers.
//
// Names are NUL-terminated texts of at most 255 characters; the routines
// that change a caller's name buffer need 256 bytes there.
#pragma once

#include <cstdint>

#include "platform/os_file.h"

struct FCB;

// Open-mode bits interpreted here (the rest of the file mode passes through).
constexpr uint32_t kOpenShared = 0x0001;       // read and write sharing
constexpr uint32_t kOpenUncounted = 0x0002;    // not counted against the handle limit
constexpr uint32_t kOpenReadOnly = 0x0008;     // read access, read sharing
constexpr uint32_t kOpenSecondDir = 0x0800;    // relative to the second directory

// kvFileIO mode bits.
constexpr uint16_t kIoIgnored = 0x10;
constexpr uint16_t kIoNoCrypt = 0x80;          // move the bytes exactly as stored
constexpr uint16_t kIoSegmentAddr = 0x100;     // high word = segment number
constexpr uint16_t kIoPhysicalAddr = 0x200;    // positions count segment headers
constexpr uint16_t kIoWrite = 0x01;            // any other bit makes a write

// Page encode hook actions.
constexpr int kHookEncrypt = 1;
constexpr int kHookDecrypt = 2;
constexpr int kHookRestore = 3;

// sysiocod when no handle could be freed for an open or create.
constexpr int16_t kNoHandleFreed = -766;

// kvLockRange modes.
constexpr uint32_t kLockWait = 0x01;
constexpr uint32_t kLockTry = 0x02;
constexpr uint32_t kLockUnlock = 4;
constexpr uint32_t kLockUnsupported = 0x10;
constexpr uint32_t kLockRetries = 150001;

OsHandle kvOsOpenFile(FCB* fcb, const char* name, uint32_t mode);
OsHandle kvOsCreateFile(FCB* fcb, const char* name, uint32_t mode);
OsHandle kvCreateFcbFile(FCB* fcb, uint32_t mode);
int kvOsCloseFile(FCB* fcb, OsHandle handle);
int kvCloseFcbFile(FCB* fcb);

// The segment map kvFileIO asks for the segment file that holds a position
// (kvsegmap; a test may put its own map here).
using SegmentMapFn = OsHandle (*)(FCB* fcb, uint32_t offset_high, uint32_t offset_low,
                                  uint32_t* out_high, uint32_t* out_low, uint32_t* length,
                                  uint32_t addressing, int32_t* out_segment);
extern SegmentMapFn kvFileIOSegmentMap;

int16_t kvOsSeek(OsHandle handle, uint32_t high, uint32_t low);
int16_t kvFileIO(uint16_t mode, FCB* fcb, int32_t selector, uint32_t high, uint32_t low,
                 void* buffer, uint32_t length, uint32_t* done);

uint32_t kvfsize(uint32_t* high, FCB* fcb, OsHandle handle);
uint32_t kvSegmentedFileSize(uint32_t* high, FCB* fcb, OsHandle handle);
int16_t kvCheckNumrec2Phyrec2(FCB* fcb);

uint32_t kvLockRange(OsHandle handle, uint32_t ignored, uint32_t high, uint32_t low,
                     uint32_t length, uint32_t mode);

int16_t kvsave(FCB* fcb);
void kvFlushDataAndIndexes(int16_t datno);

int16_t kvRemoveFile(const char* name);
int16_t kvRemoveFileEx(const char* name, int32_t second, uint8_t flags);
int16_t kvOsDeleteFile(const char* name);
int16_t kvRenameFile(const char* old_name, const char* new_name);
int16_t kvRenameFileEx(const char* old_name, const char* new_name, int32_t second,
                       uint8_t flags);
constexpr uint8_t kNameNoPrefix = 0x2;
// Makes the directory entries of the directory that holds the file durable
// (after renames that must survive a crash), the local directory put in
// front of a relative name as a rename does: 0, or 67 with the OS error in
// sysiocod.
int16_t kvFlushDirectory(const char* name);

int kvApplyLocalDirectory(char* name);
int kvApplySecondDirectory(char* name);
int kvPrependDirectory(char* name, const char* directory);
int kvLongPathName(const char* name, char* out, uint32_t size);
uint32_t kvDiskFreeSpace(const char* path, uint32_t* high);

int16_t kvOpenInTopSlot(FCB* fcb, int16_t avoid, const char* name, uint16_t mode);
int kvInitFileHandles();

// The instance's three flush counters, in the order the I/O statistics
// report them: flushes of a data file and its indexes, then single-file
// flushes (kvsave) of stand-alone files and of all other files.
constexpr int kFlushCountDataAndIndexes = 0;
constexpr int kFlushCountStandAlone = 1;
constexpr int kFlushCountOther = 2;

// True while a rebuild or partition maintenance is in progress: flushes are
// skipped and short reads are not logged then.
bool kvFileMaintenanceActive();

// Longest name the engine accepts.
constexpr int kMaxFileName = 255;
