// Resources inside data and index files: named records on one circular,
// doubly linked chain ordered by (type, number), behind a ResourceHeader.
//
// On disk (little-endian) a resource is a header of 22 bytes, or 30 in a file
// with 8-byte offsets, followed by its body (the caller's ResourceRecord
// image: u32 type, u32 number, NUL-terminated name, data):
//   0 u16 mark 0xFEFE      2 u32 space length (header included)
//   6 u32 body length      10 u32 member id of the owning file
//   14 next position, then previous position: u32 each, or (low, high)
//      word pairs in the 30-byte form.
// The first three fields are those of a variable-length record header, so
// the space management of variable-length files sees a resource as a unit.
//
// Chain invariants: the header's resource anchor (offset 12, high word at
// 140) holds the position of the anchor resource (0, 0), or 0 when resources
// are not enabled; from the anchor the next links visit every resource once
// in ascending (type, number), compared as unsigned words, and the last next
// link returns to the anchor; previous links run the other way. Type 0
// numbers 7 and 8 always own space for an 8170-byte body (8162 with the long
// header) and never move. Type 11 is written only by the engine's own
// writers (instance optflags 0x20000).
#pragma once

#include <cstdint>

struct FCB;

constexpr uint16_t kResourceMark = 0xFEFE;
constexpr uint16_t kMemberFreeMark = 0xFCFC;
constexpr uint32_t kResHdrShort = 22;
constexpr uint32_t kResHdrLong = 30;
constexpr uint32_t kResNextNumber = 0xFFFFFFFFu;   // add: assign the next number of the type
constexpr uint32_t kResReservedType = 11;
constexpr uint32_t kResFixedBody = 8170;           // fixed places, short header (8162 long)
constexpr uint32_t kResNameHead = 72;              // body bytes read for a name search
constexpr uint32_t kResHeadBytes = 12;             // flag 64: type, number, body length

// Search modes and flags of kvGetResource.
constexpr uint32_t kResExact = 2;
constexpr uint32_t kResType = 4;
constexpr uint32_t kResFirstOwn = 8;
constexpr uint32_t kResName = 16;
constexpr uint32_t kResAtPosition = 32;
constexpr uint32_t kResHeadOnly = 64;
constexpr uint32_t kResNext = 128;
constexpr uint32_t kResTypeScan = 1024;
constexpr uint32_t kResIgnoredFlags = 1 | 256;

// A resource header in memory: the disk image two bytes in, so that the
// body bytes read after it (type, number, name) start four-byte aligned.
struct ResourceHeader {
    uint32_t hsize = kResHdrShort;   // 22 or 30
    uint32_t headlen = 0;            // body bytes read after the header
    alignas(4) uint8_t image[2 + kResHdrLong + kResNameHead] = {};

    const uint8_t* disk() const { return image + 2; }
    uint8_t* disk() { return image + 2; }
    const uint8_t* body() const { return image + 2 + hsize; }
    uint16_t mark() const;
    uint32_t space() const;
    uint32_t bodylen() const;
    uint32_t member() const;
    uint64_t next() const;
    uint64_t prev() const;
    uint32_t type() const;     // first body word, 0 when not read
    uint32_t number() const;
    void set_mark(uint16_t v);
    void set_space(uint32_t v);
    void set_bodylen(uint32_t v);
    void set_member(uint32_t v);
    void set_next(uint64_t pos);
    void set_prev(uint64_t pos);
};

// A new header: mark, space length, body length, the file's member id and
// both links.
ResourceHeader kvresnewhdr(const FCB* fcb, uint32_t space, uint32_t body_length, uint64_t prev, uint64_t next);

// Header I/O. kvReadResourceHeader reads the header and the first 8 body
// bytes, or with the name flag min(body length, 72) bytes; 407 when the mark
// is not 0xFEFE. kvReadResourceBody reads min(size, body length) bytes: 409
// for a body length below 1, 404 after a partial read. The 8 forms use the
// 30-byte header and (high, low) positions.
int16_t kvReadResourceHeader(FCB* fcb, uint32_t pos, ResourceHeader* hdr, int name_flag);
int16_t kvReadResourceHeader8(FCB* fcb, uint32_t high, uint32_t low, ResourceHeader* hdr, int name_flag);
int16_t kvWriteResourceHeader(FCB* fcb, uint32_t pos, const ResourceHeader* hdr);
int16_t kvWriteResourceHeader8(FCB* fcb, uint32_t high, uint32_t low, const ResourceHeader* hdr);
int16_t kvReadResourceBody(FCB* fcb, uint32_t pos, void* buffer, uint32_t size, const ResourceHeader* hdr);
int16_t kvReadResourceBody8(FCB* fcb, uint32_t high, uint32_t low, void* buffer, uint32_t size,
                            const ResourceHeader* hdr);

// Non-zero when the file keeps 8-byte offsets (30-byte resource headers).
int kvUsesLongOffsets(int16_t filno);
// True when position + length is above the logical end, for an exclusively
// opened file that is not segmented, not a memory file, not partitioned.
int kvIsLastUnit(uint32_t pos, uint32_t length, FCB* fcb);
int kvIsLastUnit8(uint32_t high, uint32_t low, uint32_t length, FCB* fcb);
// True for a resource of type 1..4999, or of type 0 with a number not 0.
int kvIsOrdinaryResource(const ResourceHeader* hdr, int long_form);

// length bytes at the logical end (after kvchkwrite), header written at once
// with open mode 64, file marked updated; the position (0 on failure).
uint32_t kvResourceExtend(int16_t filno, uint32_t ignored, uint32_t length);
// The space of a new resource with this body length (see resource_space.cpp):
// its position low word (high word in the cell) and the space length
// granted in *space; 0 with uerr_cod on failure.
uint32_t kvResourceSpace(int16_t filno, FCB* fcb, uint32_t body_length, uint32_t type, uint32_t number,
                         uint32_t* space);

// One chain search: the inputs, and what it found.
struct ResourceSearch {
    const uint8_t* key = nullptr;
    uint32_t mode = kResExact;       // with the flag bits
    uint8_t* buffer = nullptr;       // body (or head) out; may be null
    uint32_t size = 0;
    bool want_successor = false;     // the successor's header is read (write check first)
    // results
    uint64_t pred_pos = 0;
    ResourceHeader pred;
    uint64_t found_pos = 0;
    ResourceHeader found;
    uint64_t succ_pos = 0;
    ResourceHeader succ;
    uint16_t read_code = 0;          // 404 when the body was cut to the buffer
    uint32_t scan_result = 0;        // mode 1024: 1, or 3
};
// 0 on a match, -1 when nothing matched (predecessor and successor bracket
// the key's place), or an error code (also in uerr_cod). The 8 form walks a
// chain of 30-byte headers.
int16_t kvResourceSearch(int16_t filno, FCB* fcb, ResourceSearch* s);
int16_t kvResourceSearch8(int16_t filno, FCB* fcb, ResourceSearch* s);

// Inserts the record (length bytes) after its predecessor; with relocate the
// record's current copy takes the predecessor's place. The new position's
// low word (high word in the cell), 0 with uerr_cod on failure.
uint32_t kvResourceInsert(int16_t filno, FCB* fcb, uint8_t* record, uint32_t length, int relocate);
uint32_t kvResourceInsert8(int16_t filno, FCB* fcb, uint8_t* record, uint32_t length, int relocate);
// Unlinks the resource at pos (header hdr) from its neighbours and releases
// its space by the file kind: error code.
int16_t kvResourceUnlink(int16_t filno, FCB* fcb, uint32_t pos, const ResourceHeader* hdr);
int16_t kvResourceUnlink8(int16_t filno, FCB* fcb, uint32_t high, uint32_t low, const ResourceHeader* hdr);

// The 64-bit forms the entry points above share (hsize 22 or 30).
int16_t kvresread(FCB* fcb, uint64_t pos, uint32_t hsize, ResourceHeader* hdr, int name_flag);
int16_t kvreswrite(FCB* fcb, uint64_t pos, const ResourceHeader* hdr);
int16_t kvresbody(FCB* fcb, uint64_t pos, void* buffer, uint32_t size, const ResourceHeader* hdr);
int kvreslast(uint64_t pos, uint32_t length, FCB* fcb);
int16_t kvressearch(int16_t filno, FCB* fcb, ResourceSearch* s, uint32_t hsize);
uint64_t kvresinsert(int16_t filno, FCB* fcb, uint8_t* record, uint32_t length, int relocate, int16_t* err);
int16_t kvresunlink(int16_t filno, FCB* fcb, uint64_t pos, const ResourceHeader* hdr);
// Gives the space of an unlinked resource back by the file kind.
int16_t kvresrelease(int16_t filno, FCB* fcb, uint64_t pos, const ResourceHeader* hdr);
// Grows the last unit of the file in place to hold `needed` bytes: 0 grown
// (hdr's space length raised), -1 when the unit cannot grow, or an error.
int16_t kvresgrow(FCB* fcb, uint64_t pos, ResourceHeader* hdr, uint32_t needed);
uint64_t kvresspace(int16_t filno, FCB* fcb, uint32_t body_length, uint32_t type, uint32_t number,
                    uint32_t* space, int16_t* err);

// Public operations.
int16_t kvEnableResources(int16_t filno);
int16_t kvAddResource(int16_t filno, void* record, uint32_t length);
uint32_t kvGetResource(int16_t filno, const void* key, void* buffer, uint32_t size, uint32_t mode);
int16_t kvUpdateResource(int16_t filno, void* record, uint32_t length);
int16_t kvDeleteResource(int16_t filno, void* record);
