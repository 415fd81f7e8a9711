// Dropping an index file (with every member in it) from its open data
// file: the stored definition, the index conditions, the file on disk, the
// index lists, the key maps and the contexts. Every later index moves down
// to its new relative key.
//
// Invariants:
// - The conditions are renumbered in one store: the new "QZ!CIDX" body is
//   built in memory and stored whole, so a failure never attaches a
//   condition to another index.
// - Until the file is deleted a failure puts the stored definition and the
//   condition body back as they were; after it, the steps done stay done.
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "expr/expr.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "files/header_io.h"
#include "isam/cidx.h"
#include "isam/context.h"
#include "isam/idxadd.h"
#include "isam/ifilset_common.h"
#include "isam/partition.h"

namespace {

constexpr uint16_t kMemberErr = 23;
constexpr uint16_t kFileKindErr = 48;
constexpr uint16_t kNotExclusiveErr = 62;
constexpr uint16_t kTempIndexErr = 446;
constexpr uint16_t kNotStartedErr = 464;
constexpr uint16_t kNoDataFileErr = 614;
constexpr uint16_t kPartitionIndexErr = 731;
constexpr uint16_t kListErr = 608;
constexpr uint16_t kCopyErr = 197;
constexpr uint32_t kXmPartitionHost = 0x400000;
constexpr uint32_t kXmPartitionIndex = 0x400000 | 0x1000000;

uint16_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, static_cast<int16_t>(filno));
}

// The state of one drop.
struct DropRun {
    int16_t keyno = -1;
    int16_t datno = -1;
    FCB* index = nullptr;
    FCB* data = nullptr;
    int32_t n = 1;                 // indexes in the file
    int32_t slot = -1;             // the file's slot in the index list
    IFIL* working = nullptr;       // the stored definition being edited
    IFIL* unchanged = nullptr;
    char dext[kIfilExtBytes + 1] = {};
    char iext[kIfilExtBytes + 1] = {};
    uint8_t* body = nullptr;       // the stored condition body before the drop
    uint32_t body_length = 0;
    bool body_stored = false;      // the renumbered body replaced it

    ~DropRun()
    {
        kvFreeAndNull(&working);
        kvFreeAndNull(&unchanged);
        kvFreeAndNull(&body);
    }
};

// Puts the stored definition and the condition body back (steps 5 to 7
// failed); the failure's error words are kept.
uint16_t put_back(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.uerr_cod;
    const uint16_t isam = inst.isamerr_cod;
    const uint16_t fil = inst.isamerr_fil;
    const uint16_t sysio = inst.sysiocod;
    if (r.unchanged != nullptr) kvPutIfil(r.datno, r.unchanged, r.dext, r.iext, 1, 0);
    if (r.body_stored) kvcidxput(r.datno, r.body, r.body_length, kCidxModeNoReload);
    inst.uerr_cod = code;
    inst.isamerr_cod = isam;
    inst.isamerr_fil = fil;
    inst.sysiocod = sysio;
    return isam;
}

// Step 1.
uint16_t check(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    r.index = kvgetfcb(r.keyno);
    if (r.index == nullptr) return fail(inst.uerr_cod, r.keyno);
    if (hget16(r.index, hdroff::kMemberNo) != 0) return fail(kMemberErr, r.keyno);
    if (hdr_filetype(r.index) != 1) return fail(kFileKindErr, r.keyno);
    if (!info_is_exclusive(r.index)) return fail(kNotExclusiveErr, r.keyno);
    if (hdr_xmodebits(r.index) & kXbTempIndex) return fail(kTempIndexErr, r.keyno);
    if ((inst.isam_flags & kIsamFlagKeyMaps) == 0 || inst.key_maps == nullptr) return fail(kNotStartedErr, 0);
    r.datno = inst.key_maps[r.keyno].kv_rvmap;
    if (r.datno < 0) return fail(kNoDataFileErr, r.keyno);
    r.data = kvgetfcb(r.datno);
    if (r.data == nullptr) return fail(inst.uerr_cod, r.datno);
    if (!info_is_exclusive(r.data)) return fail(kNotExclusiveErr, r.datno);
    r.n = hget16(r.index, hdroff::kMembers) + 1;
    if (hdr_xmode(r.index) & kXmPartitionIndex) {
        const int32_t part = static_cast<int32_t>(xget32(r.data, xhdroff::kPartParam));
        const int32_t rel = inst.key_maps[r.keyno].relative_key;
        if (part >= rel && part <= rel + r.n - 1) return fail(kPartitionIndexErr, r.keyno);
    }
    return 0;
}

// Step 2: the stored definition, when there is one, unpacked twice.
uint16_t read_definition(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(r.datno, &length, 0, 0);
    if (image == nullptr) {
        const uint16_t code = inst.uerr_cod;
        if (code == 0 || code == 401 || code == 408 || code == 438) return 0;
        return fail(code, r.datno);
    }
    if (kvidxdefcopies(r.data, image, length, &r.working, &r.unchanged, r.dext, r.iext) != 0)
        return fail(kCopyErr, r.datno);
    return 0;
}

// Step 3: the file's slot, and the stored definition must list the indexes.
uint16_t find_slot(DropRun& r)
{
    const uint16_t* list = kvCur().index_lists[r.datno];
    int32_t counted = 0;
    for (int32_t s = 0; s < kIndexListSlots && list[s] != kIndexListEnd; ++s) {
        if (list[s] == kIndexListMember) continue;
        if (list[s] == static_cast<uint16_t>(r.keyno)) r.slot = s;
        ++counted;
    }
    if (r.slot < 0 || (r.working != nullptr && r.working->dnumidx != counted)) return fail(kListErr, r.keyno);
    if (r.working != nullptr && r.slot + r.n > r.working->dnumidx) return fail(kListErr, r.keyno);
    return 0;
}

// Step 4: the definition without the file's indexes.
uint16_t store_definition(DropRun& r)
{
    if (r.working == nullptr) return 0;
    IFIL& w = *r.working;
    for (int32_t j = r.slot; j + r.n < w.dnumidx; ++j) w.iidxarr[j] = w.iidxarr[j + r.n];
    w.dnumidx = static_cast<int16_t>(w.dnumidx - r.n);
    if (w.dnumidx == 0) w.iidxarr = nullptr;
    const int16_t rc = kvPutIfil(r.datno, &w, r.dext, r.iext, 1, 0);
    if (rc != 0) return fail(kvCur().isamerr_cod != 0 ? kvCur().isamerr_cod : static_cast<uint16_t>(rc), r.datno);
    return 0;
}

// The relative key a condition entry names after the drop: -1 for one of
// the dropped indexes, else its key (moved down by n behind them).
int32_t renumbered(const DropRun& r, uint16_t relkey)
{
    const auto first = static_cast<uint16_t>(r.slot);
    if (relkey < first) return relkey;
    if (relkey < first + r.n) return -1;
    return relkey - r.n;
}

// Step 5: the condition body with the dropped indexes' conditions removed
// and the later ones renumbered, stored in one piece.
uint16_t renumber_conditions(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = 0;
    r.body = kvcidxread(r.datno, &r.body_length);
    if (r.body == nullptr) {
        // a file without the resource has no conditions
        const uint16_t code = inst.uerr_cod;
        if (code != 0 && code != 401 && code != 408) return fail(code, r.datno);
        inst.uerr_cod = 0;
        inst.isamerr_cod = 0;
        return 0;
    }
    if (const uint16_t bad = kvcidxcheck(r.body, r.body_length); bad != 0) return fail(bad, r.datno);
    const uint16_t a = rd16(r.body);
    const uint16_t b = rd16(r.body + 2);
    const uint8_t* entries = r.body + kCidxCountBytes;
    // the texts in entry order
    std::vector<const uint8_t*> texts(static_cast<size_t>(a) + b);
    const uint8_t* text = entries + kCidxEntryBytes * (static_cast<uint32_t>(a) + b);
    for (uint32_t e = 0; e < static_cast<uint32_t>(a) + b; ++e) {
        texts[e] = text;
        text += rd16(entries + kCidxEntryBytes * e + 2);
    }
    std::vector<uint32_t> kept;
    uint32_t needed = kCidxCountBytes;
    uint16_t kept_a = 0;
    for (uint32_t e = 0; e < static_cast<uint32_t>(a) + b; ++e) {
        if (e < a && renumbered(r, rd16(entries + kCidxEntryBytes * e)) < 0) continue;
        if (e < a) ++kept_a;
        kept.push_back(e);
        needed += kCidxEntryBytes + rd16(entries + kCidxEntryBytes * e + 2);
    }
    if (kept.empty()) {
        const int16_t rc = kvcidxput(r.datno, nullptr, 0, kCidxModeNoReload);
        if (rc != 0) return fail(static_cast<uint16_t>(rc), r.datno);
        r.body_stored = true;
        return 0;
    }
    const uint32_t length = kvcidxbodylen(needed);
    std::vector<uint8_t> out(length, 0);
    wr16(out.data(), kept_a);
    wr16(out.data() + 2, b);
    uint8_t* entry = out.data() + kCidxCountBytes;
    uint8_t* at = entry + kCidxEntryBytes * kept.size();
    for (const uint32_t e : kept) {
        const uint8_t* old = entries + kCidxEntryBytes * e;
        std::memcpy(entry, old, kCidxEntryBytes);
        if (e < a) wr16(entry, static_cast<uint16_t>(renumbered(r, rd16(old))));
        const uint16_t len = rd16(old + 2);
        std::memcpy(at, texts[e], len);
        at += len;
        entry += kCidxEntryBytes;
    }
    const int16_t rc = kvcidxput(r.datno, out.data(), length, kCidxModeNoReload);
    if (rc != 0) return fail(static_cast<uint16_t>(rc), r.datno);
    r.body_stored = true;
    return 0;
}

// Step 7.
uint16_t delete_file(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    const bool raised = (inst.runflags & kSetClose) == 0;
    inst.runflags |= kSetClose;
    const int16_t rc = kvDeleteOpenFile(r.keyno);
    if (raised) inst.runflags &= ~kSetClose;
    if (rc != 0) return fail(inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc), r.keyno);
    return 0;
}

// Steps 8 and 9: the lists move down n slots; the dropped maps are free.
void move_lists(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    uint16_t* list = inst.index_lists[r.datno];
    uint16_t* phys = inst.phys_lists[r.datno];
    for (int32_t k = r.slot; k < kIndexListSlots; ++k) {
        const int32_t from = k + r.n;
        list[k] = from < kIndexListSlots ? list[from] : kIndexListEnd;
        phys[k] = from < kIndexListSlots ? phys[from] : kIndexListEnd;
        if (list[k] == kIndexListEnd) {
            // nothing stale is left behind the end
            for (int32_t rest = k + 1; rest < kIndexListSlots; ++rest) list[rest] = phys[rest] = kIndexListEnd;
            break;
        }
        if (list[k] != kIndexListMember && list[k] < inst.key_map_slots)
            inst.key_maps[list[k]].relative_key = static_cast<uint16_t>(k);
    }
    for (int32_t j = 0; j < r.n; ++j) {
        const int32_t f = r.keyno + j;
        inst.key_maps[f].seg_beyond_fixed = 0;
        ifilset::release_map(inst, f);
    }
}

// Step 10: the data file's condition list compiled again.
uint16_t reload_conditions(DropRun& r)
{
    EngineInstanceState& inst = kvCur();
    if (r.data->condlist == nullptr && !r.body_stored) return 0;
    kvcondfree(r.data->condlist, static_cast<int32_t>(r.data->condlist_kind));
    r.data->condlist = nullptr;
    r.data->condlist_kind = 0;
    inst.uerr_cod = 0;
    void* list = kvcidxload(r.datno);
    if (list != nullptr) {
        r.data->condlist = list;
        r.data->condlist_kind = kExprKindCondList;
        inst.uerr_cod = 0;
        ExprCallbackInit(r.data->name, list, kExprKindCondList);
    }
    const uint16_t rc = inst.uerr_cod;
    if (rc != 0 && rc != 401 && rc != 408 && rc != 438) return fail(rc, r.datno);
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvDropIndex(int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    DropRun r;
    r.keyno = keyno;
    // 1. to 3.
    if (const uint16_t rc = check(r); rc != 0) return static_cast<int16_t>(rc);
    // the record-position link and the partition words, read before the file goes
    FCB* spacelink = r.data->spacelink;
    bool link_in_file = false;
    for (FCB* m = r.index; m != nullptr; m = m->nextmbr) link_in_file = link_in_file || spacelink == m;
    const bool host_index = (hdr_xmode(r.index) & kXmPartitionHost) != 0;
    const bool partition_index = (hdr_xmode(r.index) & kXmPartitionIndex) != 0;
    const uint32_t relkey = inst.key_maps[keyno].relative_key;
    if (const uint16_t rc = read_definition(r); rc != 0) return static_cast<int16_t>(rc);
    inst.isamerr_cod = 0;
    inst.uerr_cod = 0;
    if (const uint16_t rc = find_slot(r); rc != 0) return static_cast<int16_t>(rc);
    // 4.
    if (const uint16_t rc = store_definition(r); rc != 0) return static_cast<int16_t>(rc);
    // 5. (6., the record-format flag of an index with key-type bit 7, is not
    // kept by this build) and 7.
    if (renumber_conditions(r) != 0 || delete_file(r) != 0) return static_cast<int16_t>(put_back(r));
    // 8. and 9.
    move_lists(r);
    // 10.
    if (const uint16_t rc = reload_conditions(r); rc != 0) return static_cast<int16_t>(rc);
    // 11.
    if (link_in_file) {
        r.data->spacelink = nullptr;
        if (spacelink != nullptr) spacelink->spacelink = nullptr;
    }
    // 12.
    if (partition_index) {
        const uint32_t part = xget32(r.data, xhdroff::kPartParam);
        if (relkey < part) {
            xset32(r.data, xhdroff::kPartParam, part - static_cast<uint32_t>(r.n));
            if (kvmarkupd(r.data) != 0) {
                xset32(r.data, xhdroff::kPartParam, part);
                return static_cast<int16_t>(fail(inst.uerr_cod, r.datno));
            }
        }
    }
    if (host_index) {
        const int16_t rc = kvpartdropidx(r.data, r.index, r.datno, keyno, static_cast<int32_t>(relkey));
        if (rc != 0) return static_cast<int16_t>(fail(static_cast<uint16_t>(rc), -keyno));
    }
    // 13. every context of the data file, active or not, forgets the dropped indexes
    if (const int16_t rc = kvctxdropindexes(r.data, r.datno, keyno, r.n); rc != 0) {
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return rc;
    }
    // 14.
    inst.uerr_cod = 0;
    kvisamerr(0, r.datno);
    return 0;
}
