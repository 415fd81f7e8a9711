// File names and directories: how two names are compared, how a name is
// matched against a wildcard pattern, how unique temporary names are made,
// how files are copied with missing directories created, and how a
// directory tree is walked or emptied.
//
// Names are NUL-terminated texts of at most 255 characters. A superfile
// member is named by its host's name, the separator and the member name; a
// mirrored file carries its mirror name after a '|'. '\' and '/' are both
// separators; the operating system receives '/'.
//
// Patterns: '*' matches any run of characters (also none), '?' exactly one
// character, the byte 0x01 makes the next pattern character literal, and a
// pattern that begins with '^' matches every name the rest does not match.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/os_dirs.h"

constexpr char kPatternEscape = '\x01';

// Wildcard match flags.
constexpr int32_t kMatchExact = 0x1;       // case counts (else upper-case forms compare)
constexpr int32_t kMatchAnySlash = 0x2;    // '\' and '/' match each other

// 0 equal; 1 different before the member part ('!'); inside the member part
// -1 or 1 by the first differing byte (unsigned). Letters compare in their
// upper-case forms and '\' equals '/' up to the '!'; from the '!' on the
// bytes must agree exactly.
int32_t kvCompareFileNames(const char* a, const char* b);
// The same over at most n characters: 0 when the first n agree.
int32_t kvCompareFileNamesN(const char* a, const char* b, int32_t n);

// Matches the name [s, send] against the pattern [p, pend] (both ends are
// the last character, inclusive; an empty text has its end before its
// start). flags as above: 0 case-blind, 1 exact, 2 case-blind with either
// slash, 3 exact with either slash. 0 match, 1 no match. A leading '^' is
// not special here.
int32_t kvWildcardMatch(const char* p, const char* pend, const char* s, const char* send,
                        int32_t flags);
// The whole name against the whole pattern, case-blind; a leading '^'
// inverts. 0 match, 1 no match.
int32_t kvPatternMatch(const char* pattern, const char* name);
// Member-aware: with a member separator in the pattern (not first) the name
// must have one too; the host parts match case-blind (with flags' 0x2), the
// member parts exactly. A leading '^' inverts. 0 match, 1 no match.
int32_t kvFileNameMatch(const char* pattern, const char* name, int32_t flags);
// 1 when the text starts with '^' or holds '*', '?' or 0x01; else 0 (also
// for null).
int32_t kvIsPattern(const char* text);

// 0 when both names resolve to the same file, 1 when not, -1 when a full
// path cannot be formed for either.
int32_t kvSamePath(const char* a, const char* b);

// Temporary names: a directory, "Z", seven upper-case hexadecimal digits and
// the suffix. The directory is the instance's temporary directory, or the
// caller's buffer when the instance's user profile has 0x80 and the buffer
// holds a text. 0, or the error (also in uerr_cod): 153 the buffer is too
// small, 155 no name from the system, 17 no free name in 5 tries, 766 no
// file handle could be freed, or a probe error.
int16_t kvTempFileName(char* buffer, int32_t size, const char* suffix);
int16_t TMPNAME(char* buffer, int32_t size);
// Whether a candidate name is free: 0 free (it could be created), -1 taken,
// -2 unusable, -3 no file handle, or an error above 0 (10 no memory).
int32_t kvTempNameProbe(char* name);

// Copy flags.
constexpr uint32_t kCopyMakeDirs = 0x1;      // create a missing destination directory
constexpr uint32_t kCopyFailIfExists = 0x2;  // refuse an existing destination
constexpr uint32_t kCopyAnswer454 = 0x4;     // kvFScopyEx: a success answers 454

// Progress of kvFScopyEx: called after each chunk with the bytes in all and
// the bytes copied. 0 goes on, 3 goes on without further calls, anything
// else cancels the copy (OS error 1235, the partial destination removed).
using KvCopyProgress = OsCopyProgress;
constexpr uint32_t kCopyProgressContinue = 0;
constexpr uint32_t kCopyProgressQuiet = 3;

// 0 or 796 (uerr_cod 796, the first copy's OS error in sysiocod).
int16_t kvFScopy(const char* source, const char* destination, uint32_t flags);
// 0, 454 (a success with kCopyAnswer454) or 796.
int16_t kvFScopyEx(const char* source, const char* destination, uint32_t flags,
                   KvCopyProgress progress, void* context);

// 0 when every directory of the path exists (missing ones created when
// create is 1); 1 with the OS error on failure. The last part is a file
// name and is not created.
int32_t kvMakeDirs(const char* path, int32_t create, uint32_t* os_error);
// fopen of the name; when that fails and create is set, the missing
// directories are created and the open is tried once more.
FILE* kvFopenMakeDirs(const char* name, const char* mode, int32_t create);

// Directory walks.
enum KvDirEvent : int32_t {
    kDirWalkStart = 1,
    kDirWalkEnd = 2,
    kDirWalkEnter = 3,
    kDirWalkLeave = 4,
    kDirWalkSubdir = 5,
};
constexpr uint32_t kDirWalkCounts = 0x1;      // the callback's result counts and stops
constexpr uint32_t kDirWalkReportDirs = 0x2;  // event 5 for each subdirectory

struct KvDirWalk {
    int32_t event;            // KvDirEvent
    uint32_t flags;           // kDirWalkCounts: the result counts
    int32_t result;           // the callback's result code
    uint32_t os_error;        // of a failed listing step
    char* message;            // null, or a buffer for the callback's text
    int32_t message_size;
    const char* directory;    // the directory entered or left (events 3, 4, 5)
    const char* entry;        // event 5: the subdirectory found (full name)
    void* context;            // the caller's
};
// The callback's result is stored in result.
using KvDirCallback = int32_t (*)(KvDirWalk* walk);

// 0 or the first error. Symbolic links are never followed: a link to a
// directory is not a subdirectory of the tree.
int32_t kvFSdirtraverse(const char* directory, uint32_t flags, KvDirCallback callback);
// The same with a context for the callback and a message buffer.
int32_t kvFSdirtraverseWith(const char* directory, uint32_t flags, KvDirCallback callback,
                            void* context, char* message, int32_t message_size);
// Deletes every file of the directory and removes its empty subdirectories;
// the directory stays. 0 or the first error (its message into the buffer).
int32_t cleandir(const char* directory, char* message, int32_t size);
// Empties a directory tree from the bottom up; the top directory stays.
int32_t kvCleanDirTree(const char* directory);
