// The full recount of an index's distinct-key counters, and the switch of
// its statistics kind (the header key kind, the FCB's statistics kind and
// the feature bits of the index file's first FCB) that goes with it.
//
// Mode: 0x4 recount only; 0x1 / 0x2 turn the counts on (0x2: unless they are
// on already), with 0x20 the per-prefix kinds; 0x40 keep a total only; 0x10
// turn them off; 0x8 also stores the new key kind in the data file's
// definition, as its duplicate rule `ikeydup`. A recount scans the key
// parts in order once: the total and every prefix count start at 1 with
// the first key, and each further distinct key part raises the total and
// every prefix that its first difference from the previous key falls in.
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/keystats.h"
#include "isam/isam.h"
#include "isam/partition.h"

namespace {

using keystat::fail;

// The data file's stored definition, freed on every path.
struct Definition {
    IFIL* ifil = nullptr;
    IIDX* idx = nullptr;
    int16_t datno = -1;
    char data_ext[64] = {};
    char index_ext[64] = {};
    ~Definition()
    {
        if (ifil != nullptr) kvFree(ifil);
    }
};

// Reads the definition of the index's data file and finds the index in the
// data file's index list: 0 or the error (614 no data file, 608 not listed).
uint16_t read_definition(Definition& def, int16_t keyno, int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    if (datno < 0 && inst.key_maps != nullptr && keyno >= 0 && keyno < inst.file_table_size) {
        datno = inst.key_maps[keyno].kv_rvmap;
    }
    if (datno < 0) return 614;
    def.datno = datno;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return inst.uerr_cod;
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(datno, &length, 0, 0);
    if (image == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : 401;
    uint32_t used = 0;
    // mode 1 takes the image over and frees it
    def.ifil = kvifilunpack(image, def.data_ext, def.index_ext, hget32(fcb_physical(data), hdroff::kFeatures), length,
                            &used, 1);
    if (def.ifil == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : 454;
    if (inst.index_lists == nullptr || inst.index_lists[datno] == nullptr) return 608;
    const uint16_t* list = inst.index_lists[datno];
    for (int i = 0; i < kIndexListSlots && list[i] != kIndexListEnd; ++i) {
        if (list[i] != static_cast<uint16_t>(keyno)) continue;
        if (i >= def.ifil->dnumidx) break;
        def.idx = &def.ifil->iidxarr[i];
        return 0;
    }
    return 608;
}

struct Counts {
    uint64_t total = 0;
    int32_t ns = 0;
    uint32_t segments[kMaxPrefixStats] = {};
    uint32_t lengths[kMaxPrefixStats] = {};
    uint64_t prefix[kMaxPrefixStats] = {};
};

int32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

// Scans every distinct key part of the index once: 0 or the search's error.
uint16_t scan(FCB* f, int16_t keyno, Counts& c)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t k = hget16(f, hdroff::kKeyLen);
    const uint32_t P = keystat::key_part(f);
    const bool dup = f->dupflag == 1;
    uint8_t key[1024];
    uint8_t prev[1024];
    const uint32_t first = FRSKEY(keyno, key);
    const uint32_t first_high = inst.high_word;
    inst.high_word = 0;
    if (inst.uerr_cod != 0) return inst.uerr_cod;
    if (first == 0 && first_high == 0) return 0;   // an empty index
    c.total = 1;
    for (int32_t i = 0; i < c.ns; ++i) c.prefix[i] = 1;
    for (;;) {
        std::memcpy(prev, key, k);
        uint32_t found = 0;
        if (dup || c.ns == 0) {
            std::memset(key + P, 0xFF, k - P);
            found = GRTKEY(keyno, key, key);
        } else {
            found = NXTKEY(keyno, key);
        }
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (inst.uerr_cod != 0) return inst.uerr_cod;
        if (found == 0 && high == 0) return 0;
        ++c.total;
        const int32_t d = first_difference(key, prev, P);
        for (int32_t i = c.ns - 1; i >= 0 && d != 0 && d <= static_cast<int32_t>(c.lengths[i]); --i) ++c.prefix[i];
    }
}

// Feature bits after a switch off (or a unique index's switch to a total
// only): 0x4000 goes when no other member keeps prefix counts, and for a
// duplicates index switched off 0x6000 when no other member keeps any.
void clear_features(FCB* f, bool off_dup)
{
    FCB* first = f->first != nullptr ? f->first : f;
    bool other_prefix = false;
    bool other_any = false;
    for (FCB* m = first; m != nullptr; m = m->nextmbr) {
        if (m == f) continue;
        const uint8_t kind = m->hdr[hdroff::kKeyKind];
        if (kind == 3 || kind == 4) other_prefix = true;
        if (kind >= 3 && kind <= 5) other_any = true;
    }
    uint32_t features = hget32(first, hdroff::kFeatures);
    const uint8_t kind = f->hdr[hdroff::kKeyKind];
    if ((kind == 3 || kind == 4) && !other_prefix) features &= ~kFeatPrefixDistinct;
    if (off_dup && kind >= 3 && kind <= 5 && !other_any) features &= ~(kFeatDistinct | kFeatPrefixDistinct);
    hset32(first, hdroff::kFeatures, features);
}

void set_kind(FCB* f, uint8_t key_kind)
{
    f->hdr[hdroff::kKeyKind] = key_kind;
    kvsetkeykinds(f);
    FCB* first = f->first != nullptr ? f->first : f;
    uint32_t features = hget32(first, hdroff::kFeatures);
    if (key_kind == 5) features |= kFeatDistinct;
    if (key_kind == 3 || key_kind == 4) features |= kFeatDistinct | kFeatPrefixDistinct;
    hset32(first, hdroff::kFeatures, features);
}

}  // namespace

uint32_t kvcalcdistinct(FCB* f, FCB* data, int16_t keyno, int16_t datno, int32_t mode, int32_t n,
                        KeyPrefixStat* entries, int32_t* count_out)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    (void)data;
    bool f8 = (mode & kStatStoreDef) != 0;
    const bool f20 = (mode & kStatPrefixes) != 0;
    int32_t m = mode & ~(kStatPrefixes | kStatStoreDef);
    if (m & kStatOff) m &= ~kStatTotalOnly;
    if (m < 1 || (m > 2 && m != kStatRecount && m != kStatOff && m != kStatTotalOnly)) return fail(446);
    if (m == kStatRecount) f8 = false;
    const bool unique = f->dupflag == 0;
    const bool dup = f->dupflag == 1;
    const uint8_t kind = f->hdr[hdroff::kKeyKind];
    const uint8_t stat = f->statkind;
    const bool on = m == kStatOnTotal || m == kStatOnIfOff;

    // 1. nothing to turn on, or nothing to do
    if (on && unique && !f20) return fail(48);
    if (m == kStatOnIfOff && ((stat == 1 && !f20) || ((stat == 2 || stat == 3) && f20))) {
        return kvgetdistinct(keyno, n, entries, count_out);
    }

    // 2. the key kind aimed at
    uint8_t target = kind;
    if (m == kStatOff) {
        if (kind == 3 || kind == 5) target = 1;
        if (kind == 4) target = 0;
    } else if (m == kStatTotalOnly) {
        target = unique ? 0 : 5;
    } else if (on) {
        target = !f20 ? 5 : (unique ? 4 : 3);
    }

    // 3. a real change is recorded in the data file's definition
    const bool changes = (m == kStatOff && f8 && stat != 0) || (m == kStatTotalOnly && (stat == 2 || stat == 3)) ||
                         (on && (stat == 0 || (stat == 1 && f20)));
    Definition def;
    if (changes) {
        const uint16_t err = read_definition(def, keyno, datno);
        if (err != 0) return fail(err);
        // the key kind is the definition's duplicate rule (0, 1, 3, 4, 5),
        // which an open checks against the header's kind byte; the key
        // type (compression and partition bits) is not touched
        def.idx->ikeydup = target;
        if (f8) {
            const int16_t rc = kvPutIfil(def.datno, def.ifil, def.data_ext, def.index_ext, 0, 0);
            if (rc != 0) return fail(static_cast<uint16_t>(rc));
        }
    }

    // 4. the count
    const bool host = keystat::partitioned(f);
    const bool count = m != kStatOff && !(m == kStatTotalOnly && unique) && (!host || m == kStatRecount);
    Counts c;
    if (count) {
        c.ns = keystat::levels(f);
        if (c.ns > 0) {
            for (int32_t i = 0; i < c.ns; ++i) {
                c.segments[i] = keystat::segment(f, i);
                c.lengths[i] = keystat::prefix_length(f, i);
            }
        } else if ((target == 3 || target == 4) && def.idx != nullptr) {
            c.ns = std::clamp(kvkeystatsegs(def.idx, c.segments, c.lengths, target), 0, kMaxPrefixStats);
        }
        if (m == kStatTotalOnly) c.ns = 0;
        const uint16_t err = scan(f, keyno, c);
        if (err != 0) return fail(err);
        keystat::set_total(f, c.total);
        if (c.ns > 0 || m == kStatTotalOnly) xset32(f, xhdroff::kStat164, static_cast<uint32_t>(c.ns));
        for (int32_t i = 0; i < c.ns; ++i) keystat::set_prefix(f, i, c.segments[i], c.lengths[i], c.prefix[i]);
    }

    // 5. the kind, the statistics kind and the feature bits
    if (m == kStatOff || (m == kStatTotalOnly && unique)) clear_features(f, m == kStatOff && dup);
    if (target != kind) set_kind(f, target);
    const int16_t rc = kvmarkupd(f);
    if (rc != 0) return fail(static_cast<uint16_t>(rc));

    if (host && m != kStatRecount) return kvpartkeycnt(f, keyno, mode);
    if (count_out != nullptr) *count_out = 0;
    if (entries != nullptr && n > 0) std::memset(entries, 0, static_cast<size_t>(n) * sizeof *entries);
    keystat::report(f, n, entries, count_out);
    inst.uerr_cod = 0;
    return keystat::result64(keystat::total(f));
}
