// Mapping one index of a definition onto its open index file (key map,
// segments, index-list slot, tie to the data file, statistics prefixes),
// and the choice of an index's statistics prefixes.
//
// Invariants:
// - An index FCB's idxmap[0] names the data file FCB it is tied to. The tie
//   counts only while the index's key map still names that data file
//   (kv_rvmap), so a tie left behind by a plain file close never refuses a
//   later set.
// - A refused tie changes nothing: it is checked before the key map, the
//   segments or the data file's lists are touched.
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/keyseg.h"

namespace {

using ifilset::open_status;
using ifilset::table_fcb;

constexpr uint16_t kBadFileErr = 22;
constexpr uint16_t kSegCountErr = 109;
constexpr uint16_t kSegLengthErr = 634;
constexpr uint16_t kRuleOnlyErr = 895;
constexpr uint16_t kWideCharsErr = 694;
constexpr uint16_t kDecimalShortErr = 528;
constexpr uint16_t kKeyLengthErr = 115;
constexpr uint16_t kNameMemoryErr = 181;
constexpr uint16_t kTieErr = 957;   // DMAP_ERR

constexpr int32_t kDecimalMode = 10;
constexpr int32_t kDecimalBytes = 10;
constexpr int32_t kRecordPosMode = 256;

// The data file the index file is tied to, when the tie still holds.
FCB* tied_data_file(const FCB* index, int32_t keyno)
{
    auto* tied = static_cast<FCB*>(index->idxmap[0]);
    if (!open_status(tied)) return nullptr;
    return kvCur().key_maps[keyno].kv_rvmap == tied->filno ? tied : nullptr;
}

uint16_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, static_cast<int16_t>(filno));
}

bool serial_mode(int32_t base)
{
    return base == 3 || base == kSegSerialByField;
}

}  // namespace

int32_t kvkeystatsegs(const IIDX* idx, uint32_t segment_numbers[4], uint32_t prefix_lengths[4], int32_t key_type)
{
    if (idx == nullptr || idx->isegarr == nullptr || (key_type != 3 && key_type != 4)) return 0;
    const int32_t n = idx->inumseg < kMaxKeySegs ? idx->inumseg : kMaxKeySegs;
    if (n <= 1) return 0;
    // below 6 segments every prefix but the whole key; from 6 on four
    // prefixes spread by quarters: after segments 1, q + 1, 2q + 1, 3q + 1
    uint32_t last[4] = {1, 2, 3, 4};
    int32_t count = n - 1;
    if (n >= 6) {
        const int32_t q = n / 4;
        count = 4;
        for (int32_t j = 0; j < 4; ++j) last[j] = static_cast<uint32_t>(j * q + 1);
    }
    for (int32_t j = 0; j < count; ++j) {
        uint32_t length = 0;
        for (uint32_t g = 0; g < last[j]; ++g) length += static_cast<uint16_t>(idx->isegarr[g].slength);
        segment_numbers[j] = last[j];
        prefix_lengths[j] = length;
    }
    return count;
}

int16_t kvidxmap(int32_t i, IFIL* ifil, int32_t first, int32_t slot_offset, int32_t choose_stats)
{
    EngineInstanceState& inst = kvCur();
    const bool bare = first == -2;
    if (bare) first = -1;
    if (ifil == nullptr || ifil->iidxarr == nullptr || i < 0 || i >= ifil->dnumidx) return fail(540, 0);
    const int32_t f = first == -1 ? ifil->tfilno + 1 + i : first + i;
    const int32_t d = first == -1 ? ifil->tfilno : ifil->dfilno;
    const IIDX& idx = ifil->iidxarr[i];

    // 1. the numbers and the segment count
    if (inst.key_maps == nullptr || f < 0 || f >= inst.key_map_slots || d < 0 || d >= inst.key_map_slots)
        return fail(kBadFileErr, f);
    FCB* index = table_fcb(f);
    FCB* data = table_fcb(d);
    if (!open_status(index) || !open_status(data)) return fail(kBadFileErr, f);
    if (idx.inumseg < 0 || idx.inumseg > kMaxKeySegs || (idx.inumseg > 0 && idx.isegarr == nullptr))
        return fail(kSegCountErr, f);
    const int32_t slot = i + slot_offset;
    if (slot >= kIndexListSlots) return fail(kBadFileErr, f);

    // the tie, checked first so that a refusal leaves the other set alone
    if (!bare) {
        FCB* other = tied_data_file(index, f);
        if (other != nullptr && other != data && inst.isam_tie_check >= 0) {
            char line[1024];
            std::snprintf(line, sizeof line,
                          "DMAP_ERR: index file %.255s (%d) for data file %.255s (%d) is already associated "
                          "with data file %.255s (%d)",
                          index->name, f, data->name, d, other->name, other->filno);
            kvLogStatus(line, 0);
            return fail(kTieErr, f);
        }
    }

    // 2. the position's width in a key
    const int32_t width = hdr_is_huge(index) ? 8 : 4;

    // 3. the slot in both lists; the index's own list stays empty
    inst.index_lists[d][slot] = static_cast<uint16_t>(f);
    inst.phys_lists[d][slot] = static_cast<uint16_t>(f);
    kvidxlistclear(static_cast<int16_t>(f), 0);

    // 4. the key map
    IsamKeyMap& map = inst.key_maps[f];
    map.kv_rvmap = static_cast<int16_t>(d);
    map.pad_byte = static_cast<uint8_t>(idx.iempchr);
    map.key_flags = static_cast<uint16_t>((idx.inulkey & 0xF) | kvcondflag(static_cast<int16_t>(d), slot));
    map.seg_beyond_fixed = 0;
    map.relative_key = static_cast<uint16_t>(slot);

    // 5. whether statistics are chosen
    const int32_t kind = index->hdr[hdroff::kKeyKind];
    const bool stats = choose_stats != 0 && !bare && (kind == 3 || kind == 4) && idx.inumseg != 1;

    // 6. the segments
    const bool variable = hdr_filetype(data) == 2;
    const uint16_t fixed = hget16(data, hdroff::kRecLen);
    IsamKeySeg* segs = inst.key_segs[f];
    int32_t total = 0;
    bool rule_only = false;
    for (int32_t s = 0; s < idx.inumseg; ++s) {
        const ISEG& g = idx.isegarr[s];
        const int32_t base = g.segmode & kSegBaseMask;
        if (g.slength < 0) return fail(kSegLengthErr, f);
        if (g.segmode & kSegRuleOnly) {
            if (s == 0) return fail(kRuleOnlyErr, f);
            rule_only = true;
        } else if (rule_only) {
            return fail(kRuleOnlyErr, f);
        }
        IsamKeySeg& k = segs[s];
        k.offset = g.soffset;
        k.length = g.slength;
        k.mode = g.segmode;
        k.ext_slot = (g.segmode & kSegExtended) ? -1 : -2;
        if (serial_mode(base)) {
            const uint16_t rc =
                kvsersegpos(data, &data->serial_seg_offset, &data->serial_seg_length, f, s, &k);
            if (rc != 0) return fail(rc, f);
        }
        if (base == 4 || base == 5) map.seg_beyond_fixed = 1;
        if (variable) {
            const bool byte_slice = base <= 3 || (base >= 8 && base <= 11);
            if (byte_slice && static_cast<uint16_t>(g.soffset) >= fixed) map.seg_beyond_fixed = 1;
            if ((base >= 12 && base <= 255) || base == kSegSerialByField) {
                const int16_t past = kvfldpastfix(static_cast<int16_t>(d), g.soffset, g.slength);
                if (past == 1) {
                    map.seg_beyond_fixed = 1;
                } else if (past < 0 && past != -199) {
                    return fail(static_cast<uint16_t>(-past), f);
                }
            }
        }
        if (g.segmode & kSegWideChars) return fail(kWideCharsErr, f);
        // the transform refuses a decimal segment shorter than the value
        if (base == kDecimalMode && g.slength < kDecimalBytes) return fail(kDecimalShortErr, f);
        total += g.slength;
    }
    if (idx.inumseg < kMaxKeySegs) segs[idx.inumseg].offset = -1;

    // 7. the key length
    if (total + ((idx.ikeydup & 1) ? width : 0) != idx.ikeylen) return fail(kKeyLengthErr, f);

    // 8. the symbolic name and the key type
    if (!bare) {
        kvFreeAndNull(&map.index_name);
        if (idx.ridxnam != nullptr) {
            map.index_name = kvstrdup(idx.ridxnam);
            if (map.index_name == nullptr) return fail(kNameMemoryErr, f);
        }
        map.key_type = static_cast<uint16_t>(idx.ikeytyp);
        // 9. the tie
        index->idxmap[0] = data;
    }

    // 10. the record-position index of the data file
    if (data->spacelink == nullptr && hget16(index, hdroff::kKeyLen) == width + 1 && index->dupflag != 0 &&
        idx.inumseg > 0 && idx.isegarr[0].segmode == kRecordPosMode && idx.isegarr[0].slength == 1) {
        data->spacelink = index;
        index->spacelink = data;
    }

    // 11. the statistics prefixes
    if (!bare && choose_stats != 0) {
        uint32_t numbers[4] = {};
        uint32_t lengths[4] = {};
        const int32_t count = stats ? kvkeystatsegs(&idx, numbers, lengths, kind) : 0;
        xset32(index, xhdroff::kStat164, static_cast<uint32_t>(count));
        for (int32_t j = 0; j < 4; ++j) {
            xset32(index, xhdroff::kStat164 + 4 + 4 * j, numbers[j]);
            xset32(index, xhdroff::kStat164 + 20 + 4 * j, lengths[j]);
        }
        if (count != 0) {
            const int16_t rc = kvwritehdr(index);
            if (rc != 0) return fail(static_cast<uint16_t>(rc), f);
        }
    }
    return 0;
}
