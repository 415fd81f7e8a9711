// MD5 (RFC 1321), with a padding step that keeps the hash running for the
// MD5 feedback cipher.
#pragma once

#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];   // bit count, low word first
    uint8_t buffer[64];
};

// Sets the initial state and zeroes the bit count.
void kvMd5Init(Md5Context* context);
// Hashes length further bytes (a length of 0 or below hashes nothing).
void kvMd5Update(Md5Context* context, const void* data, int length);
// Appends the padding and the length, writes the 16-byte digest when digest
// is not null, then zeroes the whole context.
void kvMd5Final(uint8_t* digest, Md5Context* context);
// Appends the padding and the 64-bit length and stops: the state words are
// then the digest of everything hashed so far, and a later kvMd5Update
// continues the same byte stream (padding included).
void kvMd5Pad(Md5Context* context);
