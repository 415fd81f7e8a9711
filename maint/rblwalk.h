// The walk of the index rebuild over a data file's active records and the
// record read into the work buffer.
#pragma once

#include <cstdint>

#include "files/fcb.h"

struct VarRecHeader;

namespace rbl {

inline uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Visits the active records: fixed-length files slot by slot from the
// first record position to the logical end (deleted and resource slots
// skipped; the file ending inside one ends the walk, no error),
// variable-length files unit by unit (free, node, member-free and resource
// units skipped; any other mark 123), memory files in hash order,
// superfile members along their own chain.
class RecordWalk {
public:
    explicit RecordWalk(FCB* data);
    // Moves to the next active record: 0 with *at its position, 1 at the
    // end, 512 when more units were visited than the file can hold, else
    // the error.
    uint16_t next(uint64_t* at);

private:
    uint64_t mem_next(uint64_t pos);
    uint64_t adjacent(uint32_t high, uint32_t low, const VarRecHeader* h);
    uint16_t unit(uint32_t high, uint32_t low, bool* active, uint64_t* after);
    uint16_t slot(uint32_t high, uint32_t low, bool* active, uint64_t* after);

    FCB* f_;
    bool variable_ = false;
    bool memfile_ = false;
    bool member_ = false;
    uint32_t reclen_ = 0;
    uint64_t pos_ = 0;
    uint64_t visits_ = 0;
    uint64_t most_ = 0;
};

// Reads the record at pos into the work buffer: 0 with *image and *length,
// or the error (82 when the buffer cannot grow).
uint16_t read_record(int16_t datno, FCB* data, uint64_t pos, uint8_t** image, uint32_t* length);

// Sets the data file's record filter aside while it lives: a filter never
// hides a record from the rebuild.
class FilterAside {
public:
    explicit FilterAside(FCB* data);
    ~FilterAside();
    FilterAside(const FilterAside&) = delete;
    FilterAside& operator=(const FilterAside&) = delete;

private:
    FCB* f_;
    void* filter_;
};

}  // namespace rbl
