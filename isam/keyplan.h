// Prepared key plans: for one index, what key assembly and finishing work
// out anew on every call (the data and index FCBs, where each segment's
// bytes lie in the record when no image is needed to tell, how each
// segment is transformed) worked out once and kept, so that the common
// keys are built by a short walk over prepared steps.
//
// A plan is never trusted: every use first compares what it was made from
// (the index's key-map entry and segment table, the FCB table's entries of
// both files and their open state, the data file's fixed record length,
// the record layout it holds as far as the plan read it) with what is
// there now, and a plan that differs is made again. Other code writes key
// maps, segment tables and layouts directly; no writer has to tell.
//
// Whatever a plan was not prepared for (index conditions, fields found
// only by reading the image, extended and 16-bit character segments,
// serial-number and variable-part segments, and every error) is left to
// the general path, which then runs from the start: a plan only ever
// produces what the general path produces, key bytes, results and error
// words alike.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"

// Where a step's bytes come from.
enum class KeyPlanSource : uint8_t {
    Slice,       // `length` bytes at a record offset known without the image
    Delimited,   // a text field up to its delimiter, padded
    Prefixed1,   // a text field after a 1-, 2- or 4-byte length prefix, padded
    Prefixed2,
    Prefixed4,
    Unplanned,   // assembly takes the general path
};

// How finishing transforms a step's key bytes.
enum class KeyPlanKernel : uint8_t {
    None,        // bytes as they are
    Upper,       // ASCII upper case
    Reverse,     // byte order reversed
    Signed,      // reversed, the first byte's top bit flipped
    Float,       // reversed, sign-magnitude made sortable
    General,     // KeySegmentTransform with the mode and offset below
};

// What one walk over a step does, source and kernel taken together.
enum class KeyPlanOp : uint8_t {
    Copy,        // a slice, bytes as they are
    Word2,       // a 2-, 4- or 8-byte slice keyed as one word (kernels None,
    Word4,       // Reverse, Signed, Float; with the descending bit)
    Word8,
    DelimCopy,   // a delimited text, copied (kernel None, ascending)
    DelimUpper,  // the same upper-cased (kernel Upper, ascending)
    Other,       // copied by its source, then its kernel in place
};

struct KeyPlanStep {
    uint32_t from;          // record offset of the bytes (not Unplanned)
    int32_t length;         // slength, at least 1
    int32_t at;             // the segment's place in the key
    uint32_t offset;        // KeySegmentTransform's offset argument (General)
    int32_t mode;           // its mode, a field-based base resolved (General)
    KeyPlanSource source;
    KeyPlanKernel kernel;
    KeyPlanOp op;           // how the one walk of record keys does it
    bool descending;        // complement after the kernel (not General)
};

constexpr uint32_t kKeyPlanLayoutBytes = 512;   // most of a layout a plan keeps a copy of

struct KeyPlan {
    // what the plan was made from, compared on every use
    EngineInstanceState* inst;  // the instance holding the plan
    int16_t keyno;
    int16_t datno;              // the key map's data file
    int32_t segments;           // segments before the end mark
    const IsamKeySeg* segs;     // the index's segment table
    FCB* index;                 // null: nothing prepared
    FCB* data;
    const uint8_t* layout_at;   // the data FCB's layout pointer
    uint16_t layoutlen;         // and its length
    uint16_t fixed;             // the data file's fixed record length
    uint8_t index_status;       // both FCBs' status bytes
    uint8_t data_status;
    bool usable;                // finishing can follow the plan
    bool assembles;             // and assembly too
    uint32_t layout_bytes;      // bytes of the layout copied into `layout`
    uint8_t delimiter;          // the layout's (Delimited steps)
    uint8_t pad;                // the layout's pad byte (text steps)
    int32_t total;              // assembled length: the sum of the lengths
    uint64_t seen[kMaxKeySegs]; // offset, length and mode of each segment
    KeyPlanStep steps[kMaxKeySegs];
    uint8_t layout[kKeyPlanLayoutBytes];
};

// kvkeyplanassemble's answer when the general path must build the key.
constexpr int32_t kKeyPlanDecline = INT32_MIN;

// The plans of an instance (its key_plans): one per index file number
// modulo kKeyPlanSlots.
constexpr int kKeyPlanSlots = 64;

// Makes the plan of index keyno of the current instance anew, the
// instance's plans allocated first when it has none: the plan when
// finishing can follow it, else null (also when the plans cannot be had).
const KeyPlan* kvkeyplanmake(int16_t keyno);

// Whether plan p, made for its index in inst, still fits the key maps,
// FCBs and layout: pointers first (so that nothing freed is read), then
// every copied word compared, the differences gathered into one test.
inline bool kvkeyplanfits(const KeyPlan& p, const EngineInstanceState& inst)
{
    if (p.index == nullptr || inst.key_maps == nullptr || inst.key_segs == nullptr ||
        p.keyno >= inst.key_map_slots || inst.key_segs[p.keyno] != p.segs)
        return false;
    if (inst.fcb_table == nullptr || p.datno >= inst.file_table_size || p.keyno >= inst.file_table_size ||
        inst.fcb_table[p.datno] != p.data || inst.fcb_table[p.keyno] != p.index || p.data->layout != p.layout_at ||
        p.data->layoutlen != p.layoutlen)
        return false;
    uint64_t diff = static_cast<uint16_t>(inst.key_maps[p.keyno].kv_rvmap ^ p.datno) |
                    static_cast<uint32_t>(p.data->status ^ p.data_status) |
                    static_cast<uint32_t>(p.index->status ^ p.index_status) |
                    static_cast<uint32_t>(hget16(p.data, hdroff::kRecLen) ^ p.fixed);
    constexpr uint64_t kSegWords = 0xFFFFFFFFFFFFull;   // offset, length, mode; not the padding
    for (int32_t s = 0; s < p.segments; ++s) {
        uint64_t w;
        std::memcpy(&w, &p.segs[s], sizeof w);
        diff |= (w & kSegWords) ^ p.seen[s];
    }
    if (p.segments < kMaxKeySegs) diff |= static_cast<uint16_t>(p.segs[p.segments].offset) ^ kKeySegEnd;
    // a copied layout is 16 bytes or more: whole words, the last one
    // overlapping the one before when the length is not a multiple of 8
    const uint32_t n = p.layout_bytes;
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, p.layout_at + i, 8);
        std::memcpy(&b, p.layout + i, 8);
        diff |= a ^ b;
    }
    if ((n & 7) != 0) {
        uint64_t a, b;
        std::memcpy(&a, p.layout_at + n - 8, 8);
        std::memcpy(&b, p.layout + n - 8, 8);
        diff |= a ^ b;
    }
    return diff == 0;
}

// The plan of index keyno in the current instance, checked against the key
// maps, FCBs and layout as they are now (made again when they differ), or
// null when plans are off or the index has none that finishing can follow.
inline const KeyPlan* kvkeyplan(int16_t keyno)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || keyno < 0 || inst->key_plans_off != 0) return nullptr;
    if (inst->key_plans == nullptr) return kvkeyplanmake(keyno);
    const KeyPlan& p = inst->key_plans[keyno % kKeyPlanSlots];
    if (p.keyno != keyno || !kvkeyplanfits(p, *inst)) return kvkeyplanmake(keyno);
    return p.usable ? &p : nullptr;
}

// kvbuildkey by the plan, same arguments: its result, or kKeyPlanDecline
// with nothing changed but key bytes the general path writes again (the
// plan does not assemble, a caller-given FCB is not the plan's, a
// condition must be evaluated, an error must be reported).
int32_t kvkeyplanassemble(const KeyPlan& plan, int16_t datno, FCB* index_fcb, FCB* data_fcb,
                          uint8_t* image, uint8_t* key, int32_t key_len, int32_t record_len,
                          int32_t options);

// kvkeyfinish by the plan with the position's high word given: 1 done (the
// key finished, uerr_cod and isamerr_cod cleared); 0 declined, nothing
// changed (a caller-given data file that is not the plan's, a null key);
// -1 failed as kvkeyfinish fails (error words set).
int32_t kvkeyplanfinish(const KeyPlan& plan, int16_t datno, FCB* data_fcb, uint8_t* key,
                        uint32_t pos_high, uint32_t pos_low, int32_t append);

// kvkeyfromrecn by the plan, with options 0 or kKeyNoCondition (the
// index condition skipped): the key length, 0 (no key, or finishing
// failed), or kKeyPlanDecline as kvkeyplanassemble declines, the key
// buffer then holding bytes that the general path writes again.
int32_t kvkeyplankey(const KeyPlan& plan, int16_t datno, FCB* index_fcb, FCB* data_fcb, uint8_t* image,
                     uint8_t* key, int32_t key_len, uint32_t pos_low, int32_t record_len, int32_t options);

// kvkeyfromrec (options 0) and kvkeyfromrecx (options 0 or
// kKeyNoCondition) by the plan: as kvkeyplankey with the data file from
// the key map and the index's key length.
int32_t kvkeyplanrecord(int16_t keyno, uint8_t* image, uint8_t* key, uint32_t pos_low, int32_t record_len,
                        int32_t options);

// Plans on (the default) or off in the current instance: off, every key
// takes the general path.
void kvkeyplanuse(int32_t on);
// Assemblies and finishings done by the current instance's plans so far.
uint64_t kvkeyplancount();
