// Compaction of an ISAM file set: the data file copied without its free
// space (cmpdat), the copy put in the data file's place by two renames, every
// index re-created and reloaded as a rebuild does, and the old file deleted
// on success or put back on failure.
//
// Invariants:
// - Every refusal (partitioned or mirrored files, bad options, too many
//   indexes, a serial segment that disagrees) comes before any file changes.
// - The data file's name never holds nothing: the old file leaves it only
//   once the copy is whole on disk, and the copy takes it right after.
// - From the first rename on, the status log names both files and every
//   rename, so that an operator can finish or undo an interrupted run.
// - Before the first rename every index file of the set is marked for
//   rebuild ('R' in its headers, flushed): from then on an index could hold
//   positions of a file that has left the data file's name, so a crash
//   anywhere after leaves indexes the next open refuses until rebuilt (a
//   file that opens but cannot be marked stops the run before any rename,
//   as does one whose open failed for a cause outside the file: a lock, no
//   handle, no memory; one the open refuses as missing or damaged is
//   trusted by no open and needs no mark). A failure
//   that brings the original back before the index step began clears the
//   marks again. A superfile member's index is marked too: the index step
//   opens it for emptying whatever its mark.
// - A failure after the renames puts the original back: every index file of
//   the set, those this run re-created or emptied included, is marked for
//   rebuild again, the copy goes back to its temporary name, the original
//   to the data file's name, and the copy is deleted. A rename that fails
//   stops the restore with both files in place, logged.
// - The caller's definition comes back as it was passed, except that dfilmod
//   keeps 0x4 when the data file's name ends holding a copy that changed
//   from fixed to variable length.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "files/superfile.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/compact.h"
#include "maint/compact_resume.h"
#include "maint/member_host.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kPartitionedErr = 954;
constexpr int16_t kMirrorErr = 454;
constexpr int16_t kNoNamesModeErr = 48;
constexpr int16_t kTooManyErr = 107;
constexpr int16_t kNoBufferErr = 120;
constexpr int16_t kNoStateErr = 82;
constexpr int16_t kNullErr = 540;
constexpr int16_t kPurged = 650;
constexpr int16_t kPurgeFailed = 651;
constexpr int16_t kListed = 652;
constexpr uint16_t kModeShared = 0x1;
constexpr uint16_t kModeVariable = 0x4;
constexpr uint16_t kModeReadOnly = 0x8;
constexpr uint16_t kModeNoExtension = 0x200;
constexpr uint16_t kModeNoDefinition = 0x800;
constexpr uint16_t kModeUnclean = 0x4000;
constexpr uint16_t kProbeMode = 0x700A;
constexpr uint16_t kMarkMode = kOpenAutoHost | kOpenWithoutMirror | kOpenUnclean;
constexpr uint16_t kDataMode = 0x2002;
constexpr int16_t kNotFoundErr = 12;
constexpr int16_t kFileNumberInUseErr = 46;
constexpr int16_t kOsRefusedErr = 920;
constexpr uint16_t kStoreMode = 2;
constexpr uint32_t kXmPartitionBits = 0x400000u | 0x1000000u;
constexpr uint32_t kIndexOptionBit = 0x10000u;   // the data file's option word: a key-type 0x80 index
constexpr int16_t kKeyType80 = 0x80;
constexpr uint32_t kMinBuffer = 30;
constexpr uint32_t kSegmentedBits = 0x200000u;
constexpr uint32_t kDataOnlyOptions = kXcOptCompressed | kXcOptVarOption | kXcOptLayouts;
constexpr int32_t kLogLine = 0;
constexpr uint32_t kDefinitionDfilmod = 10;   // dfilmod's place in the stored definition

struct Compaction {
    RebuildRun r;
    CompactOptions options;
    CompactBlock block;
    char full_name[kRebuildNameBytes] = {};   // the data file's name
    char copy_name[kRebuildNameBytes] = {};   // the copy's temporary name
    char old_name[kRebuildNameBytes] = {};    // the old file's temporary name
    uint32_t old_segments = 1;
    uint32_t copy_segments = 1;
    bool state_allocated = false;
    bool marked = false;
    bool copied = false;          // the copy exists under copy_name
    bool old_renamed = false;     // the old file is under old_name
    bool copy_named = false;      // the copy is under full_name
    bool renames_logged = false;  // kCompactRenamingLine and the names are in the log
    bool became_variable = false;
    std::vector<XCREblk> blocks;  // the index files' blocks made from the copy
    XCREblk* caller_blocks = nullptr;
    std::vector<bool> unmark;     // per IIDX: a clean index file this run marked
    bool index_step = false;      // the index step began: the index files changed
};

bool has_caller_blocks(const IfilParams* p)
{
    return p->xcre != nullptr && !kvXcreIsMarker(p->xcre);
}

// The segment files in use of open file filno, the file itself counted.
uint32_t segments_of(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr || ((hdr_xmodebits(f) & kXbSegmented) == 0 && (hdr_xmode(f) & kSegmentedBits) == 0)) return 1;
    return std::max<uint32_t>(1, xget32(f, xhdroff::kSegsInUse));
}

// Opens file `name` on filno to learn its segment count and closes it.
int16_t count_segments(int16_t filno, const char* name, uint16_t mode, uint32_t* segments)
{
    const int16_t rc = OPENFILE(filno, name, mode);
    if (rc != 0) return rc;
    *segments = segments_of(filno);
    return CLOSEFILE(filno, 0);
}

// Step 1: a partitioned file is refused. The probe open also tells whether
// the data file has an extended header and its serial-field record.
int16_t refuse_partitioned(Compaction& c, bool* extended, uint16_t* serial1, int16_t* serial_length)
{
    EngineInstanceState& inst = kvCur();
    IfilParams* p = c.r.p;
    if (has_caller_blocks(p) && (p->xcre[0].x8mode & kXmPartitionBits) != 0) return kPartitionedErr;
    if (std::strchr(c.full_name, '|') != nullptr) return kMirrorErr;
    const int32_t pair = kvAllocFileNumbers(-1, 1, 0);
    if (pair < 0) return static_cast<int16_t>(-pair);
    const auto probe = static_cast<int16_t>(pair);
    // a data file missing since a run cut short between its renames is put back first
    const int16_t rc = cmpopendata(probe, c.full_name, kProbeMode, true);
    if (rc != 0) return rc;
    FCB* f = kvgetfcb(probe);
    const bool partitioned = f != nullptr && (hdr_xmode(f) & kXmPartitionBits) != 0;
    *extended = f != nullptr && hdr_is_extended(f);
    *serial1 = f != nullptr && *extended ? xget16(f, xhdroff::kSerialSeg) : 0;
    *serial_length = f != nullptr && *extended ? static_cast<int16_t>(xget16(f, xhdroff::kSerialSegLen)) : 0;
    CLOSEFILE(probe, 0);
    inst.uerr_cod = 0;
    return partitioned ? kPartitionedErr : 0;
}

// The refusal of an index name with a mirror part, before any file changes.
int16_t refuse_index_mirrors(Compaction& c)
{
    RebuildRun& r = c.r;
    for (int32_t i = 0; i < r.indexes; ++i) {
        if (!r.slots[static_cast<size_t>(i)].starts_file || r.ifil->iidxarr[i].ikeylen < 0) continue;
        char name[kRebuildNameBytes] = {};
        const int16_t rc = kvifilindexname(r.p, i, name);
        if (rc != 0) return rblerr(rc, static_cast<int16_t>(r.first + 1 + i));
        if (std::strchr(name, '|') != nullptr) return rblerr(kMirrorErr, static_cast<int16_t>(r.first + 1 + i));
    }
    return 0;
}

// A log line (none when null), then the two names.
void log_rename(const char* line, const char* from, const char* to)
{
    if (line != nullptr) kvLogStatus(line, kLogLine);
    kvLogStatus(from, kLogLine);
    kvLogStatus(to, kLogLine);
}

// A failed rename of the restore: logged with both names.
void log_restore_failure(uint32_t segment, const char* from, const char* to)
{
    kvLogStatus(segment == 0 ? "Compact: could not restore original data file name"
                             : "Compact: could not restore original data file segment name",
                kvCur().uerr_cod);
    kvLogStatus(from, kLogLine);
    kvLogStatus(to, kLogLine);
}

// Opens file `name` on filno and deletes it with its segments: 0 or the
// error (the file then stays under the name the log already gave it).
int16_t delete_file(int16_t filno, const char* name, uint16_t mode)
{
    int16_t rc = OPENFILE(filno, name, mode);
    if (rc == 0) rc = kvDeleteOpenFile(filno);
    return rc;
}

// The blocks of the index files: the caller's array, or one made from the
// compacted data file for every index file.
void index_blocks(Compaction& c, FCB* data)
{
    IfilParams* p = c.r.p;
    c.caller_blocks = p->xcre;
    if (has_caller_blocks(p)) return;
    XCREblk made{};
    kvfcbtoxcre(&made, data);
    made.callopts &= ~kDataOnlyOptions;
    if (hdr_is_extended(data)) made.x8mode = (made.x8mode & ~0x10000u) | 0x2u;
    c.blocks.assign(static_cast<size_t>(c.r.indexes) + 1, made);
    p->xcre = c.blocks.data();
}

// Step 8's end: the data file's option bit for a key-type 0x80 index, the
// index list cleared from the slots used on, the data file closed.
int16_t finish_data(Compaction& c)
{
    RebuildRun& r = c.r;
    FCB* data = kvgetfcb(r.first);
    if (data == nullptr) return rblerr(static_cast<int16_t>(kvCur().uerr_cod), r.first);
    bool flagged = false;
    for (int32_t i = 0; i < r.indexes; ++i) flagged = flagged || (r.ifil->iidxarr[i].ikeytyp & kKeyType80) != 0;
    if (flagged) {
        hset32(data, hdroff::kFeatures, hget32(data, hdroff::kFeatures) | kIndexOptionBit);
        const int16_t rc = kvmarkupd(data);
        if (rc != 0) return rblerr(rc, r.first);
    }
    if (r.indexes < kRebuildMaxIndexes) kvidxlistclear(r.first, r.indexes);
    const int16_t rc = CLOSEFILE(r.first, 0);
    return rc != 0 ? rblerr(rc, r.first) : 0;
}

// Step 10: the definition stored in the compacted file.
int16_t store_definition(Compaction& c)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = c.r;
    int16_t rc = OPENFILE(r.first, c.full_name, kStoreMode);
    if (rc != 0) return rblerr(rc, r.first);
    if (c.became_variable) {
        // the stored definition says what the file now is
        uint32_t length = 0;
        uint8_t* image = kvReadSystemResource(r.first, &length, 0, 0);
        if (image != nullptr && length > kDefinitionDfilmod + 1) {
            wr16(image + kDefinitionDfilmod, static_cast<uint16_t>(rd16(image + kDefinitionDfilmod) | kModeVariable));
            DefBlockDescriptor d{image, length, length, 0, 1};
            rc = kvputdef(r.first, &d, 0);
        }
        if (image != nullptr) kvFree(image);
        if (image == nullptr) inst.uerr_cod = 0;
    } else {
        rc = kvPutIfil(r.first, r.ifil, r.data_ext, r.index_ext, 0, 0);
    }
    const uint16_t fil = inst.isamerr_fil;
    const int16_t closed = CLOSEFILE(r.first, 0);
    if (rc != 0) return rblerr(rc, c.became_variable ? r.first : static_cast<int16_t>(fil));
    if (closed != 0) return rblerr(closed, r.first);
    kvLogStatus("Compact: indices completed.", kLogLine);
    return 0;
}

// A refusal of the marking open that says nothing of the file itself: a
// failed write, the OS refusing the open for another reason than a missing
// file (a lock or sharing refusal, no access, no handle left), no memory, the
// file number taken. Such a file may be readable and hold the original's
// positions: it must be marked or the run stops.
bool refusal_of_state(int16_t rc)
{
    const auto os = static_cast<int16_t>(kvCur().sysiocod);
    return rc == WRITE_ERR || rc == kOsRefusedErr || rc == NO_MEMORY_ERR || rc == kFileNumberInUseErr ||
           (rc == kNotFoundErr && os == kNoHandleFreed);
}

// Sets the update flag of index file `name` and of each of its members to
// `flag`, the headers written and flushed to disk past the rebuilding mark.
// 0, or the error; *present false when there is no file to mark: none of
// that name, or one the open refuses as damaged (no open trusts such a file,
// and the index step sets it aside, as a rebuild does).
// *clean (when given) whether the file was closed cleanly before.
int16_t set_flag(int16_t filno, const char* name, uint8_t flag, bool* present, bool* clean)
{
    EngineInstanceState& inst = kvCur();
    *present = true;
    int16_t rc = OPENFILE(filno, name, kMarkMode);
    if (rc != 0 && !refusal_of_state(rc)) {
        *present = false;
        inst.uerr_cod = 0;
        return 0;
    }
    if (rc != 0) return rc;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) rc = static_cast<int16_t>(inst.uerr_cod);
    if (clean != nullptr) *clean = f != nullptr && f->hdr[hdroff::kUpdFlag] == 0;
    for (FCB* m = f; m != nullptr && rc == 0; m = m->nextmbr) {
        m->hdr[hdroff::kUpdFlag] = flag;
        rc = kvwritehdr(m);
    }
    const int16_t closed = cmpcloseflushed(filno);
    return rc != 0 ? rc : closed;
}

// The flag of every index file of the set: 'R', or back to 0 (clean) for
// the files this run marked (`clear`). A file that is not there, or that no
// open accepts, needs no mark; a superfile member's index is marked like
// any other. 0, or the first failure: with `stop` made the run's result, nothing
// further done; else the other files are still done.
int16_t mark_set(Compaction& c, bool stop, bool clear = false)
{
    RebuildRun& r = c.r;
    if (!clear) c.unmark.assign(static_cast<size_t>(r.indexes), false);
    int16_t failed = 0;
    for (int32_t i = 0; i < r.indexes; ++i) {
        if (!r.slots[static_cast<size_t>(i)].starts_file || r.ifil->iidxarr[i].ikeylen < 0) continue;
        if (clear && (static_cast<size_t>(i) >= c.unmark.size() || !c.unmark[static_cast<size_t>(i)])) continue;
        const auto filno = static_cast<int16_t>(r.first + 1 + i);
        char name[kRebuildNameBytes] = {};
        int16_t rc = kvifilindexname(r.p, i, name);
        bool present = false;
        bool clean = false;
        if (rc == 0) rc = set_flag(filno, name, clear ? 0 : 'R', &present, clear ? nullptr : &clean);
        if (rc == 0 && !clear) c.unmark[static_cast<size_t>(i)] = present && clean;
        if (rc == 0) continue;
        if (stop) return rblerr(rc, filno);
        if (failed == 0) failed = rc;
    }
    return failed;
}

// Steps 5 to 11 once the copy exists: 0 or the run's result.
int16_t replace_and_index(Compaction& c)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = c.r;
    IFIL* ifil = r.ifil;
    const auto oldno = static_cast<int16_t>(r.first + 1);
    const uint16_t old_mode = static_cast<uint16_t>((r.caller_dfilmod & ~(kModeShared | kModeReadOnly)) | kModeUnclean);

    // 5.
    c.old_segments = segments_of(oldno);
    int16_t rc = CLOSEFILE(oldno, 0);
    if (rc != 0) return rblerr(rc, oldno);
    if (rc = cmptmpname(c.full_name, c.old_name, sizeof c.old_name); rc != 0) return rblerr(rc, r.first);
    if (rc = mark_set(c, true); rc != 0) return rc;
    // both temporaries are on record before either file moves: a run cut
    // short between the renames is put back from these lines (cmpresume)
    kvLogStatus(kCompactRenamingLine, kLogLine);
    kvLogStatus(c.full_name, kLogLine);
    log_rename(nullptr, c.old_name, c.copy_name);
    c.renames_logged = true;
    uint32_t segment = 0;
    if (rc = cmprename(c.full_name, c.old_name, c.old_segments, &segment); rc != 0) return rblerr(rc, r.first);
    c.old_renamed = true;
    log_rename("Compact: original renamed.", c.full_name, c.old_name);

    // 6.
    const uint16_t copy_mode = static_cast<uint16_t>(old_mode | (c.became_variable ? kModeVariable : 0));
    if (rc = count_segments(r.first, c.copy_name, copy_mode, &c.copy_segments); rc != 0) return rblerr(rc, r.first);
    if (rc = cmprename(c.copy_name, c.full_name, c.copy_segments, &segment); rc != 0) return rblerr(rc, r.first);
    c.copy_named = true;
    log_rename("Compact: temporary renamed.", c.copy_name, c.full_name);
    if (rc = kvFlushDirectory(c.full_name); rc != 0) return rblerr(rc, r.first);

    // 7.
    rc = OPENFILE(r.first, c.full_name, kDataMode);
    if (rc != 0) return rblerr(rc, r.first);
    FCB* data = kvgetfcb(r.first);
    if (data == nullptr) {
        CLOSEFILE(r.first, 0);
        return rblerr(static_cast<int16_t>(inst.uerr_cod), r.first);
    }
    r.variable = (hdr_filemode(data) & kModeVariable) != 0;
    r.huge = hdr_is_huge(data);
    r.data_extended = hdr_is_extended(data);
    r.data_xmodebits = hdr_xmodebits(data);
    index_blocks(c, data);

    // 8.
    c.index_step = true;
    rc = rblidxfiles(r);
    if (rc == 0) rc = finish_data(c);
    if (rc != 0) {
        r.index_sysiocod = inst.sysiocod;
        r.index_sysiocod_set = true;
        if (FCB* f = kvgetfcb(r.first); f != nullptr) CLOSEFILE(r.first, 0);
        inst.sysiocod = r.index_sysiocod;
        return rc;
    }

    // 9.
    if (rc = rblrejopen(r); rc != 0) return rc;
    if (rc = rblkeypasses(r); rc != 0) return rc;

    // 10.
    if ((r.update || c.became_variable) && (ifil->dfilmod & kModeNoDefinition) == 0) {
        if (rc = store_definition(c); rc != 0) return rc;
    } else {
        kvLogStatus("Compact: indices completed.", kLogLine);
    }

    // 11.
    return rblpurge(r, 0);
}

// Step 12 on failure: the original back under the data file's name.
void restore(Compaction& c, int16_t result)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = c.r;
    const uint16_t code = inst.uerr_cod, sys = inst.sysiocod;
    const uint16_t copy_mode = static_cast<uint16_t>((r.caller_dfilmod & ~(kModeShared | kModeReadOnly)) |
                                                     kModeUnclean | (c.became_variable ? kModeVariable : 0));
    uint32_t segment = 0;
    // a rename that fails stops the restore: both files stay where the log says
    auto renamed = [&](const char* from, const char* to, uint32_t segments) {
        if (cmprename(from, to, segments, &segment) == 0) return true;
        log_restore_failure(segment, from, to);
        inst.uerr_cod = code;
        inst.sysiocod = sys;
        return false;
    };
    if (c.copy_named) {
        kvLogStatus("Compact: index error", result);
        // once the index step began the index files hold the copy's
        // positions, or none: each one is refused until rebuilt (before
        // it, the marks set ahead of the renames stand)
        if (c.index_step) mark_set(c, false);
        inst.uerr_cod = code;
        inst.sysiocod = sys;
        if (!renamed(c.full_name, c.copy_name, c.copy_segments)) return;
        c.copy_named = false;
    }
    if (!renamed(c.old_name, c.full_name, c.old_segments)) return;
    c.old_renamed = false;
    kvFlushDirectory(c.full_name);
    if (delete_file(r.first, c.copy_name, copy_mode) == 0) c.copied = false;
    inst.uerr_cod = code;
    inst.sysiocod = sys;
}

bool succeeded(int16_t result)
{
    return result == 0 || result == kPurged || result == kPurgeFailed || result == kListed;
}

// Steps 12 and 13.
int16_t finish(Compaction& c, int16_t result)
{
    EngineInstanceState& inst = kvCur();
    RebuildRun& r = c.r;
    IFIL* ifil = r.ifil;
    for (int16_t n = r.first; n >= 0 && n <= r.first + r.indexes + 1; ++n)
        if (kvFileNumberState(n) == 46) CLOSEFILE(n, 0);
    // the data file under its name again closes the logged renames (before
    // the old file's deletion: a kill there leaves a stale temporary)
    bool settled = false;
    if (c.old_renamed) {
        if (succeeded(result)) {
            cmpsettled(c.full_name);
            settled = true;
            const uint16_t mode = static_cast<uint16_t>((r.caller_dfilmod & ~(kModeShared | kModeReadOnly)) | kModeUnclean);
            const uint16_t keep = inst.uerr_cod;
            if (delete_file(static_cast<int16_t>(r.first + 1), c.old_name, mode) == 0) c.old_renamed = false;
            inst.uerr_cod = keep;
        } else {
            restore(c, result);
        }
    }
    if (c.renames_logged && !settled && !c.old_renamed) cmpsettled(c.full_name);
    if (!c.index_step && !c.old_renamed && !c.copy_named && !c.unmark.empty()) {
        // the original kept or got back its name before any index changed:
        // the index files agree with it again
        const uint16_t code = inst.uerr_cod, sys = inst.sysiocod;
        mark_set(c, false, true);
        inst.uerr_cod = code;
        inst.sysiocod = sys;
    }
    if (c.caller_blocks != nullptr || !c.blocks.empty()) r.p->xcre = c.caller_blocks;

    // 13.
    rblrunrestore(r);
    ifil->tfilno = r.caller_tfilno;
    if (c.became_variable && c.copy_named) ifil->dfilmod = static_cast<int16_t>(ifil->dfilmod | kModeVariable);
    result = rblrejend(r, result);
    // the index step kept an old index file whose resources did not all
    // read back: the result says so, as the rebuild's does
    if (result == 0 && r.resources_lost) result = static_cast<int16_t>(kRebuildResourcesLost);
    rblbuffree();
    if (c.marked) {
        inst.rebuild_in_progress = 0;
        inst.rebuild_has_indexes = 0;
    }
    if (c.state_allocated) {
        kvFree(inst.rebuild_state);
        inst.rebuild_state = nullptr;
    }
    const int16_t filno = result != 0 && inst.rebuild_result == static_cast<uint16_t>(result)
                              ? static_cast<int16_t>(inst.rebuild_result_file)
                              : r.first;
    inst.rebuild_result = static_cast<uint16_t>(result);
    return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(result), filno));
}

// A refusal before any file number is taken: the definition as passed.
int16_t early(IFIL* ifil, int16_t tfilno, int16_t code, int16_t filno)
{
    ifil->tfilno = tfilno;
    rblbuffree();
    kvCur().rebuild_result = static_cast<uint16_t>(code);
    kvCur().rebuild_result_file = static_cast<uint16_t>(filno);
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(code), filno));
}

// Steps 1 to 13.
int16_t compact(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    IFIL* ifil = p->ifil;
    const int16_t tfilno = ifil->tfilno;
    Compaction c;
    RebuildRun& r = c.r;
    r.p = p;
    r.ifil = ifil;
    inst.isamerr_cod = 0;
    inst.rebuild_result = 0;
    inst.rebuild_result_file = 0;
    kvifilname(p, c.full_name, 0, r.data_ext);
    kvifilname(p, nullptr, 1, r.index_ext);

    // 1. (a set whose names take no extension is refused before the probe
    // would look for a file of the bare name)
    if (ifil->dfilmod & kModeNoExtension) return early(ifil, tfilno, kNoNamesModeErr, ifil->dfilno);
    bool extended = false;
    uint16_t serial1 = 0;
    int16_t serial_length = 0;
    if (int16_t rc = refuse_partitioned(c, &extended, &serial1, &serial_length); rc != 0)
        return early(ifil, tfilno, rc, ifil->dfilno);

    // 2.
    if (ifil->dnumidx > kRebuildMaxIndexes) return early(ifil, tfilno, kTooManyErr, ifil->dfilno);
    const int32_t first = kvAllocFileNumbers(ifil->dfilno, std::max<int32_t>(ifil->dnumidx, 0) + 1, 0);
    if (first < 0) return early(ifil, tfilno, static_cast<int16_t>(-first), ifil->dfilno);
    if (int16_t rc = rblruninit(r, p); rc != 0) return early(ifil, tfilno, rc, ifil->dfilno);
    r.first = static_cast<int16_t>(first);
    if (rblbuf(std::max<uint32_t>(ifil->dreclen, kMinBuffer)) == nullptr)
        return early(ifil, tfilno, kNoBufferErr, r.first);
    if (inst.rebuild_callback != nullptr && inst.rebuild_state == nullptr) {
        auto* state = static_cast<RebuildProgressState*>(kvAlloc(sizeof(RebuildProgressState)));
        if (state == nullptr) return early(ifil, tfilno, kNoStateErr, r.first);
        std::memset(state, 0, sizeof *state);
        state->size = sizeof *state;
        inst.rebuild_state = state;
        c.state_allocated = true;
    }

    // 3.
    if (int16_t rc = cmpoptions(tfilno, &c.options); rc != 0) {
        const int16_t filno = r.first;
        if (c.state_allocated) {
            kvFree(inst.rebuild_state);
            inst.rebuild_state = nullptr;
        }
        return early(ifil, tfilno, rc, filno);
    }
    r.update = c.options.update;
    r.purge = static_cast<uint16_t>((c.options.purge ? kRebuildPurge : 0) | (c.options.freebad ? kRebuildFreeBad : 0));
    r.refuse_index_mirror = true;
    r.purge_dfilmod = 2;
    r.purge_mirror_mode = false;
    r.purge_sets_dfilno = true;
    r.purge_hex_position = true;
    std::snprintf(r.data_name, sizeof r.data_name, "%s", c.full_name);
    ifil->tfilno = r.first;
    int16_t result = 0;
    if (!c.options.update && extended && serial_length < 0) {
        int32_t found = 0;
        int16_t filno = r.first;
        if (rblsercheck(ifil, r.first, serial1, serial_length, &found, &filno) != 0) result = rblerr(608, filno);
    }
    if (result == 0) result = refuse_index_mirrors(c);
    inst.rebuild_in_progress = 1;
    inst.rebuild_has_indexes = r.indexes > 0 ? 1 : 0;
    c.marked = true;

    // 4.
    if (result == 0) result = cmptmpname(c.full_name, c.copy_name, sizeof c.copy_name);
    if (result == 0) {
        c.block.ifil = c.options.reserial ? ifil : nullptr;
        c.block.features = (c.options.recompress ? kCompactRecompress : 0) | (c.options.recword ? kCompactRecword : 0);
        c.block.stop_on_damage = c.options.freebad ? 0 : 1;
        result = cmpdat(r.first, c.full_name, c.copy_name, ifil->dreclen, ifil->dxtdsiz,
                        static_cast<uint16_t>(ifil->dfilmod), p->access, p->group, p->password,
                        has_caller_blocks(p) ? &p->xcre[0] : nullptr, &c.block);
        if (result != 0) {
            result = rblerr(result, r.first);
        } else {
            c.copied = true;
            c.became_variable = (c.block.features & kCompactFixedToVar) != 0;
            if (c.became_variable) ifil->dfilmod = static_cast<int16_t>(ifil->dfilmod | kModeVariable);
        }
    }
    if (result == 0) result = replace_and_index(c);
    return finish(c, result);
}

}  // namespace

int16_t cmpfil(IfilParams* p)
{
    if (p == nullptr || p->ifil == nullptr) {
        kvCur().uerr_cod = kNullErr;
        return static_cast<int16_t>(kvisamerr(kNullErr, 0));
    }
    // a member set's host that the run's opens brought in goes at its end
    const MemberHost host = kvmbrhostnote(p->ifil->pfilnam);
    return kvmbrhostclose(host, compact(p));
}

int16_t kvCompactIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                          const char* group, const char* password, XCREblk* xcre)
{
    if (ifil == nullptr) {
        kvCur().uerr_cod = kNullErr;
        return static_cast<int16_t>(kvisamerr(kNullErr, 0));
    }
    IfilParams p{};
    kvifilparamsx(ifil, &p, data_ext, index_ext, password, access, group, xcre);
    return cmpfil(&p);
}

int16_t kvCompactIfil(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                      const char* group, const char* password)
{
    return kvCompactIfilXcre(ifil, data_ext, index_ext, access, group, password, nullptr);
}

int16_t kvCompactIfilDefaults(IFIL* ifil)
{
    return kvCompactIfil(ifil, nullptr, nullptr, 0, nullptr, nullptr);
}
