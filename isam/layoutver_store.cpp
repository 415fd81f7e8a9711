// The "QZ!FLXR" resource: its maps in their stored form, their load into
// the data file's FCB at open, the empty resource added at create and the
// release at close.
//
// A stored map is read only within the resource: every entry, name and
// value must lie inside the bytes the resource holds, and everything copied
// into a loaded map must fit the size its size word states (43 otherwise).
// A load is all or nothing: a map that fails leaves the FCB without maps.
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"
#include "isam/layoutver.h"

namespace {

constexpr uint32_t kMapTag = 1;
// the least bytes a stored entry takes: flags, type, length, an empty name
constexpr size_t kLeastEntry = 9;

int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

// Stored bytes of one entry past its name and values.
struct EntryBytes {
    size_t name = 0;         // names with their NULs
    size_t values = 0;       // default value bytes
    size_t words = 0;        // the fixed words
};

// The stored form's reader: a cursor inside [0, end) of the resource.
struct Reader {
    const uint8_t* bytes;
    size_t end;
    size_t at = 0;
    bool ok = true;

    bool take(size_t n) { return ok = ok && n <= end - at; }
    uint16_t u16()
    {
        if (!take(2)) return 0;
        at += 2;
        return rd16(bytes + at - 2);
    }
    uint32_t u32()
    {
        if (!take(4)) return 0;
        at += 4;
        return rd32(bytes + at - 4);
    }
    // a NUL-terminated name: its length with the NUL
    size_t name_length()
    {
        if (!ok) return 0;
        const void* nul = std::memchr(bytes + at, 0, end - at);
        if (nul == nullptr) return ok = false, 0;
        return static_cast<size_t>(static_cast<const uint8_t*>(nul) - (bytes + at)) + 1;
    }
};

// The loaded map's pool: names and values copied after the entries, never
// past the stated size.
struct Pool {
    uint8_t* base;
    size_t used;
    size_t size;

    const uint8_t* copy(const uint8_t* from, size_t n)
    {
        if (n > size - used) return nullptr;
        uint8_t* to = base + used;
        std::memcpy(to, from, n);
        used += n;
        return to;
    }
};

void free_maps(RecordLayoutVersion** maps, int32_t count)
{
    if (maps == nullptr) return;
    for (int32_t i = 0; i < count; ++i) kvFree(maps[i]);
    kvFree(maps);
}

}  // namespace

int16_t kvflxrparse(const uint8_t* bytes, size_t available, RecordLayoutVersion** map, size_t* consumed)
{
    *map = nullptr;
    Reader r{bytes, available};
    const uint32_t tag = r.u32();
    const uint32_t size = r.u32();
    const uint32_t count = r.u32();
    const uint32_t old_fixed = r.u32();
    const uint32_t new_fixed = r.u32();
    if (!r.ok || tag != kMapTag) return 43;
    // the entries must fit the bytes there are and the size stated for them
    const uint64_t least = sizeof(RecordLayoutVersion) + uint64_t{count} * sizeof(LayoutFieldChange);
    if (uint64_t{count} * kLeastEntry > available - r.at || size < least || size > INT32_MAX) return 43;
    if (size - least > available - r.at) return 43;   // more pool than the resource could fill
    auto* block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (block == nullptr) return 82;
    std::memset(block, 0, size);
    auto* m = reinterpret_cast<RecordLayoutVersion*>(block);
    m->tag = tag;
    m->field_count = count;
    m->old_fixed = old_fixed;
    m->new_fixed = new_fixed;
    m->fields = count != 0 ? reinterpret_cast<LayoutFieldChange*>(block + sizeof(RecordLayoutVersion)) : nullptr;
    Pool pool{block, static_cast<size_t>(least), size};
    auto take_name = [&](const char** to) {
        const size_t n = r.name_length();
        if (!r.ok) return false;
        *to = reinterpret_cast<const char*>(pool.copy(bytes + r.at, n));
        r.at += n;
        return *to != nullptr;
    };
    auto take_value = [&](uint16_t n, const uint8_t** to) {
        if (n == 0) return true;
        if (!r.take(n)) return false;
        *to = pool.copy(bytes + r.at, n);
        r.at += n;
        return *to != nullptr;
    };
    for (uint32_t i = 0; i < count; ++i) {
        LayoutFieldChange& e = m->fields[i];
        e.flags = r.u32();
        e.type = r.u16();
        e.length = r.u16();
        const uint32_t action = e.flags & kFlxActionMask;
        bool good = r.ok;
        if (good && (action == kFlxAdd || action == kFlxChange)) {
            e.value_length = r.u16();
            good = take_name(&e.name) && take_value(e.value_length, &e.value);
        } else if (good) {
            good = take_name(&e.name);
        }
        if (good && action == kFlxChange) {
            if (e.flags & kFlxNewLength) e.new_length = r.u16();
            if (e.flags & kFlxNewType) e.new_type = r.u16();
            if (e.flags & kFlxNewName) good = take_name(&e.new_name);
            // a new default's length is not stored: its end cannot be found
            if (e.flags & kFlxNewDefault) good = false;
            good = good && r.ok;
        }
        if (!good) {
            kvFree(block);
            return 43;
        }
    }
    *map = m;
    *consumed = r.at;
    return 0;
}

uint32_t kvflxrstore(const RecordLayoutVersion* map, uint8_t* out, uint32_t* loaded_size)
{
    uint64_t stored = kFlxMapHeadBytes;
    uint64_t pool = 0;
    auto name_length = [](const char* name) -> uint64_t { return (name != nullptr ? std::strlen(name) : 0) + 1; };
    for (uint32_t i = 0; i < map->field_count; ++i) {
        const LayoutFieldChange& e = map->fields[i];
        const uint32_t action = e.flags & kFlxActionMask;
        if (action == kFlxChange && (e.flags & kFlxNewDefault)) return 0;
        stored += 8 + name_length(e.name);
        pool += name_length(e.name);
        if (action == kFlxAdd || action == kFlxChange) {
            stored += 2 + e.value_length;
            pool += e.value_length;
        }
        if (action == kFlxChange) {
            if (e.flags & kFlxNewLength) stored += 2;
            if (e.flags & kFlxNewType) stored += 2;
            if (e.flags & kFlxNewName) {
                stored += name_length(e.new_name);
                pool += name_length(e.new_name);
            }
        }
    }
    const uint64_t size = sizeof(RecordLayoutVersion) + uint64_t{map->field_count} * sizeof(LayoutFieldChange) + pool;
    if (size > INT32_MAX || stored > INT32_MAX) return 0;
    if (loaded_size != nullptr) *loaded_size = static_cast<uint32_t>(size);
    if (out == nullptr) return static_cast<uint32_t>(stored);

    uint8_t* p = out;
    auto put16 = [&](uint16_t v) { wr16(p, v), p += 2; };
    auto put32 = [&](uint32_t v) { wr32(p, v), p += 4; };
    auto put_name = [&](const char* name) {
        const size_t n = name != nullptr ? std::strlen(name) : 0;
        if (n != 0) std::memcpy(p, name, n);
        p[n] = 0;
        p += n + 1;
    };
    put32(kMapTag);
    put32(static_cast<uint32_t>(size));
    put32(map->field_count);
    put32(map->old_fixed);
    put32(map->new_fixed);
    for (uint32_t i = 0; i < map->field_count; ++i) {
        const LayoutFieldChange& e = map->fields[i];
        const uint32_t action = e.flags & kFlxActionMask;
        put32(e.flags);
        put16(e.type);
        put16(e.length);
        if (action == kFlxAdd || action == kFlxChange) {
            put16(e.value_length);
            put_name(e.name);
            if (e.value_length != 0) std::memcpy(p, e.value, e.value_length);
            p += e.value_length;
        } else {
            put_name(e.name);
        }
        if (action == kFlxChange) {
            if (e.flags & kFlxNewLength) put16(e.new_length);
            if (e.flags & kFlxNewType) put16(e.new_type);
            if (e.flags & kFlxNewName) put_name(e.new_name);
        }
    }
    return static_cast<uint32_t>(stored);
}

uint8_t* kvflxrread(int16_t filno, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    *length = 0;
    uint8_t key[8];
    wr32(key, kFlxrType);
    wr32(key + 4, kFlxrNumber);
    uint8_t head[kResHeadBytes] = {};
    inst.uerr_cod = 0;
    if (kvGetResource(filno, key, head, sizeof head, kResExact | kResHeadOnly) == 0 && inst.high_word == 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = 408;
        return nullptr;
    }
    inst.high_word = 0;
    if (inst.uerr_cod != 0) return nullptr;
    const uint32_t n = rd32(head + 8);
    if (n < kFlxrHeadBytes || n > INT32_MAX) return fail(43), nullptr;
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(n)));
    if (image == nullptr) return fail(10), nullptr;
    const bool read = kvGetResource(filno, key, image, n, kResExact) != 0 && inst.uerr_cod == 0;
    inst.high_word = 0;
    if (!read) {
        kvFree(image);
        fail(inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{404});
        return nullptr;
    }
    *length = n;
    return image;
}

int16_t kvflxrload(int16_t filno, FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    uint32_t length = 0;
    uint8_t* image = kvflxrread(filno, &length);
    // whatever the resource holds now, the maps held before are not it
    kvflxrfree(filno, fcb);
    if (image == nullptr) return static_cast<int16_t>(inst.uerr_cod);

    const uint32_t count = rd32(image + kFlxrCountAt);
    RecordLayoutVersion** maps = nullptr;
    int16_t rc = 0;
    uint32_t loaded = 0;
    if (count != 0) {
        // each stored map takes at least its head: more cannot be there
        if (count > (length - kFlxrHeadBytes) / kFlxMapHeadBytes || count > 0xFFFFu) rc = 43;
        if (rc == 0) {
            maps = static_cast<RecordLayoutVersion**>(kvAlloc(static_cast<int32_t>(count * sizeof(void*))));
            if (maps == nullptr) rc = 82;
        }
        size_t at = kFlxrHeadBytes;
        for (; rc == 0 && loaded < count; ++loaded) {
            size_t used = 0;
            rc = kvflxrparse(image + at, length - at, &maps[loaded], &used);
            if (rc == 0) at += used;
        }
        if (rc != 0) {
            free_maps(maps, static_cast<int32_t>(loaded));   // the failed map is null
            maps = nullptr;
        }
    }
    kvFree(image);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    fcb->layout_versions = maps;
    fcb->layout_version_count = static_cast<int32_t>(count);
    // a 128-byte extended part does not keep the version word (offset 134):
    // the versions stored are the versions there are
    if (hdr_xhdr_bytes(fcb) == 128) kvsetlayoutversion(fcb, static_cast<uint16_t>(count));
    inst.uerr_cod = 0;
    return 0;
}

int16_t kvflxradd(int16_t filno, FCB* fcb)
{
    (void)fcb;
    EngineInstanceState& inst = kvCur();
    auto* image = static_cast<uint8_t*>(kvAlloc(kFlxrHeadBytes));
    if (image == nullptr) return fail(82);
    std::memset(image, 0, kFlxrHeadBytes);
    wr32(image, kFlxrType);
    wr32(image + 4, kFlxrNumber);
    std::memcpy(image + 8, kFlxrName, sizeof kFlxrName);
    const uint32_t saved = inst.optflags;
    inst.optflags |= 0x20000u;
    const int16_t rc = kvAddResource(filno, image, kFlxrHeadBytes);
    inst.optflags = saved;
    kvFree(image);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));
    inst.uerr_cod = 0;
    return 0;
}

void kvflxrfree(int16_t filno, FCB* fcb)
{
    (void)filno;
    if (fcb == nullptr) return;
    free_maps(static_cast<RecordLayoutVersion**>(fcb->layout_versions), fcb->layout_version_count);
    fcb->layout_versions = nullptr;
    fcb->layout_version_count = 0;
}
