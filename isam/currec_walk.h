// Helpers the current-record routines share: the walk over a data file's
// index list and the FCB that keeps a data file's identity words.
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

namespace currec {

constexpr uint32_t kPartitionHost = 0x400000;     // extended flag word
constexpr uint32_t kPartitionMember = 0x1000000;

inline bool is_index(const FCB* f) { return hdr_filetype(f) == 1; }
inline bool is_partition_host(const FCB* f) { return (hdr_xmode(f) & kPartitionHost) != 0; }
inline uint32_t key_length(const FCB* f) { return hget16(f, hdroff::kKeyLen); }

// The data file of index keyno by its key map: -1 without key maps, for a
// number outside them, or for a slot that names no data file.
inline int16_t data_file_of_index(int32_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return -1;
    return inst.key_maps[keyno].kv_rvmap;
}

// The index list of data file datno, or null without key maps or for a
// number outside them.
inline const uint16_t* index_list(int32_t datno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.index_lists == nullptr || datno < 0 || datno >= inst.key_map_slots) return nullptr;
    return inst.index_lists[datno];
}

// Calls fn (index file number) for every index of the list in relative key
// order, further members of a shared index file (kIndexListMember) left
// out, until the list ends or fn returns false.
template <typename Fn>
void for_each_index(int32_t datno, Fn fn)
{
    const uint16_t* list = index_list(datno);
    if (list == nullptr) return;
    for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
        if (list[i] == kIndexListMember) continue;
        if (!fn(static_cast<int16_t>(list[i]))) return;
    }
}

// The FCB holding the identity words of a data file: a partition member's
// host, else the file itself.
inline FCB* identity_fcb(FCB* data)
{
    if ((hdr_xmode(data) & kPartitionMember) != 0 && data->pt_host != nullptr) return data->pt_host;
    return data;
}

// The FCB of data file datno with both error words cleared, or null with
// *rc the ISAM error (the lookup's code, or 48 for an index file).
inline FCB* data_file(int16_t datno, uint16_t* rc)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) {
        *rc = kvisamerr(inst.uerr_cod, datno);
        return nullptr;
    }
    if (is_index(data)) {
        *rc = kvisamerr(48, datno);
        return nullptr;
    }
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return data;
}

}  // namespace currec
