// The 1024-byte configuration snapshot, the cache and I/O counters and the
// hexadecimal text helper.
//
// The snapshot is little-endian words, zero except for the words written
// below; the words that only carry fixed values keep their places for the
// callers that read them.
#include <cstring>
#include <initializer_list>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/libload.h"
#include "base/settings.h"
#include "crypto/masterkey.h"
#include "files/header.h"
#include "platform/seam.h"

namespace {

void put32(uint8_t* b, int offset, uint32_t v)
{
    wr32(b + offset, v);
}

void put_ones(uint8_t* b, std::initializer_list<int> offsets)
{
    for (int at : offsets) put32(b, at, 1);
}

// The ones both forms of the record carry: 648 to 680 except 660, 692 to
// 704 and 728.
void common_ones(uint8_t* b)
{
    for (int at = 648; at <= 680; at += 4) {
        if (at != 660) put32(b, at, 1);
    }
    for (int at = 692; at <= 704; at += 4) put32(b, at, 1);
    put32(b, 728, 1);
}

// Items taken from a pool: its total items minus its free items.
uint32_t pool_items_taken(const EngineInstanceState& inst, int pool)
{
    const PoolDescriptor& d = inst.pools[pool];
    return d.total_items - d.free_items;
}

}  // namespace

int16_t kvGetSystemConfig(uint8_t* buffer)
{
    EngineInstanceState* p = kvGetCurrentInstance();
    if (buffer == nullptr) {
        if (p != nullptr) p->uerr_cod = NULL_ARG_ERR;
        return NULL_ARG_ERR;
    }
    uint8_t* b = buffer;
    std::memset(b, 0, kSystemConfigBytes);
    common_ones(b);
    put32(b, 716, 92);
    if (p == nullptr) {
        put32(b, 688, NOT_STARTED_ERR);
        put_ones(b, {556, 560});
        return 0;
    }
    const EngineInstanceState& inst = *p;
    put_ones(b, {472, 520, 524, 528, 612, 688});
    for (int at = 536; at <= 576; at += 4) put32(b, at, 1);

    put32(b, 0, inst.files_requested);
    put32(b, 4, 0xFFFFFFFFu);
    put32(b, 124, 128);
    put32(b, 188, 16);
    put32(b, 372, inst.open_handle_limit);
    put32(b, 380, inst.config_word);
    put32(b, 400, 0xFFFFFFFFu);
    put32(b, 596, 0x4000F);
    put32(b, 600, 92);
    for (int at : {744, 768, 836}) put32(b, at, 0xFFFFFFFFu);
    for (int at : {772, 780, 788, 796, 820}) {
        put32(b, at, 0xFFFFFFFFu);
        put32(b, at + 4, 0xFFFFFFFFu);
    }
    put32(b, 804, pool_items_taken(inst, kPoolLockEntry));
    put32(b, 808, static_cast<uint32_t>(inst.physical_files_open));
    put32(b, 812, static_cast<uint32_t>(inst.fcbs_open));
    put32(b, 816, static_cast<uint32_t>(inst.file_numbers_in_use));
    put32(b, 832, 0x86560D9Bu);
    put32(b, 844, static_cast<uint32_t>(inst.physical_files_open_max));
    put32(b, 848, static_cast<uint32_t>(inst.fcbs_open_max));
    put32(b, 852, static_cast<uint32_t>(inst.file_numbers_in_use_max));
    put32(b, 856, static_cast<uint32_t>(inst.file_table_high_water));
    put32(b, 868, inst.data_buffers);
    put32(b, 872, inst.data_pages_in_use);
    put32(b, 876, inst.data_pages_high);
    put32(b, 880, inst.data_buffer_share);
    put32(b, 884, inst.dedicated_pages);
    put32(b, 888, inst.dedicated_pages_high);
    put32(b, 892, inst.index_buffers);
    put32(b, 896, inst.node_buffers_in_use);
    put32(b, 900, inst.node_buffers_high);
    put32(b, 916, plat().base.process_id());
    // Every start decides the advanced-encryption state as its last step;
    // a running engine (or the state on) means it has been decided.
    put32(b, 924, (kvEngineRunning() || kvAdvancedEncryption()) ? 0x8u : 0u);
    put32(b, 956, (inst.open_flags & 0x400000u) == 0 ? 0x2u : 0u);
    return 0;
}

namespace {

void counters(const EngineInstanceState& inst, uint8_t* b)
{
    const uint32_t words[8] = {inst.data_cache_lookups, inst.data_cache_hits, inst.node_requests,
                               inst.node_hits,          inst.read_calls,      inst.bytes_read,
                               inst.write_calls,        inst.bytes_written};
    for (int i = 0; i < 8; ++i) put32(b, 4 * i, words[i]);
}

}  // namespace

int16_t kvGetCacheCounters(uint8_t* buffer)
{
    if (buffer == nullptr) return NULL_ARG_ERR;
    if (kvGetCurrentInstance() == nullptr) return NOT_STARTED_ERR;
    counters(kvCur(), buffer);
    return 0;
}

int16_t kvGetIoStatistics(uint8_t* buffer)
{
    if (buffer == nullptr) return NULL_ARG_ERR;
    if (kvGetCurrentInstance() == nullptr) return NOT_STARTED_ERR;
    const EngineInstanceState& inst = kvCur();
    std::memset(buffer, 0, kIoStatisticsBytes);
    counters(inst, buffer);
    // words 8 to 16 and 17 stay 0
    put32(buffer, 72, static_cast<uint32_t>(plat().base.now()));
    for (int i = 0; i < 3; ++i) put32(buffer, 76 + 4 * i, inst.flush_counts[i]);
    return 0;
}

char* kvHexText(const uint8_t* bytes, char* text, uint32_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < count; ++i) {
        *text++ = kDigits[bytes[i] >> 4];
        *text++ = kDigits[bytes[i] & 0xF];
    }
    *text++ = '\0';
    return text;
}
