// Writing and reading the master-key files (the verification file and the
// password store) through the key-file calls of the platform seam.
//
// A writer creates a private temporary file (mode 0600) beside the target;
// nothing touches the target until commit(), which syncs and closes the
// temporary file, checking both, and renames it over the target. A writer
// that is not committed removes its temporary file, so a failed run never
// destroys a good existing file.
#pragma once

#include <cstddef>
#include <cstdint>

class KeyFileWriter {
public:
    KeyFileWriter() = default;
    ~KeyFileWriter();
    KeyFileWriter(const KeyFileWriter&) = delete;
    KeyFileWriter& operator=(const KeyFileWriter&) = delete;

    // 0, or the errno value of the failure.
    int create(const char* target);
    // Writes all length bytes (looping over short writes); 0 or errno (EIO
    // when the system accepts nothing without saying why).
    int write_all(const void* data, size_t length);
    // Sync, close, rename over the target; 0 or errno.
    int commit();

private:
    void discard();

    int fd_ = -1;
    bool pending_ = false;
    const char* target_ = nullptr;
    char temp_[4352] = {};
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
