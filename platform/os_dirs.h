// Platform calls: directory listings, path facts, directory removal, file
// copies and system temporary names. They stand in for the kernel32 calls
// of the directory walks and copies (FindFirstFileA and its partners,
// GetFileAttributesA, RemoveDirectoryA, CopyFileExA) and for the C
// library's tmpnam.
//
// Names may use '\' or '/'; the operating system receives '/'. Every call
// reports a Windows error number (0 = success), as the file calls do.
// Symbolic links are reported as what they are (lstat) and never followed
// by a listing or a path query.
#pragma once

#include <cstddef>
#include <cstdint>

enum class OsPathKind : uint32_t { File = 1, Directory = 2, Link = 3, Other = 4 };

struct OsPathInfo {
    OsPathKind kind;
    uint64_t device;
    uint64_t inode;
    bool hidden;       // the last part of the name begins with '.'
};

// Progress of a copy, after each chunk: 0 goes on, 3 goes on without
// further calls, anything else cancels (1235, the partial copy removed).
using OsCopyProgress = uint32_t (*)(uint64_t total, uint64_t done, void* context);
constexpr uint32_t kWinErrRequestAborted = 1235;
constexpr uint32_t kWinErrDirNotEmpty = 145;

struct DirCalls {
    // Facts about the path itself (a link is not followed): 2 when it does
    // not exist, 3 when its directory does not.
    uint32_t (*path_info)(const char* path, OsPathInfo* info);
    // A listing of the directory's entries, "." and ".." included.
    uint32_t (*list_open)(const char* path, void** listing);
    // The next entry's name (cut to size) in name; *done set at the end.
    uint32_t (*list_next)(void* listing, char* name, size_t size, bool* done);
    void (*list_close)(void* listing);
    // Removes an empty directory (145 when it is not empty).
    uint32_t (*remove_dir)(const char* path);
    // Copies a regular file's bytes and mode; 80 when fail_if_exists and the
    // destination exists, 3 when the destination's directory is missing, 32
    // when both names are one file. progress may be null.
    uint32_t (*copy_file)(const char* from, const char* to, bool fail_if_exists,
                          OsCopyProgress progress, void* context);
    // A name in the system's temporary directory that no file has now.
    uint32_t (*temp_name)(char* out, size_t size);
};

DirCalls default_dir_calls();
