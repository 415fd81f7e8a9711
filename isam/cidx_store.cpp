// The "QZ!CIDX" resource of a data file: reading and checking its body,
// storing a new one, and compiling a body into the data file's condition
// list (the open keeps it in the FCB with kind 2).
//
// Invariant: a body is trusted only after kvcidxcheck: every entry and
// text lies inside the body, and every text ends with the NUL its length
// counts, so a compile never reads past a text.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "expr/tree.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "files/resources.h"
#include "isam/cidx.h"
#include "isam/isam.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kIndexFile = 48;
constexpr uint16_t kEditMemory = 83;
constexpr uint16_t kDamaged = 595;
constexpr uint16_t kNoLayout = 596;
constexpr uint16_t kNoCompile = 597;
constexpr uint16_t kLoadMemory = 435;
constexpr uint16_t kNotFound = 408;
constexpr uint32_t kEngineResourceWrite = 0x200;   // opflags2: the engine stores its own resource

void resource_key(uint8_t* key)
{
    std::memset(key, 0, kCidxRecordHead);
    wr32(key, 0);
    wr32(key + 4, kCidxResNumber);
    std::memcpy(key + 8, "QZ!CIDX", 7);
}

uint16_t fail(uint16_t code, int16_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, filno);
}

// The record length of the stored resource (head included), 0 with
// uerr_cod set when there is none.
uint32_t stored_length(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[kCidxRecordHead];
    resource_key(key);
    uint8_t head[kResHeadBytes] = {};
    const uint32_t pos = kvGetResource(datno, key, head, sizeof head, kResExact | kResHeadOnly);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (pos == 0 && high == 0 && inst.uerr_cod != 0) return 0;
    inst.uerr_cod = 0;
    return rd32(head + 8);
}

// A + B: up to 131070, never folded into 16 bits
uint32_t entry_count(const uint8_t* body)
{
    return uint32_t{rd16(body)} + rd16(body + 2);
}

void free_list(ExprCondList* list)
{
    kvcondfree(list, kExprKindCondList);
}

}  // namespace

uint16_t kvcidxcheck(const uint8_t* body, uint32_t length)
{
    if (body == nullptr || length < kCidxCountBytes) return kDamaged;
    const uint32_t n = entry_count(body);
    uint64_t need = kCidxCountBytes + uint64_t{kCidxEntryBytes} * n;
    if (need > length) return kDamaged;
    uint64_t text = need;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t len = rd16(body + kCidxCountBytes + kCidxEntryBytes * i + 2);
        if (len == 0) return kDamaged;
        text += len;
        if (text > length || body[text - 1] != 0) return kDamaged;
    }
    return 0;
}

uint8_t* kvcidxread(int16_t datno, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    *length = 0;
    const uint32_t total = stored_length(datno);
    if (total == 0) {
        fail(inst.uerr_cod != 0 ? inst.uerr_cod : kDamaged, datno);
        return nullptr;
    }
    if (total < kCidxRecordHead + kCidxCountBytes) {
        fail(kDamaged, datno);
        return nullptr;
    }
    if (total > 0x7FFFFFF0u) {
        fail(kEditMemory, datno);
        return nullptr;
    }
    auto* record = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total)));
    if (record == nullptr) {
        fail(kEditMemory, datno);
        return nullptr;
    }
    uint8_t key[kCidxRecordHead];
    resource_key(key);
    kvGetResource(datno, key, record, total, kResExact);
    inst.high_word = 0;
    if (inst.uerr_cod != 0) {
        kvisamerr(inst.uerr_cod, datno);
        kvFree(record);
        return nullptr;
    }
    // the body moves to the front of the block
    const uint32_t body_length = total - kCidxRecordHead;
    std::memmove(record, record + kCidxRecordHead, body_length);
    std::memset(record + body_length, 0, kCidxRecordHead);
    *length = body_length;
    return record;
}

void* kvcidxcompile(int16_t datno, const uint8_t* body, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    if (const uint16_t bad = kvcidxcheck(body, length)) {
        fail(bad, datno);
        return nullptr;
    }
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) {
        kvisamerr(inst.uerr_cod, datno);
        return nullptr;
    }
    const RecordLayoutDef* layout = kvheldlayout(f);
    inst.uerr_cod = 0;
    void* names = layout != nullptr ? kvReadDoda(datno) : nullptr;
    if (names == nullptr) {
        fail(inst.uerr_cod == kLoadMemory ? kLoadMemory : kNoLayout, datno);
        return nullptr;
    }

    const uint16_t first = rd16(body);
    const uint16_t second = rd16(body + 2);
    const uint32_t n = uint32_t{first} + second;
    auto* list = static_cast<ExprCondList*>(kvAlloc(sizeof(ExprCondList)));
    if (list != nullptr) {
        list->first = first;
        list->second = second;
        if (n > 0) list->entries = static_cast<ExprCondEntry**>(kvAlloc(static_cast<int32_t>(n * sizeof(void*))));
    }
    if (list == nullptr || (n > 0 && list->entries == nullptr) ||
        (inst.exprStack == nullptr && (inst.exprStack = kvAlloc(kFilterBufferBytes)) == nullptr)) {
        kvFree(names);
        if (list != nullptr) {
            list->first = list->second = 0;
            free_list(list);
        }
        fail(kLoadMemory, datno);
        return nullptr;
    }

    const uint8_t* text = body + kCidxCountBytes + kCidxEntryBytes * n;
    uint16_t code = 0;
    for (uint32_t i = 0; i < n && code == 0; ++i) {
        const uint8_t* stored = body + kCidxCountBytes + kCidxEntryBytes * i;
        auto* e = static_cast<ExprCondEntry*>(kvAlloc(sizeof(ExprCondEntry)));
        if (e == nullptr) {
            code = kLoadMemory;
            break;
        }
        e->relativeKey = rd16(stored);
        e->textLength = rd16(stored + 2);
        list->entries[i] = e;
        int32_t kind = 0;
        inst.uerr_cod = 0;
        // the length counts the NUL, which the parser reads as a blank
        e->object = ExprCompile(layout, names, reinterpret_cast<const char*>(text), e->textLength, &kind);
        e->kind = static_cast<uint32_t>(kind);
        if (e->object == nullptr) {
            code = inst.uerr_cod != 0 ? inst.uerr_cod : kNoCompile;
            break;
        }
        if (kind == kExprKindTree) ExprSetRecordInfoFlag(static_cast<ExprNode*>(e->object));
        text += e->textLength;
    }
    kvFree(names);
    if (code != 0) {
        free_list(list);
        fail(code, datno);
        return nullptr;
    }
    if (second > 0) list->secondGroup = list->entries[first];
    inst.uerr_cod = 0;
    return list;
}

void* kvcidxload(int16_t datno)
{
    uint32_t length = 0;
    uint8_t* body = kvcidxread(datno, &length);
    if (body == nullptr) return nullptr;
    void* list = kvcidxcompile(datno, body, length);
    kvFree(body);
    return list;
}

int16_t kvcidxput(int16_t datno, const uint8_t* body, uint32_t length, int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (hdr_filetype(f) == 1) return static_cast<int16_t>(fail(kIndexFile, datno));
    inst.isamerr_cod = 0;
    const bool exists = stored_length(datno) != 0;
    if (!exists && inst.uerr_cod != kNotFound && inst.uerr_cod != 401)
        return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    inst.uerr_cod = 0;

    // a body too short for its counts is damaged, never taken for an empty one
    if (body != nullptr && length < kCidxCountBytes) return static_cast<int16_t>(fail(kDamaged, datno));
    const bool removal = body == nullptr || entry_count(body) == 0;
    if (!removal) {
        const uint32_t n = entry_count(body);
        uint64_t need = kCidxCountBytes;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = kCidxCountBytes + uint64_t{kCidxEntryBytes} * i;
            if (at + kCidxEntryBytes > length) return static_cast<int16_t>(fail(kDamaged, datno));
            need += kCidxEntryBytes + rd16(body + at + 2);
        }
        if (length < need) return static_cast<int16_t>(fail(kDamaged, datno));
    }

    // the new list first, so that a body that does not load changes nothing
    void* list = nullptr;
    if (mode != kCidxModeNoReload && !removal) {
        list = kvcidxcompile(datno, body, length);
        if (list == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    }

    int16_t rc = 0;
    uint8_t key[kCidxRecordHead];
    resource_key(key);
    const uint32_t saved = inst.opflags2;
    inst.opflags2 |= kEngineResourceWrite;
    if (!removal) {
        const uint64_t total = uint64_t{kCidxRecordHead} + length;
        auto* record = total <= 0x7FFFFFF0u ? static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(total))) : nullptr;
        if (record == nullptr) {
            rc = kEditMemory;
        } else {
            std::memcpy(record, key, kCidxRecordHead);
            std::memcpy(record + kCidxRecordHead, body, length);
            rc = exists ? kvUpdateResource(datno, record, static_cast<uint32_t>(total))
                        : kvAddResource(datno, record, static_cast<uint32_t>(total));
            kvFree(record);
        }
    } else if (exists) {
        rc = kvDeleteResource(datno, key);
    }
    inst.opflags2 = saved;
    inst.high_word = 0;
    if (rc != 0) {
        kvcondfree(list, kExprKindCondList);
        return static_cast<int16_t>(fail(static_cast<uint16_t>(rc), datno));
    }

    if (mode != kCidxModeNoReload) {
        kvcondfree(f->condlist, static_cast<int32_t>(f->condlist_kind));
        f->condlist = list;
        f->condlist_kind = list != nullptr ? static_cast<uint32_t>(kExprKindCondList) : 0u;
        if (list != nullptr) {
            inst.uerr_cod = 0;
            ExprCallbackInit(f->name, list, kExprKindCondList);
        }
    }
    inst.uerr_cod = 0;
    return static_cast<int16_t>(kvisamerr(0, datno));
}
