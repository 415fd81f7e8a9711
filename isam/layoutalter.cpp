// Altering the record layout of a data file without rewriting its records:
// the change (a loaded map, one entry per field of the old layout with the
// added fields in their new places) becomes the file's next layout version.
//
// Every check is made before anything is stored: the key segments that
// name fields, the new field list, the new fixed length and the identity
// field. Then the stores follow in this order: the map appended to
// "QZ!FLXR" (and the maps loaded again), the field list, the definition,
// the identity field, the current version number and record length with
// the serial segment; the key maps change only after all of them. A store
// that fails puts back what the earlier ones stored (the resource bytes,
// field list and definition as they were read at the start), so old
// records and keys are read as before.
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/resources.h"
#include "isam/isam.h"
#include "isam/layout_of.h"
#include "isam/layoutver.h"

namespace {

constexpr char kNullFieldName[] = "$NULFLD$";
constexpr uint16_t kSerialByOffset = 3;
constexpr uint16_t kSerialByField = 257;
constexpr uint16_t kMarkerSegment = 256;

struct Field {
    const char* name;
    uint16_t type;
    uint16_t length;
};

bool is_text(uint32_t type)
{
    return type >= 144 && type <= 201;
}

uint32_t field_length(const Field& f)
{
    const int32_t n = kvfldsize(f.type, f.length);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The default-value test of a kept, added or changed entry: 0 or 749.
int16_t entry_check(const LayoutFieldChange& e)
{
    const bool new_value = (e.flags & kFlxNewDefault) != 0;
    const uint8_t* value = new_value ? e.new_value : e.value;
    const uint32_t n = new_value ? e.new_value_length : e.value_length;
    const bool change = (e.flags & kFlxActionMask) == kFlxChange;
    const uint32_t type = change && (e.flags & kFlxNewType) ? e.new_type : e.type;
    const uint32_t length = change && (e.flags & kFlxNewLength) ? e.new_length : e.length;
    if (value == nullptr || n == 0) return 0;
    if (!is_text(type)) return kvfldsize(type, length) == static_cast<int32_t>(n) ? 0 : 749;
    uint32_t width = 0;
    switch (type) {
    case 152:
    case 154:
    case 177: width = 1; break;
    case 160:
    case 162:
    case 193: width = 2; break;
    case 168:
    case 170: width = 4; break;
    default: return 0;
    }
    if (n < width) return 749;
    const uint64_t prefix = width == 1 ? value[0] : width == 2 ? rd16(value) : rd32(value);
    return prefix <= n ? 0 : 749;
}

// The type changes a field may take.
bool type_change_allowed(uint32_t from, uint32_t to)
{
    if (from == to) return true;
    switch (from) {
    case 152: return to == 144 || to == 160 || to == 168;
    case 154: return to == 146 || to == 162 || to == 170;
    case 160: return to == 144 || to == 168;
    case 162: return to == 146 || to == 170;
    case 168: return to == 144;
    case 170: return to == 146;
    case 193: return to == 177;
    case 201: return to == 185;
    default: return false;
    }
}

// The offset of field k in a field list, -1 when a measured field comes
// before it.
int64_t field_offset(const std::vector<Field>& fields, uint32_t alignment, uint32_t k)
{
    uint64_t at = 0;
    for (uint32_t i = 0; i < fields.size(); ++i) {
        at += kvfldpad(alignment, fields[i].type, static_cast<uint32_t>(at));
        if (i == k) return static_cast<int64_t>(at);
        if (kvvarsizetype(fields[i].type)) return -1;
        at += field_length(fields[i]);
    }
    return -1;
}

// What the call stored so far, and how to put it back.
struct Saved {
    int16_t datno = 0;
    FCB* f = nullptr;
    std::vector<uint8_t> definition;   // block 0 as read
    std::vector<uint8_t> layout;       // block 1 (wide form, as held)
    std::vector<uint8_t> names;        // block 2
    bool had_names = false;
    std::vector<uint8_t> flxr;         // the resource bytes
    uint16_t version = 0;
    uint16_t reclen = 0;
    uint16_t serial_offset = 0;
    int16_t serial_length = 0;
    uint16_t serial_xoffset = 0;
    uint16_t serial_xlength = 0;
    bool flxr_stored = false;
    bool layout_stored = false;
    bool definition_stored = false;
    bool identity_changed = false;
    bool identity_had = false;
    uint32_t identity_field = 0;
    int64_t identity_seed = 0;
    int64_t identity_increment = 0;
    int64_t identity_value = 0;

    int16_t put_block(std::vector<uint8_t>& bytes, uint16_t block, bool present)
    {
        const auto n = static_cast<uint32_t>(bytes.size());
        DefBlockDescriptor d{present && n != 0 ? bytes.data() : nullptr, n, n, block,
                             static_cast<uint16_t>(kDefKindData)};
        return kvputdef(datno, &d, 0);
    }

    void put_back()
    {
        EngineInstanceState& inst = kvCur();
        const uint16_t code = inst.uerr_cod;
        if (definition_stored) put_block(definition, 0, true);
        if (layout_stored) {
            put_block(names, 2, had_names);
            put_block(layout, 1, true);
        }
        if (flxr_stored) {
            const uint32_t saved = inst.optflags;
            inst.optflags |= 0x20000u;
            kvUpdateResource(datno, flxr.data(), static_cast<uint32_t>(flxr.size()));
            inst.optflags = saved;
            kvflxrload(datno, f);
        }
        kvsetlayoutversion(f, version);
        hset16(f, hdroff::kRecLen, reclen);
        f->serial_seg_offset = serial_offset;
        f->serial_seg_length = serial_length;
        xset16(f, xhdroff::kSerialSeg, serial_xoffset);
        xset16(f, xhdroff::kSerialSegLen, serial_xlength);
        // last: the old field number means the old field only in the old
        // layout and record length
        if (identity_changed) {
            kvDropIdentityField(datno);
            if (identity_had) {
                kvAddIdentityField(datno, identity_seed, static_cast<int32_t>(identity_increment), identity_field);
                kvSetIdentityValue(datno, identity_value);
            }
        }
        inst.uerr_cod = code;
    }
};

bool read_block(int16_t datno, int32_t block, std::vector<uint8_t>* out)
{
    uint32_t length = 0;
    uint8_t* p = kvReadSystemResource(datno, &length, block, 0);
    if (p == nullptr) return false;
    out->assign(p, p + length);
    kvFree(p);
    return true;
}

bool read_flxr(int16_t datno, std::vector<uint8_t>* out)
{
    uint32_t length = 0;
    uint8_t* p = kvflxrread(datno, &length);
    if (p == nullptr) return false;
    out->assign(p, p + length);
    kvFree(p);
    return true;
}

struct Work {
    int16_t datno = 0;
    FCB* f = nullptr;
    RecordLayoutVersion* change = nullptr;
    IFIL* ifil = nullptr;
    char data_ext[16] = {};
    char index_ext[16] = {};
    ~Work() { kvFree(ifil); }
};

uint16_t alter(Work& w)
{
    EngineInstanceState& inst = kvCur();
    RecordLayoutVersion* change = w.change;
    if (change == nullptr) return 540;
    const int16_t datno = w.datno;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{22};
    w.f = f;

    // 1. the stored definition, and what a failed store puts back
    Saved saved;
    saved.datno = datno;
    saved.f = f;
    if (!read_block(datno, 0, &saved.definition)) return inst.uerr_cod != 0 ? inst.uerr_cod : uint16_t{408};
    {
        const auto n = static_cast<uint32_t>(saved.definition.size());
        auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(n)));
        if (image == nullptr) return NO_MEMORY_ERR;
        std::memcpy(image, saved.definition.data(), n);
        uint32_t used = 0;
        w.ifil = kvifilunpack(image, w.data_ext, w.index_ext, hget32(fcb_physical(f), hdroff::kFeatures), n, &used, 1);
        if (w.ifil == nullptr) return 197;
    }
    IFIL& ifil = *w.ifil;
    const RecordLayoutDef* layout = kvheldlayout(f);
    if (layout == nullptr) return 199;
    const uint32_t alignment = layout->alignment;
    saved.layout.assign(f->layout, f->layout + layout->image_length);
    saved.had_names = read_block(datno, 2, &saved.names);
    if (!saved.had_names && inst.uerr_cod != 408 && inst.uerr_cod != 0) return inst.uerr_cod;
    if (!read_flxr(datno, &saved.flxr)) return inst.uerr_cod;
    saved.version = kvlayoutversion(f);
    saved.reclen = hget16(f, hdroff::kRecLen);
    saved.serial_offset = f->serial_seg_offset;
    saved.serial_length = f->serial_seg_length;
    saved.serial_xoffset = xget16(f, xhdroff::kSerialSeg);
    saved.serial_xlength = xget16(f, xhdroff::kSerialSegLen);

    std::vector<Field> old_fields;
    for (uint32_t i = 0; i < layout->field_count; ++i) {
        const RecordLayoutEntry* e = kvlayoutfield(layout, i);
        if (e == nullptr) return 198;
        old_fields.push_back({nullptr, e->type, e->length});
    }

    // 2. the identity field and where it lies now
    const int32_t identity = kvIdentityFieldNumber(datno);
    inst.uerr_cod = 0;
    const int64_t identity_at =
        identity >= 0 ? field_offset(old_fields, alignment, static_cast<uint32_t>(identity)) : -1;

    // 3. which old field becomes which new one (checks only)
    uint32_t old_count = 0;
    for (uint32_t i = 0; i < change->field_count; ++i)
        if ((change->fields[i].flags & kFlxActionMask) != kFlxAdd) ++old_count;
    bool renumber = identity >= 0;
    if (ifil.dnumidx > 0) {
        for (uint32_t i = 0; i < change->field_count; ++i) {
            const uint32_t action = change->fields[i].flags & kFlxActionMask;
            if (action == kFlxDrop || action == kFlxChange) renumber = true;
            if (action == kFlxAdd && i + 1 < change->field_count &&
                (change->fields[i + 1].flags & kFlxActionMask) != kFlxAdd)
                renumber = true;
        }
    }
    std::vector<int32_t> uses(old_count, 0);
    std::vector<int32_t> moved(old_count, -1);
    int32_t identity_new = identity;
    bool segments_moved = false;
    if (renumber) {
        for (int32_t i = 0; i < ifil.dnumidx; ++i) {
            const IIDX& idx = ifil.iidxarr[i];
            for (int32_t j = 0; j < idx.inumseg; ++j) {
                const ISEG& s = idx.isegarr[j];
                const uint16_t mode = static_cast<uint16_t>(s.segmode) & kKeySegModeMask;
                if (mode == kMarkerSegment) continue;
                if (!((mode >= 12 && mode <= 15) || mode == kSerialByField)) return NOT_SUPPORTED_ERR;
                if (s.soffset < 0 || static_cast<uint32_t>(s.soffset) >= old_count) return 198;
                ++uses[s.soffset];
            }
        }
        uint32_t old_no = 0;
        uint32_t new_no = 0;
        for (uint32_t i = 0; i < change->field_count; ++i) {
            const LayoutFieldChange& e = change->fields[i];
            switch (e.flags & kFlxActionMask) {
            case kFlxAdd: ++new_no; break;
            case kFlxDrop:
                if (uses[old_no] > 0) return NOT_SUPPORTED_ERR;
                if (identity >= 0 && old_no == static_cast<uint32_t>(identity)) identity_new = -1;
                ++old_no;
                break;
            case kFlxChange:
                if (uses[old_no] > 0 && (e.flags & ~(kFlxActionMask | kFlxNewName | kFlxNewDefault)) != 0)
                    return NOT_SUPPORTED_ERR;
                [[fallthrough]];
            default:
                if (old_no != new_no) moved[old_no] = static_cast<int32_t>(new_no);
                if (identity >= 0 && old_no == static_cast<uint32_t>(identity)) identity_new = static_cast<int32_t>(new_no);
                ++old_no;
                ++new_no;
                break;
            }
        }
        for (int32_t i = 0; i < ifil.dnumidx; ++i) {
            const IIDX& idx = ifil.iidxarr[i];
            for (int32_t j = 0; j < idx.inumseg; ++j) {
                ISEG& s = idx.isegarr[j];
                const uint16_t mode = static_cast<uint16_t>(s.segmode) & kKeySegModeMask;
                if (mode == kMarkerSegment || moved[s.soffset] < 0) continue;
                s.soffset = static_cast<int16_t>(moved[s.soffset]);
                segments_moved = true;
            }
        }
    }

    // 4. the new field list
    if (change->tag != 1) return NOT_SUPPORTED_ERR;
    std::vector<Field> fields;
    for (uint32_t i = 0; i < change->field_count; ++i) {
        const LayoutFieldChange& e = change->fields[i];
        const uint32_t action = e.flags & kFlxActionMask;
        if (action == kFlxDrop) continue;
        if (entry_check(e) != 0) return 749;
        if (action != kFlxChange) {
            fields.push_back({e.name, e.type, e.length});
            continue;
        }
        if (e.flags & kFlxNewDefault) return NOT_SUPPORTED_ERR;
        if ((e.flags & kFlxNewLength) && !is_text(e.type) && !(e.name && std::strcmp(e.name, kNullFieldName) == 0))
            return NOT_SUPPORTED_ERR;
        if ((e.flags & kFlxNewType) && !type_change_allowed(e.type, e.new_type)) return NOT_SUPPORTED_ERR;
        fields.push_back({(e.flags & kFlxNewName) ? e.new_name : e.name,
                          (e.flags & kFlxNewType) ? e.new_type : e.type,
                          (e.flags & kFlxNewLength) ? e.new_length : e.length});
    }

    // 6. the new fixed length
    const bool flexible = (xget32(f, xhdroff::kFileFeatures) & 0x400u) != 0;
    uint64_t fixed = 0;
    for (const Field& fl : fields) {
        if (kvvarsizetype(fl.type)) {
            if (flexible) return NOT_SUPPORTED_ERR;
            break;
        }
        const uint64_t next = fixed + kvfldpad(alignment, fl.type, static_cast<uint32_t>(fixed)) + field_length(fl);
        if (next > 0xFFFF) {
            if (flexible) return 120;
            break;
        }
        fixed = next;
    }
    const auto new_reclen = static_cast<uint16_t>(fixed);

    // 8. the identity field may not move
    bool identity_redefine = false;
    if (identity >= 0 && identity_new >= 0) {
        const int64_t at = field_offset(fields, alignment, static_cast<uint32_t>(identity_new));
        if (at != identity_at) return NOT_SUPPORTED_ERR;
        identity_redefine = identity_new != identity;
    }

    // 9., 10. the map appended to "QZ!FLXR"
    if (change->old_fixed == 0) change->old_fixed = ifil.dreclen;
    if (change->new_fixed == 0) change->new_fixed = new_reclen;
    uint32_t loaded_size = 0;
    const uint32_t map_bytes = kvflxrstore(change, nullptr, &loaded_size);
    if (map_bytes == 0 || saved.flxr.size() + map_bytes > INT32_MAX) return NOT_SUPPORTED_ERR;
    std::vector<uint8_t> flxr(saved.flxr);
    flxr.resize(saved.flxr.size() + map_bytes);
    kvflxrstore(change, flxr.data() + saved.flxr.size(), &loaded_size);
    wr32(flxr.data() + kFlxrCountAt, rd32(flxr.data() + kFlxrCountAt) + 1);
    const auto failed = [&](uint16_t code) {
        inst.uerr_cod = code;
        saved.put_back();
        return code;
    };
    {
        const uint32_t keep = inst.optflags;
        inst.optflags |= 0x20000u;
        const int16_t rc = kvUpdateResource(datno, flxr.data(), static_cast<uint32_t>(flxr.size()));
        inst.optflags = keep;
        saved.flxr_stored = true;   // even a failed update may have changed it
        if (rc != 0) return failed(static_cast<uint16_t>(rc));
        const int16_t lr = kvflxrload(datno, f);
        if (lr != 0) return failed(static_cast<uint16_t>(lr));
    }

    // 5. the field list, its alignment kept
    {
        std::vector<DODA> doda(fields.size());
        std::memset(doda.data(), 0, doda.size() * sizeof(DODA));
        for (size_t i = 0; i < fields.size(); ++i) {
            doda[i].fsymb = const_cast<char*>(fields[i].name);
            doda[i].ftype = fields[i].type;
            doda[i].flen = fields[i].length;
        }
        saved.layout_stored = true;
        const int16_t rc = kvPutDoda(datno, doda.data(), static_cast<int32_t>(doda.size()));
        if (rc != 0) return failed(static_cast<uint16_t>(rc));
        const RecordLayoutDef* now = kvheldlayout(f);
        if (now == nullptr) return failed(199);
        if (now->alignment != alignment) {
            std::vector<uint8_t> bytes(f->layout, f->layout + now->image_length);
            bytes[1] = static_cast<uint8_t>(alignment);
            const int16_t ar = saved.put_block(bytes, 1, true);
            if (ar != 0) return failed(static_cast<uint16_t>(ar));
        }
    }

    // 7. the definition
    if (new_reclen != ifil.dreclen || segments_moved) {
        ifil.dreclen = new_reclen;
        saved.definition_stored = true;
        const uint16_t keep_cod = inst.isamerr_cod;
        const uint16_t keep_fil = inst.isamerr_fil;
        const int16_t rc = kvPutIfil(datno, &ifil, w.data_ext[0] ? w.data_ext : nullptr,
                                     w.index_ext[0] ? w.index_ext : nullptr, 1, 0);
        inst.isamerr_cod = keep_cod;
        inst.isamerr_fil = keep_fil;
        if (rc != 0) return failed(static_cast<uint16_t>(rc));
    }

    // 8. the identity field on its new number
    if (identity >= 0 && (identity_new < 0 || identity_redefine)) {
        saved.identity_had = true;
        saved.identity_field = static_cast<uint32_t>(identity);
        kvGetIdentityValue(datno, 4, &saved.identity_seed);
        kvGetIdentityValue(datno, 3, &saved.identity_increment);
        kvGetIdentityValue(datno, 2, &saved.identity_value);
        saved.identity_changed = true;
        int16_t rc = kvDropIdentityField(datno);
        if (rc == 0 && identity_new >= 0) {
            rc = kvAddIdentityField(datno, saved.identity_seed, static_cast<int32_t>(saved.identity_increment),
                                    static_cast<uint32_t>(identity_new));
            if (rc == 0) rc = kvSetIdentityValue(datno, saved.identity_value);
        }
        if (rc != 0) return failed(static_cast<uint16_t>(rc));
    }

    // 11. the version new records carry, the record length
    kvsetlayoutversion(f, static_cast<uint16_t>(saved.version + 1));
    hset16(f, hdroff::kRecLen, new_reclen);

    // 12. the serial segment, located again
    uint16_t serial_offset = 0;
    int16_t serial_length = 0;
    for (int32_t i = 0; i < ifil.dnumidx; ++i) {
        const IIDX& idx = ifil.iidxarr[i];
        for (int32_t j = 0; j < idx.inumseg; ++j) {
            const ISEG& s = idx.isegarr[j];
            const uint16_t mode = static_cast<uint16_t>(s.segmode) & kKeySegModeMask;
            if (mode != kSerialByOffset && mode != kSerialByField) continue;
            const IsamKeySeg k{s.soffset, s.slength, s.segmode, -2};
            const uint16_t rc = kvsersegpos(f, &serial_offset, &serial_length, 0, 0, &k);
            if (rc != 0) return failed(rc);
        }
    }
    f->serial_seg_offset = serial_offset;
    f->serial_seg_length = serial_length;
    xset16(f, xhdroff::kSerialSeg, serial_offset);
    xset16(f, xhdroff::kSerialSegLen, static_cast<uint16_t>(serial_length));

    // 13. the header
    {
        const int16_t rc = (hdr_filemode(f) & 0x40) ? kvwritehdr(f) : kvmarkupd(f);
        if (rc != 0) return failed(static_cast<uint16_t>(rc));
    }

    // the key maps follow the stored definition
    if (segments_moved && inst.key_segs != nullptr) {
        for (int32_t i = 0; i < ifil.dnumidx; ++i) {
            const int32_t keyno = datno + 1 + i;
            if (keyno >= inst.key_map_slots || inst.key_segs[keyno] == nullptr) continue;
            const IIDX& idx = ifil.iidxarr[i];
            for (int32_t j = 0; j < idx.inumseg && j < kMaxKeySegs; ++j) {
                const uint16_t mode = static_cast<uint16_t>(idx.isegarr[j].segmode) & kKeySegModeMask;
                if (mode == kMarkerSegment) continue;
                inst.key_segs[keyno][j].offset = idx.isegarr[j].soffset;
            }
        }
    }
    return 0;
}

}  // namespace

uint16_t kvAlterRecordLayout(int16_t datno, RecordLayoutVersion* change)
{
    Work w{datno, nullptr, change};
    const uint16_t code = alter(w);
    kvCur().uerr_cod = code;
    return code;
}
