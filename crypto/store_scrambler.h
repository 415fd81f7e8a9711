// The byte scrambler of the format-2 password store: an XOR pass keyed by
// the salt, then a pass of swaps inside a pool made of salt bytes 1..15, the
// sealed blob and the first salt[0] padding bytes, with the swap positions
// taken from the last 2R bytes of the padding (which lie outside the pool).
//
// The three constants of the scrambler live here and nowhere else; writer
// and reader must agree on them, so changing one makes every existing
// format-2 store unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

// The one-byte addend of the XOR pass.
constexpr uint8_t kStoreScrambleAddend = 0x5D;
// Base padding length: the padding is salt[0] + this many bytes.
constexpr size_t kStorePaddingBase = 48;
// Swap rounds; their 2R index bytes must fit in the base padding.
constexpr size_t kStoreSwapRounds = 20;
static_assert(2 * kStoreSwapRounds < kStorePaddingBase);

constexpr size_t kStoreSaltBytes = 16;

// The padding length that salt[0] announces.
constexpr size_t kvStorePaddingLength(uint8_t salt0)
{
    return static_cast<size_t>(salt0) + kStorePaddingBase;
}

// blob[i] ^= (salt[i mod 16] + addend + i) mod 256; its own inverse.
void kvStoreXorPass(uint8_t* blob, size_t n, const uint8_t* salt);

// The swap pass (forward on write, in reverse order on read). padding holds
// kvStorePaddingLength(salt[0]) bytes.
void kvStoreSwapPass(uint8_t* salt, uint8_t* blob, size_t n, uint8_t* padding);
void kvStoreUnswapPass(uint8_t* salt, uint8_t* blob, size_t n, uint8_t* padding);
