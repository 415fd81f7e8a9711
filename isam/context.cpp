// Opening, switching and closing ISAM contexts, and removing a data file's
// contexts when it closes.
//
// Invariants kept here: a context is in exactly one bucket chain (id mod
// the bucket count) from its insertion to its free; a data FCB's
// isam_context is null or a context of that file in the table; a context's
// filter is a reference of its own, released when it is replaced or freed;
// each entry's range copy belongs to the entry alone.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNotData = 48;
constexpr uint16_t kNoMemory = 83;
constexpr uint16_t kSaveFailed = 10;
constexpr uint16_t kNoContext = 590;
constexpr uint16_t kRestoreFailed = 591;
constexpr uint16_t kIdInUse = 592;
constexpr uint16_t kMemberWithHost = 899;
constexpr uint16_t kLastId = 65534;

IsamContext** bucket_of(uint16_t id)
{
    EngineInstanceState& inst = kvCur();
    if (inst.isam_context_hash == nullptr || inst.isam_context_hash_size == 0) return nullptr;
    return reinterpret_cast<IsamContext**>(inst.isam_context_hash) + id % inst.isam_context_hash_size;
}

void unlink(IsamContext* c)
{
    IsamContext** cell = bucket_of(c->id);
    while (cell != nullptr && *cell != nullptr) {
        if (*cell == c) {
            *cell = c->next;
            c->next = nullptr;
            return;
        }
        cell = &(*cell)->next;
    }
}

uint8_t* entry_at(const IsamContext* c, uint16_t i)
{
    uint8_t* e = c->entries;
    for (uint16_t n = 0; n < i; ++n) {
        uint16_t len = 0;
        std::memcpy(&len, e + 10, 2);
        e += ctx_entry_size(len);
    }
    return e;
}

void* entry_range(const uint8_t* e)
{
    void* p = nullptr;
    std::memcpy(&p, e, sizeof p);
    return p;
}
void set_entry_range(uint8_t* e, void* p) { std::memcpy(e, &p, sizeof p); }
uint16_t entry_u16(const uint8_t* e, uint32_t at)
{
    uint16_t v = 0;
    std::memcpy(&v, e + at, 2);
    return v;
}

// Releases what the context holds and the context itself (unlinked before).
void free_context(IsamContext* c)
{
    kvcondfree(c->filter, static_cast<int32_t>(c->filter_kind));
    c->filter = nullptr;
    for (uint16_t i = 0; i < c->entry_count; ++i) {
        uint8_t* e = entry_at(c, i);
        void* range = entry_range(e);
        set_entry_range(e, nullptr);
        kvFree(range);
    }
    kvFree(c);
}

FCB* table_fcb(int32_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (inst.fcb_table == nullptr || filno < 0 || filno >= inst.file_table_size) return nullptr;
    return inst.fcb_table[filno];
}

// Copies the range block src (u32 size first, or null) over *cell, which
// is reallocated when smaller and released when src is null: false when
// memory runs out (the cell keeps its block).
bool copy_range(void** cell, const void* src)
{
    if (src == nullptr) {
        kvFreeAndNull(cell);
        return true;
    }
    uint32_t size = 0;
    std::memcpy(&size, src, 4);
    if (size < 4) size = 4;
    if (*cell == nullptr || kvAllocSize(*cell) < size) {
        void* grown = kvAlloc(static_cast<int32_t>(size));
        if (grown == nullptr) return false;
        kvFree(*cell);
        *cell = grown;
    }
    std::memcpy(*cell, src, size);
    return true;
}

void save_words(IsamContext* c, FCB* data)
{
    c->pos_low = static_cast<uint32_t>(data->isam_curpos);
    c->pos_high = static_cast<uint32_t>(data->isam_curpos >> 32);
    c->member = data->isam_member;
    c->saved_member = data->isam_savedmember;
    if (currec::is_partition_host(data)) {
        c->host_member = data->isam_member;
        const PartitionMember* row = kvpartrow(data, data->isam_member);
        c->host_member_file = row != nullptr && row->state == kMemberOpen ? static_cast<uint32_t>(row->filno) : 0;
    }
    const FCB* keeper = currec::identity_fcb(data);
    c->identity = keeper->isam_pos[0];
    c->identity_len = keeper->isam_posflags[0];
    if (c->all_indexes != 0)
        c->flags = static_cast<uint16_t>((c->flags & ~kCtxStale) |
                                         ((data->isam_flagword & kIsamKeysStale) != 0 ? kCtxStale : 0));
}

// Restores one entry into its index: 0, or the error that fails the switch.
uint16_t restore_entry(const uint8_t* e, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    const auto keyno = static_cast<int16_t>(entry_u16(e, 8));
    const uint16_t keylen = entry_u16(e, 10);
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : kRestoreFailed;
    if (!currec::is_index(idx) || inst.key_maps == nullptr || keyno >= inst.key_map_slots ||
        inst.key_maps[keyno].kv_rvmap != datno || currec::key_length(idx) != keylen)
        return kRestoreFailed;
    idx->curkey_state = entry_u16(e, 12);
    if (idx->workkey1 != nullptr) std::memcpy(idx->workkey1, e + kCtxEntryKey, keylen);
    if (idx->curkey != nullptr) std::memcpy(idx->curkey, e + kCtxEntryKey, keylen);
    if (!copy_range(&idx->range_list, entry_range(e))) return kNoMemory;
    return 0;
}

uint16_t restore(IsamContext* c, FCB* data)
{
    FCB* keeper = currec::identity_fcb(data);
    keeper->isam_pos[0] = c->identity;
    keeper->isam_posflags[0] = c->identity_len;
    data->isam_curpos = (static_cast<uint64_t>(c->pos_high) << 32) | c->pos_low;
    kvcondfree(data->filter, static_cast<int32_t>(data->filter_kind));
    data->filter = kvcondacquire(c->filter, static_cast<int32_t>(c->filter_kind));
    data->filter_kind = data->filter != nullptr ? c->filter_kind : 0;
    // the images given back are those of the record when the context was
    // left: an update checks them against the record as stored now
    data->isam_flagword |= kIsamKeysFromContext;
    if (c->all_indexes != 0) {
        if ((c->flags & kCtxStale) != 0)
            data->isam_flagword |= kIsamKeysStale;
        else
            data->isam_flagword &= ~kIsamKeysStale;
    }
    for (uint16_t i = 0; i < c->entry_count; ++i) {
        const uint16_t rc = restore_entry(entry_at(c, i), c->datno);
        if (rc != 0) return rc;
    }
    // a host's member takes the restored state last, key images included
    if (currec::is_partition_host(data)) return static_cast<uint16_t>(kvctxhostrestore(data, c));
    return 0;
}

}  // namespace

int16_t kvctxhostrestore(FCB* host, const IsamContext* c)
{
    host->isam_member = c->member;
    host->isam_savedmember = c->saved_member;
    if (c->member == 0 || static_cast<int64_t>(c->member) < host->pt_base) return 0;
    const int16_t member = kvpartmbrfile(host, nullptr, static_cast<int32_t>(c->member));
    if (member < 0) return static_cast<int16_t>(kvCur().uerr_cod != 0 ? kvCur().uerr_cod : kRestoreFailed);
    return kvpartputcur(static_cast<int16_t>(c->datno), member);
}

void kvctxstalekeys(FCB* data, int16_t datno)
{
    if ((data->isam_flagword & kIsamKeysFromContext) == 0) return;
    data->isam_flagword &= ~kIsamKeysFromContext;
    currec::for_each_index(datno, [](int16_t k) {
        if (FCB* idx = kvgetfcb(k)) idx->curkey_state = kKeyStateReread;
        return true;
    });
    kvCur().uerr_cod = 0;
}

IsamContext* kvctxfind(uint16_t id)
{
    IsamContext** cell = bucket_of(id);
    for (IsamContext* c = cell != nullptr ? *cell : nullptr; c != nullptr; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

int32_t kvctxinsert(IsamContext* c, uint16_t requested)
{
    EngineInstanceState& inst = kvCur();
    IsamContext** cell = bucket_of(0);
    if (cell == nullptr) return -1;
    uint16_t id = requested;
    if (requested < kCtxAnyId) {
        if (kvctxfind(requested) != nullptr) return -1;
    } else {
        const auto start = static_cast<uint16_t>(inst.isam_contexts == kLastId ? 0 : inst.isam_contexts + 1);
        id = start >= kCtxAnyId ? 0 : start;
        const uint16_t first = id;
        while (kvctxfind(id) != nullptr) {
            id = id >= kLastId ? 0 : static_cast<uint16_t>(id + 1);
            if (id == first) return -1;
        }
    }
    c->id = id;
    cell = bucket_of(id);
    c->next = *cell;
    *cell = c;
    // 65534 is kept as 65535, so that the next search starts at 0
    inst.isam_contexts = id == kLastId ? kCtxAnyId : id;
    return id;
}

uint8_t* kvctxsavekey(uint8_t* entry, int16_t keyno, int32_t with_range)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) return nullptr;
    const auto keylen = static_cast<uint16_t>(currec::key_length(idx));
    const auto k = static_cast<uint16_t>(keyno);
    std::memcpy(entry + 8, &k, 2);
    std::memcpy(entry + 10, &keylen, 2);
    std::memcpy(entry + 12, &idx->curkey_state, 2);
    if (idx->workkey1 != nullptr)
        std::memcpy(entry + kCtxEntryKey, idx->workkey1, keylen);
    else
        std::memset(entry + kCtxEntryKey, 0, keylen);
    if (with_range != 0) {
        void* range = entry_range(entry);
        const bool ok = copy_range(&range, idx->range_list);
        set_entry_range(entry, range);
        if (!ok) {
            inst.uerr_cod = kNoMemory;
            return nullptr;
        }
    }
    return entry + ctx_entry_size(keylen);
}

uint16_t kvctxsave(IsamContext* c)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(static_cast<int16_t>(c->datno));
    if (data == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : kSaveFailed;
    save_words(c, data);
    void* taken = kvcondacquire(data->filter, static_cast<int32_t>(data->filter_kind));
    kvcondfree(c->filter, static_cast<int32_t>(c->filter_kind));
    c->filter = taken;
    c->filter_kind = taken != nullptr ? data->filter_kind : 0;
    uint8_t* e = c->entries;
    for (uint16_t i = 0; i < c->entry_count; ++i) {
        const auto keyno = static_cast<int16_t>(entry_u16(e, 8));
        const uint16_t keylen = entry_u16(e, 10);
        const FCB* idx = kvgetfcb(keyno);
        if (idx == nullptr) return inst.uerr_cod;
        // the entry's room is its key length's: an index that changed it
        // cannot be saved into it
        if (currec::key_length(idx) != keylen) return kSaveFailed;
        if (kvctxsavekey(e, keyno, 1) == nullptr) return inst.uerr_cod;
        e += ctx_entry_size(keylen);
    }
    return 0;
}

int32_t IsamContextOpen(uint32_t datno, int16_t keyno, uint16_t id)
{
    EngineInstanceState& inst = kvCur();
    const auto d = static_cast<int16_t>(datno);
    FCB* data = kvgetfcb(d);
    if (data == nullptr) {
        kvisamerr(inst.uerr_cod, d);
        return -1;
    }
    if (currec::is_index(data)) {
        kvisamerr(kNotData, d);
        return -1;
    }
    if ((hdr_xmode(data) & currec::kPartitionMember) != 0 && data->pt_host != nullptr) {
        kvisamerr(kMemberWithHost, d);
        return -1;
    }

    uint32_t bytes = kCtxHeadBytes;
    uint16_t count = 0;
    if (keyno == -1) {
        uint16_t error = 0;
        int16_t failed = d;
        currec::for_each_index(d, [&](int16_t k) {
            const FCB* idx = kvgetfcb(k);
            if (idx == nullptr) {
                error = inst.uerr_cod;
                failed = k;
                return false;
            }
            bytes += ctx_entry_size(currec::key_length(idx));
            ++count;
            return true;
        });
        if (error != 0) {
            kvisamerr(error, failed);
            return -1;
        }
    } else {
        const FCB* idx = keyno >= 0 ? kvgetfcb(keyno) : nullptr;
        if (idx == nullptr || !currec::is_index(idx) || inst.key_maps == nullptr || keyno >= inst.key_map_slots ||
            inst.key_maps[keyno].kv_rvmap != d) {
            kvisamerr(kNotData, keyno >= 0 ? keyno : d);
            return -1;
        }
        bytes += ctx_entry_size(currec::key_length(idx));
        count = 1;
    }

    auto* c = static_cast<IsamContext*>(kvAlloc(static_cast<int32_t>(bytes)));
    if (c == nullptr) {
        kvisamerr(kNoMemory, d);
        return -1;
    }
    c->datno = static_cast<uint16_t>(d);
    if (kvctxinsert(c, id) < 0) {
        kvFree(c);
        kvisamerr(kIdInUse, d);
        return -1;
    }
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;

    auto drop = [&](uint16_t code, int16_t file) {
        if (data->isam_context == c) data->isam_context = nullptr;
        unlink(c);
        free_context(c);
        kvisamerr(code, file);
        return -1;
    };
    if (auto* active = static_cast<IsamContext*>(data->isam_context); active != nullptr) {
        if (kvctxsave(active) != 0) return drop(kSaveFailed, d);
    }

    data->isam_context = c;
    c->all_indexes = keyno == -1 ? 1 : 0;
    c->flags = keyno == -1 ? 0 : kCtxOneIndex;
    c->entry_count = count;
    c->entries = count != 0 ? reinterpret_cast<uint8_t*>(c) + kCtxHeadBytes : nullptr;
    save_words(c, data);
    uint8_t* e = c->entries;
    uint16_t error = 0;
    int16_t failed = d;
    auto save_one = [&](int16_t k) {
        e = kvctxsavekey(e, k, 0);
        if (e != nullptr) return true;
        error = inst.uerr_cod != 0 ? inst.uerr_cod : kNoMemory;
        failed = k;
        return false;
    };
    if (keyno == -1)
        currec::for_each_index(d, save_one);
    else
        save_one(keyno);
    if (error != 0) return drop(error, failed);
    return c->id;
}

// The context a switch or close names, with both error words cleared;
// null with 590 in isamerr_cod when there is none. Ids above 32767 arrive
// negative; 65535 (-1) is never issued.
static IsamContext* named_context(EngineInstanceState& inst, int16_t id)
{
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    const auto key = static_cast<uint16_t>(id);
    IsamContext* c = key < kCtxAnyId ? kvctxfind(key) : nullptr;
    if (c == nullptr) inst.isamerr_cod = kNoContext;
    return c;
}

uint16_t IsamContextSwitch(int16_t id)
{
    EngineInstanceState& inst = kvCur();
    IsamContext* c = named_context(inst, id);
    if (c == nullptr) return kNoContext;
    const auto d = static_cast<int16_t>(c->datno);
    FCB* data = kvgetfcb(d);
    if (data == nullptr) return kvisamerr(inst.uerr_cod, d);
    if (currec::is_index(data)) {
        inst.uerr_cod = kRestoreFailed;
        return kvisamerr(kRestoreFailed, d);
    }
    auto* active = static_cast<IsamContext*>(data->isam_context);
    if (active == c) return 0;
    if (active != nullptr && kvctxsave(active) != 0) return kvisamerr(kSaveFailed, d);

    if (restore(c, data) == 0) {
        data->isam_context = c;
        inst.uerr_cod = 0;
        inst.isamerr_cod = 0;
        return 0;
    }
    data->isam_context = nullptr;
    if (active != nullptr) {
        // the previous context was saved just now: taking it back restores
        // the state the caller had
        if (restore(active, data) == 0) data->isam_context = active;
    } else {
        data->isam_curpos = 0;
    }
    inst.isamerr_cod = kRestoreFailed;
    inst.isamerr_fil = d;
    return kRestoreFailed;
}

uint16_t IsamContextClose(int16_t id)
{
    EngineInstanceState& inst = kvCur();
    IsamContext* c = named_context(inst, id);
    if (c == nullptr) return kNoContext;
    if (FCB* data = table_fcb(c->datno); data != nullptr && data->isam_context == c) data->isam_context = nullptr;
    unlink(c);
    free_context(c);
    return 0;
}

void IsamContextCloseFile(int16_t datno, int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    if (mode != 1 || inst.isam_context_hash == nullptr) return;
    if (FCB* data = table_fcb(datno); data != nullptr) data->isam_context = nullptr;
    auto** buckets = reinterpret_cast<IsamContext**>(inst.isam_context_hash);
    for (uint32_t b = 0; b < inst.isam_context_hash_size; ++b) {
        IsamContext** cell = &buckets[b];
        while (*cell != nullptr) {
            IsamContext* c = *cell;
            if (c->datno != static_cast<uint16_t>(datno)) {
                cell = &c->next;
                continue;
            }
            *cell = c->next;
            free_context(c);
        }
    }
}
