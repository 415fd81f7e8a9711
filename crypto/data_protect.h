// Sealing secrets to the current user or to the machine, in place of the
// Windows data-protection calls CryptProtectData / CryptUnprotectData.
//
// The sealed blob describes itself:
//
//   offset  length  content
//   0       4       magic "KVDP"
//   4       1       version, 1
//   5       1       scope: 0 the current user, 1 the machine
//   6       2       zero
//   8       16      random IV
//   24      16*k    the data, PKCS#7-padded, AES-256-CBC
//   end-32  32      HMAC-SHA-256 over every byte before it
//
// The encryption key and the MAC key are HMAC-SHA-256 of the scope secret
// over a label ("enc" or "mac", a zero byte), the 8 header bytes and the
// caller's entropy, so a blob opens only with the same scope secret and the
// same entropy. The tag is checked (in constant time) before anything is
// decrypted.
//
// Scope secrets (platform/os_protect.h): the user's is 32 random bytes in a
// private file of that user, made on the first seal; the machine's is
// derived from the machine identity with a fixed label, so that every
// account of the machine can derive it, as the Windows machine scope lets
// any local account unseal.
#pragma once

#include <cstddef>
#include <cstdint>

// Seal for every account of the machine instead of the current user.
constexpr uint32_t kProtectLocalMachine = 0x4;

constexpr size_t kProtectHeaderBytes = 8;
constexpr size_t kProtectIvBytes = 16;
constexpr size_t kProtectTagBytes = 32;

// A blob or unsealed data from the calls below; released with
// kvFreeProtectedData, which wipes it first.
struct ProtectedData {
    uint8_t* data = nullptr;
    size_t length = 0;
};

// Seals length bytes. entropy may be null (entropy_length 0). 0 with the
// blob in *out, or a Windows error number: 87 bad arguments, 8 no memory,
// 13 the machine identity cannot be used, or the user secret's error
// (platform/os_protect.h).
uint32_t kvProtectData(const void* data, size_t length, const void* entropy,
                       size_t entropy_length, uint32_t flags, ProtectedData* out);

// Unseals a blob; the scope comes from the blob. 0 with the data in *out,
// or 13 ("The data is invalid.") for a blob that is not one, was altered in
// any byte, or was sealed for another user, another machine or with other
// entropy; 5 when the user secret is refused; 8 no memory; 87 bad arguments.
uint32_t kvUnprotectData(const void* blob, size_t length, const void* entropy,
                         size_t entropy_length, ProtectedData* out);

void kvFreeProtectedData(ProtectedData* data);
