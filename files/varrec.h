// Variable-length records and space management. A variable-length data file
// and every file of a superfile store their contents as a sequence of space
// units, each behind a VarRecHeader: active records, free space, resources
// and (in variable-length data files) the nodes of the file's own
// space-management index. Free units are listed in that index by SpaceKey
// (member id, size, position, all big-endian so that byte order is sort
// order); allocation takes the smallest free unit that fits, a write splits
// off a large enough remainder, and a release merges with free neighbours.
//
// Invariants (a variable-length data file): the units tile the file from the
// first record position to the logical end with no gap and no overlap; every
// free unit (mark 0xFDFD) is listed in the index exactly once, under its
// space length; a stale entry (its unit no longer free, or of another
// length) is deleted and logged (147) when met, never handed out.
//
// Positions: low word as argument, high word in the high-word cell.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Unit marks.
constexpr uint16_t VR_ACTIVE_MARK = 0xFAFA;     // an active record
constexpr uint16_t VR_FREE_MARK = 0xFDFD;       // free space
constexpr uint16_t VR_MBRFREE_MARK = 0xFCFC;    // free space of a superfile member
constexpr uint16_t VR_NODE_MARK = 0xFBBF;       // a node of the space-management index
constexpr uint16_t VR_RESOURCE_MARK = 0xFEFE;   // a resource

// Unit header sizes.
constexpr uint32_t kVarHdrPlain = 10;           // plain variable-length data file
constexpr uint32_t kVarHdrSuper = 18;           // superfile file
constexpr uint32_t kVarHdrSuperHuge = 22;       // superfile file with 8-byte offsets

// The unit header, little-endian on disk:
//   0 u16 mark, 2 u32 space length (the whole unit, header included),
//   6 u32 record length (bytes after the header; 0 in a free unit),
//   10 u32 member id, 14 u32 link low, 18 u32 link high (superfile files;
//   the high word with 8-byte offsets only).
// In memory the image sits two bytes into a 24-byte buffer so that the
// 32-bit fields are aligned; `image` is that buffer.
struct VarRecHeader {
    uint16_t pad;
    uint16_t mark;
    uint32_t space_length;
    uint32_t record_length;
    uint32_t member_id;
    uint32_t link_low;
    uint32_t link_high;
};
static_assert(sizeof(VarRecHeader) == 24, "the unit header image is a 24-byte buffer");

// Space-management key: member id, space length, (position high,) position
// low, each big-endian. 12 bytes, 16 with 8-byte offsets.
struct SpaceKey {
    uint8_t bytes[16];
};
constexpr uint32_t kSpaceKeyBytes = 12;
constexpr uint32_t kSpaceKeyBytesHuge = 16;

// Space modes of kvnewspace.
constexpr int32_t kSpaceRecord = 1;
constexpr int32_t kSpaceResource = 2;
// The file number of an internal call: no write check, serial or mark.
constexpr int16_t kInternalFilno = -1;   // 0xFFFF

// The unit header size of a file: 10, 18 or 22.
uint32_t kvvarhdrsize(const FCB* fcb);
// The bytes of record words a record of the file begins with: 4 for the
// layout version (feature 0x8000), 4 more for the uncompressed length
// (0x200); 0, 4 or 8 (kvrecverhdr's size word).
uint32_t kvvarwordbytes(FCB* fcb);
// Builds the space key of a unit; returns the key length (12 or 16).
uint32_t kvspckey(const FCB* fcb, uint32_t member_id, uint32_t space_length, uint32_t pos_high,
                  uint32_t pos_low, uint8_t* key);

// Unit header I/O: 159 position 0; 48 for a fixed-length data file that is
// not a superfile member.
int16_t kvvhdrread(FCB* fcb, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header);
int16_t kvvhdrwrite(FCB* fcb, uint32_t pos_high, uint32_t pos_low, const VarRecHeader* header);
// 0 for the five marks, else 123.
int16_t kvvhdrmark(const VarRecHeader* header);
// kvvhdrread that also takes the record words when the file has them.
int16_t kvvhdrreadx(FCB* fcb, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header,
                    uint32_t* header_size, int32_t* length, uint32_t* version);

// Record routines of variable-length files.
uint32_t NEWVARREC(int16_t datno, uint32_t length);
int16_t WRITEVARREC(int16_t datno, uint32_t pos_low, const void* buffer, uint32_t length);
int16_t READVARREC(int16_t datno, uint32_t pos_low, void* buffer, uint32_t buffer_length);
int16_t FREEVARREC(int16_t datno, uint32_t pos_low);
// The record length in the current layout, 0 on error.
uint32_t VARRECLEN(int16_t datno, uint32_t pos_low);

int16_t kvvarlen(FCB* fcb, int16_t datno, uint32_t pos_high, uint32_t pos_low,
                 VarRecHeader* header, uint32_t* length, int32_t* compressed, uint32_t* version,
                 int32_t convert);
// Mode 1 the variable-length reader, mode 2 the fixed-length reader.
int16_t kvvarread(int16_t datno, uint32_t pos_low, void* buffer, uint32_t buffer_length,
                  int32_t mode, uint32_t* length_out);
// The fetch: the record length (0 with uerr_cod on error), at most
// `maximum` bytes copied into buffer. A record of an older layout version
// is converted: *converted receives the converted image (a kvAlloc block
// the caller frees, also when the copy then fails with 153 or 634); 540
// when converted is null. 43 for a version above the file's current one.
uint32_t kvvrecfetch(int16_t datno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                     int32_t buffer_length, uint32_t maximum, int32_t mode,
                     uint32_t* stored_length, int32_t* length_cell, int32_t* compressed,
                     uint32_t* version, uint8_t** converted);

// Allocation: the position of a unit of at least length + header bytes
// (high word in the cell), 0 on error with uerr_cod.
uint32_t kvnewspace(FCB* fcb, int16_t filno, uint32_t length, uint32_t alignment,
                    int32_t space_mode, int32_t count_flag, int32_t serial_flag);
// Release: check_filno -1 skips the write check.
int16_t kvvarfree(int16_t filno, int16_t check_filno, uint32_t pos_low, uint32_t ignored,
                  int32_t merge_flag);
int16_t kvspcrelease(FCB* fcb, int16_t filno, int16_t check_filno, uint32_t pos_high,
                     uint32_t pos_low, int32_t merge_flag);

// Helpers.
// 1 when a free unit of the space length and member id may serve a request
// of `total` bytes of the member in this file.
int kvspcusable(FCB* fcb, uint32_t member_id, uint32_t unit_space, uint32_t unit_member,
                uint32_t total);
// The 'D' position key of the record-position index; returns its length.
uint32_t kvposkey(const FCB* fcb, uint32_t pos_high, uint32_t pos_low, uint8_t* key);
// The unit that ends exactly at the position, walked from (start_high,
// start_low) for at most `steps` units: 0 and its position; 4 when none ends
// there within the steps, 123 for a damaged unit on the way, or the error of
// a header that could not be read.
int16_t kvprevunit(FCB* fcb, uint64_t start, uint64_t end, int32_t steps, uint64_t* found,
                   VarRecHeader* header);

// The file whose space-management index lists a file's free units: a
// variable-length data file (superfile members of that type included) keeps
// its own; the other superfile files use their host's.
FCB* kvspcowner(FCB* fcb);
// Whether the exact key (member id, space, position) is listed in the
// owner's index: 1 listed, 0 not, or -error.
int32_t kvspclisted(FCB* owner, const uint8_t* key);
// Puts the exact key of the unit at pos into the owner's index (listed
// true) or takes it out, unless the index already is so: 0 when it then is
// as asked, else the error. Used to undo an index change that failed half
// way.
int16_t kvspcsetlisted(FCB* owner, const uint8_t* key, uint64_t pos, bool listed, bool internal);
// The space index of the file can no longer be trusted to list every free
// unit: the file is marked for rebuild ('R') and the reason logged with
// the code.
void kvspclost(FCB* fcb, const char* reason, int16_t code);
