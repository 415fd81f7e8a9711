// Changes of a partitioned host applied to all its members: the delete
// and rename of the set, file settings, and indexes added and dropped.
//
// Invariants:
// - Each operation reaches the members that are active (states 1 and 2)
//   when it runs; archived and purged members are left alone.
// - A creating index add that fails after it reached members leaves none of
//   them with the new indexes (kvpartaddidxundo).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/defblocks.h"
#include "files/xcreblk.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/part_common.h"
#include "isam/partition.h"

namespace {

using namespace partmbr;

constexpr uint16_t kSetFileMode = 65535;
constexpr uint16_t kMissingIndexErr = 615;

// The member of an active row, opened when it is closed: its data file
// number, or -1 with uerr_cod set (714 when the open left none).
int16_t open_row(FCB* host, int16_t host_filno, int32_t number)
{
    EngineInstanceState& inst = kvCur();
    PartitionMember* row = kvpartrow(host, number);
    if (row->state == kMemberOpen) return static_cast<int16_t>(row->filno);
    const int16_t m = kvpartmbropen(host, host_filno, static_cast<uint32_t>(number), kMemberClosed);
    if (m < 0 && inst.uerr_cod == 0) inst.uerr_cod = kCannotOpenErr;
    return m;
}

// Calls visit(member number, member data file) for every row in state 1 or
// 2 from the first active member on; the first error is returned, the walk
// goes on after it.
template <typename Visit>
uint16_t each_active_row(FCB* host, int16_t host_filno, Visit visit)
{
    EngineInstanceState& inst = kvCur();
    if (host->ptmbr == nullptr || host->ptcur == 0) return 0;
    if (host->pt_first == -1 || host->pt_last == -1) kvpartactrange(host);
    uint16_t first_error = 0;
    for (int32_t number = std::max(host->pt_first, host->pt_base);
         host->pt_first != -1 && number - host->pt_base < host->ptcur && number <= host->pt_last; ++number) {
        const uint32_t state = host->ptmbr[number - host->pt_base].state;
        if (state != kMemberClosed && state != kMemberOpen) continue;
        const int16_t m = open_row(host, host_filno, number);
        const uint16_t rc = m < 0 ? inst.uerr_cod : visit(number, m);
        if (rc != 0 && first_error == 0) first_error = rc;
    }
    return first_error;
}

// The member file that stands for a host file: the data file, or its index
// of relative key relkey.
int16_t member_file(int16_t member, int32_t relkey)
{
    if (relkey < 0) return member;
    const uint16_t listed = relkey < kListSlots ? kvCur().index_lists[member][relkey] : kListEnd;
    return listed == kListEnd || listed == kBorrowed ? int16_t{-1} : static_cast<int16_t>(listed);
}

}  // namespace

int16_t kvpartdelmbrs(FCB* host_fcb, int16_t host)
{
    EngineInstanceState& inst = kvCur();
    inst.opflags2 |= kInProgMemberDelete;
    uint16_t result = 0;
    uint32_t number = 0;
    for (;;) {
        const int16_t m = kvpartnextact(host_fcb, host, &number, 0);
        if (m == kWalkEnd) break;
        if (m < 0) {
            result = inst.uerr_cod;
            break;
        }
        if (kvDeleteIsamFile(m) != 0) {
            result = inst.isamerr_cod;
            break;
        }
        PartitionMember* row = kvpartrow(host_fcb, number);
        row->state = kMemberPurged;
        row->filno = -6;
    }
    inst.opflags2 &= ~kInProgMemberDelete;
    host_fcb->pt_first = -1;
    host_fcb->pt_last = -1;
    inst.uerr_cod = result;
    return static_cast<int16_t>(result);
}

int16_t kvpartrenmbrs(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    IFIL* ifil = p != nullptr ? p->ifil : nullptr;
    if (ifil == nullptr) return 0;
    const int16_t host_filno = ifil->tfilno;
    FCB* host = host_filno >= 0 && host_filno < inst.file_table_size && inst.fcb_table != nullptr
                    ? inst.fcb_table[host_filno]
                    : nullptr;
    if (!is_partition_host(host) || host->ptmbr == nullptr || host->ptcur == 0) return 0;
    // 1.
    char* const data_name = ifil->pfilnam;
    std::vector<char*> index_names(static_cast<size_t>(std::max<int16_t>(ifil->dnumidx, 0)));
    for (size_t i = 0; i < index_names.size(); ++i) index_names[i] = ifil->iidxarr[i].aidxnam;
    std::vector<char> names((index_names.size() + 1) * kNameSlot);
    // 2.
    const uint16_t first_error = each_active_row(host, host_filno, [&](int32_t number, int16_t m) -> uint16_t {
        const auto partition = static_cast<uint32_t>(number);
        if (kvpartmbrdataname(host, data_name, partition, names.data()) != 0) return 418;
        ifil->pfilnam = names.data();
        for (size_t i = 0; i < index_names.size(); ++i) {
            if (index_names[i] == nullptr) continue;
            char* out = names.data() + (i + 1) * kNameSlot;
            if (kvpartmbrname(host, index_names[i], 0, partition, out) != 0) return 418;
            ifil->iidxarr[i].aidxnam = out;
        }
        ifil->tfilno = m;
        const int16_t rc = kvRenameIfilExt(ifil, p->data_ext, p->index_ext);
        if (rc != 0) return static_cast<uint16_t>(rc);
        // the row names the renamed data file
        const FCB* mf = kvgetfcb(m);
        PartitionMember* row = kvpartrow(host, number);
        const size_t n = std::min<size_t>(std::strlen(mf->name), kNameSlot - 1);
        auto* copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(n + 1)));
        if (copy == nullptr) return 83;
        std::memcpy(copy, mf->name, n);
        copy[n] = '\0';
        kvFree(row->name);
        row->name = copy;
        return 0;
    });
    // 3.
    const int16_t lrc = kvpartputlist(host, host_filno);
    ifil->pfilnam = data_name;
    for (size_t i = 0; i < index_names.size(); ++i) ifil->iidxarr[i].aidxnam = index_names[i];
    ifil->tfilno = host_filno;
    const uint16_t result = first_error != 0 ? first_error : static_cast<uint16_t>(lrc);
    inst.uerr_cod = result;
    kvisamerr(result, host_filno);
    return static_cast<int16_t>(result);
}

int16_t kvpartsetinfo(FCB* fcb, int16_t filno, uint32_t value, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = fcb;
    int16_t host_filno = filno;
    int32_t relkey = -1;
    if (hdr_filetype(fcb) == 1) {
        const IsamKeyMap* map = inst.key_maps != nullptr && filno >= 0 && filno < inst.key_map_slots
                                    ? &inst.key_maps[filno]
                                    : nullptr;
        if (map == nullptr || map->kv_rvmap < 0 || map->relative_key == kKeyMapUnset) {
            inst.uerr_cod = kKeyMapErr;
            return static_cast<int16_t>(kKeyMapErr);
        }
        host_filno = static_cast<int16_t>(map->kv_rvmap);
        relkey = map->relative_key;
        host = kvgetfcb(host_filno);
        if (host == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    }
    const uint16_t result = each_active_row(host, host_filno, [&](int32_t, int16_t m) -> uint16_t {
        const int16_t target = member_file(m, relkey);
        if (target < 0) return kKeyMapErr;
        const int16_t rc = mode == kSetFileMode ? kvSetFileMode(target, static_cast<uint16_t>(value))
                                                : kvSetFileInfo(static_cast<uint16_t>(target), value, mode);
        return static_cast<uint16_t>(rc);
    });
    inst.uerr_cod = result;
    return static_cast<int16_t>(result);
}

namespace {

// Gives the host the global-unique flag the first time one of its new
// indexes is one (*changed tells): 0 or the header write's code.
uint16_t mark_host_global(FCB* host, int16_t first, int32_t n, bool* changed)
{
    *changed = false;
    if (hdr_xmode(host) & kXmGlobalKeys) return 0;
    bool global = false;
    for (int32_t i = 0; i < n && !global; ++i)
        if (const FCB* x = kvgetfcb(static_cast<int16_t>(first + i)); x != nullptr)
            global = (hdr_xmode(x) & kXmGlobalIndex) != 0;
    kvCur().uerr_cod = 0;
    if (!global) return 0;
    xset32(host, xhdroff::kXMode, hdr_xmode(host) | kXmGlobalKeys);
    hset32(host, hdroff::kFeatures, hget32(host, hdroff::kFeatures) | kHdrFlagGlobalKeys);
    *changed = true;
    return static_cast<uint16_t>(kvwritehdr(host));
}

void clear_host_global(FCB* host, uint32_t xmode, uint32_t features)
{
    xset32(host, xhdroff::kXMode, xmode);
    hset32(host, hdroff::kFeatures, features);
    kvwritehdr(host);
}

// The new indexes of one member: the caller's definition with the member's
// file names and blocks, the member's data file and generation.
uint16_t add_to_member(FCB* host, int16_t datno, int16_t first, IfilParams* p, int32_t mode, int32_t before,
                       int32_t number, int16_t member)
{
    EngineInstanceState& inst = kvCur();
    const IFIL& given = *p->ifil;
    IFIL copy = given;
    std::vector<IIDX> indexes(given.iidxarr, given.iidxarr + given.dnumidx);
    copy.iidxarr = indexes.data();
    const PartitionMember* row = kvpartrow(host, number);
    uint32_t generation = row->generation;
    char* names = nullptr;
    int32_t files = 0;
    // the host's slots of the indexes: after the old ones, or those being filled
    const int32_t slot = mode == 2 ? static_cast<int32_t>(inst.key_maps[first].relative_key) : before;
    XCREblk* blocks = kvpartmbrxcre(&names, &copy, static_cast<uint32_t>(number), &generation, 0, datno, -1, slot,
                                    host, nullptr, nullptr, nullptr, &files);
    if (blocks == nullptr) return inst.uerr_cod;
    copy.dfilno = member;
    int16_t rc = 0;
    if (mode == 2) {
        // the member's own files of the relative keys being filled
        const int16_t at = member_file(member, slot);
        copy.tfilno = at;
        rc = at < 0 ? static_cast<int16_t>(kKeyMapErr) : kvAttachIndex(&copy);
    } else {
        std::vector<uint32_t> classes(static_cast<size_t>(std::max<int16_t>(copy.dnumidx, 1)), 0);
        for (int32_t i = 0; i < copy.dnumidx; ++i)
            classes[static_cast<size_t>(i)] = static_cast<uint32_t>(copy.iidxarr[i].ikeytyp & 0x60);
        for (int32_t b = 0; b < files; ++b) blocks[b].x8mode &= ~0x810u;
        kvxcreidxflags(blocks, &copy, nullptr, classes.data(), -2, -1);
        FCB* mf = kvgetfcb(member);
        if ((hdr_xmode(host) & kXmGlobalKeys) && mf != nullptr && (hdr_xmode(mf) & kXmGlobalKeys) == 0) {
            xset32(mf, xhdroff::kXMode, hdr_xmode(mf) | kXmGlobalKeys);
            rc = kvwritehdr(mf);
        }
        copy.tfilno = -1;
        if (rc == 0) rc = kvAddPermIndex(&copy, blocks);
    }
    kvFree(blocks);
    kvFree(names);
    return static_cast<uint16_t>(rc != 0 ? (inst.isamerr_cod != 0 ? inst.isamerr_cod : rc) : 0);
}

}  // namespace

namespace {

// The relative keys of a data file's index list.
int32_t list_length(int16_t datno)
{
    const uint16_t* list = kvCur().index_lists[datno];
    int32_t n = 0;
    while (n < kListSlots && list[n] != kListEnd) ++n;
    return n;
}

}  // namespace

int16_t kvpartmbrcatchup(FCB* host, int16_t datno, uint32_t number, int16_t member, int32_t* had)
{
    EngineInstanceState& inst = kvCur();
    const int32_t have = list_length(member);
    *had = have;
    const int32_t want = list_length(datno);
    if (have >= want) return 0;
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(datno, &length, 0, 0);
    if (image == nullptr) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kMissingIndexErr);
    IFIL* stored = nullptr;
    char dext[9] = {};
    char iext[9] = {};
    if (kvidxdefcopies(host, image, length, &stored, nullptr, dext, iext) != 0) return static_cast<int16_t>(inst.uerr_cod);
    uint16_t rc = 0;
    if (stored->dnumidx < want) {
        rc = kMissingIndexErr;
    } else {
        // the host's indexes from the member's last relative key on, as an
        // index add would have given them to the member had it been active
        IFIL slice = *stored;
        slice.iidxarr = stored->iidxarr + have;
        slice.dnumidx = static_cast<int16_t>(want - have);
        IfilParams params{};
        params.ifil = &slice;
        rc = add_to_member(host, datno, static_cast<int16_t>(inst.index_lists[datno][have]), &params, 0, have,
                           static_cast<int32_t>(number), member);
    }
    kvFree(stored);
    inst.uerr_cod = rc;
    return static_cast<int16_t>(rc);
}

int16_t kvpartaddidx(FCB* host, int16_t datno, int16_t first, IfilParams* p, int32_t mode, int32_t before)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t xmode = hdr_xmode(host);
    const uint32_t features = hget32(host, hdroff::kFeatures);
    bool changed = false;
    uint16_t rc = 0;
    if (mode != 2) rc = mark_host_global(host, first, p->ifil->dnumidx, &changed);
    uint32_t number = 0;
    while (rc == 0) {
        const int16_t m = kvpartnextact(host, datno, &number, 0);
        if (m == kWalkEnd) break;
        if (m < 0) {
            rc = inst.uerr_cod;
            break;
        }
        rc = add_to_member(host, datno, first, p, mode, before, static_cast<int32_t>(number), m);
    }
    if (rc != 0) {
        if (mode != 2) kvpartaddidxundo(host, datno, before);
        if (changed) clear_host_global(host, xmode, features);
        inst.uerr_cod = rc;
        return static_cast<int16_t>(rc);
    }
    inst.uerr_cod = 0;
    return 0;
}

void kvpartmbrdropnew(int16_t member, uint32_t number, int32_t before)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.uerr_cod;
    const uint16_t isam_code = inst.isamerr_cod;
    const uint16_t isam_file = inst.isamerr_fil;
    // the member's index files from slot `before` on, last first
    std::vector<int16_t> files;
    const uint16_t* list = inst.index_lists[member];
    for (int32_t s = before; s < kListSlots && list[s] != kListEnd; ++s) {
        if (list[s] == kBorrowed) continue;
        const FCB* x = kvgetfcb(static_cast<int16_t>(list[s]));
        if (x != nullptr && hget16(x, hdroff::kMemberNo) == 0) files.push_back(static_cast<int16_t>(list[s]));
    }
    for (auto f = files.rbegin(); f != files.rend(); ++f) {
        if (kvDropIndex(*f) == 0) continue;
        char message[96];
        std::snprintf(message, sizeof message, "Could not drop new index file #%d of partition #%u", *f, number);
        kvLogStatus(message, inst.uerr_cod);
    }
    inst.uerr_cod = code;
    inst.isamerr_cod = isam_code;
    inst.isamerr_fil = isam_file;
}

void kvpartaddidxundo(FCB* host, int16_t datno, int32_t before)
{
    uint32_t number = 0;
    for (;;) {
        const int16_t m = kvpartnextact(host, datno, &number, 1);
        if (m < 0) break;
        kvpartmbrdropnew(m, number, before);
    }
}

int16_t kvpartdropidx(FCB* host, FCB* index, int16_t datno, int16_t keyno, int32_t relkey)
{
    (void)keyno;
    EngineInstanceState& inst = kvCur();
    // the host's global-unique flag goes with its last global unique index
    const uint32_t xmode = hdr_xmode(host);
    const uint32_t features = hget32(host, hdroff::kFeatures);
    if ((xmode & kXmGlobalKeys) && index != nullptr && (hdr_xmode(index) & kXmGlobalIndex) &&
        (hdr_filemode(host) & 0x9) == 0) {
        bool other = false;
        const uint16_t* list = inst.index_lists[datno];
        for (int32_t s = 0; s < kListSlots && list[s] != kListEnd && !other; ++s) {
            if (list[s] == kBorrowed) continue;
            const FCB* x = inst.fcb_table[list[s]];
            other = x != nullptr && x != index && (hdr_xmode(x) & kXmGlobalIndex) != 0;
        }
        if (!other) {
            xset32(host, xhdroff::kXMode, xmode & ~kXmGlobalKeys);
            hset32(host, hdroff::kFeatures, features & ~kHdrFlagGlobalKeys);
            if (const int16_t rc = kvwritehdr(host); rc != 0) {
                xset32(host, xhdroff::kXMode, xmode);
                hset32(host, hdroff::kFeatures, features);
                return rc;
            }
        }
    }
    uint16_t result = 0;
    uint32_t number = 0;
    for (;;) {
        const int16_t m = kvpartnextact(host, datno, &number, 0);
        if (m == kWalkEnd) {
            inst.uerr_cod = 0;
            break;
        }
        if (m < 0) {
            result = inst.uerr_cod;
            break;
        }
        const int16_t f = member_file(m, relkey);
        if (f < 0) continue;
        if (kvDropIndex(f) != 0 && result == 0) result = inst.uerr_cod;
    }
    inst.uerr_cod = result;
    return static_cast<int16_t>(result);
}
