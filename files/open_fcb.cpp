// The core of opening a file number: the OS file, the header and its checks
// in their order, the index members, and what the file keeps in memory
// while it is open.
//
// Invariant: a failure leaves every FCB of the file with status 'n' and no
// handle. Before the resource stage the handles are closed here; from the
// resource stage on the file is counted open and closed whole by
// kvclosefcb, which counts it down again.
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/file_settings.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "expr/expr.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keynav.h"
#include "files/keysearch.h"
#include "files/mirrors.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/segments.h"
#include "files/superfile.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kModeShared = 0x1;
constexpr uint16_t kModePermanent = 0x2;
constexpr uint16_t kModeVarLen = 0x4;
constexpr uint16_t kModeReadOnly = 0x8;
constexpr uint16_t kModeKinds = 0x30;
constexpr uint16_t kModeSyncUpdates = 0x40;

// What one open has done so far, for its exits.
struct OpenRun {
    FCB* f;
    int16_t filno;
    uint16_t mode;
    uint32_t override_word;      // the partition-maintenance override at the start
    uint16_t os_mode = 0;        // the mode the handles were counted by
    bool os_opened = false;      // the OS file was opened by this call
    bool kinds_dropped = false;  // the permanent kinds were dropped in memory
    uint16_t preset_role = 0;    // the superfile role before the header read
};

bool role_is_member(const FCB* f)
{
    return (hdr_superrole(f) & 0x2) != 0;
}

bool is_resource_absence(uint16_t code)
{
    return code == 401 || code == 408 || code == 438;
}

// A failure before the resource stage: the zeroed-file diagnosis where the
// failure came from a header, then the handles go.
int16_t fail_early(OpenRun& r, int16_t code, bool from_header)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    if (r.os_opened && from_header && f->oshandle >= 0) {
        int16_t diag = kvopendiag(f, f->oshandle, code);
        // a zeroed primary with a mirror: the mirror's diagnosis is the one kept
        if (diag != 0 && code != 543 && f->mirrorstate == 1 && f->mirrorhandle != kInvalidOsHandle)
            diag = kvopendiag(f, f->mirrorhandle, code);
        if (diag != 0) inst.sysiocod = static_cast<uint16_t>(diag);
    }
    kvforeachfcb(f, [](FCB* m) { kvfreekeybufs(m); });
    // the handle goes back as it was counted
    hset16(f, hdroff::kFileMode, r.os_mode);
    kvclosehandles(f, kCloseModeAll, kCloseAfterFailedOpen);
    f->oshandle = kFcbNoHandle;
    kvlruremove(f);
    for (FCB* m = f->nextmbr; m != nullptr;) {
        FCB* next = m->nextmbr;
        m->nextmbr = nullptr;
        m = next;
    }
    f->nextmbr = nullptr;
    if (hdr_superrole(f) == 1 && f->host != nullptr && f->host->status == kFcbFree) {
        // the directory FCB the header read prepared goes back to plain
        FCB* d = f->host;
        hset16(d, hdroff::kSuperRole, 0);
        hset64(d, hdroff::kHdrPos, 0);
        d->host = nullptr;
    }
    if (r.preset_role == 6) {
        // a directory index that did not open is no directory any more
        hset64(f, hdroff::kHdrPos, 0);
        f->host = nullptr;
    }
    // the role the header read brought in goes: the FCB is left as it was
    // asked to open
    hset16(f, hdroff::kSuperRole, r.preset_role == 6 ? 0 : r.preset_role);
    if (!role_is_member(f)) f->host = nullptr;
    f->mirrorstate = 0;
    f->mirrorname = nullptr;
    return kvfileerror(code);
}

// The mirror file is missing: the primary is open again for the diagnosis.
constexpr int16_t kMirrorMissingAtOpen = -543;

// Step 4: the OS file of a plain file (and its mirror).
int16_t open_os_file(OpenRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    hset32(f, hdroff::kHdrPos, 0);
    xset32(f, hdroff::kHdrPos, 0);
    f->host = nullptr;
    r.os_mode = static_cast<uint16_t>(r.mode & ~0x800u);
    const OsHandle h = kvOsOpenFile(f, f->name, r.os_mode);
    if (h == kInvalidOsHandle) {
        const auto os = static_cast<int16_t>(inst.sysiocod);
        const bool missing = os == 2 || os == 3 || os <= 0 || inst.recovery_active != 0;
        return kvfileerror(missing ? 12 : 920);
    }
    f->oshandle = h;
    r.os_opened = true;
    if (f->mirrorstate == 1) {
        if (static_cast<int16_t>(inst.sysiocod) == -12) inst.sysiocod = 0;
        const int16_t rc = kvopenmirror(f, r.mode, kMirrorOpenAtOpen);
        if (rc != 0) {
            // the mirror's failure closed the primary too
            f->oshandle = kFcbNoHandle;
            r.os_opened = false;
            if (static_cast<int16_t>(inst.sysiocod) != -12) return kvfileerror(rc);
            // a missing mirror: the primary is opened again for the zeroed-
            // file diagnosis of the failure exit
            const uint16_t os_word = inst.sysiocod;
            const OsHandle again = kvOsOpenFile(f, f->name, r.os_mode);
            inst.sysiocod = os_word;
            if (again == kInvalidOsHandle) return kvfileerror(rc);
            f->oshandle = again;
            r.os_opened = true;
            return kMirrorMissingAtOpen;
        }
    }
    hset16(f, hdroff::kFileType, 0);
    if (kvFileSetting3(f, f->name) != 0) f->rtflags2 |= kRt2WriteThrough;
    return 0;
}

// Step 5: a superfile member finds its open host and its header position
// in the host's directory.
int16_t find_member(OpenRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    r.mode |= kModePermanent;
    char host_name[kFcbNameBytes];
    std::strcpy(host_name, f->name);
    for (size_t n = std::strlen(host_name); n > 0 && host_name[n - 1] == ' '; --n) host_name[n - 1] = '\0';
    const int32_t sep = kvsupsep(host_name);
    if (sep <= 0) return kvfileerror(413);
    const char* member_part = f->name + sep;
    host_name[sep] = '\0';

    FCB* host = nullptr;
    for (int32_t n = 0; n < inst.file_table_high_water && n < inst.file_table_size; ++n) {
        FCB* c = inst.fcb_table[n];
        if (c == nullptr || c == f || (c->status != kFcbOpen && c->status != kFcbVirtClosed)) continue;
        if (hget16(c, hdroff::kMemberNo) != 0) continue;
        if (kvsamefilename(c->name, host_name)) {
            host = c;
            break;
        }
    }
    if (host == nullptr) return kvfileerror(413);
    f->host = host;
    if (std::strcmp(host->name, host_name) != 0) {
        char full[kFcbNameBytes * 2];
        std::snprintf(full, sizeof full, "%s%s", host->name, member_part);
        const int16_t rc = kvfcbname(f, full);
        if (rc != 0) return rc;
    }
    if (hdr_superrole(host) != 1 || host->host == nullptr) return kvfileerror(413);
    uint8_t key[kMemberKeyBytes];
    inst.uerr_cod = 0;
    kvmbrkey(f->name, sep, host->filno, key);
    if (inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
    // the directory gives the member's header position
    inst.high_word = 0;
    const uint32_t low = kvfcbeqlkey(host->host, key);
    const uint64_t pos = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    if (pos == 0) return kvfileerror(inst.uerr_cod != 0 ? inst.uerr_cod : 12);
    hset64(f, hdroff::kHdrPos, pos);
    return 0;
}

// Steps 7 to 17: the header's checks, first failure wins. 0 or the code;
// *from_header tells the codes that ask for the zeroed-file diagnosis.
int16_t check_header(OpenRun& r, bool* from_header)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    const uint16_t mode = r.mode;
    *from_header = true;
    // a header that says the file lives inside a host (member, directory)
    // read at a plain open, or the other way round, would leave the close
    // with the wrong owner of the OS handle
    if ((hdr_superrole(f) & 0x2) != (r.preset_role & 0x2)) return 13;
    int16_t rc = kvhdrvalid(f);
    if (rc != 0) return rc;
    *from_header = false;
    const uint16_t type = hdr_filetype(f);
    const uint16_t role = hdr_superrole(f);
    if (kvnodesize(f) == 0 && type == 1) return 812;
    if (role == 2) f->rtflags2 |= kRt2SuperMember;
    if (type == 1) f->rtflags2 &= ~kRt2WriteThrough;
    if (hdr_xmodebits(f) == 0xFFFF) hset16(f, hdroff::kXModeBits, 0);
    if (xget16(f, xhdroff::kSerialSeg) != 0) {
        f->serial_seg_offset = xget16(f, xhdroff::kSerialSeg);
        f->serial_seg_length = static_cast<int16_t>(xget16(f, xhdroff::kSerialSegLen));
    }
    f->cachequota = static_cast<uint32_t>(kvFileSettingPages(f, f->name));

    const uint16_t xbits = hdr_xmodebits(f);
    const bool segmented = (xbits & kXbSegmented) != 0;
    if (inst.aws_open_option != 0 && (hget16(f, hdroff::kPermMode) & 0x20) == 0) f->rtflags4 |= kRt4FlushOnlyAll;
    if (segmented && f->mirrorstate == 1) return 552;
    f->seg_inuse = xget32(f, xhdroff::kSegsInUse);
    if (segmented) r.mode |= kModePermanent;

    const uint32_t unsupported = hget32(f, hdroff::kFeatures) & ~inst.def_mask;
    if (unsupported != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "FREL_ERR(%d) unsupported DEF_MASK bits: %08xx for file...", 744,
                      unsupported);
        kvLogStatus(line, kLogOneAttempt);
        kvLogStatus(f->name, kLogOneAttempt);
        return 744;
    }
    if (f->mirrorstate == 1) {
        rc = kvmirrorcheck(f, xget32(f, hdroff::kHdrPos), hget32(f, hdroff::kHdrPos));
        if (rc != 0) return rc;
    }
    if ((xbits & kXbMirror) && f->mirrorstate != 1 && inst.mirrors_disabled == 0 &&
        (mode & (kOpenWithoutMirror | kModeReadOnly)) == 0) {
        return static_cast<int16_t>(kvLogFileError(f->name, nullptr, 550));
    }
    if (hdr_is_extended(f)) {
        if (std::memcmp(f->xhdr + xhdroff::kMark, kXhdrMark, 4) != 0) return 673;
        if (hget32(f, hdroff::kUpdCounter) != xget32(f, xhdroff::kUpdCounterCopy) &&
            !((mode & kOpenUnclean) && hdr_updflag(f) != 0)) {
            return 689;
        }
    }
    if (role == 0 && !hdr_is_huge(f) &&
        (xget32(f, hdroff::kPhyrec) != 0 || xget32(f, hdroff::kNumrec) != 0) &&
        kvCheckNumrec2Phyrec2(f) != 0) {
        return 689;
    }

    const uint32_t xmode = hdr_xmode(f);
    if ((xmode & 0x400000u) && (xmode & 0x1000000u)) return 727;
    if (f->nodesize > static_cast<uint32_t>(inst.page_size) && (inst.runflags & 0x200000u) == 0) return 40;
    if (type != 2 && (mode & kModeVarLen)) return 48;
    if (role != 0) {
        const uint32_t node = inst.node_size != 0 ? inst.node_size : static_cast<uint32_t>(inst.page_size);
        if (role == 1 && f->nodesize != node) return 417;
        if (hget16(f, hdroff::kMaxNameLen) > inst.max_member_name) return 418;
    }
    if (kvCheckFileFormat(f->hdr, hdr_is_extended(f) ? f->xhdr : nullptr) != 0) return 43;
    if (hget16(f, hdroff::kKeyLen) > 1024) return 45;
    if (f->hdr[hdroff::kUpdFlag] == 'c' && (mode & kOpenUnclean) == 0) return 15;
    if (hget16(f, hdroff::kMembers) > 127 || hget16(f, hdroff::kMemberNo) != 0) return 23;
    const uint16_t perm = hget16(f, hdroff::kPermMode);
    if ((perm & kModeKinds) && (mode & kModeReadOnly) == 0 && (hdr_xmodebits(f) & 0x600) == 0 &&
        r.override_word == 0) {
        return 53;
    }
    // ends that contradict each other would have adds write over records:
    // the file needs a rebuild. Opens that take damaged files (rebuild,
    // compaction, the unclean mode) see them as they are, and so does file
    // verification, which reports the contradiction as damage of its own.
    if ((mode & kOpenUnclean) == 0 && inst.rebuild_in_progress == 0 && inst.verify_file_run == nullptr) {
        if (const char* why = kvhdrends(f)) {
            char line[160];
            std::snprintf(line, sizeof line, "HEND_ERR(14) %s: rebuild the file...", why);
            kvLogStatus(line, kLogOneAttempt);
            kvLogStatus(f->name, kLogOneAttempt);
            return 14;
        }
    }
    return 0;
}

// The stored key of an index: the key length and one byte for each of the
// key flags 0x4 and 0x8.
int16_t stored_key_length(const FCB* m)
{
    const uint8_t flags = m->hdr[hdroff::kKeyFlags];
    return static_cast<int16_t>(hget16(m, hdroff::kKeyLen) + ((flags & 0x4) ? 1 : 0) + ((flags & 0x8) ? 1 : 0));
}

// Step 18: the file and each index member. 0 or the code; *from_header as
// for check_header.
int16_t set_up_members(OpenRun& r, bool* from_header)
{
    FCB* f = r.f;
    *from_header = false;
    const uint16_t type = hdr_filetype(f);
    const uint32_t members = type == 1 ? hget16(f, hdroff::kMembers) : 0;
    // member headers of a file with a 128-byte extended part would lie over
    // its first nodes: such a file is not opened
    if (members > 0 && hdr_xhdr_bytes(f) == 128) {
        *from_header = true;
        return 13;
    }
    const uint64_t base = hdr_position(f);
    const uint64_t stride = hdr_is_extended(f) ? 512 : 128;
    FCB* m = f;
    for (uint32_t k = 0; k <= members; ++k) {
        if (k > 0) {
            m = m->nextmbr;
            if (m == nullptr) return 165;
        }
        m->keyseg_count = 0;
        m->keyseg_table = nullptr;
        m->cachecount = 0;
        m->open_cleared2[0] = 0;
        m->open_cleared2[1] = 0;
        m->open_cleared = 0;
        m->pt_range = nullptr;
        m->pt_host = nullptr;
        m->ptmbr = nullptr;
        m->pt_keybuf = nullptr;
        m->pt_rule = nullptr;
        kvpartinitfcb(m);
        kvclearisampos(m);
        m->isam_context = nullptr;
        m->range_list = nullptr;
        const uint64_t pos = type == 1 ? base + k * stride : base;
        const uint64_t pos2 = type == 1 ? pos + 12 : pos;
        m->hdrpos2_low = static_cast<uint32_t>(pos2);
        m->hdrpos2_high = static_cast<uint32_t>(pos2 >> 32);
        m->hdrpos2_word1 = 0;
        m->hdrpos2_word2 = 0;
        if (k == 0) {
            const uint64_t end = hget64(f, hdroff::kNumrec);
            f->openend_low = static_cast<uint32_t>(end);
            f->openend_high = static_cast<uint32_t>(end >> 32);
        } else {
            m->rtflags = m->rtflags2 = m->rtflags3 = m->rtflags4 = 0;
            m->cachequota = 0;
            m->first = f;
            m->mirrorstate = 0;
            m->mirrorname = nullptr;
            hset64(m, hdroff::kHdrPos, pos);
            hset16(m, hdroff::kXModeBits, hdr_xmodebits(f));
            *from_header = true;
            int16_t rc = kvreadhdr(m, 0);
            if (rc != 0) return rc;
            if (kvnodesize(m) == 0) return 812;
            if (hget16(m, hdroff::kMemberNo) != k) return 13;
            *from_header = false;
            m->rechdrsize = f->rechdrsize;
            m->reshdrsize = f->reshdrsize;
            // members follow their host's extended-mode and feature bits
            hset16(m, hdroff::kXModeBits, hdr_xmodebits(f));
            hset32(m, hdroff::kFeatures, hget32(f, hdroff::kFeatures) & ~0x20000u);
        }
        if ((xget32(m, xhdroff::kFileFeatures) & 0x7000000u) || (m->hdr[hdroff::kKeyFlags] & 0x3)) return 52;
        if (xget32(m, xhdroff::kStatVersion) >= 5 && static_cast<int32_t>(xget32(m, xhdroff::kStat164)) > 0) {
            return 908;
        }
        if (type == 1) {
            const int16_t rc = kvkeybufs(m, stored_key_length(m));
            if (rc != 0) return rc;
        }
    }
    const uint16_t perm = hget16(f, hdroff::kPermMode);
    if ((perm & kModeKinds) && (r.mode & kModeReadOnly) == 0 && (hdr_xmodebits(f) & 0x600) &&
        r.override_word == 0) {
        hset16(f, hdroff::kPermMode, perm & ~kModeKinds);
        r.kinds_dropped = true;
    }
    return 0;
}

// The compression module and its two streams.
int16_t bind_compression(OpenRun& r)
{
    FCB* f = r.f;
    int16_t rc = getCMPRECres(r.filno, f);
    if (rc == 407 && (r.mode & kOpenUnclean)) return 0;
    if (rc != 0) return rc;
    return kvcmpstreams(f, r.filno);
}

// The collating table of member k of the index file opened as filno into
// that member's copy: 0 also when the member keeps none.
int16_t load_collate(int16_t filno, FCB* m, uint16_t k, bool recovering)
{
    EngineInstanceState& inst = kvCur();
    auto* block = static_cast<uint8_t*>(kvAlloc(kCollateBytes));
    if (block == nullptr) return NO_MEMORY_ERR;
    DefBlockDescriptor d{block, kCollateBytes, 0, k, static_cast<uint16_t>(kDefKindIndex)};
    const int16_t rc = kvgetdef(filno, &d, 0, 0);
    if (rc == 0) {
        m->defblock = block;
        return 0;
    }
    kvFree(block);
    if (!is_resource_absence(static_cast<uint16_t>(rc)) && !recovering) return rc;
    inst.uerr_cod = 0;
    return 0;
}

// Step 20.9: the definitions a file keeps in memory.
int16_t load_definitions(OpenRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    const bool recovering = inst.recovery_active != 0;
    const uint32_t xmode = hdr_xmode(f);
    int16_t err = 0;
    if (hdr_filetype(f) != 1 && (xmode & 0xC00000u) && !recovering) err = kvpartgetrule(f, r.filno);
    if (err == 0 && hdr_filetype(f) == 1) {
        // every member's own table: block k of the file's kind-3 blocks
        uint16_t k = 0;
        for (FCB* m = f; m != nullptr && err == 0; m = m->nextmbr, ++k) err = load_collate(r.filno, m, k, recovering);
    } else if (err == 0) {
        uint32_t length = 0;
        inst.uerr_cod = 0;
        uint8_t* layout = kvReadSystemResource(r.filno, &length, 1, 0);
        if (layout != nullptr) {
            f->layout = layout;
            f->layoutlen = static_cast<uint16_t>(length);
        } else if (inst.uerr_cod != 0 && !is_resource_absence(inst.uerr_cod)) {
            err = static_cast<int16_t>(inst.uerr_cod);
        }
        if (err == 0 && (xmode & 0x400000u) && !recovering) err = kvpartgetlist(r.filno);
        if (err == 0) {
            inst.uerr_cod = 0;
            void* conditions = kvcidxload(r.filno);
            if (conditions != nullptr) {
                f->condlist = conditions;
                f->condlist_kind = kExprKindCondList;
                inst.uerr_cod = 0;
                ExprCallbackInit(f->name, conditions, kExprKindCondList);
            }
            const uint16_t rc = inst.uerr_cod;
            if (rc != 0 && (is_resource_absence(rc) || recovering)) {
                inst.uerr_cod = 0;
                inst.isamerr_cod = 0;
            } else if (rc != 0) {
                err = static_cast<int16_t>(rc);
            }
        }
    }
    kvforeachfcb(f, [&](FCB* m) { err = kvLoadDarEntries(m, err, r.mode); });
    return err;
}

void count_open(const FCB* f)
{
    EngineInstanceState& inst = kvCur();
    const int32_t numbers = 1 + (hdr_filetype(f) == 1 ? hget16(f, hdroff::kMembers) : 0);
    if (!role_is_member(f)) {
        ++inst.physical_files_open;
        if (inst.physical_files_open > inst.physical_files_open_max)
            inst.physical_files_open_max = inst.physical_files_open;
    }
    ++inst.fcbs_open;
    if (inst.fcbs_open > inst.fcbs_open_max) inst.fcbs_open_max = inst.fcbs_open;
    inst.file_numbers_in_use += numbers;
    if (inst.file_numbers_in_use > inst.file_numbers_in_use_max)
        inst.file_numbers_in_use_max = inst.file_numbers_in_use;
}

// Step 20: the common exit of a file whose header stage passed.
int16_t finish(OpenRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = r.f;
    const uint16_t type = hdr_filetype(f);
    const uint16_t role = hdr_superrole(f);
    int16_t err = 0;

    f->posshift = kvposshift(f);
    kvforeachfcb(f, [&](FCB* m) {
        m->posshift = f->posshift;
        if (m->hdr[hdroff::kUpdFlag] != 0) {
            // not closed cleanly: the file needs a rebuild
            m->hdr[hdroff::kUpdFlag] = 'R';
            if ((r.mode & kOpenUnclean) == 0) err = 14;
        }
    });

    const uint16_t xbits = hdr_xmodebits(f);
    if (f->mirrorstate == 1) {
        hset16(f, hdroff::kXModeBits, xbits | kXbMirror);
    } else if ((r.mode & kModeReadOnly) == 0 && (xbits & kXbMirror)) {
        hset16(f, hdroff::kXModeBits, xbits & ~kXbMirror);
        if (inst.mirrors_disabled == 0) {
            kvLogStatus("Following file is opened without mirror ...", 0);
            kvLogStatus(f->name, 0);
        }
    }

    uint16_t new_mode = static_cast<uint16_t>(hget16(f, hdroff::kPermMode) | (r.mode & 0x7FCF));
    if (new_mode & kModeSyncUpdates) {
        if (new_mode & 0x20) {
            new_mode &= ~kModeSyncUpdates;
        } else if ((new_mode & 0x10) && type != 1) {
            new_mode &= ~kModeSyncUpdates;
            f->rtflags |= kRtFlushEachUpdate;
        }
    }
    if (role == 1) new_mode |= kModePermanent;
    if ((new_mode & kModePermanent) && (r.os_mode & kModePermanent) == 0 && r.os_opened) {
        // a permanent handle (superfile hosts, segmented files, permanent
        // modes) is not counted against the limit: the count goes back now,
        // as the close will not count it down
        const uint32_t counted = f->mirrorstate == 1 ? 2u : 1u;
        inst.open_handles = inst.open_handles > counted ? inst.open_handles - counted : 0;
        r.os_mode |= kModePermanent;
    }
    if (hdr_filemode(f) != new_mode) {
        if (role == 1 && f->host != nullptr)
            hset16(f->host, hdroff::kFileMode, new_mode & ~0x204u);
        hset16(f, hdroff::kFileMode, new_mode);
        const bool write = (inst.sysflags & 0x1) == 0 && (new_mode & kModeReadOnly) == 0 && err == 0 &&
                           ((new_mode & kModePermanent) == 0 || r.kinds_dropped);
        if (write) {
            const int16_t rc = kvwritehdr(f);
            if (rc != 0) return fail_early(r, rc, false);
        }
    }
    kvlrutouch(f);

    bool in_use = false;
    kvforeachfcb(f, [&](FCB* m) {
        if (m->status != kFcbFree && m->status != kFcbMemberNew) in_use = true;
    });
    if (in_use) return fail_early(r, 46, false);
    kvforeachfcb(f, [&](FCB* m) {
        if (m != f) {
            m->oshandle = kFcbNoHandle;
            m->host = f->host;
            m->name[0] = '\0';
            m->mirrorname = nullptr;
            hset16(m, hdroff::kFileMode, new_mode);
            m->savedmark_low = 0;
            m->savedmark_high = 0;
        }
        m->status = kFcbOpen;
        m->keynav_word = 0;
        m->keynav_word2 = 0;
        // no current key: a number reused after a close keeps nothing of
        // the old file's position
        kvclearcurpos(m);
        m->curkey_state = 0;
        m->altkey_state = 0;
    });
    if (err == 0 && (hget32(f, hdroff::kEncAnchor) != 0)) {
        if (kvLoadFileEncryptionRes(f) != 0) err = 606;
    }
    if (err == 0 && ((hdr_xmode(f) & 0x200000u) || xget32(f, xhdroff::kSegAnchorHigh) != 0 ||
                     xget32(f, xhdroff::kSegAnchorLow) != 0)) {
        err = kvopensegs(f, r.filno, r.mode);
    }
    if (err == 0 && (xget32(f, xhdroff::kFileFeatures) & 0x200)) err = bind_compression(r);
    if (err == 0 && (xget32(f, xhdroff::kFileFeatures) & 0x8000)) {
        err = kvflxrload(r.filno, f);
        if (err == 407 && (r.mode & kOpenUnclean)) err = 0;
    }

    const bool inspect = (r.mode & kOpenInspect) == kOpenInspect;
    if (inspect) {
        hset16(f, hdroff::kFileMode, static_cast<uint16_t>((hdr_filemode(f) & ~kModeShared) | kModeReadOnly));
    } else if (err == 0) {
        err = load_definitions(r);
    }
    if (err == 0) {
        if (!inspect) err = KsegLoadFile(f);
        if (err == 0) {
            f->savedmark_low = hget32(f, hdroff::kSavedWord);
            f->savedmark_high = xget32(f, hdroff::kSavedWord);
            hset32(f, hdroff::kSavedWord, 0);
            xset32(f, hdroff::kSavedWord, 0);
        }
    }
    count_open(f);
    if (err != 0) {
        kvclosefcb(r.filno, 0, kCloseKeepSegments);
        return kvfileerror(err);
    }
    if ((inst.opflags2 & 0x10000000u) || (inst.optflags & 0x1)) f->rtflags3 |= kRt3RestrictedClose;
    inst.uerr_cod = 0;
    return 0;
}

}  // namespace

int16_t kvcmpstreams(FCB* f, int16_t filno)
{
    (void)filno;
    EngineInstanceState& inst = kvCur();
    auto* module = static_cast<CMPREC*>(f->cmpr_module);
    if (module == nullptr) return 0;
    // streams made before (a file opened again below the normal open) go first
    if (f->cmpr_stream != nullptr && module->CmpExit) module->CmpExit(f->cmpr_stream);
    if (f->expn_stream != nullptr && module->ExpExit) module->ExpExit(f->expn_stream);
    f->cmpr_stream = nullptr;
    f->expn_stream = nullptr;
    f->cmpr_stream = module->CmpInit ? module->CmpInit(module) : nullptr;
    if (f->cmpr_stream == nullptr) {
        inst.sysiocod = SEEK_ERR;
        return COMPRESS_ERR;
    }
    f->expn_stream = module->ExpInit ? module->ExpInit(module) : nullptr;
    if (f->expn_stream == nullptr) {
        if (module->CmpExit) module->CmpExit(f->cmpr_stream);
        f->cmpr_stream = nullptr;
        inst.sysiocod = READ_ERR;
        return COMPRESS_ERR;
    }
    return 0;
}

int16_t kvopenfcb(int16_t filno, const char* name, uint16_t mode)
{
    EngineInstanceState& inst = kvCur();
    if (filno < 0 || filno >= inst.file_table_size) return kvfileerror(22);
    FCB* f = kvallocfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (f->status != kFcbFree) return kvfileerror(46);
    OpenRun r{f, filno, mode, inst.partition_override};

    if ((r.mode & (kModeShared | kModeReadOnly)) == (kModeShared | kModeReadOnly)) r.mode &= ~kModeShared;
    const bool has_mirror_part = name != nullptr && std::strchr(name, '|') != nullptr;
    if (r.mode & kOpenMirrorOptional) {
        if (has_mirror_part && inst.mirrors_disabled == 0) {
            r.mode &= ~kOpenMirrorOptional;
        } else {
            r.mode |= kModePermanent;
        }
    }

    f->first = f;
    f->nextmbr = nullptr;
    hset16(f, hdroff::kMemberNo, 0);
    kvlruremove(f);
    int16_t rc = kvfcbname(f, name);
    if (rc != 0) return rc;
    f->mirrorstate = 0;
    if (!role_is_member(f)) {
        char* mirror = nullptr;
        if (kvmirrorsplit(f->name, &mirror) == 1) {
            f->mirrorstate = 1;
            f->mirrorname = mirror;
        }
    }
    f->rtflags &= kRtAltCacheFlags;
    f->rtflags2 = 0;
    f->rtflags3 = 0;
    f->rtflags4 = 0;
    f->savedmark_low = 0;
    f->savedmark_high = 0;

    const uint16_t preset_role = hdr_superrole(f);
    r.preset_role = preset_role;
    if ((preset_role & 0x2) == 0) {
        rc = open_os_file(r);
        if (rc == kMirrorMissingAtOpen) return fail_early(r, 543, true);
        if (rc != 0) return rc;
    } else if (preset_role == 2) {
        rc = find_member(r);
        if (rc != 0) return fail_early(r, rc, false);
        if (f->host->rtflags2 & kRt2WriteThrough) f->rtflags2 |= kRt2WriteThrough;
    } else if (f->host != nullptr && (f->host->rtflags2 & kRt2WriteThrough)) {
        f->rtflags2 |= kRt2WriteThrough;
    }

    hset16(f, hdroff::kMemberNo, 0);
    hset16(f, hdroff::kXModeBits, 0);
    xset32(f, xhdroff::kXMode, 0);
    f->serial_seg_offset = 0;
    f->serial_seg_length = 0;
    f->first = f;
    // no logical end is known before the header is read: a failing read of
    // the primary's header is not taken over by the mirror
    hset64(f, hdroff::kNumrec, 0);
    rc = kvreadhdr(f, 1);
    if (rc != 0) return fail_early(r, rc, true);

    bool from_header = false;
    rc = check_header(r, &from_header);
    if (rc == 0) rc = set_up_members(r, &from_header);
    if (rc != 0) return fail_early(r, rc, from_header);
    return finish(r);
}
