// Key search and navigation of the B-tree indexes: the public key
// operations, the searches on an FCB that open, create and the space manager
// use, stepping from the current ISAM record's key, and the re-read of the
// current ISAM record.
//
// Every operation returns the record position stored with the found key:
// the low word, with the high word in the instance's high-word cell; 0/0
// means no key, and a search that finds nothing leaves uerr_cod 0. The found
// position is kept in the index FCB (curleaf_*, curslot, curkey) so that
// NXTKEY and PRVKEY continue from it.
#pragma once

#include <cstdint>

struct FCB;

// Public key operations (index file number).
uint32_t EQLKEY(int16_t keyno, const void* target);
uint32_t GRTEQKEY(int16_t keyno, const void* target, void* key_out);
uint32_t GRTKEY(int16_t keyno, const void* target, void* key_out);
uint32_t LESEQKEY(int16_t keyno, const void* target, void* key_out);
uint32_t LESKEY(int16_t keyno, const void* target, void* key_out);
uint32_t FRSKEY(int16_t keyno, void* key_out);
uint32_t LSTKEY(int16_t keyno, void* key_out);
uint32_t NXTKEY(int16_t keyno, void* key_out);
uint32_t PRVKEY(int16_t keyno, void* key_out);

// The FCB of a key operation's index, or null (the caller answers 0/0): a
// file without key images is not an index (48); kvgetfcb's code for a bad
// number. Clears the high-word cell, and uerr_cod for an index.
FCB* kvindexfcb(int16_t keyno);

// Searches on an FCB.
// The descent and leaf search behind the value searches. Mode letters: 'E'
// equal, 'G' greater or equal, 'H' greater, 'M' less or equal, 'N' less;
// any other letter behaves as 'G'.
uint32_t fndkey(FCB* fcb, const uint8_t* target, uint8_t mode, uint8_t* key_out);
// fndkey; a found key becomes the current key (position and image).
uint32_t kvfcbfindkey(FCB* fcb, const uint8_t* target, uint8_t* key_out, uint8_t mode);
uint32_t kvfcbgrteqkey(FCB* fcb, const uint8_t* target, uint8_t* key_out);
// EQLKEY on an FCB.
uint32_t kvfcbeqlkey(FCB* fcb, const uint8_t* target);
// The last key of the index (LSTKEY on an FCB); a null FCB gives 0.
uint32_t ilstkey(FCB* fcb, uint8_t* key_out);

// Stepping from the current ISAM record's key: mode 1 NXTKEY, any other
// PRVKEY; mode bit 0x20 steps from the current key position as it is.
uint32_t kvstepkey(int16_t keyno, void* key_out, int32_t mode);
// Copies the index's current key image into the buffer (all zero bytes
// without a current key position): the buffer, or null with uerr_cod.
void* kvcurkeyimage(int16_t keyno, void* buffer);

// Re-reads the current ISAM record of a data file (index -1: when one of its
// indexes asks for it; else rebuilding only that index's key image).
int16_t kvrereadcur(int16_t datno, int16_t keyno);

// The key export: every key of one member of an index file, in key order,
// written to a new file. The request names the index and the output file,
// each in a field of 255 bytes (NUL-terminated when shorter).
struct KeyDumpRequest {
    char index_name[255];
    char output_name[255];
};
// Writes for every key its key part (the key less the record position of a
// duplicates index) and its record position (with 8-byte offsets the high
// word, then the low word; 4-byte words in host order), back to back from
// offset 0. The number of keys written, or -1 with uerr_cod: 540 no request,
// the open's code, 48 not an index, 23 member number outside 0 .. members,
// 17 the output cannot be created, 37 a write failed, a search's code.
int32_t kvdumpkeys(int16_t member, const KeyDumpRequest* request);

// Operation numbers passed to the partition key search.
constexpr int32_t kKeyOpEql = 1;
constexpr int32_t kKeyOpGrtEq = 2;
constexpr int32_t kKeyOpGrt = 3;
constexpr int32_t kKeyOpLesEq = 4;
constexpr int32_t kKeyOpLes = 5;
constexpr int32_t kKeyOpFrs = 6;
constexpr int32_t kKeyOpLst = 7;

// Services of later modules that the re-read calls.
// The length of the variable-length record at a position, 0 on error.
uint32_t VARRECLEN(int16_t datno, uint32_t pos_low);
