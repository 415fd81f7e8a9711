// Parked key sets: selecting a set by number, freeing one or all of them,
// and making the set table.
//
// Invariants kept here: a parked set is in exactly one chain (its number
// sign-extended, read as unsigned, modulo key_set_buckets), appended at the
// chain's end, from its selection to its free; key_set_current is null or a
// set of the table, and while it is set the active fields belong to it (it
// receives them when another set is selected); key_set_table and
// key_set_buckets are both set or both zero.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "isam/isam.h"
#include "isam/kset.h"

namespace {

constexpr uint16_t kTableExists = 184;
constexpr uint16_t kNoMemory = 185;
constexpr uint32_t kDefaultBuckets = 6;

KeySet** chain_of(EngineInstanceState& inst, uint16_t number)
{
    const auto wide = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(number)));
    return &inst.key_set_table[wide % inst.key_set_buckets];
}

// The table of chains, made with the context bucket count: false when
// memory runs out.
bool make_table(EngineInstanceState& inst)
{
    const uint32_t buckets = inst.isam_context_hash_size != 0 ? inst.isam_context_hash_size : kDefaultBuckets;
    auto* table = static_cast<KeySet**>(kvAlloc(static_cast<int32_t>(buckets * sizeof(KeySet*))));
    if (table == nullptr) return false;
    inst.key_set_table = table;
    inst.key_set_buckets = buckets;
    inst.key_set_current = nullptr;
    return true;
}

void park(EngineInstanceState& inst, KeySet& s)
{
    s.length = static_cast<uint16_t>(inst.key_set_length);
    s.index_plus_one = static_cast<uint16_t>(inst.key_set_index + 1);
    s.end = inst.key_set_end;
    std::memcpy(s.image, inst.key_set_image, kKeySetImage);
    std::memcpy(s.backup, inst.key_set_backup, kKeySetImage);
}

void activate(EngineInstanceState& inst, const KeySet& s)
{
    inst.key_set_length = static_cast<int16_t>(s.length);
    inst.key_set_index = static_cast<uint16_t>(s.index_plus_one - 1);
    inst.key_set_end = s.end;
    std::memcpy(inst.key_set_image, s.image, kKeySetImage);
    std::memcpy(inst.key_set_backup, s.backup, kKeySetImage);
}

void unposition(EngineInstanceState& inst)
{
    inst.key_set_index = kKeySetNotPositioned;
    inst.key_set_current = nullptr;
}

}  // namespace

int16_t kvksetSelect(uint16_t number)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.key_set_table == nullptr && !make_table(inst)) return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
    if (inst.key_set_current != nullptr) {
        if (inst.key_set_current->number == number) return 0;
        park(inst, *inst.key_set_current);
    }
    KeySet** cell = chain_of(inst, number);
    while (*cell != nullptr && (*cell)->number != number) cell = &(*cell)->next;
    if (*cell == nullptr) {
        auto* fresh = static_cast<KeySet*>(kvAlloc(sizeof(KeySet)));
        if (fresh == nullptr) {
            inst.key_set_current = nullptr;
            return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
        }
        fresh->number = number;
        *cell = fresh;
    }
    inst.key_set_current = *cell;
    activate(inst, **cell);
    return 0;
}

int16_t kvksetFree(uint16_t number)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.key_set_table == nullptr) return 0;
    if (inst.key_set_current != nullptr && inst.key_set_current->number == number) unposition(inst);
    for (KeySet** cell = chain_of(inst, number); *cell != nullptr; cell = &(*cell)->next) {
        if ((*cell)->number != number) continue;
        KeySet* gone = *cell;
        *cell = gone->next;
        kvFree(gone);
        break;
    }
    return 0;
}

int16_t kvksetFreeAll()
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr) return 0;
    EngineInstanceState& inst = *current;
    if (inst.key_set_table != nullptr) {
        for (uint32_t b = 0; b < inst.key_set_buckets; ++b) {
            while (KeySet* s = inst.key_set_table[b]) {
                inst.key_set_table[b] = s->next;
                kvFree(s);
            }
        }
        kvFree(inst.key_set_table);
        inst.key_set_table = nullptr;
        inst.key_set_buckets = 0;
    }
    unposition(inst);
    inst.isamerr_cod = 0;
    return 0;
}

int16_t kvksetInit()
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (inst.key_set_table != nullptr) return static_cast<int16_t>(kvisamerr(kTableExists, 0));
    if (!make_table(inst)) return static_cast<int16_t>(kvisamerr(kNoMemory, 0));
    return 0;
}
