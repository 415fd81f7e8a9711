// The ISAM key-map tables: their allocation when the ISAM level starts,
// their growth with the file table and their release.
//
// Invariants:
// - The four arrays (map entries, segment-table pointers, index-list and
//   physical-list pointers) exist together or not at all, and
//   key_map_slots is their length (0 without them).
// - Every slot below key_map_slots has its 16-entry segment table and both
//   128-entry lists; a table set is only installed once it is complete.
// - kIsamFlagKeyMaps is set exactly while the tables exist: a failed start
//   clears it with the tables, so growth and flushing never trust tables
//   that are gone.
// - The tables are heap blocks, not pool items: a failed engine start
//   empties the pools and the tables, made before it, must outlive that.
//   The name copies are kvAlloc blocks, made only after a start succeeded.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/registry.h"
#include "files/fcb.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kStartedErr = 125;      // the engine (or the ISAM level) runs already
constexpr uint16_t kTooManyFilesErr = 104;
constexpr uint16_t kBadFileCountErr = 11;
constexpr uint16_t kFileCountLimitErr = 182;
constexpr uint16_t kTableMemoryErr = 83;
constexpr int32_t kMaxIsamFiles = 30000;    // the caller's files; 3 slots are added

// One set of key-map tables, installed in the instance or being built.
struct KeyMapTables {
    IsamKeyMap* maps = nullptr;
    IsamKeySeg** segs = nullptr;
    uint16_t** lists = nullptr;
    uint16_t** phys = nullptr;
    int32_t slots = 0;
};

KeyMapTables installed(const EngineInstanceState& inst)
{
    return {inst.key_maps, inst.key_segs, inst.index_lists, inst.phys_lists, inst.key_map_slots};
}

void install(EngineInstanceState& inst, const KeyMapTables& t)
{
    inst.key_maps = t.maps;
    inst.key_segs = t.segs;
    inst.index_lists = t.lists;
    inst.phys_lists = t.phys;
    inst.key_map_slots = t.slots;
}

bool complete_arrays(const KeyMapTables& t)
{
    return t.maps != nullptr && t.segs != nullptr && t.lists != nullptr && t.phys != nullptr;
}

// The four arrays for n slots, zero-filled; false (nothing kept) when one
// cannot be had.
bool alloc_arrays(KeyMapTables& t, int32_t n)
{
    const auto count = static_cast<size_t>(n);
    t.slots = n;
    t.maps = static_cast<IsamKeyMap*>(kvHeapCalloc(count, sizeof(IsamKeyMap)));
    t.segs = t.maps ? static_cast<IsamKeySeg**>(kvHeapCalloc(count, sizeof(IsamKeySeg*))) : nullptr;
    t.lists = t.segs ? static_cast<uint16_t**>(kvHeapCalloc(count, sizeof(uint16_t*))) : nullptr;
    t.phys = t.lists ? static_cast<uint16_t**>(kvHeapCalloc(count, sizeof(uint16_t*))) : nullptr;
    return complete_arrays(t);
}

// A slot's three tables; on failure the ones made stay in the arrays for
// free_tables to take.
bool alloc_slot(KeyMapTables& t, int32_t i)
{
    t.segs[i] = static_cast<IsamKeySeg*>(kvHeapCalloc(kMaxKeySegs, sizeof(IsamKeySeg)));
    if (t.segs[i] == nullptr) return false;
    t.lists[i] = static_cast<uint16_t*>(kvHeapCalloc(kIndexListSlots, sizeof(uint16_t)));
    if (t.lists[i] == nullptr) return false;
    t.phys[i] = static_cast<uint16_t*>(kvHeapCalloc(kIndexListSlots, sizeof(uint16_t)));
    return t.phys[i] != nullptr;
}

// The free state of a slot: not used, no data file, no relative key or key
// type, an empty index list.
void init_slot(KeyMapTables& t, int32_t i)
{
    IsamKeyMap& m = t.maps[i];
    m.kv_dtmap = 0;
    m.kv_rvmap = -1;
    m.relative_key = kKeyMapUnset;
    m.key_type = kKeyMapUnset;
    m.index_name = m.first_field = m.last_field = nullptr;
    for (int s = 0; s < kIndexListSlots; ++s) t.lists[i][s] = kIndexListEnd;
}

// Frees every slot's tables and the arrays of t. With free_names the map
// entries' name copies go too (not when they were handed on to new tables).
void free_tables(KeyMapTables& t, bool free_names)
{
    for (int32_t i = 0; i < t.slots; ++i) {
        if (t.maps != nullptr && free_names) {
            kvFreeAndNull(&t.maps[i].index_name);
            kvFreeAndNull(&t.maps[i].first_field);
            kvFreeAndNull(&t.maps[i].last_field);
        }
        if (t.segs != nullptr) kvHeapFree(t.segs[i]);
        if (t.lists != nullptr) kvHeapFree(t.lists[i]);
        if (t.phys != nullptr) kvHeapFree(t.phys[i]);
    }
    kvHeapFree(t.maps);
    kvHeapFree(t.segs);
    kvHeapFree(t.lists);
    kvHeapFree(t.phys);
    t = KeyMapTables{};
}

// The error of kvkeymapalloc's checks: in uerr_cod only.
uint16_t refuse(EngineInstanceState& inst, uint16_t code)
{
    inst.uerr_cod = code;
    return code;
}

}  // namespace

uint16_t kvkeymapalloc(uint16_t index_buffers, int16_t files, uint16_t sector_factor,
                       uint16_t data_buffers, uint16_t user_profile)
{
    if (kvGetCurrentInstance() == nullptr) {
        const int16_t rc = kvRegisterInstance(kDefaultInstanceName);
        if (rc != 0) return static_cast<uint16_t>(rc);
    }
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table != nullptr || inst.engine_started != 0 || inst.key_maps != nullptr)
        return refuse(inst, kStartedErr);
    if (files > kMaxIsamFiles + 3) return refuse(inst, kTooManyFilesErr);
    if (files < 0) return refuse(inst, kBadFileCountErr);
    if (files > kMaxIsamFiles) return refuse(inst, kFileCountLimitErr);

    inst.isam_file_words[0] = static_cast<uint16_t>(files + 2);
    inst.isam_file_words[1] = static_cast<uint16_t>(files + 1);
    inst.isam_file_words[2] = static_cast<uint16_t>(files);

    const int32_t n = files + 3;
    KeyMapTables t;
    bool ok = alloc_arrays(t, n);
    for (int32_t i = 0; ok && i < n; ++i) ok = alloc_slot(t, i);
    if (!ok) {
        free_tables(t, true);
        return refuse(inst, kTableMemoryErr);
    }
    install(inst, t);
    inst.isam_flags |= kIsamFlagKeyMaps;

    const uint16_t rc = kvInitEngineEx(index_buffers, static_cast<uint16_t>(n), sector_factor,
                                       data_buffers, user_profile);
    if (rc != 0) {
        // no tables without a started level, and no started bit without tables
        kvkeymapfree(n);
        inst.uerr_cod = rc;
        return rc;
    }
    for (int32_t i = 0; i < n; ++i) {
        init_slot(t, i);
        if (inst.fcb_table != nullptr && i < inst.file_table_size && inst.fcb_table[i] != nullptr)
            inst.fcb_table[i]->isam_curpos = 0;
    }
    return 0;
}

int kvkeymapgrow(int32_t new_limit)
{
    EngineInstanceState& inst = kvCur();
    KeyMapTables old = installed(inst);
    if (!complete_arrays(old)) return 0;
    if (new_limit <= old.slots) return 1;

    KeyMapTables t;
    bool ok = alloc_arrays(t, new_limit);
    if (ok) std::memcpy(t.maps, old.maps, static_cast<size_t>(old.slots) * sizeof(IsamKeyMap));
    for (int32_t i = 0; ok && i < new_limit; ++i) {
        ok = alloc_slot(t, i);
        if (!ok) break;
        if (i < old.slots) {
            std::memcpy(t.segs[i], old.segs[i], kMaxKeySegs * sizeof(IsamKeySeg));
            std::memcpy(t.lists[i], old.lists[i], kIndexListSlots * sizeof(uint16_t));
            std::memcpy(t.phys[i], old.phys[i], kIndexListSlots * sizeof(uint16_t));
        } else {
            init_slot(t, i);
        }
    }
    if (!ok) {
        // the copied entries' names still belong to the old tables
        free_tables(t, false);
        return 0;
    }
    free_tables(old, false);
    install(inst, t);
    return 1;
}

void kvkeymapfree(int32_t files)
{
    // The tables go as a whole: freeing the arrays loses every slot they
    // point to, so whatever the count, every slot held is freed.
    (void)files;
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return;
    EngineInstanceState& inst = *current;
    KeyMapTables t = installed(inst);
    free_tables(t, true);
    install(inst, t);
    // the key plans were made from the tables and go with them
    kvHeapFree(inst.key_plans);
    inst.key_plans = nullptr;
    inst.isam_flags &= ~kIsamFlagKeyMaps;
}

void kvidxlistclear(int16_t datno, int32_t first_slot)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return;
    EngineInstanceState& inst = *current;
    if (inst.index_lists == nullptr || datno < 0 || datno >= inst.key_map_slots || first_slot < 0)
        return;
    uint16_t* list = inst.index_lists[datno];
    if (list == nullptr) return;
    for (int32_t slot = first_slot; slot < kIndexListSlots; ++slot) list[slot] = kIndexListEnd;
}
