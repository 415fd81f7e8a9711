// Platform calls: files, byte-range locks, directories and volumes.
//
// These stand in for the kernel32 file calls the engine makes and keep
// their semantics on Linux:
//  - handles are opaque values (slot and generation), never raw
//    descriptors, so a stale handle of a closed file cannot reach a
//    descriptor that has since been reused;
//  - access and share modes are honoured: an open that conflicts with
//    another open of the same file is refused with 32, inside the process
//    (a registry keyed by device and inode) and against other processes
//    (open-file-description locks on sentinel bytes at the top of the
//    offset range);
//  - deleting or renaming an open file is refused (32); a rename never
//    replaces an existing target (183);
//  - only regular files are opened (a directory or device gives 5);
//  - every call reports a Windows error number (0 = success); the one
//    table that maps errno lives in platform/file_errors.cpp.
//
// Each entry is one operating-system call. A read or write may move fewer
// bytes than asked for (the caller loops); tests replace single entries to
// inject failures and short transfers.
#pragma once

#include <cstddef>
#include <cstdint>

using OsHandle = int64_t;
constexpr OsHandle kInvalidOsHandle = -1;

// Access rights.
constexpr uint32_t kFileAccessRead = 0x80000000u;
constexpr uint32_t kFileAccessWrite = 0x40000000u;
// Share modes: what later opens of the same file may do.
constexpr uint32_t kFileShareRead = 0x1u;
constexpr uint32_t kFileShareWrite = 0x2u;
// Dispositions.
constexpr uint32_t kFileCreateNew = 1;      // fails with 80 when the file exists
constexpr uint32_t kFileCreateAlways = 2;   // creates or truncates
constexpr uint32_t kFileOpenExisting = 3;   // fails with 2 when it does not exist
constexpr uint32_t kFileOpenAlways = 4;     // opens or creates
// Cache flags.
constexpr uint32_t kFileFlagWriteThrough = 0x80000000u;
constexpr uint32_t kFileFlagRandomAccess = 0x10000000u;
constexpr uint32_t kFileFlagSequentialScan = 0x08000000u;

// Windows error numbers the file layer produces and tests.
constexpr uint32_t kWinErrFileNotFound = 2;
constexpr uint32_t kWinErrPathNotFound = 3;
constexpr uint32_t kWinErrTooManyOpenFiles = 4;
constexpr uint32_t kWinErrAccessDenied = 5;
constexpr uint32_t kWinErrInvalidHandle = 6;
constexpr uint32_t kWinErrNotEnoughMemory = 8;
constexpr uint32_t kWinErrSharingViolation = 32;
constexpr uint32_t kWinErrLockViolation = 33;
constexpr uint32_t kWinErrHandleEof = 38;
constexpr uint32_t kWinErrFileExists = 80;
constexpr uint32_t kWinErrInvalidParameter = 87;
constexpr uint32_t kWinErrDiskFull = 112;
constexpr uint32_t kWinErrNegativeSeek = 131;
constexpr uint32_t kWinErrNotLocked = 158;
constexpr uint32_t kWinErrAlreadyExists = 183;
constexpr uint32_t kWinErrFilenameTooLong = 206;
constexpr uint32_t kWinErrNotSupported = 50;

// Byte-range locks and positions must stay below this offset: the bytes from
// here up are the share-mode sentinels.
constexpr uint64_t kFileSentinelBase = 0x7FFFFFFFFFFFFF00ull;

struct FileCalls {
    // Opens or creates a regular file. On success *handle is valid.
    uint32_t (*open)(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                     uint32_t flags, OsHandle* handle);
    uint32_t (*close)(OsHandle handle);

    // Sets the file pointer (from the start of the file).
    uint32_t (*seek)(OsHandle handle, uint64_t position);
    // One positioned transfer; *done may be less than length (0 at the end
    // of the file for a read).
    uint32_t (*read_at)(OsHandle handle, void* buffer, uint32_t length, uint64_t position,
                        uint32_t* done);
    uint32_t (*write_at)(OsHandle handle, const void* buffer, uint32_t length,
                         uint64_t position, uint32_t* done);

    uint32_t (*size)(OsHandle handle, uint64_t* size);
    uint32_t (*flush)(OsHandle handle);

    // Exclusive lock of a byte range; 33 when another handle holds an
    // overlapping lock (or this handle does). Length 0 locks nothing.
    uint32_t (*lock)(OsHandle handle, uint64_t offset, uint64_t length);
    // Releases a range locked with exactly this offset and length (158
    // otherwise).
    uint32_t (*unlock)(OsHandle handle, uint64_t offset, uint64_t length);

    uint32_t (*remove)(const char* path);
    uint32_t (*rename)(const char* from, const char* to);
    // Makes the entries of the directory that holds path (its creates,
    // renames and removes) durable on disk.
    uint32_t (*flush_dir)(const char* path);
    uint32_t (*make_dir)(const char* path);

    // Free bytes of the file system that holds path.
    uint32_t (*free_space)(const char* path, uint64_t* bytes);
    // The absolute, lexically normalised form of name ('/' separators);
    // 206 when it does not fit in size bytes with its terminator.
    uint32_t (*full_path)(const char* name, char* out, size_t size);
    // Identity of an open file: the volume and the file's index on it.
    uint32_t (*identity)(OsHandle handle, uint64_t* volume, uint64_t* index);
    // Asks the file system to compress the open file (the file attribute
    // of compression): 0, or the OS error where it cannot.
    uint32_t (*compress)(OsHandle handle);
};

FileCalls default_file_calls();
