// Prepared key plans: making a plan for an index and checking, on every
// use, that it still fits the key maps, FCBs and record layout.
//
// Invariants:
// - A plan holds copies of everything it was made from that key assembly
//   and finishing read and that the plan bakes in: the map's data file,
//   the segment table's offsets, lengths and modes up to the end mark, the
//   FCB pointers of both files (and that both are open), the data file's
//   fixed record length, and the held layout's header and every entry up
//   to the last one a field-based segment needed (never fewer bytes than
//   the header, which a held layout has whole). What the plan does not
//   bake in (key flags, pad byte, key length, duplicate flag, 8-byte
//   positions, collating table) is read on every use.
// - A step is prepared only when the general path, on the same tables,
//   can give nothing but what the step gives: a segment whose transform
//   could fail, or whose bytes could only be found by reading the image,
//   leaves the index without a plan or without planned assembly.
// - Plans live in a table of the instance, one per index file number
//   modulo its size, allocated on the first use while the key-map tables
//   exist and freed with them; an index that shares a slot with another is
//   planned again when it comes back. Two instances never share a plan.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/isam.h"
#include "isam/keyplan.h"
#include "isam/keyseg.h"
#include "isam/layout_of.h"

namespace {

constexpr uint16_t kWideFirst = 177;    // 16-bit character types run from 177 to 201
constexpr uint16_t kWideLast = 201;
constexpr uint16_t kTextLast = 176;     // the text types run from 144 to 176

uint64_t packed(const IsamKeySeg& s)
{
    return uint64_t{static_cast<uint16_t>(s.offset)} | uint64_t{static_cast<uint16_t>(s.length)} << 16 |
           uint64_t{static_cast<uint16_t>(s.mode)} << 32;
}

// The FCB of filno when kvgetfcb would hand it out, else null.
FCB* open_fcb(const EngineInstanceState& inst, int16_t filno)
{
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return nullptr;
    FCB* f = inst.fcb_table[filno];
    if (f == nullptr) return nullptr;
    return f->status == kFcbOpen || f->status == kFcbVirtClosed || f->status == kFcbOpenAlt ? f : nullptr;
}

// The record offset of field `field` as field location finds it when
// every field before it has a fixed size; -1 when one of them is measured
// from the image. Padding only while the start lies inside the fixed part.
int64_t fixed_field_offset(const RecordLayoutDef* layout, int64_t fixed, uint32_t field)
{
    uint32_t entry_number = 0;
    const RecordLayoutEntry* e = kvlayoutentry(layout, 0);
    if (e == nullptr) return -1;
    uint32_t repeats_left = e->repeats;
    int64_t pos = 0;
    for (uint32_t f = 0; f < field; ++f) {
        if (kvvarsizetype(e->type)) return -1;
        int64_t size = 0;
        if (pos < fixed) size = kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(pos));
        pos += size + e->length;
        if (repeats_left > 0) {
            --repeats_left;
        } else {
            e = kvlayoutentry(layout, ++entry_number);
            if (e == nullptr) return -1;
            repeats_left = e->repeats;
        }
    }
    if (pos < fixed) pos += kvfldpad(layout->alignment, e->type, static_cast<uint32_t>(pos));
    return pos;
}

// Where a field-based segment's bytes come from, by the field's type and
// the segment's base mode, as key assembly copies them; false when
// assembly refuses the type.
bool field_source(uint16_t type, int32_t base, KeyPlanSource* source)
{
    const bool text = type > KV_FSTRING && type <= kTextLast;
    *source = KeyPlanSource::Slice;
    if (!text && !(type == KV_FSTRING && (base == 14 || base == 15))) return true;
    switch (type) {
    case KV_FSTRING:
    case KV_STRING: *source = KeyPlanSource::Delimited; return true;
    case KV_FPSTRING:
    case KV_PSTRING: *source = KeyPlanSource::Prefixed1; return true;
    case KV_F2STRING:
    case KV_2STRING: *source = KeyPlanSource::Prefixed2; return true;
    case KV_F4STRING:
    case KV_4STRING: *source = KeyPlanSource::Prefixed4; return true;
    default:
        // 145 in modes 12 and 13 is copied as a slice; the rest is refused
        return base != 14 && base != 15 && type == 145;
    }
}

// The kernel of a segment whose transform base (field types resolved) is
// tbase; false when KeySegmentTransform would refuse the segment.
bool choose_kernel(KeyPlanStep& st, int32_t mode, int32_t tbase)
{
    st.descending = false;
    if ((mode & kSegRuleOnly) != 0) {
        st.kernel = KeyPlanKernel::None;
        return true;
    }
    switch (tbase) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
    case kSegDeletedMark: case kSegSerialByField:
        break;
    case 10:
        if (st.length < 10) return false;
        break;
    case 11:
        if (st.length < 3) return false;
        break;
    default: return false;
    }
    st.kernel = KeyPlanKernel::General;
    if ((mode & (kSegRightToLeft | kSegAltCollate)) != 0) return true;
    switch (tbase) {
    case 0: case 4: case 7: st.kernel = KeyPlanKernel::None; break;
    case 2: case 5: st.kernel = KeyPlanKernel::Upper; break;
    case 1: case 3: case kSegSerialByField: st.kernel = KeyPlanKernel::Reverse; break;
    case 8: st.kernel = KeyPlanKernel::Signed; break;
    case 9: st.kernel = KeyPlanKernel::Float; break;
    default: return true;   // General handles its own descending bit
    }
    st.descending = (mode & kSegDescending) != 0;
    return true;
}

// The one-walk operation of a prepared step.
KeyPlanOp op_of(const KeyPlanStep& st)
{
    const bool word = st.kernel == KeyPlanKernel::None || st.kernel == KeyPlanKernel::Reverse ||
                      st.kernel == KeyPlanKernel::Signed || st.kernel == KeyPlanKernel::Float;
    if (st.source == KeyPlanSource::Slice && word) {
        if (st.length == 2) return KeyPlanOp::Word2;
        if (st.length == 4) return KeyPlanOp::Word4;
        if (st.length == 8) return KeyPlanOp::Word8;
        if (st.kernel == KeyPlanKernel::None && !st.descending) return KeyPlanOp::Copy;
    }
    if (st.source == KeyPlanSource::Delimited && !st.descending) {
        if (st.kernel == KeyPlanKernel::None) return KeyPlanOp::DelimCopy;
        if (st.kernel == KeyPlanKernel::Upper) return KeyPlanOp::DelimUpper;
    }
    return KeyPlanOp::Other;
}

// Makes the plan of keyno anew. Whatever it cannot prepare leaves it not
// usable (or not assembling); what it was made from is recorded either
// way, so that an index without a plan is not examined again until its
// tables change.
void make(KeyPlan& p, EngineInstanceState& inst, int16_t keyno)
{
    std::memset(&p, 0, sizeof p);
    p.inst = &inst;
    p.keyno = keyno;
    p.datno = inst.key_maps[keyno].kv_rvmap;
    const IsamKeySeg* segs = inst.key_segs[keyno];
    p.segs = segs;
    int32_t n = 0;
    while (n < kMaxKeySegs && static_cast<uint16_t>(segs[n].offset) != kKeySegEnd) {
        p.seen[n] = packed(segs[n]);
        ++n;
    }
    p.segments = n;
    if (p.datno < 0) return;
    FCB* data = open_fcb(inst, p.datno);
    FCB* index = open_fcb(inst, keyno);
    if (data == nullptr || index == nullptr) return;
    p.data = data;
    p.data_status = data->status;
    p.index_status = index->status;
    p.fixed = hget16(p.data, hdroff::kRecLen);
    p.layout_at = data->layout;
    p.layoutlen = data->layoutlen;
    const RecordLayoutDef* layout = kvheldlayout(p.data);
    p.delimiter = layout != nullptr ? layout->delimiter : uint8_t{0};
    p.pad = layout != nullptr ? layout->pad_byte : uint8_t{' '};

    // the layout's bytes the plan reads: its header, and the entries up to
    // the last one a field-based segment needs
    uint64_t layout_need = sizeof(RecordLayoutDef);
    bool usable = true;
    bool assembles = true;
    int32_t at = 0;
    for (int32_t s = 0; s < n && usable; ++s) {
        const IsamKeySeg& seg = segs[s];
        KeyPlanStep& st = p.steps[s];
        st.length = seg.length;
        st.at = at;
        st.offset = static_cast<uint16_t>(seg.offset);
        st.mode = seg.mode;
        if (seg.length <= 0 || (seg.mode & (kSegExtended | kSegWideChars)) != 0) {
            usable = false;
            break;
        }
        const int32_t base = seg.mode & kSegBaseMask;
        int32_t tbase = base;
        st.source = KeyPlanSource::Slice;
        st.from = static_cast<uint16_t>(seg.offset);
        if (base >= 12 && base <= 15) {
            const uint32_t field = static_cast<uint16_t>(seg.offset);
            if (layout == nullptr || kvsegfieldbase(base, field, layout, &tbase) != 0 || tbase == kSegWideChars) {
                usable = false;
                break;
            }
            const RecordLayoutEntry* entry = kvlayoutfield(layout, field);
            const auto* first = reinterpret_cast<const RecordLayoutEntry*>(layout + 1);
            layout_need = std::max<uint64_t>(
                layout_need, sizeof(RecordLayoutDef) + static_cast<uint64_t>(entry - first + 1) * sizeof *entry);
            if (entry->type >= kWideFirst && entry->type <= kWideLast) {
                usable = false;
                break;
            }
            const int64_t where = fixed_field_offset(layout, p.fixed, field);
            if (where < 0 || where > UINT32_MAX) {
                st.source = KeyPlanSource::Unplanned;
            } else if (!field_source(entry->type, base, &st.source)) {
                usable = false;
                break;
            } else {
                st.from = static_cast<uint32_t>(where);
            }
            // the transform takes the resolved base; the offset no longer counts
            st.mode = (seg.mode & ~kSegBaseMask) | tbase;
        } else if (base == 4 || base == 5 || base == kSegSerialByField) {
            st.source = KeyPlanSource::Unplanned;
        }
        if (!choose_kernel(st, seg.mode, tbase)) {
            usable = false;
            break;
        }
        if (st.source == KeyPlanSource::Unplanned) assembles = false;
        at += seg.length;
    }
    if (layout != nullptr) {
        if (layout_need > kKeyPlanLayoutBytes || layout_need > layout->image_length) {
            // never less than the head: a held layout has it whole, whatever
            // its stated length claims, and the check compares whole words
            layout_need = std::max<uint64_t>(
                std::min<uint64_t>({layout_need, kKeyPlanLayoutBytes, layout->image_length}),
                sizeof(RecordLayoutDef));
            usable = false;
        }
        p.layout_bytes = static_cast<uint32_t>(layout_need);
    } else if (p.layout_at != nullptr && p.layoutlen >= sizeof(RecordLayoutDef)) {
        // a layout the FCB does not hold whole: its header tells when it does
        p.layout_bytes = sizeof(RecordLayoutDef);
    }
    if (p.layout_bytes > 0) std::memcpy(p.layout, p.layout_at, p.layout_bytes);
    for (int32_t s = 0; s < n && usable; ++s) p.steps[s].op = op_of(p.steps[s]);
    p.total = at;
    p.usable = usable;
    p.assembles = usable && assembles;
    // set last: a plan without an index FCB never fits
    p.index = index;
}

}  // namespace

const KeyPlan* kvkeyplanmake(int16_t keyno)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || keyno < 0 || keyno >= inst->key_map_slots || inst->key_maps == nullptr ||
        inst->key_segs == nullptr || inst->key_segs[keyno] == nullptr)
        return nullptr;
    if (inst->key_plans == nullptr) {
        // zero-filled: a plan without an index FCB never fits
        inst->key_plans = static_cast<KeyPlan*>(kvHeapCalloc(kKeyPlanSlots, sizeof(KeyPlan)));
        if (inst->key_plans == nullptr) return nullptr;
    }
    KeyPlan& p = inst->key_plans[keyno % kKeyPlanSlots];
    make(p, *inst, keyno);
    return p.usable ? &p : nullptr;
}

void kvkeyplanuse(int32_t on)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) inst->key_plans_off = on != 0 ? 0 : 1;
}

uint64_t kvkeyplancount()
{
    const EngineInstanceState* inst = kvGetCurrentInstance();
    return inst != nullptr ? inst->key_plan_uses : 0;
}
