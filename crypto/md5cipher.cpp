#include "crypto/md5cipher.h"

#include <cstring>

#include "crypto/secure_zero.h"

int kvMd5fbSetKey(Md5Context* schedule, const uint8_t* key, int key_length)
{
    kvMd5Init(schedule);
    kvMd5Update(schedule, key, key_length);
    return 1;
}

int kvMd5fbBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out, int direction)
{
    // The digest of the stream so far is the keystream; the ciphertext
    // (the output when encrypting, the input when decrypting) is fed back.
    uint32_t x[4], y[4];
    std::memcpy(x, in, sizeof x);
    kvMd5Pad(schedule);
    for (int j = 0; j < 4; ++j)
        y[j] = schedule->state[j] ^ x[j];
    kvMd5Update(schedule, direction ? y : x, 16);
    std::memcpy(out, y, sizeof y);
    kvSecureZero(x, sizeof x);
    kvSecureZero(y, sizeof y);
    return 1;
}

int kvMd5fbEncryptBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out)
{
    return kvMd5fbBlock(schedule, in, out, 1);
}

int kvMd5fbDecryptBlock(Md5Context* schedule, const uint32_t* in, uint32_t* out)
{
    return kvMd5fbBlock(schedule, in, out, 0);
}
