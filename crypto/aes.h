// AES (FIPS-197) for 128-, 192- and 256-bit keys, with the two key set-up
// entries of the cipher context: the key as given (AES) or with its bytes in
// reverse order (Rijndael).
//
// Where the processor has the AES instructions the block functions use them
// (chosen once, after a known-answer check; in the VEX encoding where the
// processor has AVX, checked the same way), and for long runs of CBC
// decryption their 512-bit forms where those are there too (checked once
// against the 128-bit forms). Without them they run on byte shuffles of
// nibble tables held in registers (SSSE3; with two blocks a register where
// the processor has AVX2), in constant time: no memory address or branch
// depends on the key or the data (nor, wherever SSSE3 is there, in the key
// set-up, whichever path the blocks take). On a processor without SSSE3
// they run on round tables: the schedule's copy where it was set up for
// them, else the shared ones.
#pragma once

#include <cstddef>
#include <cstdint>

struct AesKeySchedule {
    uint8_t exp_table[256];        // powers of 3 in GF(2^8) mod 0x11B
    uint8_t log_table[256];        // their logarithms (log 1 = 0)
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t rcon[10];
    uint32_t fwd[4][256];          // S-box with MixColumns, four byte rotations
    uint32_t inv[4][256];          // inverse S-box with InvMixColumns
    uint32_t fwd_last[4][256];     // S-box output alone in each byte position
    uint32_t inv_last[4][256];
    uint32_t nk;                   // key length in words: 4, 6 or 8 (rounds = nk + 6)
    alignas(16) uint32_t enc_keys[60];   // round keys, bytes in AES order
    alignas(16) uint32_t dec_keys[60];   // equivalent inverse cipher, last round first
    uint32_t tables_built;         // non-zero once the tables above are filled
};

// Zero the schedule and expand the key (16, 24 or 32 bytes) as given.
// Returns 1; 0 (schedule zeroed, nothing expanded) for a null pointer or
// another key length.
int kvAesSetKey(AesKeySchedule* schedule, const uint8_t* key, int key_length);
// The same with the key's bytes taken in reverse order.
int kvRijndaelSetKey(AesKeySchedule* schedule, const uint8_t* key, int key_length);
// One block; the block is the 16 bytes of the four words in memory order
// (AES byte order). in and out may be the same. Return 1.
int kvAesEncryptBlock(const AesKeySchedule* schedule, const uint32_t* in, uint32_t* out);
int kvAesDecryptBlock(const AesKeySchedule* schedule, const uint32_t* in, uint32_t* out);

// Bulk forms over whole 16-byte blocks (n blocks) for the cipher modes.
// reversed: each block's 16 bytes are reversed before and after (cipher id
// 5). chain: the 16-byte chaining block (CBC), updated.
void kvAesEcbBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, bool encrypt, bool reversed);
void kvAesCbcEncryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed);
void kvAesCbcDecryptBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain,
                           bool reversed);
// CBC encryption of several units at once, each its own chain: unit i is
// the unit_blocks blocks at data + 16 * unit_blocks * i, its chaining block
// the 16 bytes at chains + 16 i (updated). The chains are independent, so
// the instructions work on several at a time.
void kvAesCbcEncryptUnits(const AesKeySchedule* s, uint8_t* data, size_t unit_blocks, size_t units,
                          uint8_t* chains, bool reversed);

// OFB over n whole blocks: chain (the 16-byte state, updated) is encrypted
// for each block and the result (reversed for id 5) XORed into the block.
void kvAesOfbBlocks(const AesKeySchedule* s, uint8_t* data, size_t n, uint8_t* chain, bool reversed);

// Which block functions run: true for the AES instructions. For tests and
// benchmarks: kvAesForcePortable(true) runs them as on a processor without
// the AES instructions (the byte-shuffle rounds where the processor has
// SSSE3, else the tables) until called with false (which returns to the
// hardware path when it is usable).
bool kvAesUsesHardware();
void kvAesForcePortable(bool force);
// True when the byte-shuffle rounds run: without the AES instructions (or
// with kvAesForcePortable(true)), on a processor with SSSE3, the tables not
// forced.
bool kvAesUsesVectorPermute();
// True when they run with two blocks a register in the VEX encoding:
// kvAesUsesVectorPermute(), on a processor with AVX2 (whose kernels gave
// the known answer at start), AVX not forced off.
bool kvAesVectorPermuteUsesAvx2();
// kvAesForceTables(true) runs the block functions on the round tables,
// and the key set-up on the S-box table, whatever the processor has, until
// called with false.
void kvAesForceTables(bool force);
// kvAesForceNoWide(true) keeps the hardware path on the 128-bit
// instructions (as on a processor without the 512-bit forms) until called
// with false.
void kvAesForceNoWide(bool force);
// kvAesForceNoAvx(true) keeps the hardware path on the SSE encoding of the
// instructions and the byte-shuffle rounds on SSSE3 alone (as on a
// processor without AVX) until called with false.
void kvAesForceNoAvx(bool force);
