// Moving a record layout between a caller's DODA array and a data file:
// the stored layout (definition block 1, RecordLayoutDef) and the field
// names (definition block 2, FieldNameList).
//
// A name's length byte holds its length + 2, so names of 254 characters or
// more are refused (749), and so is a list too large for the block store
// (434), before anything is stored. Blocks read from the file are checked
// before use: an entry that does not lie inside its block gives 198, and no
// byte outside a block is read.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

namespace {

constexpr uint32_t kLayoutHead = sizeof(RecordLayoutDef);
constexpr uint32_t kLayoutEntry = sizeof(RecordLayoutEntry);
constexpr size_t kLongestName = 253;
// The block store keeps a block whose capacity, rounded up to 8 bytes,
// stays below 65536.
constexpr uint64_t kLargestBlock = 65528;

int16_t fail(uint16_t code)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

int32_t fail0(uint16_t code)
{
    fail(code);
    return 0;
}

// The length of the name list of the first `count` entries into *total (0
// when no entry has a name): 0, 749 when a name would wrap its length
// byte, 434 when the list is too large for the block store.
int16_t check_names(const DODA* doda, int32_t count, uint64_t* total)
{
    uint64_t sum = 0;
    bool named = false;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = doda[i].fsymb;
        if (name == nullptr) {
            ++sum;
            continue;
        }
        const size_t n = std::strlen(name);
        if (n > kLongestName) return fail(749);
        sum += n + 2;
        named = true;
    }
    *total = named ? sum : 0;
    return *total > kLargestBlock ? fail(434) : 0;
}

// A kvAlloc block freed on scope exit.
struct Block {
    uint8_t* p = nullptr;
    uint32_t length = 0;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { kvFree(p); }
};

// Reads a definition block: true, or false with uerr_cod set.
bool read_block(int16_t filno, int32_t which, int32_t cls, Block* b)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    b->p = kvReadSystemResource(filno, &b->length, which, cls);
    if (b->p == nullptr && inst.uerr_cod == 0) fail(438);
    return b->p != nullptr;
}

// A layout block whose head and entries lie inside it.
bool layout_sound(const Block& b)
{
    if (b.length < kLayoutHead) return false;
    const uint32_t entries = rd32(b.p + 12);
    return entries <= (b.length - kLayoutHead) / kLayoutEntry;
}

// The end of the name entry at `at` (its next entry), or 0 when the entry
// has length 0, runs past `length`, or its name lacks its closing NUL.
uint32_t name_entry_end(const uint8_t* list, uint32_t length, uint32_t at)
{
    if (at >= length) return 0;
    const uint32_t n = list[at];
    if (n == 0 || n > length - at) return 0;
    if (n > 1 && list[at + n - 1] != 0) return 0;
    return at + n;
}

// A name list whose entries all lie inside it.
bool names_sound(const uint8_t* list, uint32_t length)
{
    for (uint32_t at = 0; at < length;) {
        at = name_entry_end(list, length, at);
        if (at == 0) return false;
    }
    return true;
}

// Mode 4: the DODA array of the file's layout and names.
int32_t build_doda(int16_t filno, int32_t length, void* buffer, int32_t alignment, int32_t cls)
{
    Block layout;
    Block names;
    if (!read_block(filno, 1, cls, &layout) || !read_block(filno, 2, cls, &names)) return 0;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 0;
    const uint32_t fixed = hget16(f, hdroff::kRecLen);
    if (!layout_sound(layout)) return fail0(198);
    const uint8_t* head = layout.p;
    const uint32_t align = alignment == -1 ? head[1] : static_cast<uint32_t>(alignment);
    const uint32_t fields = rd32(head + 8);
    const uint32_t entries = rd32(head + 12);
    if (fields == 0) return 0;

    // the entries that describe the fields and their names must be there
    uint32_t covered = 0;
    uint32_t walked = 0;
    for (uint32_t at = 0; walked < entries && covered < fields; ++walked) {
        covered += uint32_t{head[kLayoutHead + walked * kLayoutEntry + 4]} + 1;
        at = name_entry_end(names.p, names.length, at);
        if (at == 0) return fail0(198);
    }
    if (covered < fields) return fail0(198);
    const uint64_t needed = (uint64_t{fields} + 1) * sizeof(DODA) + names.length;
    if (needed > 0x7FFFFFFF) return fail0(198);

    // a negative length is no room at all: nothing is written
    if (length > 0) {
        if (buffer == nullptr) return fail0(540);
        std::memset(buffer, 0, static_cast<uint32_t>(length));
    }
    if (length <= 0 || needed > static_cast<uint32_t>(length)) return static_cast<int32_t>(needed);

    auto* doda = static_cast<DODA*>(buffer);
    auto* list = reinterpret_cast<uint8_t*>(doda + fields + 1);
    std::memcpy(list, names.p, names.length);
    doda[fields].fend = kDodaEnd;
    uint64_t offset = 0;
    uint32_t field = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < walked; ++i) {
        const uint8_t* e = head + kLayoutHead + i * kLayoutEntry;
        const uint16_t size = rd16(e);
        const uint16_t type = rd16(e + 2);
        char* name = list[at] > 1 ? reinterpret_cast<char*>(list + at + 1) : nullptr;
        at += list[at];
        for (uint32_t r = 0; r <= e[4] && field < fields; ++r, ++field) {
            if (offset < fixed) offset += kvfldpad(align, type, static_cast<uint32_t>(offset % 16));
            DODA& d = doda[field];
            d.fsymb = r == 0 ? name : nullptr;
            d.fadr = offset;
            d.ftype = type;
            d.flen = size;
            offset += size;
        }
    }
    kvCur().uerr_cod = 0;
    return static_cast<int32_t>(needed);
}

}  // namespace

int16_t kvputfldlist(int16_t datno, const DODA* doda, int32_t count, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    if (!kvdefclassok(cls)) return fail(446);
    if (count < 0 || count > 0xFFFF) return fail(749);
    if (doda == nullptr && count > 0) return fail(540);
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const auto n = static_cast<uint32_t>(count);
    const uint32_t total = kLayoutHead + kLayoutEntry * n;
    Block image;
    image.p = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total)));
    if (image.p == nullptr) return fail(435);
    // the delimiter and pad byte of the layout the file holds now
    uint8_t delimiter = 0;
    uint8_t pad = ' ';
    if (f->layout != nullptr && f->layoutlen >= kLayoutHead) {
        delimiter = f->layout[2];
        pad = f->layout[3];
    }
    image.p[0] = 2;
    image.p[1] = 8;
    image.p[2] = delimiter;
    image.p[3] = pad;
    wr32(image.p + 4, total);
    wr32(image.p + 8, n);
    wr32(image.p + 12, n);
    for (uint32_t i = 0; i < n; ++i) {
        const DODA& d = doda[i];
        int32_t size = d.flen;
        if (size == 0) {
            size = kvfldsize(d.ftype, 0);
            if (size < 0) return fail(static_cast<uint16_t>(-size));
        }
        uint8_t* e = image.p + kLayoutHead + i * kLayoutEntry;
        wr16(e, static_cast<uint16_t>(size));
        wr16(e + 2, d.ftype == 0 ? KV_STRING : d.ftype);
    }
    DefBlockDescriptor block{image.p, total, total, 1, static_cast<uint16_t>(kDefKindData)};
    inst.uerr_cod = 0;
    kvputdef(datno, &block, cls);
    return static_cast<int16_t>(inst.uerr_cod);
}

int16_t kvputfldnames(int16_t datno, const DODA* doda, int32_t count, int32_t cls)
{
    EngineInstanceState& inst = kvCur();
    if (!kvdefclassok(cls)) return fail(446);
    if (count < 0) return fail(749);
    if (doda == nullptr && count > 0) return fail(540);
    uint64_t total = 0;
    if (int16_t rc = check_names(doda, count, &total); rc != 0) return rc;
    Block list;
    if (total > 0) {
        list.p = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total)));
        if (list.p == nullptr) return fail(435);
        uint8_t* p = list.p;
        for (int32_t i = 0; i < count; ++i) {
            const char* name = doda[i].fsymb;
            if (name == nullptr) {
                *p++ = 1;
                continue;
            }
            const size_t n = std::strlen(name);
            *p++ = static_cast<uint8_t>(n + 2);
            std::memcpy(p, name, n + 1);
            p += n + 1;
        }
    }
    const auto length = static_cast<uint32_t>(total);
    DefBlockDescriptor block{list.p, length, length, 2, static_cast<uint16_t>(kDefKindData)};
    inst.uerr_cod = 0;
    kvputdef(datno, &block, cls);
    return static_cast<int16_t>(inst.uerr_cod);
}

int16_t kvPutDodaX(int16_t datno, const DODA* doda, int32_t count, int32_t cls)
{
    // names that cannot be stored are refused before the layout is
    if (doda != nullptr && count > 0) {
        uint64_t total = 0;
        if (int16_t rc = check_names(doda, count, &total); rc != 0) return rc;
    }
    const int16_t rc = kvputfldlist(datno, doda, count, cls);
    if (rc != 0) return rc;
    return kvputfldnames(datno, doda, count, cls);
}

int16_t kvPutDoda(int16_t datno, const DODA* doda, int32_t count)
{
    return kvPutDodaX(datno, doda, count, 0);
}

int32_t kvdodaget(int16_t filno, int32_t length, void* buffer, int32_t alignment, int32_t mode,
                  int32_t cls)
{
    const int32_t m = mode & ~0x300;
    if (m < 1 || m > 4) return fail0(116);
    if (m == 4) return build_doda(filno, length, buffer, alignment, cls);
    Block layout;
    Block names;
    if (m != 2 && !read_block(filno, 1, cls, &layout)) return 0;
    if (m != 1 && !read_block(filno, 2, cls, &names)) return 0;
    const uint64_t needed = uint64_t{layout.length} + names.length;
    if (needed > 0x7FFFFFFF) return fail0(198);
    if (buffer != nullptr && length >= 0 && needed <= static_cast<uint32_t>(length)) {
        auto* out = static_cast<uint8_t*>(buffer);
        if (layout.length != 0) std::memcpy(out, layout.p, layout.length);
        if (names.length != 0) std::memcpy(out + layout.length, names.p, names.length);
    }
    kvCur().uerr_cod = 0;
    return static_cast<int32_t>(needed);
}

int32_t kvGetDodaX(int16_t filno, int32_t length, void* buffer, int32_t mode, int32_t cls)
{
    return kvdodaget(filno, length, buffer, -1, mode, cls);
}

int32_t kvGetDoda(int16_t filno, int32_t length, void* buffer, int32_t mode)
{
    return kvGetDodaX(filno, length, buffer, mode, 0);
}

void* kvReadDoda(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    Block names;
    const bool found = read_block(datno, 2, 0, &names);
    inst.uerr_cod = 0;
    if (!found) return nullptr;
    if (!names_sound(names.p, names.length)) {
        fail(198);
        return nullptr;
    }
    // one zero byte behind the list ends it for readers that walk it
    // without its length
    auto* out = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(names.length + 1)));
    if (out == nullptr) {
        fail(435);
        return nullptr;
    }
    std::memcpy(out, names.p, names.length);
    return out;
}
