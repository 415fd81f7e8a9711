// The index files of a rebuild or compaction re-created: each file's
// creation block brought in line with the data file, its old resources
// carried over, its members and key maps set up, and its marks.
//
// Invariants:
// - the old index file is never deleted before its successor has passed
//   this step: it is renamed aside under a temporary name in its own
//   directory while the new one is made, deleted (with its old mirror) once
//   the new file is closed, and renamed back when the step fails; when that
//   rename fails too, both names are logged with the error;
// - an old index file that exists but cannot be opened is renamed aside in
//   its directory (both names logged), never deleted;
// - the temporary copy of the old file's resources goes in every case: the
//   old file itself, back under its name or under a logged one, holds them
//   until the new file has them;
// - on a failure the file being made is deleted (a file that passed keeps
//   its restored resources and stays), and the key maps this step set up
//   are released; the data file is never touched;
// - a file that passed (re-created, or a superfile member's emptied) is
//   closed with the rebuild mark in its headers and those of its members:
//   only its key pass clears it.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/names.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "files/superfile.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/keyseg.h"
#include "maint/rebuild.h"
#include "maint/rebuild_run.h"

namespace {

constexpr int16_t kNotFoundErr = 12;
constexpr int16_t kNotSupportedErr = 454;
constexpr int16_t kMembersErr = 608;
constexpr uint16_t kOldOpenMode = 0x7000;
// a superfile member's index is opened even when marked for rebuild (a
// crash, or a compaction that marked the set): it is emptied and refilled
constexpr uint16_t kMemberOpenMode = 0x7000;
constexpr uint16_t kCreateModeBit = 0x1000;
constexpr uint8_t kUnfilledFlag = 'R';
constexpr uint32_t kBlockStandardHeader = 0x10000;
constexpr uint32_t kBlockExtendedHeader = 0x2;
constexpr uint32_t kBlockHuge = 0x40;
constexpr uint32_t kPartitionBits = 0x1C00000;   // host 0x400000, 0x800000, member 0x1000000
constexpr uint32_t kPartitioned = 0x1400000;     // host or member
constexpr uint32_t kBlockGlobalUnique = 0x2000000;
constexpr uint32_t kXmPartitionHost = 0x400000;
constexpr uint32_t kIntPartitionHostCreate = 0x4000;   // optflags: a partitioned host's index is created
constexpr int16_t kKeyTypeClassBits = 0x60;

void log_line(const char* text, int32_t code) { kvLogStatus(text, code); }

// Renames a file aside under a temporary name in its own directory, given
// back in `aside`: 0, TMPNAME's code or the rename's.
int16_t rename_aside(const char* name, char* aside, int32_t size)
{
    const char* slash = std::strrchr(name, '/');
    const size_t dir = slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
    if (dir + 1 >= static_cast<size_t>(size)) return 153;
    int16_t rc = 0;
    if (dir == 0) {
        rc = rbltmpnamein("./", aside, size);
    } else {
        char directory[kRebuildNameBytes];
        std::memcpy(directory, name, dir);
        directory[dir] = '\0';
        rc = rbltmpnamein(directory, aside, size);
    }
    return rc != 0 ? rc : kvRenameFile(name, aside);
}

// One index file's work, for its undo.
struct FileWork {
    int16_t f = -1;
    RebuildIndexSlot* slot = nullptr;
    char tmpname[kRebuildNameBytes] = {};
    int16_t tmpno = -1;
    bool old_exists = false;                 // a readable old file is under the slot's name
    char aside[kRebuildNameBytes] = {};      // the old file while the new one is made, "" none
    bool created = false;
    bool opened = false;
    bool emptied = false;                    // the opened member's emptying began
    int32_t lost = 0;                        // old resources that did not read back
};

bool plain_unique(const IIDX& idx)
{
    return (idx.ikeytyp & (0x20 | 0x40)) == 0 && (idx.ikeydup == 0 || idx.ikeydup == 4);
}

// The creation block of the index file starting at IIDX i (block number b).
XCREblk file_block(RebuildRun& r, FCB* data, int32_t b, int32_t i)
{
    XCREblk block{};
    if (r.p->xcre != nullptr) block = r.p->xcre[b];
    if (r.data_extended && (block.x8mode & kBlockStandardHeader) == 0) block.x8mode |= kBlockExtendedHeader;
    rblxcremode(data, &block);
    if (r.huge) {
        block.x8mode |= kBlockHuge | kBlockExtendedHeader;
        block.x8mode &= ~kBlockStandardHeader;
    }
    block.x8mode = (block.x8mode & ~kPartitionBits) | (hdr_xmode(data) & kPartitionBits);
    if (r.partitioned) {
        const int32_t part = static_cast<int32_t>(r.p->xcre[0].partparam);
        kvxcreidxflags(&block, r.ifil, &r.ifil->iidxarr[i], r.classes.data() + i,
                       r.slots[static_cast<size_t>(i)].members, part - i);
    }
    return block;
}

// The global-uniqueness mark of index file or member f (IIDX i).
void global_mark(RebuildRun& r, const XCREblk& block, int32_t i, int16_t f)
{
    FCB* x = kvgetfcb(f);
    if (x == nullptr) return;
    const int32_t part = r.p->xcre != nullptr ? static_cast<int32_t>(r.p->xcre[0].partparam) : -1;
    const bool global = (block.x8mode & kBlockGlobalUnique) != 0 && (block.x8mode & kPartitioned) != 0 &&
                        plain_unique(r.ifil->iidxarr[i]) && i != part;
    ifilset::mark_global_unique(x, global);
}

// The old file, renamed aside for the re-creation, back under its name:
// whatever is there now was made by this run (a create that failed may have
// left it). A rename that fails leaves the old file under its logged
// temporary name.
void put_back(FileWork& w, int16_t code, bool new_gone)
{
    EngineInstanceState& inst = kvCur();
    if (w.aside[0] == '\0') return;
    if (!new_gone) kvDeleteFile(w.slot->name);
    if (kvRenameFile(w.aside, w.slot->name) == 0) {
        w.slot->state = 1;   // the set's own file again, not one this run made
    } else {
        log_line("Index file could not be put back after its failed re-creation", code);
        log_line(w.slot->name, -199);
        log_line(w.aside, -199);
    }
    w.aside[0] = '\0';
    inst.uerr_cod = static_cast<uint16_t>(code);
}

// The temporary resource copy, removed whatever its close meets: the new
// file or the old one holds the resources.
void drop_copy(FileWork& w)
{
    if (w.tmpno < 0) return;
    EngineInstanceState& inst = kvCur();
    const uint16_t keep = inst.uerr_cod, sys = inst.sysiocod;
    if (FCB* t = kvgetfcb(w.tmpno); t != nullptr) kvDeleteOpenFile(t);
    w.tmpno = -1;
    inst.uerr_cod = keep;
    inst.sysiocod = sys;
}

// Deletes a file this run created, puts the old file back and drops the
// temporary resource copy. Returns code.
int16_t undo_file(FileWork& w, int16_t code)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sys = inst.sysiocod;
    bool new_gone = false;
    if (w.created) {
        // removed whatever its close meets
        if (FCB* x = kvgetfcb(w.f); x != nullptr) new_gone = kvDeleteOpenFile(x) == 0;
    } else if (w.opened) {
        // an emptying that began may have left it empty or part emptied:
        // refused by a normal open until a rebuild fills it
        if (w.emptied)
            for (FCB* m = kvgetfcb(w.f); m != nullptr; m = m->nextmbr) m->hdr[hdroff::kUpdFlag] = kUnfilledFlag;
        CLOSEFILE(w.f, 0);
    }
    put_back(w, code, new_gone);
    drop_copy(w);
    inst.sysiocod = sys;
    inst.uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// The old file renamed aside before the create: 0 or the code. Nothing is
// changed on a failure.
int16_t move_aside(FileWork& w)
{
    if (!w.old_exists) return 0;
    char aside[kRebuildNameBytes];
    if (const int16_t rc = rename_aside(w.slot->name, aside, sizeof aside); rc != 0) return rc;
    std::snprintf(w.aside, sizeof w.aside, "%s", aside);
    return 0;
}

// The new file has passed: the old one and its old mirror go. A delete that
// fails leaves the old file under its temporary name, logged.
void drop_old(FileWork& w)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t keep = inst.uerr_cod, sys = inst.sysiocod;
    if (w.aside[0] != '\0' && w.lost != 0) {
        // it holds resources the new file could not take: kept, named
        log_line("Old index file kept under a temporary name: some of its resources could not be carried over",
                 kRebuildResourcesLost);
        log_line(w.slot->name, -199);
        log_line(w.aside, -199);
        w.aside[0] = '\0';
    } else if (w.aside[0] != '\0') {
        if (const int16_t rc = kvDeleteFile(w.aside); rc != 0) {
            log_line("Old index file left under a temporary name", rc);
            log_line(w.aside, -199);
        }
        w.aside[0] = '\0';
    }
    if (w.slot->mirror[0] != '\0') kvDeleteFile(w.slot->mirror);
    inst.uerr_cod = keep;
    inst.sysiocod = sys;
}

// The old index file set aside when it exists but cannot be opened: 0, or
// the rename's code (a write failure at the open is returned as it is).
int16_t old_file(FileWork& w, const char* name)
{
    EngineInstanceState& inst = kvCur();
    const int16_t rc = OPENFILE(w.f, name, kOldOpenMode);
    if (rc == 0) {
        w.old_exists = true;
        return CLOSEFILE(w.f, 0);
    }
    if (rc == kNotFoundErr) {
        inst.uerr_cod = 0;
        return 0;
    }
    // a write that failed while opening says nothing of the file's state
    if (rc == WRITE_ERR) return rc;
    char aside[kRebuildNameBytes];
    if (const int16_t arc = rename_aside(name, aside, sizeof aside); arc != 0) return arc;
    log_line("Unreadable index file renamed before its rebuild", rc);
    log_line(name, -199);
    log_line(aside, -199);
    inst.uerr_cod = 0;
    return 0;
}

// The index file starting at IIDX i, block number b.
int16_t one_file(RebuildRun& r, FCB* data, int32_t i, int32_t b)
{
    EngineInstanceState& inst = kvCur();
    IFIL* ifil = r.ifil;
    RebuildIndexSlot& slot = r.slots[static_cast<size_t>(i)];
    IIDX& idx = ifil->iidxarr[i];
    FileWork w;
    w.f = static_cast<int16_t>(r.first + 1 + i);
    w.slot = &slot;

    char name[kRebuildNameBytes];
    int16_t rc = kvifilindexname(r.p, i, name);
    if (rc != 0) return rblerr(rc, w.f);
    char* mirror = nullptr;
    if (kvmirrorsplit(name, &mirror) == 1 && mirror != nullptr) {
        if (r.refuse_index_mirror && !r.partitioned) return rblerr(kNotSupportedErr, w.f);
        std::snprintf(slot.mirror, sizeof slot.mirror, "%s", mirror);
    } else {
        slot.mirror[0] = '\0';
    }
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    XCREblk block = file_block(r, data, b, i);

    if (kvsupsep(name) > 0) {
        // a superfile member's index is opened as it stands, then emptied
        rc = OPENFILE(w.f, name, kMemberOpenMode);
        if (rc != 0) return rblerr(rc, w.f);
        w.opened = true;
        FCB* x = kvgetfcb(w.f);
        if (x == nullptr || hget16(x, hdroff::kMembers) < slot.members)
            return undo_file(w, rblerr(kMembersErr, w.f));
        w.emptied = true;
        rc = rblmbrclear(w.f);
        if (rc != 0) return undo_file(w, rblerr(rc, w.f));
    } else {
        if (rc = old_file(w, name); rc != 0) return rblerr(rc, w.f);
        uint32_t kept_bits = 0;
        EncryptSave save{};
        int32_t saved = 0;
        rc = rblsaveresx(r.first, w.f, name, r.p->password, w.tmpname, &w.tmpno, slot.members, &kept_bits, &save,
                         &saved, &w.lost);
        if (rc != 0) {
            // the instance's settings for new files as they were
            if (saved != 0) kvEncryptRestore(&save);
            return rblerr(rc, w.f);
        }
        // the old file steps aside for the new one until that one has passed
        if (rc = move_aside(w); rc != 0) {
            if (saved != 0) kvEncryptRestore(&save);
            return undo_file(w, rblerr(rc, w.f));
        }
        const uint32_t part_flags = r.partitioned ? kIntPartitionHostCreate : 0;
        if (r.partitioned)
            idx.ikeytyp = static_cast<int16_t>((idx.ikeytyp & ~kKeyTypeClassBits) | r.classes[static_cast<size_t>(i)]);
        inst.optflags |= kIntIndexOpen | part_flags;
        rc = CREATEIDXFILX(w.f, name, idx.ikeylen, idx.ikeytyp, idx.ikeydup, static_cast<int16_t>(slot.members),
                           ifil->ixtdsiz, static_cast<uint16_t>(ifil->ifilmod | kCreateModeBit), r.p->access,
                           r.p->group, r.p->password, &block);
        inst.optflags &= ~(kIntIndexOpen | part_flags);
        if (saved != 0) kvEncryptRestore(&save);
        if (rc != 0) return undo_file(w, rblerr(rc, w.f));
        w.created = true;
        slot.state = 2;
        FCB* x = kvgetfcb(w.f);
        if (x == nullptr) return undo_file(w, rblerr(static_cast<int16_t>(inst.uerr_cod), w.f));
        if (kept_bits != 0) {
            hset16(x, hdroff::kXModeBits, static_cast<uint16_t>(hdr_xmodebits(x) | kept_bits));
            if (rc = kvwritehdr(x); rc != 0) return undo_file(w, rblerr(rc, w.f));
        }
        if (w.tmpno >= 0) {
            if (rc = rblrestres(w.f, w.tmpno); rc != 0) return undo_file(w, rblerr(rc, w.f));
        }
        if (r.partitioned && (hdr_xmode(x) & kXmPartitionHost) != 0 && hdr_superrole(x) == 0) x->host = data;
        for (int32_t m = 1; m <= slot.members; ++m) {
            IIDX& member = ifil->iidxarr[i + m];
            if (r.partitioned)
                member.ikeytyp = static_cast<int16_t>((member.ikeytyp & ~kKeyTypeClassBits) |
                                                      r.classes[static_cast<size_t>(i + m)]);
            inst.optflags |= part_flags;
            rc = CREATEIDXMBR(w.f, member.ikeylen, member.ikeytyp, member.ikeydup, static_cast<int16_t>(m));
            inst.optflags &= ~part_flags;
            if (rc != 0) return undo_file(w, rblerr(rc, static_cast<int16_t>(w.f + m)));
        }
    }

    // key maps and marks of the file and its members
    for (int32_t m = 0; m <= slot.members; ++m) {
        const auto f = static_cast<int16_t>(w.f + m);
        if (kvidxmap(i + m, ifil, -1, 0, 1) != 0) return undo_file(w, rblerr(static_cast<int16_t>(inst.isamerr_cod), f));
        if (!w.created) {
            if (rc = KsegResolveIndex(f); rc != 0) return undo_file(w, rblerr(rc, f));
        }
        global_mark(r, block, i + m, f);
        inst.key_maps[f].kv_dtmap = 3;
    }
    // empty, the file and each member carry the rebuild mark until the key
    // pass fills them: a run that stops or breaks off before leaves indexes
    // a normal open refuses, never an empty one over a full data file
    for (FCB* m = kvgetfcb(w.f); m != nullptr; m = m->nextmbr) {
        m->hdr[hdroff::kUpdFlag] = kUnfilledFlag;
        if (rc = kvwritehdr(m); rc != 0) return undo_file(w, rblerr(rc, w.f));
    }
    rc = CLOSEFILE(w.f, 0);
    if (rc != 0) return undo_file(w, rblerr(rc, w.f));
    w.opened = false;
    if (w.created) drop_old(w);
    if (w.lost != 0) r.resources_lost = true;
    drop_copy(w);
    return 0;
}

}  // namespace

int16_t rblidxfiles(RebuildRun& r)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(r.first);
    if (data == nullptr) return rblerr(static_cast<int16_t>(inst.uerr_cod), r.first);
    int32_t block = 0;
    for (int32_t i = 0; i < r.indexes; ++i) {
        if (!r.slots[static_cast<size_t>(i)].starts_file) continue;
        ++block;
        if (r.ifil->iidxarr[i].ikeylen < 0) continue;
        const int16_t rc = one_file(r, data, i, block);
        if (rc == 0) continue;
        // the maps this step set go; a file that passed this step keeps
        // its restored resources (their temporary copy is gone) and stays
        const uint16_t code = inst.isamerr_cod, fil = inst.isamerr_fil, sys = inst.sysiocod;
        for (int32_t k = 0; k < r.indexes; ++k) ifilset::release_map(inst, r.first + 1 + k);
        inst.sysiocod = sys;
        inst.uerr_cod = code;
        kvisamerr(code, static_cast<int16_t>(fil));
        return rc;
    }
    return 0;
}
