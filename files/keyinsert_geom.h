// The entry geometry insertion and deletion share: pointer size, the part of
// a key that is compressed, the compression unit and the entry head.
#pragma once

#include <cstdint>

#include "files/fcb.h"
#include "files/header.h"
#include "files/nodepool.h"

namespace keyins {

inline uint32_t ptr_len(const NodeBuffer* b)
{
    return (b->layout & 0x1) ? (b->huge ? 8u : 4u) : 0u;
}
inline uint32_t pos_len(const NodeBuffer* b)
{
    return b->huge ? 8u : 4u;
}
// The compressed part of a key: the key less a record-position tail.
inline uint32_t part_len(const NodeBuffer* b)
{
    return static_cast<uint32_t>(b->keylen) - (b->fcb->dupflag == 1 ? pos_len(b) : 0u);
}
inline uint32_t unit_of(const NodeBuffer* b)
{
    if (b->cmpflags == 0) return 1;
    const uint32_t n = xget32(b->fcb, xhdroff::kLongKeyCount);
    return n > 1 ? n : 1;
}
inline uint32_t count_bytes(const NodeBuffer* b)
{
    return ((b->cmpflags & 0x4) ? 1u : 0u) + ((b->cmpflags & 0x8) ? 1u : 0u);
}
// Pointer and count bytes in front of an entry's stored key bytes.
inline uint32_t head_len(const NodeBuffer* b)
{
    return ptr_len(b) + count_bytes(b);
}
// The longest entry of the node, pointer included.
inline uint32_t longest(const NodeBuffer* b)
{
    return static_cast<uint32_t>(b->keylen) + head_len(b);
}
// An index created with key flag 0x10 keeps its emptied leaves and takes no
// node from the deleted-node list: its header byte 59 holds that bit (16),
// or 1 as other writers of the header set it.
inline bool no_deleted_list(const FCB* fcb)
{
    const uint8_t v = fcb->hdr[hdroff::kKeyFlag10];
    return v == 1 || (v & 0x10) != 0;
}
inline bool zero(uint32_t high, uint32_t low)
{
    return high == 0 && low == 0;
}

}  // namespace keyins
