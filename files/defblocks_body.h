// The working image of a "QZ!DEF" body as the definition-block routines
// read it: whole, checked against the file and against what was read, in
// one kvAlloc block.
#pragma once

#include <cstdint>

struct FCB;

struct DefBody {
    uint8_t* data = nullptr;      // the image (at least `bodylen` bytes)
    uint32_t bodylen = 0;         // the stored body length
    uint32_t size = 0;            // the image's size
    DefBody() = default;
    DefBody(const DefBody&) = delete;
    DefBody& operator=(const DefBody&) = delete;
    ~DefBody();
};

// A block's directory entry.
struct DefEntry {
    uint32_t offset;
    uint32_t capacity;
    uint32_t used;
};

// Whether a resource body of bodylen bytes (a length read from the file)
// after the hsize-byte header at pos ends within the file's logical end:
// checked before a block of that size is allocated. A memory file's
// resources are not read from disk: always true.
bool kvresbodyinfile(FCB* fcb, uint64_t pos, uint32_t hsize, uint32_t bodylen);

// Reads the (class, kind) body into an image of at least min_size bytes:
// 0, -1 when there is no such resource (uerr_cod 408 or 401), 749 when the
// body does not fit the file or the head or total do not fit the body, 435 without memory, or the resource
// error.
int16_t kvdefread(int16_t filno, FCB* fcb, uint32_t cls, uint32_t kind, uint32_t min_size, DefBody* body);
// Block b's entry: 0, or 749 when the entry does not lie inside the
// body's used part.
int16_t kvdefentry(const DefBody& body, uint32_t block, DefEntry* entry);

// After a record layout was stored for data file filno while the ISAM level
// runs: marks the indexes whose field segments reach past the fixed part (a
// variable-length file) and locates a serial segment not yet located. 0, or
// the serial segment's error, which ends the walk.
int16_t kvdeflayoutwalk(int16_t filno, FCB* data);
