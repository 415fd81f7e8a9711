#include "crypto/store_scrambler.h"

#include <utility>

namespace {

// Pool positions: 0..14 salt bytes 1..15, then the blob, then padding bytes
// 0..salt[0]-1.
struct Pool {
    uint8_t* salt;
    uint8_t* blob;
    size_t n;
    uint8_t* padding;

    size_t size() const { return 15 + n + salt[0]; }
    uint8_t& at(size_t pos) const
    {
        if (pos < 15)
            return salt[1 + pos];
        if (pos < 15 + n)
            return blob[pos - 15];
        return padding[pos - 15 - n];
    }
    void swap_round(size_t r) const
    {
        const size_t last = kvStorePaddingLength(salt[0]) - 1;
        const size_t m = size();
        const size_t a = padding[last - 2 * r] % m;
        const size_t b = padding[last - 1 - 2 * r] % m;
        if (a != b)
            std::swap(at(a), at(b));
    }
};

} // namespace

void kvStoreXorPass(uint8_t* blob, size_t n, const uint8_t* salt)
{
    for (size_t i = 0; i < n; ++i)
        blob[i] ^= static_cast<uint8_t>(salt[i % kStoreSaltBytes] + kStoreScrambleAddend + i);
}

void kvStoreSwapPass(uint8_t* salt, uint8_t* blob, size_t n, uint8_t* padding)
{
    const Pool pool{salt, blob, n, padding};
    for (size_t r = 0; r < kStoreSwapRounds; ++r)
        pool.swap_round(r);
}

void kvStoreUnswapPass(uint8_t* salt, uint8_t* blob, size_t n, uint8_t* padding)
{
    const Pool pool{salt, blob, n, padding};
    for (size_t r = kStoreSwapRounds; r-- > 0;)
        pool.swap_round(r);
}
