// Setting, replacing, removing and reading the condition of one index: the
// edit of the data file's "QZ!CIDX" body (isam/cidx.h) and the index's key
// flags (0x10 a stored condition, 0x20 one its temporary index file holds).
//
// A text replaced by one that is not longer keeps its slot: the old bytes
// are zeroed, the new text written at the slot's start, and the entry's
// length stays the slot's, so that every later text stays where its entry
// says. The text of a slot is its bytes up to the first NUL.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/cidx.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kNoMemory = 83;
constexpr uint16_t kNotIsamIndex = 614;
constexpr uint16_t kTooLong = 749;
constexpr uint16_t kClosed = 643;
constexpr uint16_t kTemporaryIndex = 0x20;     // index extended-mode bits
constexpr uint32_t kMaxTextLength = 0xFFFF;    // with its NUL: the entry's u16
// a slot may keep at most this many zero bytes behind a shorter text: the
// scanner reads them as one run of blanks, and a run of 8192 is too long
constexpr uint32_t kMaxSlotSlack = 8000;

struct Target {
    int16_t keyno = -1;
    int16_t datno = -1;
    FCB* index = nullptr;   // null: the index file's FCB is not there
    uint16_t relkey = 0;    // the key the entry is stored under
    uint16_t lookup = 0;    // the key its entry is searched by: the key map's
};

int32_t error(uint16_t code, int16_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, filno);
}

// The index, its data file and relative key; 0 or the error (pair set).
uint16_t resolve(int16_t keyno, int32_t mode, int32_t relative_key, Target* t)
{
    EngineInstanceState& inst = kvCur();
    t->keyno = keyno;
    t->index = kvgetfcb(keyno);
    if (t->index == nullptr) {
        if (mode != kCidxModeNoReload || inst.uerr_cod != kClosed) return kvisamerr(inst.uerr_cod, keyno);
        inst.uerr_cod = 0;
        t->index = inst.fcb_table[keyno];
    }
    inst.isamerr_cod = 0;
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots)
        return static_cast<uint16_t>(error(kNotIsamIndex, keyno));
    const IsamKeyMap& map = inst.key_maps[keyno];
    const int32_t mapped = static_cast<int16_t>(map.relative_key);
    const int32_t relkey = relative_key == -1 ? mapped : relative_key;
    if (map.kv_rvmap < 0 || relkey < 0 || relkey > 0x7FFF) return static_cast<uint16_t>(error(kNotIsamIndex, keyno));
    t->datno = map.kv_rvmap;
    t->relkey = static_cast<uint16_t>(relkey);
    t->lookup = static_cast<uint16_t>(mapped >= 0 ? mapped : relkey);
    if (kvgetfcb(t->datno) == nullptr) return kvisamerr(inst.uerr_cod, t->datno);
    return 0;
}

// The stored body, or null with *absent when the file has none.
uint8_t* current_body(int16_t datno, uint32_t* length, bool* absent, uint16_t* code)
{
    EngineInstanceState& inst = kvCur();
    *absent = false;
    *code = 0;
    uint8_t* body = kvcidxread(datno, length);
    if (body == nullptr) {
        if (inst.uerr_cod == 401 || inst.uerr_cod == 408) {
            inst.uerr_cod = 0;
            inst.isamerr_cod = 0;
            *absent = true;
        } else {
            *code = inst.uerr_cod;
        }
        return nullptr;
    }
    if (const uint16_t bad = kvcidxcheck(body, *length)) {
        kvFree(body);
        *code = bad;
        return nullptr;
    }
    return body;
}

// A parsed body: A, B and each entry's fields and text slot.
struct Entry {
    uint16_t relkey;
    uint16_t length;
    uint32_t kind;
    const uint8_t* text;
};

struct Body {
    uint16_t first = 0;
    uint16_t second = 0;
    Entry* entries = nullptr;   // kvAlloc, first + second
    ~Body() { kvFree(entries); }
};

bool parse(const uint8_t* body, Body* b)
{
    b->first = rd16(body);
    b->second = rd16(body + 2);
    const uint32_t n = uint32_t{b->first} + b->second;
    if (n == 0) return true;
    b->entries = static_cast<Entry*>(kvAlloc(static_cast<int32_t>(n * sizeof(Entry))));
    if (b->entries == nullptr) return false;
    const uint8_t* text = body + kCidxCountBytes + kCidxEntryBytes * n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = body + kCidxCountBytes + kCidxEntryBytes * i;
        b->entries[i] = {rd16(e), rd16(e + 2), rd32(e + 4), text};
        text += b->entries[i].length;
    }
    return true;
}

int32_t find(const Body& b, uint16_t relkey)
{
    for (uint32_t i = 0; i < b.first; ++i) {
        if (b.entries[i].relkey == relkey) return static_cast<int32_t>(i);
    }
    return -1;
}

// Writes the entries (in order, `skip` left out, `insert_at` the new one
// before the entry of that index) and their texts into a new zero-filled
// body of at least min_length bytes (the rounding rule when 0).
uint8_t* build(const Body& b, int32_t skip, int32_t replace, int32_t insert_at, const Entry& fresh,
               uint32_t min_length, uint32_t* out_length)
{
    const uint32_t n = uint32_t{b.first} + b.second;
    uint64_t need = kCidxCountBytes;
    uint32_t count = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (static_cast<int32_t>(i) == insert_at) {
            need += kCidxEntryBytes + fresh.length;
            ++count;
        }
        if (i == n) break;
        if (static_cast<int32_t>(i) == skip) continue;
        need += kCidxEntryBytes + (static_cast<int32_t>(i) == replace ? fresh.length : b.entries[i].length);
        ++count;
    }
    if (need > 0x7FFF0000u) return nullptr;
    uint32_t length = min_length != 0 ? min_length : kvcidxbodylen(static_cast<uint32_t>(need));
    if (length < need) length = kvcidxbodylen(static_cast<uint32_t>(need));
    auto* out = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
    if (out == nullptr) return nullptr;
    uint8_t* entry = out + kCidxCountBytes;
    uint8_t* text = out + kCidxCountBytes + kCidxEntryBytes * count;
    uint16_t first = 0;
    auto put = [&](const Entry& e, bool in_first) {
        wr16(entry, e.relkey);
        wr16(entry + 2, e.length);
        wr32(entry + 4, e.kind);
        entry += kCidxEntryBytes;
        std::memcpy(text, e.text, e.length);
        text += e.length;
        if (in_first) ++first;
    };
    for (uint32_t i = 0; i <= n; ++i) {
        if (static_cast<int32_t>(i) == insert_at) put(fresh, true);
        if (i == n) break;
        if (static_cast<int32_t>(i) == skip) continue;
        put(static_cast<int32_t>(i) == replace ? fresh : b.entries[i], i < b.first);
    }
    wr16(out, first);
    wr16(out + 2, static_cast<uint16_t>(count - first));
    *out_length = length;
    return out;
}

// The index file keeps the condition itself (a temporary index): the FCB
// takes the compiled object, nothing is stored.
int16_t hold(const Target& t, void* object, int32_t kind)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = t.index;
    kvcondfree(idx->filter, static_cast<int32_t>(idx->filter_kind));
    idx->filter = object;
    idx->filter_kind = object != nullptr ? static_cast<uint32_t>(kind) : 0u;
    uint16_t& flags = inst.key_maps[t.keyno].key_flags;
    if (object != nullptr) flags = static_cast<uint16_t>(flags | kCidxHeldFlag);
    else flags = static_cast<uint16_t>(flags & ~(kCidxStoredFlag | kCidxHeldFlag));
    inst.uerr_cod = 0;
    return static_cast<int16_t>(kvisamerr(0, t.keyno));
}

}  // namespace

int16_t kvcidxset(int16_t keyno, const char* text, int32_t mode, int32_t relative_key)
{
    EngineInstanceState& inst = kvCur();
    Target t;
    if (const uint16_t rc = resolve(keyno, mode, relative_key, &t)) return static_cast<int16_t>(rc);

    const bool given = text != nullptr && text[0] != '\0';
    const size_t text_length = given ? std::strlen(text) + 1 : 0;
    if (text_length > kMaxTextLength) return static_cast<int16_t>(error(kTooLong, keyno));
    void* object = nullptr;
    int32_t kind = 0;
    if (given) {
        inst.uerr_cod = 0;
        if (ExprCompileForFile(t.datno, text, &object, &kind) == 0)
            return static_cast<int16_t>(kvisamerr(inst.uerr_cod, keyno));
        if (kind == kExprKindTree) ExprSetRecordInfoFlag(static_cast<ExprNode*>(object));
    }
    if (t.index != nullptr && (hdr_xmodebits(t.index) & kTemporaryIndex) != 0) return hold(t, object, kind);
    kvcondfree(object, kind);   // the stored text is compiled again with the data file's list

    uint32_t old_length = 0;
    bool absent = false;
    uint16_t code = 0;
    uint8_t* old = current_body(t.datno, &old_length, &absent, &code);
    if (old == nullptr && !absent) return static_cast<int16_t>(error(code, t.datno));
    Body b;
    if (old != nullptr && !parse(old, &b)) {
        kvFree(old);
        return static_cast<int16_t>(error(kNoMemory, keyno));
    }
    const int32_t at = old != nullptr ? find(b, t.lookup) : -1;
    const Entry fresh{t.relkey, static_cast<uint16_t>(text_length), static_cast<uint32_t>(kind),
                      reinterpret_cast<const uint8_t*>(text)};

    uint8_t* body = nullptr;
    uint32_t length = 0;
    bool remove_all = false;
    if (at < 0 && !given) {
        kvFree(old);
        return static_cast<int16_t>(kvisamerr(0, keyno));
    } else if (at >= 0 && !given) {
        remove_all = uint32_t{b.first} + b.second == 1;
        if (!remove_all) {
            body = build(b, at, -1, -1, fresh, old_length, &length);
        }
    } else if (at >= 0 && text_length <= b.entries[at].length &&
               b.entries[at].length - text_length <= kMaxSlotSlack) {
        // in its slot: the entry keeps the slot's length
        const size_t offset = static_cast<size_t>(b.entries[at].text - old);
        std::memset(old + offset, 0, b.entries[at].length);
        std::memcpy(old + offset, text, text_length);
        uint8_t* e = old + kCidxCountBytes + kCidxEntryBytes * static_cast<uint32_t>(at);
        wr16(e, t.relkey);
        wr32(e + 4, static_cast<uint32_t>(kind));
        body = old;
        old = nullptr;
        length = old_length;
    } else if (at >= 0) {
        body = build(b, -1, at, -1, fresh, 0, &length);
    } else {
        body = build(b, -1, -1, b.first, fresh, 0, &length);
    }
    kvFree(old);
    if (body == nullptr && !remove_all) return static_cast<int16_t>(error(kNoMemory, keyno));

    const int16_t rc = kvcidxput(t.datno, body, length, mode);
    kvFree(body);
    if (rc != 0) return rc;
    uint16_t& flags = inst.key_maps[keyno].key_flags;
    if (given) flags = static_cast<uint16_t>(flags | kCidxStoredFlag);
    else flags = static_cast<uint16_t>(flags & ~(kCidxStoredFlag | kCidxHeldFlag));
    return 0;
}

int32_t kvcidxget(int16_t keyno, int32_t length, char* buffer, int32_t mode)
{
    Target t;
    if (const uint16_t rc = resolve(keyno, mode, -1, &t)) return -static_cast<int32_t>(rc);
    uint32_t body_length = 0;
    bool absent = false;
    uint16_t code = 0;
    uint8_t* body = current_body(t.datno, &body_length, &absent, &code);
    if (body == nullptr) return absent ? 0 : -static_cast<int32_t>(error(code, t.datno));
    Body b;
    if (!parse(body, &b)) {
        kvFree(body);
        return -static_cast<int32_t>(error(kNoMemory, keyno));
    }
    const int32_t at = find(b, t.lookup);
    int32_t result = 0;
    if (at >= 0) {
        const Entry& e = b.entries[at];
        const auto* text = reinterpret_cast<const char*>(e.text);
        const int32_t n = static_cast<int32_t>(strnlen(text, e.length)) + 1;
        if (buffer != nullptr && length >= n) std::memcpy(buffer, text, static_cast<size_t>(n));
        result = n;
    }
    kvFree(body);
    kvCur().uerr_cod = 0;
    kvisamerr(0, keyno);
    return result;
}

int16_t kvSetIdxCondition(int16_t keyno, const char* text)
{
    return kvcidxset(keyno, text, 0, -1);
}

int32_t kvGetIdxCondition(int16_t keyno, int32_t length, char* buffer)
{
    return kvcidxget(keyno, length, buffer, 0);
}
