#include "base/registry.h"

#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/file_settings.h"
#include "base/startup.h"
#include "base/status_log.h"
#include "crypto/file_keys.h"
#include "platform/seam.h"


namespace {

bool name_is(const EngineInstanceState* inst, const char* name)
{
    return std::strncmp(inst->name, name, kInstanceNameBytes) == 0;
}

// Bounded copy: at most 31 characters and the terminator.
void store_name(EngineInstanceState* inst, const char* name)
{
    std::memset(inst->name, 0, sizeof inst->name);
    std::strncpy(inst->name, name ? name : "", sizeof inst->name - 1);
}

// A zero-filled block; the key loader starts idle (no index number).
EngineInstanceState* new_block()
{
    auto* block = static_cast<EngineInstanceState*>(plat().base.mem_calloc(1, sizeof(EngineInstanceState)));
    if (block != nullptr) block->rebuild_word = -1;
    return block;
}

// Walks the ring once from the current instance.
EngineInstanceState* find_in_ring(const char* name)
{
    EngineInstanceState* start = kvGetCurrentInstance();
    if (start == nullptr || name == nullptr)
        return nullptr;
    EngineInstanceState* inst = start;
    do {
        if (name_is(inst, name))
            return inst;
        inst = inst->next;
    } while (inst != start && inst != nullptr);
    return nullptr;
}

// A 16-bit buffer count scaled by the factor cut: the start-up record holds
// the product as a signed 16-bit value; a product beyond it is held at
// 32767 instead of wrapping negative.
int16_t scale_count(uint16_t count, int32_t multiplier)
{
    int32_t scaled = static_cast<int32_t>(static_cast<int16_t>(count)) * multiplier;
    if (scaled > 32767)
        scaled = 32767;
    if (scaled < -32768)
        scaled = -32768;
    return static_cast<int16_t>(scaled);
}

// An error word of the current instance, zero-extended; 0 without one.
uint32_t current_word(uint16_t EngineInstanceState::*word)
{
    const EngineInstanceState* inst = kvGetCurrentInstance();
    return inst ? inst->*word : 0;
}

} // namespace

uint64_t g_kvInstanceChanges = 0;

uint16_t kvInitEngine(uint16_t index_buffers, uint16_t files, uint16_t sector_factor)
{
    return kvInitEngineEx(index_buffers, files, sector_factor, index_buffers, kDefaultUserProfile);
}

uint16_t kvInitEngineEx(uint16_t index_buffers, uint16_t files, uint16_t sector_factor,
                        uint16_t data_buffers, uint16_t user_profile, void*, void*, void*)
{
    if (kvGetCurrentInstance() == nullptr) {
        EngineInstanceState* inst = new_block();
        if (inst == nullptr)
            return NO_MEMORY_ERR;
        store_name(inst, kDefaultInstanceName);
        inst->next = inst;
        ++g_kvInstanceChanges;
        kvSetCurrentInstance(inst);
    }
    EngineInstanceState& inst = kvCur();

    // A started instance is refused before anything of it changes: its
    // profile, defaults and key stay those of the running engine.
    if (inst.engine_started != 0) {
        inst.uerr_cod = ENGINE_STARTED_ERR;
        return ENGINE_STARTED_ERR;
    }

    if (user_profile & 0x800) {
        if (kvSetDefaultFileKey() != 0)
            return inst.uerr_cod;
    }
    inst.user_profile = user_profile;

    StartupParams params;
    std::memset(&params, 0, sizeof params);
    params.version = 1;
    params.word2 = 2;

    int16_t index_count = static_cast<int16_t>(index_buffers);
    int16_t data_count = static_cast<int16_t>(data_buffers);
    int32_t factor = static_cast<int16_t>(sector_factor);
    if (factor > kMaxSectorFactor) {
        kvLogStatus("Maximum PAGE_SIZE: 65536", 0);
        const int32_t multiplier = factor / kMaxSectorFactor;
        index_count = scale_count(index_buffers, multiplier);
        data_count = scale_count(data_buffers, multiplier);
        factor = kMaxSectorFactor;
    }
    // Widened from signed 16 bits, as the record holds them.
    params.index_buffers = static_cast<uint32_t>(static_cast<int32_t>(index_count));
    params.data_buffers = static_cast<uint32_t>(static_cast<int32_t>(data_count));
    params.files = files;
    params.sector_factor = static_cast<uint16_t>(factor);

    inst.header_defaults[0] = 2;
    inst.header_defaults[1] = 8;
    inst.header_defaults[2] = 8;
    inst.key_set_index = 0xFFFF;
    inst.rebuild_word = -1;
    inst.key_set_current = nullptr;
    inst.open_handle_limit = 32767;
    inst.lock_list_buckets = kLockListBuckets;
    if (inst.isam_context_hash_size == 0)
        inst.isam_context_hash_size = 6;
    inst.small_counter = 0;

    // The table is made only when the instance has none: a second start of
    // a started instance (which start-up refuses) must not replace the live
    // table, and a restart after a stop reuses the one it kept.
    bool made_hash = false;
    if (inst.isam_context_hash == nullptr) {
        inst.isam_context_hash =
            static_cast<void**>(kvHeapCalloc(inst.isam_context_hash_size, sizeof(void*)));
        if (inst.isam_context_hash == nullptr) {
            inst.uerr_cod = NO_MEMORY_ERR;
            return NO_MEMORY_ERR;
        }
        made_hash = true;
        inst.isam_contexts = 0;
    }

    inst.uerr_cod = kvStartEngine(&params);
    if (inst.uerr_cod != 0) {
        if (made_hash)
            kvHeapFreeAndNull(&inst.isam_context_hash);
        return inst.uerr_cod;
    }
    return 0;
}

int16_t kvRegisterInstance(const char* name)
{
    EngineInstanceState* current = kvGetCurrentInstance();

    if (kvSwitchInstance(name) == 0) {
        // The name is taken: the instance that was current is current
        // again (that one, not the first of its stored name: two long names
        // may be stored alike).
        if (current != nullptr)
            kvSetCurrentInstance(current);
        return static_cast<int16_t>(INSTANCE_EXISTS_ERR);
    }

    EngineInstanceState* inst = new_block();
    if (inst == nullptr)
        return static_cast<int16_t>(NO_MEMORY_ERR);
    store_name(inst, name);
    ++g_kvInstanceChanges;
    if (current != nullptr) {
        inst->next = current->next;
        current->next = inst;
    } else {
        inst->next = inst;
    }
    kvSetCurrentInstance(inst);
    return 0;
}

int16_t kvSwitchInstance(const char* name)
{
    if (kvGetCurrentInstance() == nullptr)
        return static_cast<int16_t>(INSTANCE_NONE_ERR);
    EngineInstanceState* inst = find_in_ring(name);
    if (inst == nullptr)
        return static_cast<int16_t>(INSTANCE_UNKNOWN_ERR);
    kvSetCurrentInstance(inst);
    return 0;
}

EngineInstanceState* kvFindInstance(const char* name)
{
    return find_in_ring(name);
}

int16_t kvUnregisterInstance(const char* name)
{
    EngineInstanceState* current = kvGetCurrentInstance();
    if (current == nullptr)
        return static_cast<int16_t>(INSTANCE_NONE_ERR);
    if (name == nullptr)
        return static_cast<int16_t>(INSTANCE_UNKNOWN_ERR);
    EngineInstanceState* prev = current;
    do {
        EngineInstanceState* victim = prev->next;
        if (name_is(victim, name)) {
            if (victim->next == victim) {
                // Alone in the ring: it must be the current instance.
                if (victim != current)
                    kvInternalError(7300);
                kvSetCurrentInstance(nullptr);
            } else {
                prev->next = victim->next;
                if (victim == current)
                    kvSetCurrentInstance(prev);
            }
            ++g_kvInstanceChanges;
            // the settings are heap blocks that outlive engine stops; the
            // page cache's run buffer goes at engine stop, and here when the
            // instance goes without one
            kvReleaseInstanceSettings(victim);
            kvReleaseNewFileKey(victim);
            kvHeapFreeAndNull(&victim->cache_run_bytes);
            victim->cache_run_size = 0;
            plat().base.mem_free(victim);
            return 0;
        }
        prev = victim;
    } while (prev != current);
    return static_cast<int16_t>(INSTANCE_UNKNOWN_ERR);
}

const char* kvCurrentInstanceName()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    return inst ? inst->name : nullptr;
}

const char* kvNextInstance()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr)
        return nullptr;
    kvSetCurrentInstance(inst->next);
    return inst->next->name;
}

uint32_t kvGetUserError()
{
    return current_word(&EngineInstanceState::uerr_cod);
}

uint32_t kvGetIsamError()
{
    return current_word(&EngineInstanceState::isamerr_cod);
}

uint32_t kvGetSystemError()
{
    return current_word(&EngineInstanceState::sysiocod);
}

uint32_t kvGetIsamErrorFile()
{
    return current_word(&EngineInstanceState::isamerr_fil);
}

EngineInstanceState* kvAllocInstanceBlock()
{
    // A zero-filled heap block of the instance block's size (or this
    // build's larger structure).
    size_t bytes = sizeof(EngineInstanceState) > kInstanceBlockBytes ? sizeof(EngineInstanceState)
                                                                     : kInstanceBlockBytes;
    auto* block = static_cast<EngineInstanceState*>(plat().base.mem_calloc(1, bytes));
    if (block != nullptr) {
        ++g_kvInstanceChanges;
        // Current instances always stand in a ring: this one is a ring of
        // one, so an instance registered after it links in soundly.
        block->next = block;
        kvSetCurrentInstance(block);
    }
    return block;
}

void kvFreeInstanceBlock(EngineInstanceState* block)
{
    if (block == nullptr)
        return;
    ++g_kvInstanceChanges;
    // Instances registered after the block link it into their ring: the
    // ring closes over it before it goes, and when it was current its
    // predecessor is current, as when an instance is unregistered.
    EngineInstanceState* prev = block;
    while (prev->next != nullptr && prev->next != block)
        prev = prev->next;
    const bool in_ring = prev != block && prev->next == block;
    if (in_ring)
        prev->next = block->next;
    if (kvGetCurrentInstance() == block)
        kvSetCurrentInstance(in_ring ? prev : nullptr);
    plat().base.mem_free(block);
}
