#include "crypto/pwstore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/data_protect.h"
#include "crypto/md5.h"
#include "crypto/pwfile.h"
#include "crypto/pwverify.h"
#include "crypto/random.h"
#include "crypto/secure_zero.h"
#include "crypto/sha.h"
#include "crypto/store_scrambler.h"
#include "crypto/wiped_block.h"
#include "platform/file_errors.h"
#include "platform/seam.h"

namespace {

constexpr size_t kMagicBytes = sizeof kStoreMagic;
constexpr size_t kV2HeadBytes = kMagicBytes + kStoreSaltBytes;
constexpr size_t kEntropyBytes = 64;
constexpr uint32_t kWinErrHandleEofCode = 38;

size_t text_size(int size)
{
    return size < 1 ? 0 : static_cast<size_t>(size);
}

void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}


class ProtectedGuard {
public:
    ProtectedGuard() = default;
    ~ProtectedGuard() { kvFreeProtectedData(&data); }
    ProtectedGuard(const ProtectedGuard&) = delete;
    ProtectedGuard& operator=(const ProtectedGuard&) = delete;
    ProtectedData data;
};

struct StoreWork {
    RandomContext random;
    Md5Context md5;
    ShaContext sha;
    PasswordStoreRecord record;
    uint8_t salt[kStoreSaltBytes];
    uint8_t entropy[kEntropyBytes];
};

void salt_entropy(ShaContext* sha, const uint8_t* salt, uint8_t* entropy)
{
    kvShaInit(sha, 64);
    kvShaUpdate(sha, salt, kStoreSaltBytes);
    kvShaFinal(entropy, sha);
}

bool random_fill(StoreWork* w, void* out, int length, char* et, int es)
{
    if (!kvRandomInit(&w->random)) {
        kvErrorText(et, es, "Failed to initialize random number generator");
        return false;
    }
    if (!kvRandomBytes(&w->random, out, length)) {
        kvRandomWipe(&w->random);
        kvErrorText(et, es, "Failed to generate random number");
        return false;
    }
    kvRandomWipe(&w->random);
    return true;
}

} // namespace

void kvErrorText(char* buffer, int size, const char* format, ...)
{
    if (buffer == nullptr || size < 1)
        return;
    va_list args;
    va_start(args, format);
    kvFormatTextBounded(buffer, static_cast<size_t>(size), static_cast<size_t>(size) - 1, format,
                        args);
    va_end(args);
}

int kvFormatTextBounded(char* buffer, size_t size, size_t count, const char* format,
                        va_list args)
{
    if (buffer == nullptr || size == 0)
        return -1;
    size_t limit = count < size - 1 ? count : size - 1;
    int n = std::vsnprintf(buffer, limit + 1, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(n) > limit ? -1 : n;
}

void kvAppendSystemErrorText(uint32_t code, char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0)
        return;
    va_list args;
    va_start(args, format);
    kvFormatTextBounded(buffer, size, size - 1, format, args);
    va_end(args);
    size_t used = std::strlen(buffer);
    if (used + 1 >= size)
        return;
    char* tail = buffer + used;
    const size_t room = size - used;
    if (plat().base.error_text(code, tail, room)) {
        // The system's texts may end in a line end; the message does not.
        size_t n = std::strlen(tail);
        if (n > 0 && tail[n - 1] == '\n')
            tail[--n] = '\0';
        if (n > 0 && tail[n - 1] == '\r')
            tail[--n] = '\0';
    } else {
        std::snprintf(tail, room, "Unknown(%x)", code);
    }
}

int kvWritePasswordStore(const char* password, int password_length, const char* store_name,
                         char* et, int es, uint32_t flags)
{
    if (password_length > kMaxStoredPassword || password_length < 0 ||
        (password == nullptr && password_length > 0)) {
        kvErrorText(et, es, "Key length (%d) exceeds maximum key length (%d)", password_length,
                   kMaxStoredPassword);
        return 2;
    }
    const bool format2 = (flags & kStoreFormat2) != 0;
    WipedBlock work_block(sizeof(StoreWork));
    auto* w = work_block.as<StoreWork>();
    if (w == nullptr) {
        kvErrorText(et, es, "Unable to allocate memory");
        return 3;
    }
    PasswordStoreRecord& rec = w->record;
    put_u32(rec.record_size, kStoreRecordBytes);
    if (password_length > 0)
        std::memcpy(rec.password, password, static_cast<size_t>(password_length));
    put_u32(rec.password_length, static_cast<uint32_t>(password_length));
    if (!random_fill(w, rec.random, sizeof rec.random, et, es))
        return 4;
    kvMd5Init(&w->md5);
    kvMd5Update(&w->md5, &rec, 80);
    kvMd5Final(rec.digest, &w->md5);
    std::memcpy(w->salt, rec.random, kStoreSaltBytes);

    const char* name = store_name != nullptr ? store_name : "(null)";
    KeyFileWriter file;
    if (int err = store_name == nullptr ? EINVAL : file.create(store_name); err != 0) {
        kvErrorText(et, es, "Failed to open %s '%s' for writing: %s", kStoreWord, name,
                   std::strerror(err));
        return 5;
    }
    size_t padding_length = 0;
    WipedBlock padding(format2 ? kvStorePaddingLength(w->salt[0]) : 0);
    if (format2) {
        if (int err = file.write_all(kStoreMagic, kMagicBytes); err != 0) {
            kvErrorText(et, es, "Failed to write %s '%s': %s", kStoreWord, name,
                       std::strerror(err));
            return 6;
        }
        if (padding.get() == nullptr) {
            kvErrorText(et, es, "Unable to allocate memory");
            return 3;
        }
        padding_length = kvStorePaddingLength(w->salt[0]);
        if (!random_fill(w, padding.get(), static_cast<int>(padding_length), et, es))
            return 4;
        salt_entropy(&w->sha, w->salt, w->entropy);
    }

    ProtectedGuard sealed;
    uint32_t seal_flags = (flags & kStoreMachineScope) ? kProtectLocalMachine : 0;
    if (uint32_t err = kvProtectData(&rec, sizeof rec, format2 ? w->entropy : nullptr,
                                     format2 ? sizeof w->entropy : 0, seal_flags, &sealed.data);
        err != 0) {
        kvAppendSystemErrorText(err, et, text_size(es), "Could not encrypt data: ");
        return 7;
    }
    if (sealed.data.data == nullptr) {
        kvErrorText(et, es, "Could not encrypt data: Output data pointer is unexpectedly NULL");
        return 7;
    }
    int err = 0;
    if (format2) {
        kvStoreXorPass(sealed.data.data, sealed.data.length, w->salt);
        kvStoreSwapPass(w->salt, sealed.data.data, sealed.data.length, padding.get());
        err = file.write_all(w->salt, kStoreSaltBytes);
    }
    if (err == 0)
        err = file.write_all(sealed.data.data, sealed.data.length);
    if (err == 0 && format2)
        err = file.write_all(padding.get(), padding_length);
    if (err == 0)
        err = file.commit();
    if (err != 0) {
        kvErrorText(et, es, "Failed to write %s '%s': %s", kStoreWord, name, std::strerror(err));
        return 6;
    }
    return 0;
}

int kvReadPasswordStore(const char* store_name, const char* verify_file_name, void* out,
                        int out_size, char* et, int es)
{
    const char* name = store_name != nullptr ? store_name : "(null)";
    KeyFileReader file;
    if (int err = store_name == nullptr ? EINVAL : file.open(store_name); err != 0) {
        kvErrorText(et, es, "Failed to open %s '%s' for reading: %s", kStoreWord, name,
                   std::strerror(err));
        return 10;
    }
    uint8_t head[kMagicBytes];
    long got = file.read_up_to(head, sizeof head);
    if (got != static_cast<long>(sizeof head)) {
        uint32_t code = got < 0 ? kvWinErrorFromErrno(static_cast<int>(-got)) : kWinErrHandleEofCode;
        kvAppendSystemErrorText(code, et, text_size(es), "Could not read %s '%s': ", kStoreWord,
                                name);
        return 11;
    }
    const bool format2 = std::memcmp(head, kStoreMagic, kMagicBytes) == 0;
    long long size = file.size();
    if (size < 0) {
        kvErrorText(et, es, "Could not get size of %s '%s': %s", kStoreWord, name,
                   std::strerror(static_cast<int>(-size)));
        return 12;
    }
    if (static_cast<unsigned long long>(size) > 0xFFFFFFFFull) {
        kvErrorText(et, es, "Could not allocate %u bytes for %s buffer: %s", 0xFFFFFFFFu,
                   kStoreWord, std::strerror(ENOMEM));
        return 3;
    }
    // A file cut short since its first bytes were read ends before them.
    if (static_cast<unsigned long long>(size) < kMagicBytes) {
        kvAppendSystemErrorText(kWinErrHandleEofCode, et, text_size(es),
                                "Could not read %s '%s': ", kStoreWord, name);
        return 11;
    }
    const size_t file_size = static_cast<size_t>(size);
    WipedBlock image_block(file_size);
    uint8_t* image = image_block.get();
    if (image == nullptr) {
        kvErrorText(et, es, "Could not allocate %u bytes for %s buffer: %s",
                   static_cast<unsigned>(file_size), kStoreWord, std::strerror(ENOMEM));
        return 3;
    }
    std::memcpy(image, head, sizeof head);
    got = file.read_up_to(image + kMagicBytes, file_size - kMagicBytes);
    if (got < 0 || static_cast<size_t>(got) != file_size - kMagicBytes) {
        uint32_t code = got < 0 ? kvWinErrorFromErrno(static_cast<int>(-got)) : kWinErrHandleEofCode;
        kvAppendSystemErrorText(code, et, text_size(es), "Could not read %s '%s': ", kStoreWord,
                                name);
        return 11;
    }

    uint8_t* blob = image;
    size_t blob_length = file_size;
    WipedBlock work_block(sizeof(StoreWork));
    auto* w = work_block.as<StoreWork>();
    if (format2) {
        // Header, salt, the padding salt[0] announces and at least one byte
        // of blob.
        uint8_t* salt = image + kMagicBytes;
        const size_t padding_length =
            file_size >= kV2HeadBytes ? kvStorePaddingLength(salt[0]) : 0;
        if (file_size < kV2HeadBytes + padding_length + 1) {
            kvAppendSystemErrorText(kWinErrHandleEofCode, et, text_size(es),
                                    "Could not read %s '%s': ", kStoreWord, name);
            return 11;
        }
        blob = image + kV2HeadBytes;
        blob_length = file_size - kV2HeadBytes - padding_length;
        uint8_t* padding = blob + blob_length;
        if (w == nullptr) {
            kvErrorText(et, es, "Unable to allocate memory");
            return 3;
        }
        kvStoreUnswapPass(salt, blob, blob_length, padding);
        kvStoreXorPass(blob, blob_length, salt);
        salt_entropy(&w->sha, salt, w->entropy);
    }

    ProtectedGuard unsealed;
    if (uint32_t err = kvUnprotectData(blob, blob_length, format2 ? w->entropy : nullptr,
                                       format2 ? sizeof w->entropy : 0, &unsealed.data);
        err != 0) {
        kvAppendSystemErrorText(err, et, text_size(es), "Failed to decrypt %s '%s': ",
                                kStoreWord, name);
        return 13;
    }

    // Check the record's shape before any field of it is used.
    const uint8_t* rec = unsealed.data.data;
    const uint32_t record_size =
        unsealed.data.length >= 4 ? get_u32(rec) : static_cast<uint32_t>(unsealed.data.length);
    if (unsealed.data.length != static_cast<size_t>(kStoreRecordBytes) ||
        record_size != static_cast<uint32_t>(kStoreRecordBytes)) {
        int shown = unsealed.data.length != static_cast<size_t>(kStoreRecordBytes)
                        ? static_cast<int>(unsealed.data.length)
                        : static_cast<int>(record_size);
        kvErrorText(et, es, "Encrypted store file size is %d but expected %d", shown,
                   kStoreRecordBytes);
        return 15;
    }
    const auto* record = reinterpret_cast<const PasswordStoreRecord*>(rec);
    const int32_t password_length = static_cast<int32_t>(get_u32(record->password_length));
    if (password_length < 0 || password_length > kMaxStoredPassword) {
        kvErrorText(et, es, "Encrypted store password length (%d) is not valid",
                   static_cast<int>(password_length));
        return 15;
    }
    const char* password = reinterpret_cast<const char*>(record->password);

    if (verify_file_name != nullptr) {
        if (kvVerifyMasterPassword(password, password_length, verify_file_name, et, es) != 0)
            return 15;
        kvPasswordToKey(password, password_length, static_cast<uint8_t*>(out), out_size);
        return 0;
    }
    if (out_size < password_length || (out == nullptr && password_length > 0)) {
        kvErrorText(et, es, "Encrypted store password exceeds buffer size");
        return 2;
    }
    if (password_length > 0)
        std::memcpy(out, password, static_cast<size_t>(password_length));
    if (out_size > password_length)
        static_cast<char*>(out)[password_length] = '\0';
    return 0;
}
