// The rebuild driver: one ISAM file set repaired from its definition. The
// data pass re-derives the data file's bookkeeping from its records, every
// index file is re-created and reloaded from them, the rejected keys are
// listed (or their records purged), and a partitioned host goes to the
// partition rebuild, which calls back here for the host and each member.
//
// Invariants:
// - the IFIL is handed back with the dfilmod, ifilmod, dfilno and tfilno
//   the caller passed, on every path;
// - the data file is never deleted, and nothing is changed on disk before
//   the options, the numbers and the work buffer are settled;
// - the instance's rebuild marks, work buffer and a progress block this run
//   allocated do not outlive the run;
// - a data file's serial-field record cleared for the index set-up is put
//   back when the run fails after clearing it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "maint/member_host.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kMissingErr = 540;
constexpr int16_t kNotFoundErr = 12;
constexpr int16_t kNoNamesModeErr = 48;
constexpr int16_t kNoStateErr = 82;
constexpr int16_t kNoBufferErr = 120;
constexpr int16_t kNotSupportedErr = 454;
constexpr int16_t kMismatchErr = 608;
constexpr int16_t kPartitionErr = 929;
constexpr uint16_t kProbeMode = 0x700A;
constexpr uint16_t kDataMode = 0x2002;
constexpr uint16_t kStoreMode = 0x2;
constexpr int16_t kModeNoExtension = 0x200;
constexpr int16_t kModeNoDefinition = 0x800;
constexpr uint32_t kMinBuffer = 38;
constexpr uint32_t kXmHost = 0x400000;
constexpr uint32_t kXmMember = 0x1000000;
constexpr uint32_t kXmGlobalUnique = 0x2000000;
constexpr uint16_t kVariableMode = 0x4;
constexpr uint16_t kPartialLeft = static_cast<uint16_t>(-972);
constexpr uint16_t kPartialDumped = static_cast<uint16_t>(-973);

// The partition bits of the data file's header read without the checks of
// a normal open (kept for a file that open refuses).
uint32_t raw_xmode(int16_t filno, const char* name)
{
    FCB* f = kvallocfcb(filno);
    if (f == nullptr || f->status != kFcbFree || kvfcbname(f, name) != 0) return 0;
    std::memset(f->hdr, 0, sizeof f->hdr);
    std::memset(f->xhdr, 0, sizeof f->xhdr);
    f->first = f;
    f->nextmbr = nullptr;
    f->host = nullptr;
    f->filno = filno;
    const OsHandle h = kvOsOpenFile(f, f->name, 0);
    if (h == kInvalidOsHandle) return 0;
    f->oshandle = h;
    f->status = kFcbStandAlone;
    const bool read = kvreadhdr(f, 0) == 0;
    f->status = kFcbFree;
    const uint32_t xmode = read && hdr_is_extended(f) ? hdr_xmode(f) : 0;
    // the handle was taken counted; the close reads the header's file mode
    // to know whether to count it back, so the image read goes first
    std::memset(f->hdr, 0, sizeof f->hdr);
    std::memset(f->xhdr, 0, sizeof f->xhdr);
    kvCloseFcbFile(f);
    f->oshandle = kFcbNoHandle;
    return xmode;
}

// Step 1: whether the data file is a partitioned host: 0 or the error.
int16_t probe(IfilParams* p, bool* host)
{
    EngineInstanceState& inst = kvCur();
    char name[kRebuildNameBytes];
    kvifilname(p, name, 0, nullptr);
    kvmirrorsplit(name, nullptr);
    const uint16_t no = kvFreeFileNumber(2);
    if (no == 0xFFFF) return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 46);
    const auto filno = static_cast<int16_t>(no);
    // the host of a member comes in read-only with the probe: it goes again
    // before the run opens the member for writing
    const MemberHost member_host = kvmbrhostnote(name);
    const int16_t rc = OPENFILE(filno, name, kProbeMode);
    if (rc == 0) {
        FCB* f = kvgetfcb(filno);
        *host = f != nullptr && (hdr_xmode(f) & kXmHost) != 0;
        CLOSEFILE(filno, 0);
    }
    kvmbrhostclose(member_host, 0);
    if (rc == kNotFoundErr) return rc;
    if (rc != 0) {
        // a header the normal open refuses: its partition bits read raw
        *host = (raw_xmode(filno, name) & kXmHost) != 0;
    }
    inst.uerr_cod = 0;
    return 0;
}

bool caller_blocks(const IfilParams* p)
{
    return p->xcre != nullptr && (p->xcre[0].callopts & kXcOptDefaults) == 0;
}

// The whole run's state besides RebuildRun.
struct Driver {
    RebuildRun r;
    bool state_allocated = false;
    bool marked = false;
    bool data_open = false;
    bool serial_saved = false;
    uint32_t serial_record = 0;
    bool serial_segment = false;   // an index has a mode-257 segment
    char full_name[kRebuildNameBytes] = {};   // the data file's name with its mirror part
};

// The serial-field record the run cleared, put back (the data file is
// reopened when closed).
void put_back_serial(Driver& d)
{
    if (!d.serial_saved) return;
    EngineInstanceState& inst = kvCur();
    const uint16_t keep = inst.uerr_cod, sys = inst.sysiocod;
    const bool opened = !d.data_open && OPENFILE(d.r.first, d.r.data_name, kDataMode) == 0;
    if (FCB* f = kvgetfcb(d.r.first); f != nullptr && (d.data_open || opened) &&
                                       xget32(f, xhdroff::kSerialSeg) != d.serial_record) {
        xset32(f, xhdroff::kSerialSeg, d.serial_record);
        f->serial_seg_offset = xget16(f, xhdroff::kSerialSeg);
        f->serial_seg_length = static_cast<int16_t>(xget16(f, xhdroff::kSerialSegLen));
        kvwritehdr(f);
    }
    if (opened) CLOSEFILE(d.r.first, 0);
    d.serial_saved = false;
    inst.uerr_cod = keep;
    inst.sysiocod = sys;
}

// Step 8: 0 or 608.
int16_t serial_check(Driver& d, FCB* data)
{
    RebuildRun& r = d.r;
    if (!r.data_extended) return 0;
    const auto length = static_cast<int16_t>(xget16(data, xhdroff::kSerialSegLen));
    if (length >= 0) return 0;
    int32_t found = 0;
    int16_t filno = r.first;
    const int16_t rc = rblsercheck(r.ifil, r.first, xget16(data, xhdroff::kSerialSeg), length, &found, &filno);
    d.serial_segment = found != 0;
    if (rc != 0 && !r.update) return rblerr(kMismatchErr, filno);
    d.serial_record = xget32(data, xhdroff::kSerialSeg);
    d.serial_saved = true;
    xset32(data, xhdroff::kSerialSeg, 0);
    data->serial_seg_offset = 0;
    data->serial_seg_length = 0;
    return 0;
}

// Step 10: 0 or 608. A record that changed and stays is written with the
// header when the data file closes (its update flag set).
int16_t serial_after(Driver& d, FCB* data)
{
    if (!d.serial_saved) return 0;
    if (xget32(data, xhdroff::kSerialSeg) == d.serial_record) return 0;
    if (!d.serial_segment && !d.r.update) {
        put_back_serial(d);
        return rblerr(kMismatchErr, d.r.first);
    }
    if (hdr_updflag(data) == 0) kvSetUpdateFlag(d.r.first, 0xFF);
    return 0;
}

// Step 14: the caller's definition stored in the rebuilt data file.
int16_t store_definition(Driver& d)
{
    RebuildRun& r = d.r;
    EngineInstanceState& inst = kvCur();
    const bool mirror_failed = r.data_mirror_failed;
    const bool with_mirror = r.data_mirror[0] != '\0' && !mirror_failed;
    const uint16_t mode = mirror_failed ? kDataMode : kStoreMode;
    int16_t rc = OPENFILE(r.first, with_mirror ? d.full_name : r.data_name, mode);
    if (rc != 0) return rblerr(rc, r.first);
    // after a failed data mirror the definition names the primary alone
    char* const caller_name = r.ifil->pfilnam;
    char cut[kRebuildNameBytes];
    if (mirror_failed && caller_name != nullptr && std::strchr(caller_name, '|') != nullptr) {
        std::snprintf(cut, sizeof cut, "%s", caller_name);
        *std::strchr(cut, '|') = '\0';
        r.ifil->pfilnam = cut;
    }
    rc = kvPutIfil(r.first, r.ifil, r.data_ext, r.index_ext, 0, 0);
    r.ifil->pfilnam = caller_name;
    const uint16_t fil = inst.isamerr_fil;
    const int16_t closed = CLOSEFILE(r.first, 0);
    if (rc != 0) return rblerr(rc, static_cast<int16_t>(fil));
    if (closed != 0) return rblerr(closed, r.first);
    return 0;
}

// Steps 5 to 15 on a set whose numbers, options and buffer are settled.
int16_t run(Driver& d, uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = d.r;
    IFIL* ifil = r.ifil;

    // 5.
    if (inst.rebuild_callback != nullptr && inst.rebuild_state == nullptr) {
        auto* state = static_cast<RebuildProgressState*>(kvHeapCalloc(1, sizeof(RebuildProgressState)));
        if (state == nullptr) return rblerr(kNoStateErr, r.first);
        state->size = sizeof *state;
        inst.rebuild_state = state;
        d.state_allocated = true;
    }
    kvifilname(r.p, d.full_name, 0, r.data_ext);
    kvifilname(r.p, nullptr, 1, r.index_ext);
    std::snprintf(r.data_name, sizeof r.data_name, "%s", d.full_name);
    ifil->tfilno = r.first;
    inst.rebuild_scanning = 1;
    inst.rebuild_in_progress = 1;
    d.marked = true;
    char* mirror = nullptr;
    if (kvmirrorsplit(r.data_name, &mirror) == 1 && mirror != nullptr) {
        std::snprintf(r.data_mirror, sizeof r.data_mirror, "%s", mirror);
    } else {
        r.data_mirror[0] = '\0';
    }
    inst.rebuild_has_indexes = r.indexes > 0 ? 1 : 0;

    // 6.
    if (r.noscan) {
        inst.rebuild_count = 0;
        rblreport(kRebuildEventPhase, "Caller requested no scan of data file.");
    } else {
        const int16_t rc = rbldat(r.first, d.full_name, ifil->dreclen, ifil->dxtdsiz,
                                  static_cast<uint16_t>(ifil->dfilmod), r.p->password, generation, r.purge, &r.partial);
        if (rc != 0) return rc;
    }
    r.data_mirror_failed = inst.rebuild_mirror_failed != 0;
    inst.rebuild_mirror_failed = 0;

    // 7.
    int16_t rc = OPENFILE(r.first, r.data_name, kDataMode);
    if (rc != 0) return rblerr(rc, r.first);
    d.data_open = true;
    FCB* data = kvgetfcb(r.first);
    if (data == nullptr) return rblerr(static_cast<int16_t>(inst.uerr_cod), r.first);
    r.variable = (hdr_filemode(data) & kVariableMode) != 0;
    r.huge = hdr_is_huge(data);
    r.data_extended = hdr_is_extended(data);
    r.data_xmodebits = hdr_xmodebits(data);
    r.classes.assign(static_cast<size_t>(std::max(r.indexes, 1)), 0);
    if ((hdr_xmode(data) & kXmHost) != 0 && caller_blocks(r.p) && r.indexes > 0) {
        const auto part = static_cast<int32_t>(r.p->xcre[0].partparam);
        rc = kvpartidxclass(&r.p->xcre[0], ifil, nullptr, r.classes.data(), part);
        if (rc != 0) return rblerr(rc, r.first);
        kvxcreidxflags(r.p->xcre, ifil, nullptr, r.classes.data(), -2, part);
        r.partitioned = true;
    }

    // 8. to 10.
    if (rc = serial_check(d, data); rc != 0) return rc;
    if (rc = rblidxfiles(r); rc != 0) {
        r.index_sysiocod = inst.sysiocod;
        r.index_sysiocod_set = true;
        return rc;
    }
    if (rc = serial_after(d, data); rc != 0) return rc;

    // 11.
    if (r.indexes < kRebuildMaxIndexes) kvidxlistclear(r.first, r.indexes);
    rc = CLOSEFILE(r.first, 0);
    d.data_open = false;
    if (rc != 0) return rblerr(rc, r.first);

    // 12. and 13.
    if (rc = rblrejopen(r); rc != 0) return rc;
    if (rc = rblkeypasses(r); rc != 0) return rc;

    // 14.
    if (r.update && (ifil->dfilmod & kModeNoDefinition) == 0) {
        if (rc = store_definition(d); rc != 0) return rc;
    }
    d.serial_saved = false;

    // 15.
    return rblpurge(r, 0);
}

// Step 16: everything put back, the result mapped.
int16_t finish(Driver& d, int16_t result)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = d.r;
    const uint16_t fil = result != 0 && inst.rebuild_result == static_cast<uint16_t>(result)
                             ? inst.rebuild_result_file
                             : static_cast<uint16_t>(r.first);
    if (result != 0) put_back_serial(d);
    rblrunrestore(r);
    if (d.data_open) {
        const uint16_t keep = inst.uerr_cod;
        CLOSEFILE(r.first, 0);
        inst.uerr_cod = keep;
        d.data_open = false;
    }
    result = rblrejend(r, result);
    rblbuffree();
    if (d.marked) {
        inst.rebuild_scanning = 0;
        inst.rebuild_in_progress = 0;
        inst.rebuild_has_indexes = 0;
        for (int32_t k = 0; k <= r.indexes; ++k) ifilset::release_map(inst, r.first + k);
    }
    r.ifil->tfilno = r.caller_tfilno;
    if (result == 0 && r.resources_lost) result = kRebuildResourcesLost;
    if (r.data_mirror_failed || inst.rebuild_mirror_failed != 0) {
        switch (result) {
        case 0: result = 660; break;
        case 651: result = 661; break;
        case 650: result = 662; break;
        case 652: result = 663; break;
        default: break;
        }
    }
    inst.rebuild_mirror_failed = 0;
    inst.sysiocod = r.partial > 0 ? kPartialLeft : r.partial < 0 ? kPartialDumped : 0;
    if (r.index_sysiocod_set) inst.sysiocod = r.index_sysiocod;
    if (d.state_allocated) {
        kvHeapFree(inst.rebuild_state);
        inst.rebuild_state = nullptr;
    }
    inst.uerr_cod = static_cast<uint16_t>(result);
    kvisamerr(static_cast<uint16_t>(result), static_cast<int16_t>(fil));
    return result;
}

// A failure before anything was changed: the IFIL as passed.
int16_t early(IFIL* ifil, int16_t tfilno, int16_t code, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    ifil->tfilno = tfilno;
    inst.uerr_cod = static_cast<uint16_t>(code);
    kvisamerr(static_cast<uint16_t>(code), filno);
    return code;
}

// Steps 1 to 16.
int16_t drive(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    IFIL* ifil = p->ifil;
    const int16_t options = ifil->tfilno;
    // inside a partition rebuild: its mark, or a host published for the
    // member passes (a one-member rebuild of the administration)
    const bool inside = inst.partition_rebuild != 0 || inst.partition_rebuild_host != nullptr;
    const uint32_t block_mode = p->xcre != nullptr ? p->xcre[0].x8mode : 0;

    // 1. and 2.
    bool host = (block_mode & kXmHost) != 0;
    if (!inside && !host) {
        if (const int16_t rc = probe(p, &host); rc != 0) return early(ifil, options, rc, ifil->dfilno);
        if (host && !caller_blocks(p)) return early(ifil, options, kPartitionErr, ifil->dfilno);
    }
    if (host && !inside) {
        inst.partition_rebuild = 1;
        const int16_t rc = kvpartrebuild(p);
        inst.partition_rebuild = 0;
        ifil->tfilno = options;
        return rc;
    }
    const bool member_block = (block_mode & kXmMember) != 0;
    if (member_block && !inside) return early(ifil, options, kPartitionErr, ifil->dfilno);
    uint32_t generation = 0;
    if (inside && inst.partition_rebuild_host != nullptr &&
        (hdr_xmode(inst.partition_rebuild_host) & kXmGlobalUnique) != 0 && p->xcre != nullptr)
        generation = p->xcre[0].partmbr;

    // 3. and 4.
    inst.rebuild_mirror_failed = 0;
    inst.isamerr_cod = 0;
    Driver d;
    RebuildRun& r = d.r;
    r.caller_dfilno = ifil->dfilno;
    if (const int16_t rc = rblrunoptions(r, options); rc != 0) return early(ifil, options, rc, ifil->dfilno);
    if (ifil->dfilmod & kModeNoExtension) return early(ifil, options, kNoNamesModeErr, ifil->dfilno);
    if (const int16_t rc = rblruninit(r, p); rc != 0) return early(ifil, options, rc, ifil->dfilno);
    const int32_t first = kvAllocFileNumbers(ifil->dfilno, r.indexes, static_cast<uint16_t>(ifil->dfilmod));
    if (first < 0) return early(ifil, options, static_cast<int16_t>(-first), ifil->dfilno);
    r.first = static_cast<int16_t>(first);
    if (rblbuf(std::max<uint32_t>(ifil->dreclen, kMinBuffer)) == nullptr)
        return early(ifil, options, kNoBufferErr, r.first);
    if (r.badpart && !inside && !member_block) {
        rblbuffree();
        return early(ifil, options, kNotSupportedErr, r.first);
    }
    return finish(d, run(d, generation));
}

}  // namespace

int16_t RebuildDriver(IfilParams* p)
{
    if (p == nullptr || p->ifil == nullptr || p->ifil->pfilnam == nullptr ||
        (p->ifil->dnumidx > 0 && p->ifil->iidxarr == nullptr))
        return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
    // a member set's host that the run's opens brought in goes at its end
    const MemberHost host = kvmbrhostnote(p->ifil->pfilnam);
    return kvmbrhostclose(host, drive(p));
}
