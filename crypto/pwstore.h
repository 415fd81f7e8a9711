// The encrypted password store (default "kvsrvr.fkf"): the master password
// sealed by the data-protection layer (crypto/data_protect.h) for the
// current user or for the machine, so that a server can start unattended.
//
// Format 1 is the sealed blob alone, sealed without entropy. Format 2:
//
//   offset  length          content
//   0       5               "pvf2" and 0x1A
//   5       16              the salt, after the swap pass
//   21      n               the sealed blob, scrambled (crypto/store_scrambler.h)
//   21+n    salt[0] + P     random padding
//
// sealed with the SHA-512 of the salt as entropy. The sealed record is a
// PasswordStoreRecord.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr char kDefaultStoreFileName[] = "kvsrvr.fkf";
constexpr char kStoreWord[] = "encrypted password store";
constexpr uint8_t kStoreMagic[5] = {'p', 'v', 'f', '2', 0x1A};
constexpr int kStoreRecordBytes = 104;
constexpr int kMaxStoredPassword = 64;

// Writer flags.
constexpr uint32_t kStoreMachineScope = 0x1;   // every account of the machine
constexpr uint32_t kStoreFormat2 = 0x2;        // else format 1

// The 104-byte plaintext that is sealed (little-endian integers).
struct PasswordStoreRecord {
    uint8_t record_size[4];       // 104
    uint8_t random[16];           // the salt in format 2
    uint8_t password[64];         // zero-padded
    uint8_t digest[16];           // MD5 of bytes 0..79
    uint8_t password_length[4];
};
static_assert(sizeof(PasswordStoreRecord) == kStoreRecordBytes);

// Writes the store for the password (at most 64 bytes). Like the
// verification file, the store is written whole beside the target (mode
// 0600) and renamed over it only when complete. 0, or 2 password longer than
// 64 (or a negative length), 3 no memory, 4 the random generator failed,
// 5 the file cannot be created, 6 a write failed, 7 sealing failed.
int kvWritePasswordStore(const char* password, int password_length, const char* store_name,
                         char* error_text, int error_text_size, uint32_t flags);

// Reads a store of either format. Without a verification file name, out
// receives the password (with a terminator when out_size leaves room for
// one); with one, the stored password must verify against that file and out
// receives the master key derived from it, out_size bytes long. 0, or 2 the
// password is longer than out_size, 3 no memory, 10 open failed, 11 read
// failed (also a file too short for its format), 12 size unknown,
// 13 unsealing failed, 15 verification failed or the unsealed record is not
// a well-formed record (size 104, password length 0..64).
int kvReadPasswordStore(const char* store_name, const char* verify_file_name, void* out,
                        int out_size, char* error_text, int error_text_size);

// Formats the prefix into buffer (truncated), then appends the system's
// message for the Windows error number code in the space left ("Unknown(%x)"
// when there is none); when the prefix fills the buffer it is only
// terminated. Nothing is written for a null buffer or a size of 0.
void kvAppendSystemErrorText(uint32_t code, char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The error text of the master-key file routines: formatted into buffer
// with truncation and always terminated; nothing is written when buffer is
// null or size below 1.
void kvErrorText(char* buffer, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Bounded formatting: at most count characters and never more than size - 1,
// always terminated. The characters written, or -1 when the text was cut.
int kvFormatTextBounded(char* buffer, size_t size, size_t count, const char* format,
                        va_list args);
