// Writing and reading the master-key files (the verification file and the
// password store) through the key-file calls of the platform seam; tessel
// writes its encoded settings file with the same writer.
//
// A writer creates a private temporary file (mode 0600) beside the target;
// nothing touches the target until commit(), which syncs and closes the
// temporary file, checking both, and renames it over the target. A writer
// that is not committed removes its temporary file, so a failed run never
// destroys a good existing file. A file that is not a secret (tessel's
// settings file, which the server may read under another account) takes
// the mode the target has, or a new file's usual mode (KeyFileAccess).
//
// Files that belong together (a verification file and the store made from
// the same password) are replaced together through a KeyFileSet: while one
// is open, commit() completes the temporary file and hands it to the set in
// place of renaming it, and the set puts them all in place at once or none.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a temporary file's path: the longest path and its suffix.
constexpr size_t kKeyFilePathBytes = 4352;

enum class KeyFileAccess {
    kOwnerOnly,    // mode 0600: the key files
    kLikeTarget,   // the existing target's mode, else 0666 less the umask
};

class KeyFileWriter {
public:
    KeyFileWriter() = default;
    ~KeyFileWriter();
    KeyFileWriter(const KeyFileWriter&) = delete;
    KeyFileWriter& operator=(const KeyFileWriter&) = delete;

    // 0, or the errno value of the failure.
    int create(const char* target, KeyFileAccess access = KeyFileAccess::kOwnerOnly);
    // Writes all length bytes (looping over short writes); 0 or errno (EIO
    // when the system accepts nothing without saying why).
    int write_all(const void* data, size_t length);
    // Sync, close, rename over the target (or, while a KeyFileSet is open,
    // hand the completed file to it); 0 or errno.
    int commit();

private:
    void discard();

    int fd_ = -1;
    bool pending_ = false;
    const char* target_ = nullptr;
    char temp_[kKeyFilePathBytes] = {};
};

// Key files replaced all together or not at all. Built before the writers
// of its files and committed after them:
//   - each writer's commit() completes its temporary file and hands it to
//     the open set (up to kMaxFiles; the target names must outlive the set);
//   - commit() then, file by file, moves an existing target to a backup
//     name beside it and renames the temporary file into its place; when a
//     step fails, every file already placed is taken away again and every
//     backup renamed back, so all targets are as they were before;
//   - the backups are removed only once every file is in place;
//   - a set destroyed without a successful commit() removes the temporary
//     files it holds.
// One set is open at a time (a later one is open until it is destroyed,
// then the earlier one again).
class KeyFileSet {
public:
    static constexpr size_t kMaxFiles = 2;

    KeyFileSet();
    ~KeyFileSet();
    KeyFileSet(const KeyFileSet&) = delete;
    KeyFileSet& operator=(const KeyFileSet&) = delete;

    // The completed temporary file that is to replace target (the same
    // pointer a writer was created with), or null.
    const char* pending(const char* target) const;
    // Puts every held file in place; 0, or the errno value of the step
    // that failed, whose target failed_target() then names. Runs once.
    int commit();
    const char* failed_target() const { return failed_; }

private:
    friend class KeyFileWriter;
    struct Held {
        const char* target;
        char temp[kKeyFilePathBytes];
        char backup[kKeyFilePathBytes];
        bool backed_up;   // the old target is under the backup name
        bool placed;      // the temporary file is under the target name
    };
    // Takes over a completed temporary file; false when the set is full.
    bool hold(const char* temp, const char* target);
    int place(Held& file);
    void put_back(Held& file);

    Held held_[kMaxFiles] = {};
    size_t count_ = 0;
    bool tried_ = false;   // commit() ran: nothing more is taken
    const char* failed_ = nullptr;
    KeyFileSet* outer_ = nullptr;
};

class KeyFileReader {
public:
    KeyFileReader() = default;
    ~KeyFileReader();
    KeyFileReader(const KeyFileReader&) = delete;
    KeyFileReader& operator=(const KeyFileReader&) = delete;

    // 0, or errno.
    int open(const char* path);
    // Reads up to length bytes (looping until the end of the file); the
    // bytes read, or -errno.
    long read_up_to(void* buffer, size_t length);
    // The file's size, or -errno.
    long long size();

private:
    int fd_ = -1;
};
