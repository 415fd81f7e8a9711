// Platform calls: data protection and key files.
//
// Linux has no data-protection service of the kind the password store is
// sealed with (user or machine scope, optional entropy). The sealing itself
// (AES-256-CBC with an HMAC-SHA-256 tag, keys derived from a scope secret)
// is cryptography and lives with the engine's ciphers in crypto/
// (crypto/data_protect.h); this group holds only the operating-system facts
// it stands on, so that the platform library stays free of the engine and a
// test can replace any of them:
//   - the calling user's scope secret: 32 random bytes in a file of mode
//     0600 inside a directory of mode 0700, created on first seal;
//   - the machine's identity, from which every account derives the machine
//     scope secret.
//
// The same group carries the key-file calls. The password verification file
// and the password store are written outside the engine's file layer: they
// need a file of mode 0600 that is written whole beside the target, synced,
// and then renamed over it (replacing an existing one), which the file layer
// with its Windows rename rules does not offer.
//
// Settings (environment variables):
//   KAVEL_PROTECT_DIR       directory of the user secret; default
//                           $XDG_CONFIG_HOME/kavel-protect, else
//                           ~/.config/kavel-protect
//   KAVEL_MACHINE_ID_FILE   the machine identity; default /etc/machine-id
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kUserSecretBytes = 32;
constexpr char kUserSecretFileName[] = "user.key";

// Windows error numbers these calls report.
constexpr uint32_t kWinErrInvalidData = 13;

struct ProtectCalls {
    // Reads the calling user's scope secret into out (kUserSecretBytes).
    // When it does not exist and create is true, it is made first (the
    // directory with mode 0700, the file with mode 0600, from system
    // entropy). 0, or a Windows error number: 2 it does not exist (create
    // false), 5 refused (the file or its directory is another account's,
    // the file can be read or the directory written by other accounts, or
    // it is not a regular file), 13 the file does not hold a secret, or the
    // number for the system error met.
    uint32_t (*user_secret)(uint8_t* out, bool create);
    // Reads the machine identity text (trailing white space removed) into
    // buf; *length is its length. 0, or a Windows error number (13 when the
    // file is empty or longer than size - 1).
    uint32_t (*machine_id)(char* buf, size_t size, size_t* length);

    // Key files. Every call returns 0 or a negative errno value (for the
    // transfers: the bytes moved, or a negative errno value).
    // Creates a new empty file of mode 0600 beside target (target's name
    // with a unique suffix, the name's end given up when the two would not
    // fit a directory entry), opened for writing; its name goes to
    // temp_path. Returns the descriptor. A target that exists and is not a
    // regular file is refused (-EISDIR for a directory, else -EINVAL), and a
    // target without a file name gives -ENOENT.
    int (*keyfile_create_temp)(const char* target, char* temp_path, size_t size);
    long (*keyfile_write)(int fd, const void* data, size_t length);
    int (*keyfile_sync)(int fd);
    int (*keyfile_close)(int fd);
    // Renames from over to (replacing it) and syncs the directory.
    int (*keyfile_replace)(const char* from, const char* to);
    int (*keyfile_remove)(const char* path);
    // Opens an existing file for reading; returns the descriptor.
    int (*keyfile_open_read)(const char* path);
    long (*keyfile_read)(int fd, void* buffer, size_t length);
    // The size of an open file.
    long long (*keyfile_size)(int fd);
    // Whether both names lead to the same directory entry's file (the last
    // component not followed, so a symbolic link is a file of its own);
    // false when either does not exist.
    bool (*keyfile_same_entry)(const char* a, const char* b);
    // Gives the open file fd the permission bits that a file written at
    // target by an ordinary open would have: those of the regular file there
    // now, else 0666 less the process's file-creation mask. For a file that
    // is not a secret and is replaced through a temporary file (created with
    // mode 0600).
    int (*keyfile_mode_as_target)(int fd, const char* target);
    // 0 when the open file fd is a regular file owned by the effective user
    // that neither its group nor others may write; -EPERM when it is not.
    int (*keyfile_private)(int fd);
};

ProtectCalls default_protect_calls();
