// File encryption settings of new files and the per-file data keys.
//
// Every encrypted data or index file keeps its key in its encryption
// resource (type 0, number 6), whose position the header keeps at offset
// 116. The record, little-endian:
//    0 u32 type 0           4 u32 number 6        8 8 zero bytes (no name)
//   16 u32 start offset: the first file byte that is encoded
//   20 u32 key length      24 u32 mode (a CipherId; 0 and 1 substitution)
//   28 u32 the file's physical end when the record was made
//   32 u32 unit size 2048  36 u32 flags: bit 0 the key is wrapped under a
//                                 32-byte master key (else its first 16)
//   40 the key field: substitution modes the key in the clear (key length
//      bytes); cipher modes the 112-byte wrapped key block
//   then zero filler: the larger of 8192 and the page size
//
// The wrapped key block before wrapping: 0..15 random, 16..31 zero,
// 32..47 MD5 over bytes 0..15, the record's key length and mode fields,
// bytes 16..31 and bytes 48..111; 48..111 the key, zero-filled. It is
// encrypted whole with CipherId 5, CBC, from a zero IV, under the master
// key.
//
// The start offset is a multiple of the filler length at or below the
// file's logical end + 1 when the record was made, so the record's header
// and key field always lie below it, in the clear: open reads them before
// the key is known.
#pragma once

#include <cstdint>

struct FCB;
struct EngineInstanceState;

constexpr uint32_t kEncResType = 0;
constexpr uint32_t kEncResNumber = 6;
constexpr uint32_t kEncRecordHead = 40;
constexpr uint32_t kWrappedKeyBytes = 112;
constexpr uint32_t kWrappedKeyRoom = 64;      // key bytes the block can hold
constexpr uint32_t kEncFillerMin = 8192;
constexpr uint32_t kEncFlagMaster32 = 0x1;
// A record longer than this is no record this system writes (749).
constexpr uint32_t kEncRecordMax = 1u << 20;

// Record field offsets.
namespace encrec {
constexpr uint32_t kType = 0;
constexpr uint32_t kNumber = 4;
constexpr uint32_t kStart = 16;
constexpr uint32_t kKeyLength = 20;
constexpr uint32_t kMode = 24;
constexpr uint32_t kPhysEnd = 28;
constexpr uint32_t kUnit = 32;
constexpr uint32_t kFlags = 36;
constexpr uint32_t kKeyField = 40;
}  // namespace encrec

// The checked fields of an encryption record.
struct EncryptionRecordView {
    uint32_t start = 0;
    uint32_t key_length = 0;
    uint32_t mode = 0;
    uint32_t phys_end = 0;
    uint32_t unit = 0;
    uint32_t flags = 0;
    const uint8_t* key_field = nullptr;
    uint32_t key_field_length = 0;   // key length (clear) or 112 (wrapped)
};

// Reads the record's fields and bounds them by the record: 0, or 749 for a
// record shorter than its head or its key field, a unit other than 2048, a
// mode above 8, or a key length of 0 (or above 64 in the cipher modes).
int16_t kvParseEncryptionRecord(const uint8_t* record, uint32_t length, EncryptionRecordView* out);

// Chooses the encryption of files created from now on (see file_keys_mode.cpp):
// 0, 47, 82, 116, 446, 454, 540 or the file lookup's error; also in uerr_cod.
int16_t kvSetEncryptionMode(const char* code, const void* second, int32_t n);
// Installs the default encryption mode and key for files created from now
// on: substitution with a 13-byte key from the clock. 0, 47 without an
// instance, 82 no memory.
int16_t kvSetDefaultFileKey();
// Frees an instance's new-file key (wiped first) and turns encryption of
// new files off.
void kvReleaseNewFileKey(EngineInstanceState* inst);

// A 4-byte key word given at create suits only the substitution modes: 749
// (in uerr_cod) when the file would be encrypted in a cipher mode with it,
// checked before the file is made. create_mode and x8mode are the create's
// mode and extended mode words (bare files, memory files and extended mode
// 0x100 get no encryption).
int16_t kvCheckFileKeyWord(uint32_t key_word, uint16_t create_mode, uint32_t x8mode);

// Builds a new file's encryption resource and sets its key (create): the
// result, also in uerr_cod: 0, 82 no memory or no random bytes, 749 a key
// word in a cipher mode, 952 no master key of the length, the resource and
// header errors. A failure leaves the file's encryption words clear.
int16_t kvAddFileEncryptionRes(FCB* fcb, uint32_t key_word, int16_t filno);
// Loads an opened file's encryption key from its encryption resource: 0,
// 408 no such resource, 606 no encode hook or a wrong digest, 952 master
// key too short, 82 no memory, 749 a record that does not hold together.
int16_t kvLoadFileEncryptionRes(FCB* fcb);
// The same straight from the file's bytes, without the resource index and
// the encoder (rebuild): 0, the I/O error, 65 no memory, 952, 606, 749.
int16_t kvLoadFileEncryptionResRaw(FCB* fcb);
// Frees the file's key (wiped first) and clears its start offset, key
// length and mode.
void kvFreeFileEncryptionKey(FCB* fcb);
// The stored key field of the file's resource (the clear key of a
// substitution file, the wrapped block of a cipher file): its length,
// copied into buffer only when size holds it; 0 when the file has no
// encryption resource; the negated error when it cannot be read.
int32_t kvGetFileEncryptionKey(FCB* fcb, uint8_t* buffer, uint32_t size);

// The new-file settings saved around a maintenance run whose new files
// take the encryption of the file it works on.
struct EncryptSave {
    uint8_t* key;
    uint32_t key_length;
    uint32_t mode;
};
int16_t kvEncryptSaveSet(EncryptSave* save, int16_t filno);
int16_t kvEncryptRestore(EncryptSave* save);

// Fills the buffer from a random generator set up and closed for the call:
// 1, or 0 when the generator cannot be set up or fails (the buffer is then
// zeroed, never left with earlier contents).
int kvRandomFill(void* buffer, int32_t length);
// Flag bit 0 requires a master key of exactly 32 bytes (out 32), else at
// least 16 (out 16): 0 or 952. The first argument is not read. Without a
// master key in place its length counts as 0.
int16_t kvCheckMasterKeyLength(const FCB* file, uint32_t flags, uint32_t* length);
// Writes the 0xFF filler over the bytes first..last through positioned
// I/O (which encodes them): the last I/O result.
int16_t kvFillFileRange(FCB* fcb, uint32_t first, uint32_t last);

// The wrapped key block: wrap draws its random bytes (82 when they cannot
// be drawn), hashes and encrypts; unwrap decrypts, checks the digest (606)
// and copies key_length bytes out. key_length and mode are the record's
// fields the digest covers; master_length is 32 or 16. The internal error
// numbers are those a failed cipher set-up or run stops with.
int16_t kvWrapFileKey(const uint8_t* key, uint32_t key_length, uint32_t mode, const uint8_t* master,
                      uint32_t master_length, uint8_t block[kWrappedKeyBytes]);
int16_t kvUnwrapFileKey(const uint8_t block[kWrappedKeyBytes], uint32_t key_length, uint32_t mode,
                        const uint8_t* master, uint32_t master_length, uint8_t* key, int init_error,
                        int run_error);
