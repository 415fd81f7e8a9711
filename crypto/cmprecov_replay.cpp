// Replaying the key-change recovery log: at engine start-up after a crash,
// and at once after a change that failed.
//
// Invariants: the whole log is read and every complete entry checked (its
// length against its kind, its names terminated, a file image against the
// header of its file) before any file is written; a last entry cut short is
// ignored; the names are used exactly as they were recorded.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/cmprecov.h"
#include "crypto/masterkey.h"
#include "crypto/pwfile.h"
#include "crypto/pwstore.h"
#include "crypto/secure_zero.h"
#include "files/header.h"
#include "files/resources.h"
#include "platform/seam.h"

namespace {

// One complete entry of the log image.
struct Entry {
    uint64_t at;               // offset of its header in the log
    const uint8_t* head;       // header and data, contiguous
    uint8_t contents;
    uint32_t word1, word2, length;
};

// Reports a step: a failure (code not 0) into the context's error text, an
// action into the status log.
void say(CmpRecovContext* ctx, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void say(CmpRecovContext* ctx, int code, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (ctx != nullptr && ctx->quiet) return;
    // a failure goes to the caller's text (start-up logs it with its code);
    // every action done goes to the status log
    if (code != 0) {
        if (ctx != nullptr) kvErrorText(ctx->error_text, ctx->error_size, "%s", text);
    } else {
        kvLogStatus(text, 0);
    }
}

// Whether a name field of up to limit bytes ends with a zero byte.
bool terminated(const uint8_t* p, uint64_t limit)
{
    const uint64_t n = limit < kCmpRecovNameBytes ? limit : kCmpRecovNameBytes;
    return std::memchr(p, 0, static_cast<size_t>(n)) != nullptr;
}

const char* entry_name(const Entry& e)
{
    return reinterpret_cast<const char*>(e.head);
}

// Checks one complete entry by itself: 0, 749, 446 or 454.
int check_entry(CmpRecovContext* ctx, const Entry& e, const char* aws_path)
{
    const uint8_t* data = e.head + kCmpRecovHeaderBytes;
    if (!terminated(e.head, kCmpRecovNameBytes)) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: recovery log entry at offset %llu has an unterminated file name",
            static_cast<unsigned long long>(e.at));
        return kCmpRecovBadLog;
    }
    bool ok = true;
    switch (e.contents) {
    case kCmpRecovFileImage:
        if (e.word1 == 0xFFFFFFFFu) {
            say(ctx, NOT_SUPPORTED_ERR,
                "kvcmprecovRecoverTransactionLog: This function is not supported because this "
                "library does not support transaction control");
            return NOT_SUPPORTED_ERR;
        }
        ok = e.length == 2 * kCmpRecovImageBytes && (e.word2 == kResHdrShort || e.word2 == kResHdrLong) &&
             e.word1 != 0;
        // both halves are the file's encryption resource: type 0, number 6
        for (uint32_t half = 0; ok && half < 2; ++half) {
            const uint8_t* image = data + half * kCmpRecovImageBytes;
            ok = rd32(image) == 0 && rd32(image + 4) == 6;
        }
        break;
    case kCmpRecovSavedPair: {
        const uint64_t n = e.length;
        ok = n > 0 && terminated(data, n);
        if (ok) {
            const uint64_t name_bytes = std::strlen(reinterpret_cast<const char*>(data)) + 1;
            ok = name_bytes > 1 && name_bytes + e.word1 + e.word2 == n;
        }
        ok = ok && e.head[0] != '\0';
        break;
    }
    case kCmpRecovCreatedFile:
        ok = e.length == 0 && e.word1 <= 1 && e.head[0] != '\0';
        break;
    case kCmpRecovAwsChange:
        ok = e.length == 0 && std::strcmp(entry_name(e), aws_path) == 0;
        break;
    default:
        say(ctx, kCmpRecovBadContents, "kvcmprecovRecover: Unexpected recovery log entry contents %d",
            e.contents);
        return kCmpRecovBadContents;
    }
    if (!ok) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: recovery log entry at offset %llu (contents %d, length %u) does not "
            "fit its kind",
            static_cast<unsigned long long>(e.at), e.contents, e.length);
        return kCmpRecovBadLog;
    }
    return 0;
}

// Splits the image into the status entry and complete entries, each
// checked: 0 (*undo set), or the code. A cut last entry is dropped.
int parse_log(CmpRecovContext* ctx, const uint8_t* image, uint64_t size, std::vector<Entry>* out,
              bool* undo, bool* empty)
{
    *empty = false;
    if (size == 0) {
        *empty = true;
        return 0;
    }
    if (size < kCmpRecovHeaderBytes) {
        // the log takes its name only once its status entry is whole: a
        // shorter one is no log this engine wrote
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: the encryption key change recovery log %s ends inside its status entry",
            ctx->log_path);
        return kCmpRecovBadLog;
    }
    const char* status = reinterpret_cast<const char*>(image);
    const uint32_t status_length = rd32(image + kCmpRecovLengthAt);
    if (!terminated(image, kCmpRecovNameBytes) ||
        (std::strcmp(status, "undo") != 0 && std::strcmp(status, "redo") != 0)) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: Unexpected undo/redo status in encryption key change recovery log");
        return kCmpRecovBadLog;
    }
    if (image[kCmpRecovContentsAt] != kCmpRecovTransaction || status_length != 0) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: the status entry of the encryption key change recovery log is not "
            "a transaction number entry");
        return kCmpRecovBadLog;
    }
    *undo = status[0] == 'u';

    char aws_path[4096];
    if (kvcmprecovLogPath(kCmpRecovAwsName, aws_path, sizeof aws_path) != 0) aws_path[0] = '\0';
    uint64_t at = kCmpRecovHeaderBytes;
    while (at < size) {
        const uint64_t left = size - at;
        uint64_t need = kCmpRecovHeaderBytes;
        if (left >= kCmpRecovHeaderBytes) need += rd32(image + at + kCmpRecovLengthAt);
        if (left < need) {
            say(ctx, 0,
                "kvcmprecovRecover: the last recovery log entry (offset %llu) was cut short by an "
                "interrupted write; its file was not changed and the entry is ignored",
                static_cast<unsigned long long>(at));
            break;
        }
        const uint8_t* head = image + at;
        Entry e{at, head, head[kCmpRecovContentsAt], rd32(head + kCmpRecovWord1At),
                rd32(head + kCmpRecovWord2At), rd32(head + kCmpRecovLengthAt)};
        if (int rc = check_entry(ctx, e, aws_path); rc != 0) return rc;
        out->push_back(e);
        at += need;
    }
    return 0;
}

// Loads an entry into the context's buffer, as a replay step reads it.
int load_entry(CmpRecovContext* ctx, const Entry& e)
{
    const uint64_t need = static_cast<uint64_t>(kCmpRecovHeaderBytes) + e.length + 4;
    if (need > ctx->buffer_size) {
        auto* block = need > 0x7FFFFFFFull ? nullptr
                                            : static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(need)));
        if (block == nullptr) {
            say(ctx, NO_MEMORY_ERR,
                "kvcmprecovRecover: Could not allocate %llu bytes for encryption key change recovery "
                "log entry",
                static_cast<unsigned long long>(need));
            return NO_MEMORY_ERR;
        }
        kvSecureZero(ctx->buffer, ctx->buffer_size);
        plat().base.mem_free(ctx->buffer);
        ctx->buffer = block;
        ctx->buffer_size = static_cast<uint32_t>(need);
    }
    std::memcpy(ctx->buffer, e.head, kCmpRecovHeaderBytes + e.length);
    ctx->used = kCmpRecovHeaderBytes + e.length;
    return 0;
}

// Checks a file image against its file's header: the resource position and
// the header form must be the file's own.
int check_file_image(CmpRecovContext* ctx, const Entry& e)
{
    if (int rc = load_entry(ctx, e); rc != 0) return rc;
    if (int rc = kvcmprecovOpenFile(ctx, entry_name(e)); rc != 0) return rc;
    uint32_t anchor = 0, form = 0;
    uint16_t mark = 0;
    const int read = kvcmprecovReadHeaderFacts(ctx, &anchor, &form, &mark);
    const bool quiet = ctx->quiet;
    ctx->quiet = true;
    kvcmprecovCloseFile(ctx);
    ctx->quiet = quiet;
    if (read != 0) {
        say(ctx, read, "kvcmprecovRecover: could not read the header of %s", entry_name(e));
        return read;
    }
    if (mark != kResourceMark) anchor = 0;   // no resource stands there
    if (anchor != e.word1 || form != e.word2) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: recovery log entry for file %s names resource position %u with "
            "header length %u; the file's header records %u with %u",
            entry_name(e), e.word1, e.word2, anchor, form);
        return kCmpRecovBadLog;
    }
    return 0;
}

int replay_entry(CmpRecovContext* ctx, const Entry& e, bool undo)
{
    if (int rc = load_entry(ctx, e); rc != 0) return rc;
    const char* name = entry_name(e);
    switch (e.contents) {
    case kCmpRecovFileImage: {
        int rc = kvcmprecovOpenFile(ctx, name);
        if (rc == 0) rc = kvcmprecovWriteFile(ctx, undo ? 1 : 0);
        const int closed = kvcmprecovCloseFile(ctx);
        if (rc == 0) rc = closed;
        if (rc == 0)
            say(ctx, 0, undo ? "kvcmprecovRecover: restored the old encryption resource image of %s"
                             : "kvcmprecovRecover: wrote the new encryption resource image of %s",
                name);
        return rc;
    }
    case kCmpRecovSavedPair:
        return kvcmprecovRestoreFile(ctx, undo ? 1 : 0);
    case kCmpRecovCreatedFile:
        if (!undo) return 0;
        {
            const int16_t rc = kvRemoveFileEx(name, 0, e.word1 == 1 ? 2 : 0);
            say(ctx, 0, "kvcmprecovRecover: removed the file %s created by the interrupted change (%d)",
                name, rc);
        }
        return 0;
    case kCmpRecovAwsChange: {
        int rc = kvGetMasterKeyFromAWS("AWSCURRENT", name, 0);
        if (rc == AWS_WRONG_SECRET_ERR) {
            rc = kvGetMasterKeyFromAWS("AWSPREVIOUS", name, 1);
            if (rc != 0) {
                say(ctx, rc,
                    "kvcmprecovRecover: encryption key change recovery failed because neither "
                    "current nor previous encryption key matches the expected original encryption "
                    "key.");
                return rc;
            }
            say(ctx, 0, "kvcmprecovRecover: the previous AWS secret is current again");
        } else if (rc != 0) {
            say(ctx, rc, "kvcmprecovRecover: could not check the AWS secret against %s", name);
        } else {
            say(ctx, 0, "kvcmprecovRecover: the current AWS secret is the original one");
        }
        return rc;
    }
    default:
        return kCmpRecovBadContents;
    }
}

// Reads, checks and replays the log. *found tells whether a log was there.
int replay(CmpRecovContext* ctx, bool force_undo, bool* found)
{
    *found = false;
    const int fd = plat().protect.keyfile_open_read(ctx->log_path);
    if (fd == -ENOENT || fd == -ENOTDIR) return 0;
    if (fd < 0) {
        say(ctx, 12,
            "kvcmprecovRecover: Could not open encryption key change recovery log; system error %d", -fd);
        return 12;
    }
    *found = true;
    int rc = 0;
    if (plat().protect.keyfile_private(fd) != 0) {
        say(ctx, kCmpRecovBadLog,
            "kvcmprecovRecover: the encryption key change recovery log %s is not owned by this user "
            "or may be written by others; nothing replayed",
            ctx->log_path);
        rc = kCmpRecovBadLog;
    }
    uint8_t* image = nullptr;
    uint64_t size = 0;
    if (rc == 0) {
        long long n = plat().protect.keyfile_size(fd);
        if (n < 0 || static_cast<unsigned long long>(n) > 0x7FFFFFFFull) {
            say(ctx, READ_ERR,
                "kvcmprecovRecover: Could not read transaction number from encryption key change "
                "recovery log; offset=%d; system error %d",
                0, n < 0 ? static_cast<int>(-n) : EFBIG);
            rc = READ_ERR;
        } else {
            size = static_cast<uint64_t>(n);
            image = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(size) + 1));
            if (image == nullptr) {
                say(ctx, NO_MEMORY_ERR,
                    "kvcmprecovRecover: Could not allocate %llu bytes for encryption key change "
                    "recovery log entry",
                    static_cast<unsigned long long>(size));
                rc = NO_MEMORY_ERR;
            }
        }
        uint64_t done = 0;
        while (rc == 0 && done < size) {
            long got = plat().protect.keyfile_read(fd, image + done, static_cast<size_t>(size - done));
            if (got <= 0) {
                say(ctx, READ_ERR,
                    "kvcmprecovRecover: Could not read log entry data from encryption key change "
                    "recovery log entry; offset=%llu; contents=%d; system error %d",
                    static_cast<unsigned long long>(done), 0, got < 0 ? static_cast<int>(-got) : EIO);
                rc = READ_ERR;
            } else {
                done += static_cast<uint64_t>(got);
            }
        }
    }
    plat().protect.keyfile_close(fd);

    std::vector<Entry> entries;
    bool undo = true;
    bool empty = false;
    if (rc == 0) rc = parse_log(ctx, image, size, &entries, &undo, &empty);
    if (force_undo) undo = true;
    for (size_t i = 0; rc == 0 && i < entries.size(); ++i)
        if (entries[i].contents == kCmpRecovFileImage) rc = check_file_image(ctx, entries[i]);
    if (rc == 0 && !empty)
        say(ctx, 0, "kvcmprecovRecover: replaying %zu entries of %s (%s)", entries.size(), ctx->log_path,
            undo ? "undo" : "redo");
    for (size_t i = 0; rc == 0 && i < entries.size(); ++i) rc = replay_entry(ctx, entries[i], undo);
    if (image != nullptr) {
        kvSecureZero(image, static_cast<size_t>(size));
        plat().base.mem_free(image);
    }
    return rc;
}

} // namespace

// The replay writes a file's image with plain positioned I/O of the
// platform: the image lies below the file's encryption start, in the
// clear, and nothing else of the file (whose key may be wrapped under a
// master key that is not at hand) is read or written.
int kvcmprecovOpenFile(CmpRecovContext* ctx, const char* name)
{
    if (ctx == nullptr || name == nullptr) {
        say(ctx, kCmpRecovNullArg, "kvcmprecovOpenFile: null recovery pointer");
        return kCmpRecovNullArg;
    }
    if (ctx->handle != kInvalidOsHandle) {
        say(ctx, kCmpRecovBadLog, "kvcmprecovOpenFile: file control block already in use");
        return kCmpRecovBadLog;
    }
    OsHandle h = kInvalidOsHandle;
    const uint32_t err = plat().file.open(name, kFileAccessRead | kFileAccessWrite, 0, kFileOpenExisting, 0, &h);
    if (err != 0) {
        say(ctx, 12, "kvcmprecovOpenFile: could not open file %s (system error %u)", name, err);
        return 12;
    }
    ctx->handle = h;
    std::snprintf(ctx->file_name, sizeof ctx->file_name, "%s", name);
    return 0;
}

namespace {

// One whole positioned transfer: 0 or the system error.
uint32_t transfer(OsHandle h, bool write, uint8_t* buffer, uint32_t length, uint64_t position)
{
    uint32_t done = 0;
    while (done < length) {
        uint32_t moved = 0;
        const uint32_t err = write ? plat().file.write_at(h, buffer + done, length - done, position + done, &moved)
                                   : plat().file.read_at(h, buffer + done, length - done, position + done, &moved);
        if (err != 0) return err;
        if (moved == 0) return kWinErrHandleEof;
        done += moved;
    }
    return 0;
}

}  // namespace

int kvcmprecovReadHeaderFacts(CmpRecovContext* ctx, uint32_t* anchor, uint32_t* form, uint16_t* mark)
{
    uint8_t hdr[128];
    if (ctx == nullptr || ctx->handle == kInvalidOsHandle) return kCmpRecovNullArg;
    if (transfer(ctx->handle, false, hdr, sizeof hdr, 0) != 0) return READ_ERR;
    *anchor = rd32(hdr + hdroff::kEncAnchor);
    const uint16_t xbits = static_cast<uint16_t>(hdr[hdroff::kXModeBits] | hdr[hdroff::kXModeBits + 1] << 8);
    *form = (xbits & kXbHuge) ? kResHdrLong : kResHdrShort;
    uint8_t m[2] = {};
    *mark = *anchor != 0 && transfer(ctx->handle, false, m, 2, *anchor) == 0 ? static_cast<uint16_t>(m[0] | m[1] << 8)
                                                                             : 0;
    return 0;
}

int kvcmprecovWriteFile(CmpRecovContext* ctx, int undo)
{
    if (ctx == nullptr || ctx->buffer == nullptr) return kCmpRecovNullArg;
    const char* name = reinterpret_cast<const char*>(ctx->buffer);
    const uint8_t contents = ctx->buffer[kCmpRecovContentsAt];
    if (undo && contents != kCmpRecovOldImage && contents != kCmpRecovFileImage) {
        say(ctx, kCmpRecovBadLog, "kvcmprecovWriteFile: log entry for file %s is missing old image; contents=%d",
            name, contents);
        return kCmpRecovBadLog;
    }
    if (!undo && contents != kCmpRecovFileImage) {
        say(ctx, kCmpRecovBadLog, "kvcmprecovWriteFile: log entry for file %s is missing new image; contents=%d",
            name, contents);
        return kCmpRecovBadLog;
    }
    if (ctx->handle == kInvalidOsHandle) return kCmpRecovNullArg;
    const uint32_t word1 = rd32(ctx->buffer + kCmpRecovWord1At);
    const uint32_t word2 = rd32(ctx->buffer + kCmpRecovWord2At);
    const uint32_t n = rd32(ctx->buffer + kCmpRecovLengthAt);
    const uint32_t half = contents == kCmpRecovFileImage ? n / 2 : n;
    uint8_t* image = ctx->buffer + kCmpRecovHeaderBytes + (undo ? 0 : half);
    const uint64_t position = static_cast<uint64_t>(word1) + word2;
    uint32_t err = transfer(ctx->handle, true, image, half, position);
    // the image must reach the disk before the log that holds it may go
    if (err == 0) err = plat().file.flush(ctx->handle);
    if (err != 0) {
        say(ctx, WRITE_ERR, "kvcmprecovWriteFile: failed to write to file %s (system error %u)", name, err);
        return WRITE_ERR;
    }
    return 0;
}

int kvcmprecovCloseFile(CmpRecovContext* ctx)
{
    if (ctx == nullptr || ctx->handle == kInvalidOsHandle) {
        say(ctx, kCmpRecovNullArg, "kvcmprecovCloseFile: null parameter");
        return kCmpRecovNullArg;
    }
    const uint32_t err = plat().file.close(ctx->handle);
    ctx->handle = kInvalidOsHandle;
    if (err != 0) {
        say(ctx, static_cast<int>(err), "kvcmprecovCloseFile: error closing file %s", ctx->file_name);
        return WRITE_ERR;
    }
    return 0;
}

int kvcmprecovRestoreFile(CmpRecovContext* ctx, int undo)
{
    if (ctx == nullptr || ctx->buffer == nullptr) return kCmpRecovNullArg;
    const char* first = reinterpret_cast<const char*>(ctx->buffer);
    const uint8_t* data = ctx->buffer + kCmpRecovHeaderBytes;
    const char* second = reinterpret_cast<const char*>(data);
    const uint32_t size1 = rd32(ctx->buffer + kCmpRecovWord1At);
    const uint32_t size2 = rd32(ctx->buffer + kCmpRecovWord2At);
    const uint8_t* content1 = data + std::strlen(second) + 1;
    const uint8_t* content = undo ? content1 : content1 + size1;
    const size_t length = undo ? size1 : size2;

    // written whole beside the file and renamed over it: a crash leaves the
    // old or the restored contents, never a mixture
    KeyFileWriter writer;
    int err = writer.create(first);
    if (err != 0) {
        say(ctx, 12, "kvcmprecovRestoreFile: Could not open file %s for write access; system error %d",
            first, err);
        return 12;
    }
    err = writer.write_all(content, length);
    if (err == 0) err = writer.commit();
    if (err != 0) {
        say(ctx, WRITE_ERR, "kvcmprecovRestoreFile: Could not write to file %s; system error %d", first, err);
        return WRITE_ERR;
    }
    const int removed = -plat().protect.keyfile_remove(second);
    say(ctx, 0, "kvcmprecovRestoreFile: wrote the %s contents of %s (%zu bytes); %s %s", undo ? "old" : "new",
        first, length, removed == 0 ? "removed" : "no", second);
    return 0;
}

int kvcmprecovRecoverTransactionLog(CmpRecovContext* ctx)
{
    say(ctx, NOT_SUPPORTED_ERR,
        "kvcmprecovRecoverTransactionLog: This function is not supported because this library "
        "does not support transaction control");
    return NOT_SUPPORTED_ERR;
}

int kvcmprecovUndoLog(CmpRecovContext* ctx)
{
    bool found = false;
    return replay(ctx, true, &found);
}

int kvcmprecovRecover(char* message, int32_t size)
{
    if (message != nullptr && size > 0) message[0] = '\0';
    EngineInstanceState& inst = kvCur();
    const uint32_t saved_mode = inst.recovery_active;
    inst.recovery_active = 1;
    CmpRecovContext* ctx = nullptr;
    int rc = kvcmprecovInit(&ctx, message, size);
    bool found = false;
    if (rc == 0) rc = replay(ctx, false, &found);
    if (ctx != nullptr && ctx->handle != kInvalidOsHandle) {
        ctx->quiet = true;
        kvcmprecovCloseFile(ctx);
    }
    kvcmprecovFree(&ctx, rc == 0 && found ? 1 : 0);
    // a log that was replayed goes, so that a later start does not replay
    // the same images again; a failed replay keeps it for the next start
    if (rc == 0 && found) {
        const int removed = kvcmprecovRemoveLogs();
        if (removed != 0) {
            kvErrorText(message, size,
                        "kvcmprecovRecover: the encryption key change recovery log was replayed but "
                        "could not be removed; system error %d",
                        removed);
            rc = WRITE_ERR;
        }
    }
    inst.recovery_active = saved_mode;
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}
