// The buffered block loop of the digests (MD5, SHA-256, SHA-512): new bytes
// first complete the partial block held in the context's buffer, every
// whole block then goes through the compression function, and what is left
// over waits in the buffer for the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// buffer holds have (< Block) bytes of a partial block; transform(blocks,
// count) compresses count consecutive Block-byte blocks (the whole blocks
// of the input go in one call, so that the state stays in registers).
template <uint32_t Block, typename Transform>
inline void kvFeedBlocks(uint8_t* buffer, uint32_t have, const uint8_t* in, uint32_t len,
                         Transform transform)
{
    uint32_t i = 0;
    if (len >= Block - have) {
        std::memcpy(buffer + have, in, Block - have);
        transform(buffer, size_t(1));
        i = Block - have;                      // i <= len: no wrap
        const size_t whole = (len - i) / Block;
        if (whole > 0)
            transform(in + i, whole);
        i += uint32_t(whole * Block);
        have = 0;
    }
    std::memcpy(buffer + have, in + i, len - i);
}

// Adds len bytes to a 64-bit message length in bits held as two 32-bit
// words (MD5, SHA-256).
inline void kvCountBits(uint32_t& low, uint32_t& high, uint32_t len)
{
    const uint32_t bits = len << 3;
    low += bits;
    if (low < bits)
        ++high;
    high += len >> 29;
}
