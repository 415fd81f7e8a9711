// The data pass of a rebuild: the data file opened below the normal open,
// its header checked and repaired, the walk (scndat), a missing anchor
// resource, the mirror copy and, when the indexes will not do it, the
// identity pass.
//
// Invariants:
// - Every check that can refuse the file (unknown feature bits, format
//   word, superfile host, variable-length bit, record length) is made
//   before any byte is written.
// - The data file is never deleted; a failed walk leaves the update flag
//   -1 and the first-resource position the header had.
// - Every failure sets the rebuild result word and its file number.
#include <cstring>
#include <string>

#include "base/file_settings.h"
#include "base/instance.h"
#include "base/settings.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/filehelpers.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/resources.h"
#include "files/segments.h"
#include "files/superfile.h"
#include "isam/partition.h"
#include "maint/member_host.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kNoFcbErr = 603;
constexpr int16_t kInUseErr = 46;
constexpr int16_t kNotFoundErr = 12;
constexpr int16_t kEncryptionErr = 607;
constexpr int16_t kNotSupportedErr = 454;
constexpr int16_t kFormatErr = 43;
constexpr int16_t kHostErr = 48;
constexpr int16_t kKindErr = 122;
constexpr int16_t kRecordLengthErr = 21;
constexpr int16_t kReleaseErr = 744;
constexpr uint16_t kModeShared = 0x1;
constexpr uint16_t kModeVariable = 0x4;
constexpr uint16_t kModeReadOnly = 0x8;
constexpr uint16_t kModeMemberOpen = 0x1000;
constexpr uint16_t kNoAnchorMode = 0x800;
constexpr int32_t kLogLine = -199;
constexpr uint32_t kFeatCompressed = 0x200;
constexpr uint32_t kXmSegmented = 0x200000u;

// The OS file and its header in the FCB of datno, below the normal open.
int16_t open_raw(int16_t datno, FCB* f, const char* name)
{
    EngineInstanceState& inst = kvCur();
    const int16_t rc = kvfcbname(f, name);
    if (rc != 0) return rc;
    f->first = f;
    f->nextmbr = nullptr;
    f->host = nullptr;
    f->mirrorstate = 0;
    f->mirrorname = nullptr;
    f->rtflags = f->rtflags2 = f->rtflags3 = f->rtflags4 = 0;
    std::memset(f->hdr, 0, sizeof f->hdr);
    std::memset(f->xhdr, 0, sizeof f->xhdr);
    f->filno = datno;
    const OsHandle h = kvOsOpenFile(f, f->name, 0);
    if (h == kInvalidOsHandle) return kNotFoundErr;
    f->oshandle = h;
    // read as a stand-alone FCB: a header that claims members or a
    // superfile directory links no further FCB before the checks refuse it
    f->status = kFcbStandAlone;
    const int16_t hrc = kvreadhdr(f, 0);
    f->status = kFcbFree;
    if (hrc != 0) {
        // the close counts the handle back by the header's mode word, which
        // the refused header may hold anything in: close it as it was opened
        std::memset(f->hdr, 0, sizeof f->hdr);
        kvCloseFcbFile(f);
        f->oshandle = kFcbNoHandle;
        return hrc;
    }
    // the handle was counted; a stored mode word that says "not counted"
    // makes every later close leave the count alone, so take it back now
    if ((hget16(f, hdroff::kFileMode) & kOpenUncounted) != 0 && inst.open_handles > 0) --inst.open_handles;
    kvsethdrlens(f);
    f->posshift = kvposshift(f);
    inst.uerr_cod = 0;
    return 0;
}

// The FCB counts as an open file from here on; kvclosefcb closes it whole.
void mark_open(FCB* f)
{
    EngineInstanceState& inst = kvCur();
    ++inst.physical_files_open;
    ++inst.fcbs_open;
    ++inst.file_numbers_in_use;
    f->status = kFcbOpen;
    kvlrutouch(f);
}

int16_t close_failed(int16_t datno, int16_t code)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    kvclosefcb(datno, 0, kCloseKeepSegments);
    inst.sysiocod = sysio;
    return rblerr(code, datno);
}

// Step 1: a superfile member is opened and closed again; a host its open
// brought in is closed as well, also when the member's open failed after
// bringing it in, so the pass leaves open what it found open. 0 or the
// first error.
int16_t open_member_only(int16_t datno, const char* name, uint16_t filmod)
{
    const MemberHost host = kvmbrhostnote(name);
    int16_t rc = OPENFILE(datno, name, static_cast<uint16_t>((filmod & ~(kModeShared | kModeReadOnly)) | kModeMemberOpen));
    if (rc == 0) rc = CLOSEFILE(datno, 0);
    return kvmbrhostclose(host, rc);
}

// Step 4: whether the pass may touch the file at all. 0 or the code.
// Whether the file holds variable-length records: file type 2 or the
// variable open-mode bit, either kept when the other was damaged. A mode
// bit alone on a file of type 0 whose stored record length is the caller's
// and which the caller defines as fixed-length is the damage, not the type.
bool variable_file(FCB* f, uint16_t reclen, uint16_t filmod)
{
    const bool by_mode = (hdr_filemode(f) & kModeVariable) != 0;
    if (hdr_filetype(f) == 2) return true;
    if (by_mode && hdr_filetype(f) == 0 && (filmod & kModeVariable) == 0 && reclen != 0 &&
        hget16(f, hdroff::kRecLen) == reclen)
        return false;
    return by_mode;
}

int16_t check_file(FCB* f, uint16_t reclen, uint16_t filmod)
{
    // feature bits this release does not know (the open's 744): the file
    // may be laid out in a way the walk cannot tell, so nothing is written
    // to it; a damaged feature word cannot be told from a later release's
    if ((hget32(f, hdroff::kFeatures) & ~kvCur().def_mask) != 0) return kReleaseErr;
    if (kvCheckFileFormat(f->hdr, hdr_is_extended(f) ? f->xhdr : nullptr) != 0) return kFormatErr;
    if (hdr_superrole(f) == 1) return kHostErr;
    const bool variable = variable_file(f, reclen, filmod);
    if (variable != ((filmod & kModeVariable) != 0)) return kKindErr;
    if (!variable) {
        // slots read at another length than the records were written with
        // would take bytes of intact records for delete-stack links
        const uint16_t stored = hget16(f, hdroff::kRecLen);
        if (stored == 0) return kRecordLengthErr;
        if (stored != reclen) return kKindErr;
    }
    return 0;
}

// Step 5: a member rebuilt inside a partition rebuild carries the given
// generation in its header and in its host's member table, and the host's
// member list is rewritten from the table. 0 or the first failure.
int16_t set_generation(FCB* f, uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    FCB* host = inst.partition_rebuild_host;
    if (host == nullptr || inst.partition_rebuild_member <= 0) return 0;
    xset32(f, xhdroff::kPartMemberParam, generation);
    inst.partition_generation_stamped = 1;
    if (PartitionMember* row = kvpartrow(host, inst.partition_rebuild_member)) row->generation = generation;
    const int16_t rc = kvwritehdr(f);
    if (rc != 0) return rc;
    return kvpartputlist(host, host->filno);
}

// Step 6: the header's member words, a creation mark, the block size, the
// file type and the header position. `variable` is the kind the checks
// accepted (a set open-mode bit or file type 2): the file type and the
// open-mode bit both say it from here on.
int16_t repair_header(FCB* f, uint16_t extsize, bool variable)
{
    uint8_t before[kHdrBytes];
    std::memcpy(before, f->hdr, kHdrBytes);
    hset16(f, hdroff::kMembers, 0);
    hset16(f, hdroff::kMemberNo, 0);
    if (f->hdr[hdroff::kUpdFlag] == 'c') f->hdr[hdroff::kUpdFlag] = 0;
    const uint16_t mode = hdr_filemode(f);
    hset16(f, hdroff::kFileMode, static_cast<uint16_t>(variable ? mode | kModeVariable : mode & ~kModeVariable));
    kvChooseBlockSize(f, extsize, hget16(f, hdroff::kRecLen));
    hset16(f, hdroff::kFileType, variable ? 2 : 0);
    hset64(f, hdroff::kHdrPos, 0);
    if (std::memcmp(before, f->hdr, kHdrBytes) == 0) return 0;
    return kvwritehdr(f);
}

// Step 8: the mirror copy; a failure is logged and flagged, never fatal.
void copy_mirror(int16_t datno, const std::string& mirror)
{
    EngineInstanceState& inst = kvCur();
    int16_t rc = kvcopyprimary(datno, mirror.c_str(), 0, 1);
    if (rc == 0) rc = kvaddmirror(datno, mirror.c_str());
    if (rc == 0) return;
    kvLogStatus("Could not copy primary file to mirror...", kLogLine - rc);
    kvLogStatus(mirror.c_str(), kLogLine);
    inst.rebuild_mirror_failed = 1;
    inst.uerr_cod = 0;
}

}  // namespace

int16_t rbldat(int16_t datno, const char* name, uint16_t reclen, uint16_t extsize, uint16_t filmod,
               const char* password, uint32_t generation, uint16_t purge, int32_t* partial)
{
    EngineInstanceState& inst = kvCur();
    int32_t partial_value = 0;
    int32_t* out = partial != nullptr ? partial : &partial_value;
    *out = 0;
    inst.rebuild_count = 0;
    inst.uerr_cod = 0;
    if (name == nullptr || name[0] == '\0') return rblerr(130, datno);

    // a superfile member is only opened and closed
    if (kvsupsep(name) > 0) {
        const int16_t rc = open_member_only(datno, name, filmod);
        return rc == 0 ? 0 : rblerr(rc, datno);
    }

    // the primary's name and the mirror's
    std::string primary = name;
    std::string mirror;
    if (const size_t bar = primary.find('|'); bar != std::string::npos) {
        mirror = primary.substr(bar + 1);
        primary.resize(bar);
        if (inst.mirrors_disabled != 0) mirror.clear();
    }
    uint32_t memory_words = 0;
    if (kvFileSetting9(primary.c_str(), &memory_words) != 0) return rblerr(kNotSupportedErr, datno);

    FCB* f = kvallocfcb(datno);
    if (f == nullptr) return rblerr(inst.uerr_cod == 22 ? 22 : kNoFcbErr, datno);
    if (f->status != kFcbFree) return rblerr(kInUseErr, datno);
    int16_t rc = open_raw(datno, f, primary.c_str());
    if (rc != 0) return rblerr(rc, datno);
    if (hget16(f, hdroff::kMemberNo) != 0) {
        // a data file is no index member: a member number is damage, and
        // one left in place would make every close of the file refuse it
        kvLogStatus("Member number of a data file header cleared", kLogLine);
        kvLogStatus(f->name, kLogLine);
        hset16(f, hdroff::kMemberNo, 0);
    }

    // step 3
    const bool variable = variable_file(f, reclen, filmod);
    kvnodesize(f);
    if (variable && f->nodesize == 0) f->nodesize = static_cast<uint32_t>(inst.sector_factor) * 128u;
    if (fcb_is_memfile(f)) {
        kvCloseFcbFile(f);
        f->oshandle = kFcbNoHandle;
        return rblerr(kNotSupportedErr, datno);
    }
    if (hget32(f, hdroff::kEncAnchor) != 0 && kvLoadFileEncryptionResRaw(f) != 0) {
        kvCloseFcbFile(f);
        f->oshandle = kFcbNoHandle;
        return rblerr(kEncryptionErr, datno);
    }
    (void)password;
    hset16(f, hdroff::kFileMode, static_cast<uint16_t>(hdr_filemode(f) & ~(kModeShared | kModeReadOnly)));
    mark_open(f);
    if (xget32(f, xhdroff::kFileFeatures) & kFeatCompressed) {
        // the module comes from the file's own settings; a chain too damaged
        // to give them leaves the records as they are, read only for counting
        if (getCMPRECres(datno, f) == 0) {
            rc = kvcmpstreams(f, datno);
            if (rc != 0) return close_failed(datno, rc);
        }
        inst.uerr_cod = 0;
    }

    // step 4: nothing written before these
    rc = check_file(f, reclen, filmod);
    if (rc != 0) return close_failed(datno, rc);
    if ((hdr_xmode(f) & kXmSegmented) || xget32(f, xhdroff::kSegAnchorHigh) != 0 ||
        xget32(f, xhdroff::kSegAnchorLow) != 0) {
        rc = kvopensegs(f, datno, 0);
        if (rc != 0) return close_failed(datno, rc);
    }

    // step 5
    rc = set_generation(f, generation);
    if (rc != 0) return close_failed(datno, rc);

    // step 6
    rc = repair_header(f, extsize, variable);
    if (rc != 0) return close_failed(datno, rc);

    // step 7
    if (f->hdr[hdroff::kUpdFlag] != 0 || inst.rebuild_scanning != 0) {
        rblphase("Rebuilding data file...");
        hset16(f, hdroff::kFormat, kvFileFormatWord(f));
        // a lost "6556" mark of the extended part is put back: the standard
        // part, never a record, says twice that the part is there (its
        // extended-mode bits and the format word step 4 held to them), and
        // every header write of this pass rewrites the part whole anyway
        if (hdr_is_extended(f)) std::memcpy(f->xhdr + xhdroff::kMark, kXhdrMark, sizeof kXhdrMark);
        f->hdr[hdroff::kUpdFlag] = 0xFF;
        ScanResources res;
        const uint64_t first_before = hget64(f, hdroff::kResAnchor);
        res.first_state = rblresok(f) ? 1 : 0;
        if (kvLoadDarEntries(f, 0, 0) != 0) {
            res.dar_load_failed = true;
            inst.uerr_cod = 0;
        }
        hset64(f, hdroff::kEntries, 0);
        rc = kvwritehdr(f);
        if (rc == 0) rc = scndat(f, datno, &res, purge, out);
        if (rc != 0) {
            // the first resource as it was; the file stays marked: -1 on
            // disk now, and 'R' once closed (a clean close would clear -1)
            hset64(f, hdroff::kResAnchor, first_before);
            f->hdr[hdroff::kUpdFlag] = 0xFF;
            kvwritehdr(f);
            f->hdr[hdroff::kUpdFlag] = 'R';
            return close_failed(datno, rc);
        }
        rc = kvwritehdr(f);
        if (rc != 0) return close_failed(datno, rc);

        // step 8
        if (hget64(f, hdroff::kResAnchor) == 0 && (filmod & kNoAnchorMode) == 0) {
            if (variable && f->curkey == nullptr) {
                rc = kvkeybufs(f, static_cast<int16_t>(hget16(f, hdroff::kKeyLen)));
                if (rc != 0) return close_failed(datno, rc);
            }
            rc = kvEnableResources(datno);
            if (rc != 0) return close_failed(datno, rc);
        }
        if (!mirror.empty()) copy_mirror(datno, mirror);
    }

    // step 9
    rc = kvclosefcb(datno, 0, kCloseKeepSegments);
    if (rc != 0) return rblerr(rc, datno);
    if (inst.identity_pending != 0 && inst.rebuild_has_indexes == 0) {
        rc = rblidentpass(datno, primary.c_str(), password);
        if (rc != 0) return rblerr(rc, datno);
        inst.identity_pending = 0;
    }
    inst.uerr_cod = 0;
    return 0;
}
