// The typed parameter list: name/value items that flatten into one buffer
// (optionally in the opposite byte order) and are rebuilt from it.
//
// Serialised form: the 16-byte header (version, count, a pointer field the
// reader ignores and the writer leaves zero), then per item
//   kinds 0, 2: u32 flags, u32 id, name with terminator
//   kind 1:     u32 flags, u32 id, u16 value length, name, value bytes
//   kind 3:     as kind 1, then u16 word A (flag 0x4), u16 word B (0x8),
//               text with terminator (0x10), u16 blob length and blob (0x20)
#pragma once

#include <cstdint>

constexpr uint32_t kParamKindMask = 0x3;
constexpr uint32_t kParamWordA = 0x4;
constexpr uint32_t kParamWordB = 0x8;   // word B names the value's type
constexpr uint32_t kParamText = 0x10;
constexpr uint32_t kParamBlob = 0x20;

struct ParamItem {
    uint32_t flags;
    char* name;
    uint32_t id;             // field type code of the value unless a kind-3 item's word B gives it
    void* value;
    uint16_t value_length;
    char* text;
    uint16_t word_b;
    uint16_t word_a;
    void* blob;
    uint16_t blob_length;
};

struct ParamList {
    uint32_t version;        // 1
    uint32_t count;
    ParamItem* items;
};

constexpr uint32_t kParamHeaderBytes = 16;

// Flattens list into a new heap buffer (*out, *length). With reverse set the
// numbers are written in the opposite byte order. The caller frees *out with
// the platform heap (plat().base.mem_free).
int16_t kvParamListPack(const ParamList* list, int32_t reverse, uint8_t** out, uint32_t* length);
// Rebuilds a list from its serialised form of length bytes in one heap
// block (freed with the platform heap). A buffer that ends inside the header
// or an item is refused with 43.
int16_t kvParamListUnpack(const uint8_t* buffer, uint32_t length, ParamList** out);
// Copies the value (which 0) or the blob (1) to destination and reverses its
// bytes as its type requires.
int16_t kvParamItemValueCopy(const ParamItem* item, void* destination, int32_t which);
