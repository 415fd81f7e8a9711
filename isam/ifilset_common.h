// Helpers shared by the file-set open, create, close and shutdown: the
// file table looked up without side effects, and the release of a key map
// that an open or create wrote.
#pragma once

#include <cstdint>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

namespace ifilset {

// An FCB that holds an open file (virtually closed counts as open).
inline bool open_status(const FCB* f)
{
    return f != nullptr && (f->status == kFcbOpen || f->status == kFcbVirtClosed);
}

// The FCB of a file number, or null outside the table; sets no error.
inline FCB* table_fcb(int32_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table == nullptr || filno < 0 || filno >= inst.file_table_size) return nullptr;
    return inst.fcb_table[filno];
}

// Gives up everything an open or create wrote into the key map of a file
// number: its name copies freed, the entry unset, its index list emptied.
inline void release_map(EngineInstanceState& inst, int32_t filno)
{
    if (inst.key_maps == nullptr || filno < 0 || filno >= inst.key_map_slots) return;
    IsamKeyMap& m = inst.key_maps[filno];
    kvFreeAndNull(&m.index_name);
    kvFreeAndNull(&m.first_field);
    kvFreeAndNull(&m.last_field);
    m.kv_dtmap = 0;
    m.kv_rvmap = -1;
    m.relative_key = kKeyMapUnset;
    m.key_type = kKeyMapUnset;
    kvidxlistclear(static_cast<int16_t>(filno), 0);
}

// Marks an index file of a partitioned set as holding a global unique
// index (extended flag 0x8000000, on a host's index with the header's
// enhanced-count flag 0x20000), or clears the mark.
inline void mark_global_unique(FCB* f, bool unique)
{
    uint32_t xm = hdr_xmode(f);
    xm = unique ? xm | 0x8000000u : xm & ~0x8000000u;
    xset32(f, xhdroff::kXMode, xm);
    if (unique && (xm & 0x400000u) != 0) hset32(f, hdroff::kFeatures, hget32(f, hdroff::kFeatures) | 0x20000u);
}

}  // namespace ifilset
