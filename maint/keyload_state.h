// Small helpers of the key loader's units: positions as 64-bit values, the
// node links, the failure exit and the trailing pad of a key.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keyinsert_geom.h"
#include "files/nodepool.h"

namespace keyload {

inline uint64_t join(OffsetPair p)
{
    return (static_cast<uint64_t>(p.high) << 32) | p.low;
}
inline OffsetPair split(uint64_t v)
{
    return OffsetPair{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}
inline uint64_t successor(const NodeBuffer* b)
{
    return (static_cast<uint64_t>(b->hdr.sucesr_high) << 32) | b->hdr.sucesr_low;
}
inline uint64_t predecessor(const NodeBuffer* b)
{
    return (static_cast<uint64_t>(b->hdr.predsr_high) << 32) | b->hdr.predsr_low;
}
inline int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}
// The node just written becomes the one the next key finds in the pool.
inline void remember(NodeBuffer* b)
{
    KeyLoaderState& s = kvCur().key_loader;
    s.buf = b;
    s.buf_fcb = b->fcb;
    s.buf_pos = OffsetPair{b->pos_high, b->pos_low};
}
// The trailing pad bytes an entry of this key leaves unstored (in whole
// compression units), as the entry writer counts them; 0 without trailing
// compression.
inline int32_t trailing_pad(const NodeBuffer* b, const uint8_t* key)
{
    if (!(b->cmpflags & 0x8)) return 0;
    const uint32_t P = keyins::part_len(b);
    const uint32_t c = keyins::unit_of(b);
    const uint8_t pad = b->fcb->hdr[hdroff::kPadByte];
    const uint32_t scan = (P > 255 && c == 1) ? 255 : P;
    uint32_t t = 0;
    while (t < scan && key[P - 1 - t] == pad) ++t;
    return static_cast<int32_t>(t / c * c);
}

}  // namespace keyload
