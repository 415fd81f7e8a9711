// Reading and setting key-map entries: the segment accessors, the
// reservation of consecutive file numbers and the name copies.
//
// Invariant: no accessor touches a slot outside key_map_slots or a segment
// outside the 16 of a table, whatever numbers it is handed.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kFileRangeErr = 22;
constexpr uint16_t kSlotInUseErr = 46;

// The map entry and segment table of keyno, or null outside the tables.
EngineInstanceState* tables_for(int32_t keyno)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || inst->key_maps == nullptr || inst->key_segs == nullptr) return nullptr;
    if (keyno < 0 || keyno >= inst->key_map_slots || inst->key_segs[keyno] == nullptr) return nullptr;
    return inst;
}

bool segment_in_table(int32_t segment)
{
    return segment >= 0 && segment < kMaxKeySegs;
}

}  // namespace

char* kvstrdup(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    if (n > static_cast<size_t>(INT32_MAX)) return nullptr;
    auto* copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(n)));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

int16_t kvsegend(int16_t keyno, int16_t segment)
{
    EngineInstanceState* inst = tables_for(keyno);
    if (inst == nullptr) {
        if (EngineInstanceState* cur = kvGetCurrentInstance()) cur->uerr_cod = kFileRangeErr;
        return static_cast<int16_t>(kFileRangeErr);
    }
    if (segment >= 1 && segment < kMaxKeySegs)
        inst->key_segs[keyno][segment].offset = static_cast<int16_t>(kKeySegEnd);
    return 0;
}

uint16_t kvsegget(int16_t keyno, int16_t segment, int16_t what)
{
    EngineInstanceState* inst = tables_for(keyno);
    if (inst == nullptr || !segment_in_table(segment)) return 0xFFFF;
    const IsamKeySeg& s = inst->key_segs[keyno][segment];
    switch (what) {
    case 1: return static_cast<uint16_t>(s.length);
    case 2: return static_cast<uint16_t>(s.mode);
    case 3: return static_cast<uint16_t>(s.offset);
    default: return 0xFFFF;
    }
}

int16_t kvsegset(int16_t keyno, int16_t segment, int16_t offset, int16_t length, int16_t mode)
{
    EngineInstanceState* inst = tables_for(keyno);
    if (inst == nullptr) return mode;
    if (segment < 0) {
        IsamKeyMap& m = inst->key_maps[keyno];
        m.kv_rvmap = mode;
        m.key_flags = static_cast<uint16_t>(offset);
        m.pad_byte = static_cast<uint8_t>(length);
    } else if (segment < kMaxKeySegs) {
        IsamKeySeg& s = inst->key_segs[keyno][segment];
        s.offset = offset;
        s.length = length;
        s.mode = mode;
    }
    return mode;
}

int16_t kvsegcount(int16_t keyno)
{
    EngineInstanceState* inst = tables_for(keyno);
    if (inst == nullptr) return 0;
    const IsamKeySeg* segs = inst->key_segs[keyno];
    int16_t n = 0;
    while (n < kMaxKeySegs && static_cast<uint16_t>(segs[n].offset) != kKeySegEnd) ++n;
    return n;
}

uint16_t kvisamreserve(int16_t first, int16_t count)
{
    EngineInstanceState& inst = kvCur();
    const int32_t last = int32_t{first} + count;
    if (first < 0 || last >= inst.key_map_slots || inst.key_maps == nullptr)
        return kvisamerr(kFileRangeErr, first);
    if (count < 0) return 0;
    for (int32_t i = first; i <= last; ++i) {
        if (inst.key_maps[i].kv_dtmap == 0) {
            inst.key_maps[i].kv_dtmap = 1;
            continue;
        }
        for (int32_t j = first; j < i; ++j) inst.key_maps[j].kv_dtmap = 0;
        return kvisamerr(kSlotInUseErr, static_cast<int16_t>(i));
    }
    return 0;
}
