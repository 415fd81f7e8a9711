// Helpers shared by the file-set open, create, close and shutdown: the
// file table looked up without side effects, and the release of a key map
// that an open or create wrote.
#pragma once

#include <cstdint>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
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

}  // namespace ifilset
