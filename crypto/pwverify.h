// The password verification file (default "kvsrvr.pvf") and the key
// derivation from a master password.
//
// The file is 132 bytes: a 128-byte record (16 random bytes, 96 zero bytes,
// the MD5 of the first 112 bytes), encrypted as eight independent 16-byte
// blocks with AES under the derived key taken in reversed byte order, then
// the key length as a little-endian i32. A file of only 128 bytes is the
// older form and means a 16-byte key. The file proves a password right
// without holding the password or the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/random.h"

constexpr char kDefaultVerifyFileName[] = "kvsrvr.pvf";
constexpr int kVerifyRecordBytes = 128;
constexpr int kMaxMasterKeyLength = 64;

// The plaintext record before encryption.
struct PasswordVerifyRecord {
    uint8_t random[16];
    uint8_t zero[96];
    uint8_t digest[16];   // MD5 of random and zero
};
static_assert(sizeof(PasswordVerifyRecord) == kVerifyRecordBytes);

// D1 = MD5(password); D(k+1) = MD5(password || Dk || k as 4 bytes LE); the
// key is D1 || D2 || ... cut to key_length bytes (none below 1).
void kvPasswordToKey(const char* password, int password_length, uint8_t* key, int key_length);

// D1 = MD5(data); D(k+1) = MD5(data || Dk); out is D1 || D2 || ... cut to
// out_length bytes.
void kvMd5Expand(uint8_t* out, int out_length, const void* data, int data_length);

// Writes the verification file for the password with a key of key_length
// bytes (16, 24 or 32). The file is written whole beside the target (mode
// 0600), synced and renamed over it, so a failure leaves an existing file
// as it was. 0, or 1 the file cannot be created, 2 the random generator
// cannot be set up, 3 no random bytes, 4 the record (or the file's
// completion) cannot be written, 5 the key length cannot be written, 6 key
// length not supported (above 64, or not 16, 24 or 32) or no memory.
// error_text (error_text_size bytes) receives the message when given.
int kvWritePasswordVerifyFile(const char* password, int password_length, const char* file_name,
                              char* error_text, int key_length, int error_text_size);

// Checks the password against the verification file. 0 right, or 1 the file
// cannot be opened, 2 it cannot be read, 3 wrong password, 4 the stored key
// length is not one the cipher takes (16, 24 or 32), 5 no memory.
int kvVerifyMasterPassword(const char* password, int password_length, const char* file_name,
                           char* error_text, int error_text_size);

// Draws random bytes: forwards to kvRandomBytes.
int kvPasswordRandomBytes(RandomContext* context, void* buffer, int length);
