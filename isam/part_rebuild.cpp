// Rebuilding a partitioned host: the host through the rebuild driver
// (which empties its global unique indexes), then each member through the
// driver while the member's keys go back into those indexes, and the keys
// of archived members put back by a walk of their indexes. A bad-only run
// leaves the host alone and rebuilds only members that fail a clean open;
// single-member mode rebuilds only the member in state 5.
//
// Invariants:
// - the IFIL's file modes, data file number and tfilno are as the caller
//   gave them when the run returns;
// - a member's row takes a raised generation only together with the
//   member's rebuild (the rebuilt header carries it); a member found clean
//   keeps its own, which its header carries; a member whose rebuild fails
//   keeps the generation its header carries afterwards (when the header
//   cannot be read, the raised one if the driver gave it to the header,
//   else its own), in the row and in the list alike, and the entry counts
//   follow each move (every entry of a generation the member leaves counts
//   as purged);
// - the host's global unique indexes carry the rebuild mark from the start
//   of the member passes until every member's keys are in them: a full run
//   (which emptied them) in which a member failed or that ended early, or a
//   failed member rebuild that kept a raised generation, leaves them marked;
// - the published host and member number live only for the member passes;
// - the maintenance flag is as the caller left it when the run returns;
// - every step reports to the status log.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "isam/currec_walk.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/part_admin_common.h"
#include "maint/rebuild.h"

using namespace partadm;

namespace {

// Rebuild options carried in tfilno.
constexpr int16_t kOptUpdateBadPart = -204;
constexpr int16_t kOptAll = -305;
constexpr int16_t kOptBadPart = -105;
constexpr int16_t kOptBadPartPurge = -206;
constexpr int16_t kOptPurge = -101;

constexpr uint16_t kCannotOpenHost = 12;
constexpr uint16_t kHostNotClean = 931;
constexpr uint16_t kMemberFailed = 928;
constexpr uint16_t kPurgedDuplicates = 650;
constexpr int16_t kReadOnlyMode = 0x8;
constexpr int16_t kRunModeClear = 0x9;
constexpr int16_t kRunModeSet = 0x1000;
constexpr int16_t kRebuiltModeSet = 0x3000;
constexpr int kArchivedCount = 288;   // the index header's archived-member count (64-bit, low word first)
constexpr size_t kKeyBytes = 1024;
constexpr uint16_t kProbeMode = 8;      // a stand-alone open that reads the header only
constexpr uint8_t kUnfilledFlag = 'R';  // header update flag: the index needs a rebuild
constexpr uint8_t kInUseFlag = 0xFF;    // header update flag: open and updated

void log(const char* message, int32_t code = 0) { kvLogStatus(message, code); }

// The whole run's state.
struct Run {
    IfilParams* p;
    IFIL* ifil;
    int16_t saved_dmode, saved_imode, saved_dfilno, saved_tfilno;
    bool single = false;
    bool bad_only = false;
    int16_t member_options = 0;
    int16_t host = -1;           // the host's data file number
    bool opened = false;         // this run opened the host's set
    FCB* hf = nullptr;
    bool member_failed = false;
    uint16_t member_error = 0;   // the first failing member's error
    bool ended = false;          // the member passes ended early
    bool keys_missing = false;   // a failed member rebuild kept a raised generation: its keys are not all in
    uint16_t error = 0;
};

// One member's definition under its own names, built from the host's.
struct MemberSet {
    IFIL* ifil = nullptr;
    char* names = nullptr;
    XCREblk* blocks = nullptr;
    char dext[9] = {};
    char iext[9] = {};
    IfilParams params{};
    ~MemberSet()
    {
        kvFree(blocks);
        kvFree(names);
        kvFree(ifil);
    }
};

// 0 or the code: the member's set under its names with generation gen.
uint16_t prepare(Run& r, MemberSet& ms, uint32_t partition, uint32_t* generation)
{
    EngineInstanceState& inst = kvCur();
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(r.host, &length, 0, 0);
    if (image == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : kMissingIndexErr;
    if (kvidxdefcopies(r.hf, image, length, &ms.ifil, nullptr, ms.dext, ms.iext) != 0) return inst.uerr_cod;
    ms.ifil->tfilno = r.member_options;
    uint32_t words[3] = {};
    ms.blocks = kvpartmbrxcre(&ms.names, ms.ifil, partition, generation, 1, r.host, kvpartidxfile(r.host), 0,
                              r.hf, &words[0], &words[1], &words[2], nullptr);
    if (ms.blocks == nullptr) return inst.uerr_cod;
    ms.ifil->dfilno = -1;
    kvifilparamsx(ms.ifil, &ms.params, ms.dext, ms.iext, r.p->password, r.p->access, r.p->group, ms.blocks);
    return 0;
}

// Opens a set read-only and closes it again: true when it opened.
bool opens_clean(MemberSet& ms)
{
    EngineInstanceState& inst = kvCur();
    const int16_t dmode = ms.ifil->dfilmod, imode = ms.ifil->ifilmod, options = ms.ifil->tfilno;
    ms.ifil->dfilmod = static_cast<int16_t>(dmode | kReadOnlyMode);
    ms.ifil->ifilmod = static_cast<int16_t>(imode | kReadOnlyMode);
    const bool clean = kvifilopen(&ms.params) == 0;
    if (clean) kvCloseIsamFile(ms.ifil->tfilno);
    ms.ifil->dfilmod = dmode;
    ms.ifil->ifilmod = imode;
    ms.ifil->tfilno = options;
    ms.ifil->dfilno = -1;
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
    return clean;
}

// The generation the header of a member's data file carries, read without
// opening the file as a set (a failed rebuild may leave it unopenable):
// true when the header could be read.
bool carried_generation(const char* name, uint32_t* generation)
{
    EngineInstanceState& inst = kvCur();
    if (name == nullptr) return false;
    FCB probe{};
    probe.oshandle = kFcbNoHandle;
    if (kvfcbname(&probe, name) != 0) return false;
    const uint16_t code = inst.uerr_cod, sysio = inst.sysiocod;
    const bool read = kvopenalone(kProbeMode, &probe) == 0;
    if (read) *generation = kvpartgen(&probe);
    if (probe.oshandle >= 0) kvOsCloseFile(&probe, probe.oshandle);
    inst.uerr_cod = code;
    inst.sysiocod = sysio;
    return read;
}

// The row of member n moves from generation `from` to `to`; the counts of
// the global unique indexes follow (a failure there switches them off and
// is no failure of the rebuild).
void move_generation(Run& r, int32_t n, uint32_t from, uint32_t to)
{
    EngineInstanceState& inst = kvCur();
    if (PartitionMember* row = kvpartrow(r.hf, n)) row->generation = to;
    const uint16_t code = inst.uerr_cod;
    kvpartguixregen(r.hf, r.host, static_cast<uint32_t>(n), from, to);
    inst.uerr_cod = code;
}

// Step 6 for member number n: rebuilt (or found clean) with a generation,
// which the row keeps when the rebuild succeeds. A failed rebuild leaves
// the row with the generation the member's header carries afterwards (the
// driver may have written the raised one there and into the list before it
// failed), or, when the header cannot be read, the raised one if the
// driver gave it to the header, and the list says the same.
void rebuild_member(Run& r, int32_t n, uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    MemberSet ms;
    uint32_t gen = generation;
    if (const uint16_t code = prepare(r, ms, static_cast<uint32_t>(n), &gen); code != 0) {
        r.error = code;
        r.ended = true;
        return;
    }
    // the creation blocks carry at least the host's generation, but only a
    // generation the member passes raised (the member then published, so
    // that the driver writes it into the member's header) goes to the row
    if (inst.partition_rebuild_member != n) gen = generation;
    const char* name = ms.ifil->pfilnam;
    if (r.bad_only && opens_clean(ms)) {
        log("Clean partition member file. No member rebuild.");
        log(name);
        return;
    }
    // the row carries the rebuilt generation while the member's keys are
    // loaded, so that the host's entries of the old one are stale
    const PartitionMember* row = kvpartrow(r.hf, n);
    if (row == nullptr) {
        r.error = kBeyondLastErr;
        r.ended = true;
        return;
    }
    const uint32_t old_generation = row->generation;
    move_generation(r, n, old_generation, gen);
    inst.uerr_cod = 0;
    inst.partition_generation_stamped = 0;
    const int16_t rc = g_kvRebuildDriver(&ms.params);
    if (rc == 0) {
        log("Partition member rebuilt successfully.");
    } else if (rc == kPurgedDuplicates) {
        log("Partition member rebuilt successfully (purged records with duplicate key values).");
    } else {
        log("Partition member rebuild failed", rc);
        if (!r.member_failed) r.member_error = static_cast<uint16_t>(rc);
        r.member_failed = true;
        // a header that cannot be read keeps the raised generation when the
        // driver gave it to the header: it may have written it there and
        // put keys in under it, and a row given the old one back would let
        // the next rebuild raise to the same generation and meet those keys
        // as its own. A driver that failed before cannot have written it,
        // and the header carries the old one.
        row = kvpartrow(r.hf, n);
        if (old_generation != gen) {
            uint32_t carried = inst.partition_generation_stamped != 0 ? gen : old_generation;
            if (row != nullptr) carried_generation(row->name, &carried);
            if (carried != gen) move_generation(r, n, gen, old_generation);
            // the entries of the generation it left are stale, those of the
            // raised one not all there
            if (carried == gen) r.keys_missing = true;
        }
    }
    log(name);
    row = kvpartrow(r.hf, n);
    if (row == nullptr || old_generation == gen) return;
    if (kvpartputlist(r.hf, r.host) != 0) {
        r.error = inst.uerr_cod;
        r.ended = true;
    }
}

uint64_t count_of(const FCB* f)
{
    return (static_cast<uint64_t>(xget32(f, kArchivedCount + 4)) << 32) | xget32(f, kArchivedCount);
}
void set_count(FCB* f, uint64_t v)
{
    xset32(f, kArchivedCount, static_cast<uint32_t>(v));
    xset32(f, kArchivedCount + 4, static_cast<uint32_t>(v >> 32));
}

// The keys of one member index added to the host's global unique index:
// 0 or the code.
uint16_t put_back_index(Run& r, int16_t host_keyno, int16_t member_keyno, int32_t n, uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    FCB* index = kvgetfcb(host_keyno);
    if (index == nullptr) return inst.uerr_cod;
    const bool huge = hdr_is_huge(r.hf);
    uint8_t key[kKeyBytes] = {};
    uint64_t added = 0;
    inst.uerr_cod = 0;
    for (uint32_t pos = FRSKEY(member_keyno, key);; pos = NXTKEY(member_keyno, key)) {
        const uint32_t high = inst.high_word;
        inst.high_word = 0;
        if (pos == 0 && high == 0) {
            if (inst.uerr_cod != 0) return inst.uerr_cod;
            break;
        }
        if (const int16_t rc = kvpartaddkey(host_keyno, key, static_cast<uint32_t>(n), generation, huge ? 1 : 0);
            rc != 0)
            return inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc);
        ++added;
    }
    const bool counts = (hget32(index, hdroff::kFeatures) & kHdrFlagGlobalKeys) != 0;
    set_count(index, counts ? count_of(index) + added : 0);
    return static_cast<uint16_t>(kvwritehdr(index));
}

// Step 7 for archived member n of generation g: false when the run ends.
bool put_back_archived(Run& r, int32_t n, const PartitionMember& row)
{
    EngineInstanceState& inst = kvCur();
    inst.open_flags |= kOpenMember;
    const int16_t m = row.name != nullptr ? kvOpenFileIfil(-1, row.name, kMemberOpenMode | kReadOnlyMode) : -1;
    inst.open_flags &= ~kOpenMember;
    if (m < 0) {
        char message[120];
        std::snprintf(message, sizeof message, "Could not process archived partition member for GUIx <%d,%d>",
                      inst.isamerr_cod, inst.isamerr_fil);
        log(message);
        log(row.name != nullptr ? row.name : "");
        r.error = inst.isamerr_cod != 0 ? inst.isamerr_cod : (inst.uerr_cod != 0 ? inst.uerr_cod : kCannotOpenErr);
        return false;
    }
    log("Process archived member for GUIx");
    log(row.name);
    // the keys go in under maintenance, which the caller's own state
    // follows again afterwards (a driver handing the host over may be in it)
    const uint32_t maintenance = inst.partition_override;
    inst.part_archived_keys = 1;
    inst.partition_override = 1;
    const uint16_t* hlist = currec::index_list(r.host);
    const uint16_t* mlist = currec::index_list(m);
    const int32_t partition_slot = kvpartkeynum(r.hf);
    uint16_t code = 0;
    for (int32_t s = 0; hlist != nullptr && s < kIndexListSlots && hlist[s] != kIndexListEnd && code == 0; ++s) {
        if (hlist[s] == kIndexListMember || s == partition_slot) continue;
        const FCB* index = kvgetfcb(static_cast<int16_t>(hlist[s]));
        if (index == nullptr) {
            code = inst.uerr_cod;
            break;
        }
        if (index->dupflag != 0 || (hdr_xmode(index) & kXmGlobalIndex) == 0) continue;
        if (mlist == nullptr || mlist[s] == kIndexListEnd || mlist[s] == kIndexListMember) {
            code = kMissingIndexErr;
            break;
        }
        code = put_back_index(r, static_cast<int16_t>(hlist[s]), static_cast<int16_t>(mlist[s]), n, row.generation);
    }
    inst.part_archived_keys = 0;
    inst.partition_override = maintenance;
    kvCloseIsamFile(m);
    if (code != 0) {
        r.error = code;
        return false;
    }
    inst.uerr_cod = 0;
    return true;
}

// Calls fn(index FCB) for each global unique index of the host.
template <typename Fn>
void for_each_global_index(Run& r, Fn fn)
{
    const uint16_t* list = currec::index_list(r.host);
    const int32_t partition_slot = kvpartkeynum(r.hf);
    for (int32_t s = 0; list != nullptr && s < kIndexListSlots && list[s] != kIndexListEnd; ++s) {
        if (list[s] == kIndexListMember || s == partition_slot) continue;
        FCB* index = kvgetfcb(static_cast<int16_t>(list[s]));
        if (index == nullptr || index->dupflag != 0 || (hdr_xmode(index) & kXmGlobalIndex) == 0) continue;
        fn(index);
    }
    kvCur().uerr_cod = 0;
}

// The host's global unique indexes are filled by the member passes: each
// is marked for rebuild ('R', written and flushed at once) while they run, as an index
// file is until its key pass filled it, and keeps the mark unless every
// member's keys went in. One marked before the run keeps its mark.
struct GlobalMarks {
    Run& r;
    std::vector<std::pair<FCB*, uint8_t>> marked;
    explicit GlobalMarks(Run& run) : r(run)
    {
        for_each_global_index(r, [&](FCB* index) {
            marked.emplace_back(index, index->hdr[hdroff::kUpdFlag]);
            index->hdr[hdroff::kUpdFlag] = kUnfilledFlag;
            // on the device before any key goes in: the updates that follow
            // find the index marked and write no mark of their own
            const uint16_t code = kvCur().uerr_cod;
            if (kvwritehdr(index) == 0) kvsyncfile(fcb_physical(index));
            kvCur().uerr_cod = code;
        });
    }
    // Called when the passes put every member's keys in: in use again, so
    // that the close ends the index clean.
    void whole()
    {
        for (const auto& [index, before] : marked)
            if (before != kUnfilledFlag) index->hdr[hdroff::kUpdFlag] = kInUseFlag;
    }
};

// Step 5: the member passes.
void members(Run& r)
{
    EngineInstanceState& inst = kvCur();
    if (kvpartidxfile(r.host) < 0) {
        r.error = kMissingIndexErr;
        r.ended = true;
        return;
    }
    const bool global = (hdr_xmode(r.hf) & kXmGlobalKeys) != 0;
    GlobalMarks marks(r);
    inst.partition_rebuild_host = r.hf;
    inst.partition_rebuild_member = -1;
    for (int32_t i = 0; r.hf->ptmbr != nullptr && i < r.hf->ptcur && !r.ended; ++i) {
        const PartitionMember row = r.hf->ptmbr[i];
        const int32_t n = r.hf->pt_base + i;
        const bool raise = global && (r.single ? row.state == kMemberRebuild : r.bad_only);
        if (row.state == kMemberClosed && !r.single) {
            // a full rebuild keeps the generation
        } else if (row.state == kMemberRebuild && r.single) {
        } else if (row.state == kMemberArchived && !r.single && !r.bad_only && global) {
            // the host's indexes were emptied with its rebuild: the keys go back
            if (!put_back_archived(r, n, row)) r.ended = true;
            continue;
        } else {
            continue;
        }
        uint32_t generation = row.generation;
        if (raise) {
            if (generation_spent(r.hf, generation)) {
                r.error = kGenerationSpentErr;
                r.ended = true;
                break;
            }
            generation = next_generation(r.hf, generation);
            inst.partition_rebuild_member = n;
        }
        rebuild_member(r, n, generation);
        inst.partition_rebuild_member = -1;
        if (r.single) break;
    }
    // a full run emptied the indexes with the host: every member must have
    // put its keys back
    const bool emptied = !r.single && !r.bad_only;
    if (!r.keys_missing && !(emptied && (r.member_failed || (r.ended && r.error != 0)))) marks.whole();
    if (r.ended && r.error != 0)
        log("Partitioned file rebuild failed before attempting to rebuild all partitions", r.error);
    inst.partition_rebuild_host = nullptr;
    inst.partition_rebuild_member = -1;
}

// Step 4: the host rebuilt or opened: false when the run ends with r.error.
bool host_step(Run& r)
{
    EngineInstanceState& inst = kvCur();
    char name[256] = {};
    kvifilname(r.p, name, 0, nullptr);
    if (!r.bad_only) {
        const int16_t rc = g_kvRebuildDriver(r.p);
        if (rc == 0 || rc == kPurgedDuplicates) {
            log("Partition HOST rebuilt. NOTE: any GUIx cleared.");
            r.ifil->dfilmod = static_cast<int16_t>((r.ifil->dfilmod & ~kRunModeClear) | kRebuiltModeSet);
            r.ifil->ifilmod = static_cast<int16_t>((r.ifil->ifilmod & ~kRunModeClear) | kRebuiltModeSet);
            r.ifil->dfilno = -1;
            if (kvifilopen(r.p) != 0) r.error = inst.isamerr_cod != 0 ? inst.isamerr_cod : kCannotOpenHost;
        } else {
            log("Partition HOST rebuild failed", rc);
            r.error = static_cast<uint16_t>(rc);
        }
        log(name);
    } else {
        if (kvifilopen(r.p) != 0) {
            const uint16_t code = inst.isamerr_cod;
            if (code == kCannotOpenHost) {
                log("Partition HOST could not be opened for 'bad only' rebuild. No rebuild attempted", code);
                r.error = kCannotOpenHost;
            } else {
                log("Partition HOST is not clean; must rebuild all components", code);
                r.error = kHostNotClean;
            }
            return false;
        }
        log("Partition HOST opened successfully for 'bad only' rebuild of members.");
    }
    if (r.error != 0) return false;
    r.host = r.ifil->tfilno;
    r.opened = true;
    r.hf = kvgetfcb(r.host);
    if (r.hf == nullptr) {
        r.error = inst.uerr_cod;
        return false;
    }
    return true;
}

int16_t finish(Run& r, uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    if (r.opened) {
        const uint16_t keep = inst.uerr_cod;
        kvCloseIsamFile(r.host);
        inst.uerr_cod = keep;
    }
    r.ifil->dfilmod = r.saved_dmode;
    r.ifil->ifilmod = r.saved_imode;
    r.ifil->dfilno = r.saved_dfilno;
    r.ifil->tfilno = r.saved_tfilno;
    inst.uerr_cod = code;
    return static_cast<int16_t>(code);
}

}  // namespace

int16_t kvpartrebuild(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    if (p == nullptr || p->ifil == nullptr) return fail(kMissingIndexErr);
    Run r{p, p->ifil, p->ifil->dfilmod, p->ifil->ifilmod, p->ifil->dfilno, p->ifil->tfilno};
    // 1.
    r.ifil->dfilmod = static_cast<int16_t>((r.ifil->dfilmod & ~kRunModeClear) | kRunModeSet);
    r.ifil->ifilmod = static_cast<int16_t>((r.ifil->ifilmod & ~kRunModeClear) | kRunModeSet);
    // 2.
    r.single = inst.part_rebuild_single != 0;
    if (r.single) {
        r.host = r.ifil->dfilno;
        r.hf = kvgetfcb(r.host);
        if (r.hf == nullptr) return finish(r, inst.uerr_cod);
        r.member_options = 0;
    } else {
        // 3.
        const int16_t options = r.ifil->tfilno;
        if (options == kOptAll || options == kOptUpdateBadPart) {
            log("Cannot use updateIFIL with badpartIFIL", kRefusedErr);
            return finish(r, kRefusedErr);
        }
        r.ifil->dfilno = -1;
        r.bad_only = options == kOptBadPart || options == kOptBadPartPurge;
        r.member_options = options == kOptBadPartPurge ? kOptPurge : options;
        // 4.
        if (!host_step(r)) return finish(r, r.error);
    }
    // 5. to 8.
    members(r);
    // 9.
    if (r.ended && r.error != 0) return finish(r, r.error);
    if (r.member_failed) {
        // one member rebuilt on its own answers with its own error
        if (r.single) return finish(r, r.member_error);
        log("Attempted to rebuild all partitions. One or more partition rebuilds failed.", kMemberFailed);
        return finish(r, kMemberFailed);
    }
    log("Partitioned file rebuild completed successfully.");
    return finish(r, 0);
}
