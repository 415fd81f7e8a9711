// Transaction markers and the lock lists of an instance.
//
// The engine is single-user and logs nothing for recovery: a transaction is
// a begin marker with savepoint numbers, and commit and abort change no
// data (there is no rollback). The lock lists are 16 buckets of LockEntry
// items from pool 13 (base/teardown.h), each bucket a singly linked list
// with a head (lock_lists) and a tail (lock_tails) in the instance; nothing
// in the engine adds entries, they are released here and at engine stop.
#pragma once

#include <cstdint>

struct EngineInstanceState;

constexpr uint16_t TRAN_ACTIVE_ERR = 70;     // a transaction is already open
constexpr uint16_t TRAN_NONE_ERR = 71;       // no transaction (or savepoint) to act on

constexpr int32_t kTranNotSupported = 0x200;
constexpr int32_t kReleaseAll = 0;
constexpr int32_t kReleaseFlagged = 41;      // entries whose flag byte has 0x04
constexpr int32_t kReleaseUnkept = 42;       // entries whose flag byte lacks 0x08

// The flag byte of a lock entry (offset 11 of the 24-byte item).
constexpr int kLockFlagOffset = 11;
constexpr uint8_t kLockHeld1 = 0x01;
constexpr uint8_t kLockHeld4 = 0x04;
constexpr uint8_t kLockKeep = 0x08;

// 1 started; 0 with uerr_cod 70 (already open), 454 (mode bit 0x200) or the
// lock-mode error. mode & 7 (5 taken as 11) becomes the ISAM lock mode.
int32_t TXBEGIN(int32_t mode);
// 0, or 71 when no transaction is open; the lock entries are released by
// the release mode (kvfreelocks). Commit and abort differ in nothing else.
int32_t TXCOMMIT(int32_t release_mode);
int32_t TXABORT(int32_t release_mode);
// 0, or 71; ends the transaction, clears the lock mode, releases every entry.
int32_t TXRESET();
// 0 (uerr_cod 0) while a transaction is open, else 71.
int32_t TXACTIVE();
// The new savepoint number, or 0 with uerr_cod 71.
int32_t TXSAVEPT();
// 0, or 71: back to savepoint n; a negative n counts back from the newest
// (-1 keeps it).
int32_t TXRESTORE(int32_t savepoint);
// 0, or 71: drops the newest savepoint.
int32_t TXCLRSAVE();

// Releases lock entries by mode: 0 all (and the ISAM lock mode is cleared),
// 41 the flagged ones, 42 all but the kept ones, others none. 454 for mode
// bit 0x200. The three words are not read.
int16_t kvfreelocks(uint32_t w1, uint32_t w2, uint32_t w3, int32_t release_mode);
// The number of lock-list buckets in use: the instance's count, or all of
// them when that is 0 or above kLockListBuckets.
uint32_t kvlockbuckets(const EngineInstanceState& inst);
// The bucket of a lock: ((file number + position low word) x 11737 + 3731)
// mod the bucket count.
uint32_t kvlockhash(int16_t filno, uint32_t pos_low);
