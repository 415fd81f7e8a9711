// The MD5 feedback cipher of cipher id 6: the digest of the stream hashed so
// far is the keystream of the next 16-byte block, and every ciphertext block
// is fed back into the running hash. Its "schedule" is the running hash.
#pragma once

#include <cstdint>

#include "crypto/md5.h"

// kvMd5Init, then the key. Returns 1.
int kvMd5fbSetKey(Md5Context* schedule, const uint8_t* key, int key_length);
int kvMd5fbEncryptBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out);
int kvMd5fbDecryptBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out);
// Both directions in one: non-zero direction encrypts.
int kvMd5fbBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out, int direction);
