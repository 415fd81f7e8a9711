#include "crypto/random.h"

#include <cstring>
#include <ctime>

#include "crypto/cipher.h"
#include "crypto/md5.h"
#include "crypto/secure_zero.h"
#include "platform/seam.h"

namespace {

bool new_key(RandomContext* c)
{
    uint8_t key[32];
    if (!kvRandomEntropy(key, sizeof key)) {
        kvSecureZero(key, sizeof key);
        return false;
    }
    kvSecureZero(&c->key, sizeof c->key);
    kvAesSetKey(&c->key, key, sizeof key);
    kvSecureZero(key, sizeof key);
    return true;
}

// A context holds a key from a successful kvRandomInit until it is wiped;
// one whose set-up failed, or that was wiped, has none.
bool has_key(const RandomContext* c) { return c->key.nk == 8; }

// One X9.17 step: R into out, V updated; false when a reseed fails. A
// failed reseed does not count the block, so the next draw tries it again
// instead of going on under the key it should have replaced.
bool step(RandomContext* c, uint32_t* out)
{
    ++c->counter;
    if ((c->counter & 15) == 0 && !new_key(c)) {
        --c->counter;
        return false;
    }
    uint32_t dt[4], i[4], v[4], t[4];
    kvRandomTimeBlock(dt);
    kvAesEncryptBlock(&c->key, dt, i);
    std::memcpy(v, c->V, 16);
    for (int j = 0; j < 4; ++j)
        v[j] ^= i[j];
    kvAesEncryptBlock(&c->key, v, out);
    for (int j = 0; j < 4; ++j)
        t[j] = out[j] ^ i[j];
    kvAesEncryptBlock(&c->key, t, v);
    std::memcpy(c->V, v, 16);
    kvSecureZero(dt, sizeof dt);
    kvSecureZero(i, sizeof i);
    kvSecureZero(v, sizeof v);
    kvSecureZero(t, sizeof t);
    return true;
}

} // namespace

int kvRandomEntropy(void* buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return 0;
    if (length == 0)
        return 1;
    // A failed draw leaves the caller's buffer as it was: small requests
    // (every caller's key or seed) go through a buffer of our own.
    uint8_t local[256];
    if (static_cast<size_t>(length) > sizeof local)
        return plat().entropy.system_entropy(buffer, static_cast<size_t>(length)) ? 1 : 0;
    bool ok = plat().entropy.system_entropy(local, static_cast<size_t>(length));
    if (ok)
        std::memcpy(buffer, local, static_cast<size_t>(length));
    kvSecureZero(local, static_cast<size_t>(length));
    return ok ? 1 : 0;
}

int kvRandomInit(RandomContext* context)
{
    if (context == nullptr)
        return 0;
    uint8_t key[32];
    if (!kvRandomEntropy(key, sizeof key)) {
        kvSecureZero(key, sizeof key);
        return 0;
    }
    context->counter = 0;
    std::memset(context->V, 0, sizeof context->V);
    kvAesSetKey(&context->key, key, sizeof key);
    kvSecureZero(key, sizeof key);
    return 1;
}

int kvRandomTimeBlock(uint32_t* out)
{
    // Seconds of calendar time and milliseconds of processor time, each as
    // 32 bits, least significant byte first, after 16 zero bytes.
    uint32_t seconds = static_cast<uint32_t>(plat().base.now());
    uint32_t millis = static_cast<uint32_t>(
        static_cast<unsigned long long>(plat().base.cpu_clock()) * 1000ull / CLOCKS_PER_SEC);
    uint8_t block[24] = {};
    for (int i = 0; i < 4; ++i) {
        block[16 + i] = uint8_t(seconds >> (8 * i));
        block[20 + i] = uint8_t(millis >> (8 * i));
    }
    Md5Context md5;
    kvMd5Init(&md5);
    kvMd5Update(&md5, block, sizeof block);
    uint8_t digest[16];
    kvMd5Final(digest, &md5);
    kvBytesToWords(digest, out, 4);
    kvSecureZero(digest, sizeof digest);
    return 1;
}

int kvRandomBlock(RandomContext* context, uint32_t* out)
{
    if (context == nullptr || out == nullptr || !has_key(context))
        return 0;
    return step(context, out) ? 1 : 0;
}

int kvRandomBytes(RandomContext* context, void* buffer, int length)
{
    if (context == nullptr || buffer == nullptr || !has_key(context))
        return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t r[4];
    uint8_t bytes[16];
    int ok = 1;
    while (length > 0) {
        if (!step(context, r)) {
            ok = 0;
            break;
        }
        kvWordsToBytes(r, 4, bytes);
        int n = length < 16 ? length : 16;
        std::memcpy(p, bytes, static_cast<size_t>(n));
        p += n;
        length -= n;
    }
    kvSecureZero(r, sizeof r);
    kvSecureZero(bytes, sizeof bytes);
    return ok;
}

void kvRandomWipe(RandomContext* context)
{
    if (context != nullptr)
        kvSecureZero(context, sizeof *context);
}

int kvRandomSelfTest(const uint8_t* buffer)
{
    constexpr int kBits = 20000;
    auto bit = [buffer](int i) { return (buffer[i >> 3] >> (i & 7)) & 1; };

    int ones = 0;
    for (int i = 0; i < kBits; ++i)
        ones += bit(i);
    if (ones < 9655 || ones > 10345)
        return -3;

    int counts[16] = {};
    for (int i = 0; i < kBits / 4; ++i)
        ++counts[(buffer[i >> 1] >> (4 * (i & 1))) & 15];
    double sum = 0;
    for (int c : counts)
        sum += double(c) * double(c);
    double x = 16.0 / 5000.0 * sum - 5000.0;
    if (!(x > 1.03 && x < 57.4))
        return -2;

    // Runs by length 1..5 and 6 or more, for zeros and ones.
    int runs[2][6] = {};
    int longest = 0;
    int i = 0;
    while (i < kBits) {
        int b = bit(i);
        int j = i;
        while (j < kBits && bit(j) == b)
            ++j;
        int len = j - i;
        if (len > longest)
            longest = len;
        ++runs[b][len >= 6 ? 5 : len - 1];
        i = j;
    }
    static const int lo[6] = {2267, 1079, 502, 223, 90, 90};
    static const int hi[6] = {2733, 1421, 748, 402, 223, 223};
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 6; ++k)
            if (runs[b][k] < lo[k] || runs[b][k] > hi[k])
                return -1;
    if (longest >= 34)
        return 0;
    return 1;
}
