// File-number allocation and file-name helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/os_file.h"

constexpr uint32_t kAllocExtraNumber = 0x200;   // the run takes one more number

// kvAllocFileNumbersNamed without a name.
int32_t kvAllocFileNumbers(int16_t start, int32_t extra, uint16_t flags);
// The first of a run of extra + 1 free file numbers (one more with flag
// 0x200), at start or (start -1) the lowest such run, growing the file
// table when needed; -46 when there is none or extra is negative, -47
// before the engine has started. The name has no effect.
int32_t kvAllocFileNumbersNamed(int32_t start, int32_t extra, uint32_t flags, const char* name);

// Copies name to out; an empty extension means the instance's default of
// default_index (0 data, 1 index); a blank extension changes nothing; when
// the copy ends with the extension it is cut off. out holds 256 bytes.
void kvStripExtension(const char* name, const char* extension, char* out, int32_t default_index);

// Removes a file, the local directory put in front of a relative name:
// 0, 139 or 55 (kvRemoveFileEx with no flags).
int16_t kvDeleteFile(const char* name);
int16_t kvDeleteFile2(const char* name);

// The volume and file index of an open file: 0, or the OS error with both
// outputs all ones.
uint32_t kvFileIdentity(OsHandle handle, uint64_t* volume, uint64_t* index);
// The same for a file name, opened for reading (with every sharing) and
// closed again.
uint32_t kvFileIdentityByName(const char* name, uint64_t* volume, uint64_t* index);
// 0 same volume and file index, 1 different, -1 when either query fails.
int kvSameFileByHandle(OsHandle a, OsHandle b);

// The 64-bit size of the file of a C stream (a C file descriptor): the OS
// error code of the size query, 0 on success. Bytes still in the stream's
// buffer are not counted.
uint32_t kvStreamSize(FILE* stream, uint64_t* size);
uint32_t kvFdSize(int fd, uint64_t* size);
// The C library's get and set of a stream's 64-bit position: 0, or
// non-zero (errno set) on failure.
int kvStreamGetPos(FILE* stream, uint64_t* position);
int kvStreamSetPos(FILE* stream, uint32_t high, uint32_t low);

// The full path of name in its short form, cut to size: its length, the
// bytes it needs (with the terminator) when it does not fit, -1 when the
// full path cannot be formed.
int32_t kvShortPathName(const char* name, char* out, uint32_t size);
// Makes path the working directory: 0, or -1 (errno set).
int kvChangeDirectory(const char* path);
