// Building and writing the entries of the key-change recovery log.
//
// Invariant: an entry reaches the log whole and synced before the data it
// describes is changed; the log file is mode 0600 from its first byte and
// is under its own name only once its status entry is durable.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/cmprecov.h"
#include "files/header.h"
#include "crypto/pwfile.h"
#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

namespace {

bool g_logs_complete = false;   // both logs may be removed

// Grows the entry buffer to at least size bytes, keeping what it holds.
bool grow(CmpRecovContext* ctx, uint64_t size)
{
    if (size <= ctx->buffer_size) return true;
    if (size > 0x7FFFFFFFull) return false;
    auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(size)));
    if (block == nullptr) return false;
    std::memcpy(block, ctx->buffer, ctx->buffer_size);
    kvSecureZero(ctx->buffer, ctx->buffer_size);
    plat().base.mem_free(ctx->buffer);
    ctx->buffer = block;
    ctx->buffer_size = static_cast<uint32_t>(size);
    return true;
}

void start_header(CmpRecovContext* ctx)
{
    if (ctx->used == 0) ctx->used = kCmpRecovHeaderBytes;
}

uint32_t data_length(const CmpRecovContext* ctx)
{
    return rd32(ctx->buffer + kCmpRecovLengthAt);
}

int write_all(int fd, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        long n = plat().protect.keyfile_write(fd, data + done, length - done);
        if (n < 0) return static_cast<int>(-n);
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads a whole file through the key-file calls: 0, or the errno of the
// failure; step names the failing step for the message.
int read_whole(const char* name, uint8_t** out, uint64_t* size, const char** step)
{
    *out = nullptr;
    *size = 0;
    *step = "open";
    int fd = plat().protect.keyfile_open_read(name);
    if (fd < 0) return -fd;
    *step = "size";
    long long n = plat().protect.keyfile_size(fd);
    int err = 0;
    if (n < 0) {
        err = static_cast<int>(-n);
    } else if (static_cast<unsigned long long>(n) > 0x7FFFFFFFull) {
        *step = "allocate";
        err = ENOMEM;
    } else {
        *step = "allocate";
        auto* block = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(n) + 1));
        if (block == nullptr) {
            err = ENOMEM;
        } else {
            *step = "read";
            size_t done = 0;
            while (done < static_cast<size_t>(n) && err == 0) {
                long got = plat().protect.keyfile_read(fd, block + done, static_cast<size_t>(n) - done);
                if (got < 0) err = static_cast<int>(-got);
                else if (got == 0) err = EIO;
                else done += static_cast<size_t>(got);
            }
            if (err == 0) {
                *out = block;
                *size = static_cast<uint64_t>(n);
            } else {
                kvSecureZero(block, static_cast<size_t>(n));
                plat().base.mem_free(block);
            }
        }
    }
    plat().protect.keyfile_close(fd);
    return err;
}

} // namespace

int kvcmprecovLogPath(const char* base, char* out, uint32_t size)
{
    char name[1024];
    std::snprintf(name, sizeof name, "%s", base);
    if (kvGetCurrentInstance() != nullptr && kvApplyLocalDirectory(name) > 0) return 153;
    if (std::strlen(name) >= size) return 153;
    std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
}

int kvcmprecovInit(CmpRecovContext** out, char* error_text, int32_t error_size)
{
    if (error_text != nullptr && error_size > 0) error_text[0] = '\0';
    if (out == nullptr) {
        kvErrorText(error_text, error_size, "kvcmprecovInit: null pointer");
        return kCmpRecovNullArg;
    }
    *out = nullptr;
    void* room = plat().base.mem_calloc(1, sizeof(CmpRecovContext));
    auto* buffer = static_cast<uint8_t*>(plat().base.mem_calloc(1, kCmpRecovInitialBuffer));
    if (room == nullptr || buffer == nullptr) {
        plat().base.mem_free(room);
        plat().base.mem_free(buffer);
        kvErrorText(error_text, error_size, "kvcmprecovInit: failed to allocate memory");
        return NO_MEMORY_ERR;
    }
    auto* ctx = new (room) CmpRecovContext();
    ctx->buffer = buffer;
    ctx->buffer_size = kCmpRecovInitialBuffer;
    ctx->error_text = error_text;
    ctx->error_size = error_size;
    if (int rc = kvcmprecovLogPath(kCmpRecovLogName, ctx->log_path, sizeof ctx->log_path); rc != 0) {
        plat().base.mem_free(buffer);
        plat().base.mem_free(room);
        kvErrorText(error_text, error_size, "kvcmprecovInit: log name too long");
        return rc;
    }
    *out = ctx;
    return 0;
}

int kvcmprecovResetEntry(CmpRecovContext* ctx)
{
    if (ctx == nullptr || ctx->buffer == nullptr) return kCmpRecovNullArg;
    std::memset(ctx->buffer, 0, kCmpRecovHeaderBytes);
    ctx->used = 0;
    return 0;
}

int kvcmprecovSetFileName(CmpRecovContext* ctx, const char* name)
{
    if (ctx == nullptr) return kCmpRecovNullArg;
    if (name == nullptr) {
        kvErrorText(ctx->error_text, ctx->error_size, "kvcmprecovSetFileName: null file name parameter");
        return kCmpRecovNullArg;
    }
    if (ctx->buffer == nullptr || ctx->buffer_size < kCmpRecovHeaderBytes) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetFileName: log buffer not allocated to log entry header size");
        return kCmpRecovBadLog;
    }
    const size_t n = std::strlen(name);
    if (n > kCmpRecovNameBytes - 1) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetFileName: file name is too long for log buffer header");
        return 153;
    }
    std::memset(ctx->buffer, 0, kCmpRecovNameBytes);
    std::memcpy(ctx->buffer, name, n);
    start_header(ctx);
    return 0;
}

int kvcmprecovSetOffset(CmpRecovContext* ctx, uint32_t word1, uint32_t word2)
{
    if (ctx == nullptr) return kCmpRecovNullArg;
    if (ctx->buffer == nullptr || ctx->buffer_size < kCmpRecovHeaderBytes) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetOffset: log buffer not allocated to log entry header size");
        return kCmpRecovBadLog;
    }
    wr32(ctx->buffer + kCmpRecovWord1At, word1);
    wr32(ctx->buffer + kCmpRecovWord2At, word2);
    start_header(ctx);
    return 0;
}

int kvcmprecovSetImage(CmpRecovContext* ctx, const void* image, uint32_t length, int which)
{
    if (ctx == nullptr || ctx->buffer == nullptr) return kCmpRecovNullArg;
    if (image == nullptr) {
        kvErrorText(ctx->error_text, ctx->error_size, "kvcmprecovSetImage: null image pointer");
        return kCmpRecovNullArg;
    }
    const uint8_t contents = ctx->buffer[kCmpRecovContentsAt];
    uint32_t at = 0;
    if (which == 0) {
        if (contents != kCmpRecovEmpty) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSetImage: attempting to set old image but log buffer contains "
                        "unexpected contents=%d",
                        contents);
        }
        wr32(ctx->buffer + kCmpRecovLengthAt, 0);
    } else {
        if (contents != kCmpRecovOldImage) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSetImage: attempting to set new image but log buffer contains "
                        "unexpected contents=%d",
                        contents);
            return kCmpRecovBadContents;
        }
        at = data_length(ctx);
        if (at != length) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSetImage: attempting to set new image but image length %d "
                        "differs from log buffer length %d",
                        static_cast<int>(length), static_cast<int>(at));
            return kCmpRecovBadLog;
        }
    }
    const uint64_t want = 2ull * length + kCmpRecovInitialBuffer;
    if (!grow(ctx, want)) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetImage: failed to allocate %d byte(s) for log buffer",
                    static_cast<int>(want > 0x7FFFFFFFull ? 0x7FFFFFFF : want));
        return NO_MEMORY_ERR;
    }
    std::memcpy(ctx->buffer + kCmpRecovHeaderBytes + at, image, length);
    wr32(ctx->buffer + kCmpRecovLengthAt, at + length);
    ctx->used = kCmpRecovHeaderBytes + at + length;
    // the buffer may have moved: the field is written where it is now
    ctx->buffer[kCmpRecovContentsAt] = which == 0 ? kCmpRecovOldImage : kCmpRecovFileImage;
    return 0;
}

int kvcmprecovAppendData(CmpRecovContext* ctx, const void* data, uint32_t length)
{
    if (ctx == nullptr || ctx->buffer == nullptr) return kCmpRecovNullArg;
    if (data == nullptr) {
        kvErrorText(ctx->error_text, ctx->error_size, "kvcmprecovAppendData: null data pointer");
        return kCmpRecovNullArg;
    }
    start_header(ctx);
    const uint64_t want = static_cast<uint64_t>(ctx->used) + length;
    if (want > 0x7FFFFFFFull || !grow(ctx, want)) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovAppendData: failed to allocate %d byte(s)",
                    static_cast<int>(want > 0x7FFFFFFFull ? 0x7FFFFFFF : want));
        return NO_MEMORY_ERR;
    }
    std::memcpy(ctx->buffer + ctx->used, data, length);
    ctx->used = static_cast<uint32_t>(want);
    wr32(ctx->buffer + kCmpRecovLengthAt, ctx->used - kCmpRecovHeaderBytes);
    return 0;
}

int kvcmprecovWriteLog(CmpRecovContext* ctx)
{
    if (ctx == nullptr || ctx->buffer == nullptr || ctx->used < kCmpRecovHeaderBytes) {
        if (ctx != nullptr)
            kvErrorText(ctx->error_text, ctx->error_size, "kvcmprecovWriteLog: log buffer not allocated");
        return kCmpRecovNullArg;
    }
    if (ctx->log_fd < 0) {
        int fd = plat().protect.keyfile_create_temp(ctx->log_path, ctx->temp_path, sizeof ctx->temp_path);
        if (fd < 0) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovWriteLog: could not open file %s for write access; system error %d",
                        ctx->log_path, -fd);
            return 17;
        }
        ctx->log_fd = fd;
        ctx->log_named = false;
    }
    if (int err = write_all(ctx->log_fd, ctx->buffer, ctx->used); err != 0) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovWriteLog: could not write to encryption key change recovery log "
                    "file; system error %d",
                    err);
        return WRITE_ERR;
    }
    if (int err = -plat().protect.keyfile_sync(ctx->log_fd); err != 0) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovWriteLog: could not flush encryption key change recovery log file; "
                    "system error %d",
                    err);
        return 49;
    }
    if (!ctx->log_named) {
        // the first entry is durable: the log takes its name, and the
        // rename itself is made durable with the directory
        if (int err = -plat().protect.keyfile_replace(ctx->temp_path, ctx->log_path); err != 0) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovWriteLog: could not open file %s for write access; system error %d",
                        ctx->log_path, err);
            return 17;
        }
        ctx->log_named = true;
    }
    kvcmprecovResetEntry(ctx);
    return 0;
}

int kvcmprecovWriteTransactionNumber(CmpRecovContext* ctx, uint64_t number)
{
    if (ctx == nullptr) return kCmpRecovNullArg;
    // the status name set before stays: only the fields after it are reset
    std::memset(ctx->buffer + kCmpRecovContentsAt, 0, kCmpRecovHeaderBytes - kCmpRecovContentsAt);
    if (int rc = kvcmprecovSetOffset(ctx, static_cast<uint32_t>(number >> 32), static_cast<uint32_t>(number));
        rc != 0)
        return rc;
    ctx->buffer[kCmpRecovContentsAt] = kCmpRecovTransaction;
    ctx->used = kCmpRecovHeaderBytes;
    return kvcmprecovWriteLog(ctx);
}

int kvcmprecovWriteAWSEntry(CmpRecovContext* ctx, const char* password, int length)
{
    if (ctx == nullptr || password == nullptr) return kCmpRecovNullArg;
    kvcmprecovResetEntry(ctx);
    char name[4096];
    if (int rc = kvcmprecovLogPath(kCmpRecovAwsName, name, sizeof name); rc != 0) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetFileName: file name is too long for log buffer header");
        return rc;
    }
    if (int rc = kvWritePasswordVerifyFile(password, length, name, ctx->error_text, 32, ctx->error_size);
        rc != 0)
        return WRITE_ERR;
    if (int rc = kvcmprecovSetFileName(ctx, name); rc != 0) return rc;
    ctx->buffer[kCmpRecovContentsAt] = kCmpRecovAwsChange;
    return kvcmprecovWriteLog(ctx);
}

int kvcmprecovSaveFlag(CmpRecovContext* ctx, int flag, const char* name)
{
    if (ctx == nullptr || name == nullptr) return kCmpRecovNullArg;
    kvcmprecovResetEntry(ctx);
    if (int rc = kvcmprecovSetFileName(ctx, name); rc != 0) return rc;
    kvcmprecovSetOffset(ctx, flag != 0 ? 1u : 0u, 0);
    ctx->buffer[kCmpRecovContentsAt] = kCmpRecovCreatedFile;
    return kvcmprecovWriteLog(ctx);
}

int kvcmprecovSaveFile(CmpRecovContext* ctx, const char* flag_or_first, const char* name)
{
    if (ctx == nullptr || name == nullptr) {
        if (ctx != nullptr) kvErrorText(ctx->error_text, ctx->error_size, "kvcmprecovSaveFile: null parameter");
        return kCmpRecovNullArg;
    }
    if (flag_or_first == nullptr || std::strcmp(flag_or_first, "0") == 0 ||
        std::strcmp(flag_or_first, "1") == 0)
        return kvcmprecovSaveFlag(ctx, flag_or_first != nullptr && flag_or_first[0] == '1', name);

    const size_t second_length = std::strlen(name) + 1;
    if (second_length > kCmpRecovNameBytes) {
        kvErrorText(ctx->error_text, ctx->error_size,
                    "kvcmprecovSetFileName: file name is too long for log buffer header");
        return 153;
    }
    uint8_t* content[2] = {};
    uint64_t sizes[2] = {};
    const char* names[2] = {flag_or_first, name};
    int rc = 0;
    for (int i = 0; i < 2 && rc == 0; ++i) {
        const char* step = "";
        int err = read_whole(names[i], &content[i], &sizes[i], &step);
        if (err == 0) continue;
        if (std::strcmp(step, "open") == 0) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSaveFile: Could not open file %s for read access; system error %d",
                        names[i], err);
            rc = 12;
        } else if (std::strcmp(step, "size") == 0) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSaveFile: Could not get size of file %s; system error %d", names[i], err);
            rc = SEEK_ERR;
        } else if (std::strcmp(step, "allocate") == 0) {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSaveFile: Could not allocate %d byte(s) for file %s; system error %d",
                        0, names[i], err);
            rc = NO_MEMORY_ERR;
        } else {
            kvErrorText(ctx->error_text, ctx->error_size,
                        "kvcmprecovSaveFile: Could not read %d byte(s) from file %s; system error %d",
                        0, names[i], err);
            rc = READ_ERR;
        }
    }
    if (rc == 0) {
        kvcmprecovResetEntry(ctx);
        rc = kvcmprecovSetFileName(ctx, flag_or_first);
    }
    if (rc == 0) rc = kvcmprecovSetOffset(ctx, static_cast<uint32_t>(sizes[0]), static_cast<uint32_t>(sizes[1]));
    if (rc == 0) rc = kvcmprecovAppendData(ctx, name, static_cast<uint32_t>(second_length));
    for (int i = 0; i < 2 && rc == 0; ++i)
        rc = kvcmprecovAppendData(ctx, content[i], static_cast<uint32_t>(sizes[i]));
    if (rc == 0) {
        ctx->buffer[kCmpRecovContentsAt] = kCmpRecovSavedPair;
        rc = kvcmprecovWriteLog(ctx);
    }
    for (int i = 0; i < 2; ++i) {
        if (content[i] != nullptr) {
            kvSecureZero(content[i], static_cast<size_t>(sizes[i]));
            plat().base.mem_free(content[i]);
        }
    }
    // the entry buffer held both files' contents
    if (ctx->buffer != nullptr) kvSecureZero(ctx->buffer, ctx->buffer_size);
    ctx->used = 0;
    return rc;
}

void kvcmprecovFree(CmpRecovContext** cell, int complete)
{
    if (cell == nullptr || *cell == nullptr) return;
    CmpRecovContext* ctx = *cell;
    if (ctx->log_fd >= 0) {
        if (!complete) plat().protect.keyfile_sync(ctx->log_fd);
        plat().protect.keyfile_close(ctx->log_fd);
        if (!ctx->log_named) plat().protect.keyfile_remove(ctx->temp_path);
        ctx->log_fd = -1;
    }
    if (complete) g_logs_complete = true;
    if (ctx->buffer != nullptr) {
        kvSecureZero(ctx->buffer, ctx->buffer_size);
        plat().base.mem_free(ctx->buffer);
    }
    ctx->~CmpRecovContext();
    plat().base.mem_free(ctx);
    *cell = nullptr;
}

void kvcmprecovMarkComplete()
{
    g_logs_complete = true;
}

int kvcmprecovRemoveLogs()
{
    if (!g_logs_complete) return 0;
    g_logs_complete = false;
    int result = 0;
    for (const char* base : {kCmpRecovLogName, kCmpRecovAwsName}) {
        char path[4096];
        if (kvcmprecovLogPath(base, path, sizeof path) != 0) continue;
        int err = -plat().protect.keyfile_remove(path);
        if (err != 0 && err != ENOENT) {
            char text[4200];
            std::snprintf(text, sizeof text, "Could not remove the encryption key change recovery log %s",
                          path);
            kvLogStatus(text, err);
            if (result == 0) result = err;
            // the main log stays: its companion must stay with it
            if (base == kCmpRecovLogName) break;
        }
    }
    return result;
}

int kvcmprecovFileKind(const char* name)
{
    if (name == nullptr) return 0;
    const char* base = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const size_t n = std::strlen(base);
    if (n < 12 || base[0] != 'L') return 0;
    const char* ext = base + n - 4;
    if (std::strncmp(ext, ".QZ", 3) != 0) return 0;
    switch (ext[3]) {
    case 'S': return 1;
    case 'A': return 4;
    case 'T': return 2;
    default: return 0;
    }
}
