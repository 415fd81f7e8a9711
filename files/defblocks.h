// Definition blocks stored in a file's "QZ!DEF" resource, and the named
// entry lists of its "QZ!BGLD" resource.
//
// "QZ!DEF" (type = definition class 0 or 200..299, number = definition kind:
// 1 the blocks of a data file, 3 those of an index file), body little-endian:
//   0 u32 type   4 u32 number   8 name "QZ!DEF" NUL-padded to 8 bytes
//   16 u32 total length in use   20 u32 time of the last store
//   24 directory: 128 entries {u32 offset in the body, u16 capacity, u16 used}
//   1048 block areas
// A block that was never stored has a zero entry. Blocks grow by appending:
// a block whose new length exceeds its capacity gets a fresh area at the
// total, and its old area is never used again; the body never shrinks. Every
// directory word read from disk is checked against the body read (749).
//
// Kind-1 blocks: 0 the packed file definition, 1 the record layout, 2 the
// field names; kind-3 block n: the 512-byte collating table of member n.
// The record layout is stored with 4-byte entries {u16 length, u8 type,
// u8 repeats} when every type is below 257 (feature bit 0x40000 clear), else
// with its 6-byte entries (bit set); readers always see the 6-byte form.
//
// "QZ!BGLD" (type 0, number 19): u32 entry count at 20, then 120-byte
// entries from 24, each named by a NUL-terminated text in its last 32 bytes.
#pragma once

#include <cstdint>

struct FCB;

constexpr uint32_t kDefHeadBytes = 1048;
constexpr uint32_t kDefBlocks = 128;
constexpr uint32_t kDefDirectory = 24;
constexpr uint32_t kDefTotal = 16;
constexpr uint32_t kDefTime = 20;
constexpr uint32_t kDefMinBody = 2026;        // a new body, 22-byte resource headers
constexpr uint32_t kDefMinBodyLong = 2018;    // with 30-byte resource headers
constexpr uint32_t kDefKindData = 1;
constexpr uint32_t kDefKindIndex = 3;
constexpr uint32_t kDefBlockAlias0 = 129;     // another name for block 0
constexpr uint32_t kFeatWideLayout = 0x40000; // standard offset 100: layout stored wide
constexpr uint32_t kCollateBytes = 512;

// The definition classes a "QZ!DEF" resource may carry: 0 and 200..299.
inline bool kvdefclassok(int32_t cls) { return cls == 0 || (cls >= 200 && cls <= 299); }

constexpr uint32_t kBgldNumber = 19;
constexpr uint32_t kBgldCount = 20;
constexpr uint32_t kBgldEntries = 24;
constexpr uint32_t kBgldEntryBytes = 120;
constexpr uint32_t kBgldNameAt = 88;
constexpr uint32_t kBgldNameBytes = 32;
constexpr uint32_t kBgldOneImage = kBgldEntries + kBgldEntryBytes;   // 144

// A definition block to store or read: its bytes, length, the space to
// reserve, the block number and the definition kind (1 data file, 3 index).
struct DefBlockDescriptor {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
    uint16_t block;
    uint16_t kind;
};

// Stores a block in the class's "QZ!DEF" resource: error code.
int16_t kvputdef(int16_t filno, DefBlockDescriptor* descriptor, int32_t cls);
// Stores a block in class 0: error code.
int16_t kvsetdef(int16_t filno, DefBlockDescriptor* descriptor);
// Copies a block into the descriptor's buffer (its length field is the
// buffer size on entry and the block's length on return): error code.
int16_t kvgetdef(int16_t filno, DefBlockDescriptor* descriptor, uint32_t ignored, int32_t cls);
// A whole kind-1 block (0..2) of a data file in a new kvAlloc block that the
// caller frees, its length in *length; null with uerr_cod when there is none.
uint8_t* kvReadSystemResource(int16_t filno, uint32_t* length, int32_t block, int32_t cls);

// The index member's 512-byte collating table (its host's kind-3 block
// number = member number): store (null empties it), read, keep a copy.
int16_t kvputcollate(int16_t keyno, const uint8_t* table);
int16_t kvgetcollate(int16_t keyno, uint8_t* buffer);
int16_t kvgetcollatex(int16_t keyno, uint8_t* buffer, uint32_t ignored);
int16_t kvsetcollatecache(FCB* fcb, const uint8_t* table);

// Named entries of "QZ!BGLD". Reading one gives a 144-byte image (head and
// that entry alone); reading all gives the body and room for one more entry.
// *buffer null: a new kvAlloc block is handed out, which the caller frees.
int16_t kvBgldEntry(int16_t filno, const char* name, int32_t del, uint8_t** buffer, uint32_t* length);
int16_t kvGetBgldEntry(int16_t filno, const char* name, uint8_t** buffer, uint32_t* length);
int16_t kvDeleteBgldEntry(int16_t filno, const char* name);
