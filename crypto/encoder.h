// The settings-file encoder and page encryption: kvEncodeData turns plain
// bytes into their stored form and back, for every encrypted data or index
// file (through the instance's page encode hook) and for kvsrvr.set.
//
// Modes 0 and 1: a keyed byte substitution by absolute position p:
//   stored = S[(plain + (p mod 256) + key[p mod keylen] + extra[p mod xlen]) mod 256]
// so a range encoded in one call or in several gives the same bytes.
// Modes 2 to 8 (a CipherId): whole 2048-byte units, each in CBC under an IV
// derived from the unit's file offset, so any unit can be read alone (the
// MD5 feedback cipher, whose running hash would carry over, is set up
// afresh for every unit).
//
// Actions: 1 encode (before a write), 2 decode (after a read), 3 restore
// (after a write, with the pointer action 1 returned).
#pragma once

#include <cstdint>

constexpr uint32_t kEncryptUnitBytes = 2048;
constexpr int kEncodeAction = 1;
constexpr int kDecodeAction = 2;
constexpr int kRestoreAction = 3;
constexpr int kEncodeSaltMax = 128;

// The substitution table's constants: S[i] = (A - B*i) mod 256, B odd. Every
// reader of kvsrvr.set and of encrypted files must use the same two.
constexpr uint8_t kSubstA = 0x5C;
constexpr uint8_t kSubstB = 0xA7;

// Returns the bytes in their new form: the caller's buffer (its first byte),
// or the instance's encode work buffer. Bytes below skip_below (when high is
// 0) are neither read nor changed.
uint8_t* kvEncodeData(uint8_t* buffer, uint32_t offset_high, uint32_t offset_low,
                      uint32_t length, int action, uint32_t skip_below, const uint8_t* key,
                      uint32_t key_length, int mode);

// Builds the process-wide substitution table: 0 after building, 1 when it
// was already built under a page size. A page size that does not fit the
// 2048-byte unit is a fatal stop (8887 above, 8886 below 2048).
int kvBuildSubstitution();
// Fills the process-wide encode hook and initialisation hook slots.
void kvSetEncodeHooks();
// Extra key bytes written into the 128-byte buffer: none in this system.
int kvGetEncodeSalt(uint8_t* buffer);
// The extra key length to use for the bytes kvGetEncodeSalt supplied (zero
// bytes replaced); 7530 fatal when above 128.
int kvPrepareEncodeSalt();
// From 0xFFFFFFFF, count chained kvCrc32Word steps over value, each result
// stored in turn; returns the last register value.
uint32_t kvCrcChain(uint32_t value, uint32_t* out, int count);
// 0 when the page size fits the 2048-byte unit; 1 (above, not a multiple) or
// 2 (below, not a divisor) with a message; without a message buffer those
// cases are the fatal stops 8887 and 8886.
int kvCheckEncryptionUnit(int32_t page_size, char* message, int32_t size);

// Process-wide slots and state.
using EncodeHookFn = uint8_t* (*)(uint8_t*, uint32_t, uint32_t, uint32_t, int, uint32_t,
                                  const uint8_t*, uint32_t, int);
using EncodeInitHookFn = int (*)();
EncodeHookFn kvEncodeHookSlot();
EncodeInitHookFn kvEncodeInitHookSlot();
uint32_t kvEncryptUnitSize();      // 2048 once the table was built, else 0
int kvEncodeSaltLength();          // the extra key length in use
uint8_t* kvEncodeSaltBuffer();     // the 128-byte extra key
void kvSetEncodeSaltLength(int length);
// The substitution table and its inverse (valid once built).
const uint8_t* kvSubstitutionTable();
const uint8_t* kvInverseSubstitutionTable();

// The instance's encryption work buffer, at least size bytes: a larger
// request frees the old buffer and allocates a zeroed one; null (and no work
// buffer) when that fails. kvFreeEncryptWorkBuffer frees it.
uint8_t* kvEncryptWorkBuffer(uint32_t size);
void kvFreeEncryptWorkBuffer(uint8_t** cell);

// The CBC context of a unit cipher (not the MD5 feedback cipher, whose
// state runs on) for the key, kept with the instance's work buffer: the one
// set up for an earlier call when mode, key length and key bytes are the
// same, else set up afresh in its place. Its chaining block is the caller's
// to set. Null when there is no work buffer, the key is longer than 64
// bytes or the set-up is refused.
struct CipherContext;
CipherContext* kvEncodeSchedule(int mode, const uint8_t* key, uint32_t key_length);
// Wipes the kept context when it is the one of this key (a key given up).
void kvForgetEncodeSchedule(const uint8_t* key, uint32_t key_length);
