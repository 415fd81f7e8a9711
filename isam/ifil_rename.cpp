// Renaming an open ISAM file set: the data file and every index file move to
// the names of a new definition, the stored definition follows them, and a
// failure renames every file already moved back to its old name.
//
// Invariants:
// - Every check (exclusive use, the new definition against the set and its
//   stored definition, the names) is made before the first file is renamed;
//   a refusal leaves every file under its old name.
// - A segmented file of the set, data or index, refuses the rename (454 on
//   that file): its further segment files would keep the names their
//   definition gives, which a later set created under the old names meets.
// - The rename log holds every physical file of the set with its name before
//   the call, the data file first; the undo walks it in that order and only
//   as far as the files already renamed.
// - A rename back that fails is written to the status log with the file's
//   old name; the failing step's code is the one returned.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb.h"
#include "files/filehelpers.h"
#include "files/fileinfo.h"
#include "files/fileinfo_rules.h"
#include "files/header.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"

namespace {

using ifilset::table_fcb;

constexpr uint16_t kNotExclusiveErr = 56;
constexpr uint16_t kNotSupportedErr = 454;
constexpr uint16_t kMismatchErr = 608;
constexpr uint16_t kSegmentQueuedErr = 688;
constexpr uint16_t kNoMemoryErr = 82;
constexpr uint16_t kNoDefinitionErrA = 408;
constexpr uint16_t kNoDefinitionErrB = 438;
constexpr uint16_t kNoDefinitionFlagErr = 515;
constexpr int16_t kKeepStoredDefinition = 0x800;
constexpr int32_t kLogGrowth = 8;

// One physical file renamed or about to be renamed: 260 bytes.
struct RenameEntry {
    uint16_t filno;
    uint16_t segment;           // 0 the file itself, 1 and up its further segment files
    char old_name[256];
};
static_assert(sizeof(RenameEntry) == 260, "a rename log entry is 260 bytes");

struct RenameLog {
    RenameEntry* entries = nullptr;
    int32_t capacity = 0;
    uint32_t count = 0;
    ~RenameLog() { kvHeapFree(entries); }
};

// The stored definition loaded for the rename, freed on every road out.
struct StoredDef {
    IFIL* ifil = nullptr;
    char* names = nullptr;
    ~StoredDef()
    {
        kvFree(ifil);
        kvFree(names);
    }
};

bool has_mirror(const char* name) { return name != nullptr && std::strchr(name, '|') != nullptr; }

// A segmented file: its further segment files keep the names their
// definition gives (or the file's name with a number), and the file rename
// moves only the file itself, so such a set is not renamed.
bool segmented(const FCB* f) { return (hdr_xmodebits(f) & kXbSegmented) != 0; }

// Puts the file's current name into the log: 0, or 82 when it cannot grow.
uint16_t log_file(RenameLog& log, int16_t filno, const FCB* f)
{
    void* array = log.entries;
    const int32_t at = kvappendslot(&log.capacity, &log.count, &array, sizeof(RenameEntry), kLogGrowth);
    log.entries = static_cast<RenameEntry*>(array);
    if (at < 0) return kNoMemoryErr;
    RenameEntry& e = log.entries[at];
    e.filno = static_cast<uint16_t>(filno);
    e.segment = 0;
    std::memset(e.old_name, 0, sizeof e.old_name);
    std::memcpy(e.old_name, f->name, strnlen(f->name, sizeof e.old_name - 1));
    return 0;
}

// Renames the first `renamed` files of the log back to their old names; a
// failure is logged and does not stop the walk.
void undo_renames(const RenameLog& log, uint32_t renamed)
{
    EngineInstanceState& inst = kvCur();
    for (uint32_t k = 0; k < renamed && k < log.count; ++k) {
        const RenameEntry& e = log.entries[k];
        if (e.segment != 0) continue;
        if (kvRenameOpenFile(static_cast<int16_t>(e.filno), e.old_name) != 0) {
            kvLogStatus("Could not undo rename for...", inst.uerr_cod);
            kvLogStatus(e.old_name, 0);
        }
    }
}

int16_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(kvisamerr(code, static_cast<int16_t>(filno)));
}

}  // namespace

int16_t kvifilrename(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    if (p == nullptr || p->ifil == nullptr) return fail(540, 0);
    IFIL* ifil = p->ifil;
    const int16_t datno = ifil->tfilno;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (inst.key_maps == nullptr || datno >= inst.key_map_slots) return fail(464, datno);
    const uint16_t* list = inst.index_lists[datno];

    // 1. every file of the set for this caller alone
    if (!info_is_exclusive(data)) return fail(kNotExclusiveErr, datno);
    int32_t slots = 0;
    while (slots < kIndexListSlots && list[slots] != kIndexListEnd) ++slots;
    for (int32_t s = 0; s < slots; ++s) {
        const FCB* x = table_fcb(list[s]);
        if (x == nullptr || !ifilset::open_status(x)) return fail(kMismatchErr, list[s]);
        if (!info_is_exclusive(x)) return fail(kNotExclusiveErr, list[s]);
    }

    // 2.
    if (inst.seg_pending != nullptr) return fail(kSegmentQueuedErr, datno);

    // 3.
    if (has_mirror(ifil->pfilnam)) return fail(kNotSupportedErr, datno);
    if (segmented(data)) return fail(kNotSupportedErr, datno);

    // 4.
    char new_data[256];
    kvifilname(p, new_data, 0, nullptr);
    if (new_data[0] == '\0') return fail(153, datno);
    RenameLog log;
    if (log_file(log, datno, data) != 0) return fail(kNoMemoryErr, datno);

    // 5. the stored definition, when there is one, follows the new names
    StoredDef stored;
    if ((ifil->dfilmod & kKeepStoredDefinition) == 0) {
        char dext[8] = {};
        char iext[8] = {};
        stored.ifil = kvLoadIfil(&stored.names, data->name, dext, iext, datno);
        if (stored.ifil == nullptr) {
            const uint16_t rc = inst.uerr_cod;
            if (rc != kNoDefinitionErrA && rc != kNoDefinitionErrB && rc != kNoDefinitionFlagErr)
                return fail(rc, datno);
            inst.uerr_cod = 0;
        } else {
            if (stored.ifil->dnumidx != ifil->dnumidx) return fail(kMismatchErr, datno);
            stored.ifil->pfilnam = ifil->pfilnam;
        }
    }

    // 6. the new definition against the index list
    if (slots != ifil->dnumidx) return fail(kMismatchErr, slots < ifil->dnumidx ? datno + 1 + slots : datno);
    for (int32_t i = 0; i < slots; ++i) {
        const IIDX& idx = ifil->iidxarr[i];
        const int16_t f = static_cast<int16_t>(list[i]);
        const FCB* x = table_fcb(f);
        const bool member = hget16(x, hdroff::kMemberNo) != 0;
        if (member != (i > 0 && idx.aidxnam == nullptr)) return fail(kMismatchErr, f);
        if (stored.ifil != nullptr) {
            const IIDX& old = stored.ifil->iidxarr[i];
            if (old.ikeylen != idx.ikeylen || old.ikeydup != idx.ikeydup) return fail(kMismatchErr, f);
        }
        if (has_mirror(idx.aidxnam) || segmented(x)) return fail(kNotSupportedErr, f);
        if (hget16(x, hdroff::kKeyLen) != static_cast<uint16_t>(idx.ikeylen) ||
            x->hdr[hdroff::kKeyKind] != static_cast<uint8_t>(idx.ikeydup))
            return fail(kMismatchErr, f);
        if (!member && log_file(log, f, x) != 0) return fail(kNoMemoryErr, f);
        if (stored.ifil != nullptr) stored.ifil->iidxarr[i].aidxnam = idx.aidxnam;
    }

    // 7. the data file; nothing to undo when it fails
    if (kvRenameOpenFile(datno, new_data) != 0) return fail(inst.uerr_cod, datno);
    uint32_t renamed = 1;

    // 8. every index file, then the stored definition
    uint16_t failed = 0;
    int16_t failed_file = datno;
    for (int32_t i = 0; i < slots && failed == 0; ++i) {
        const int16_t f = static_cast<int16_t>(list[i]);
        if (hget16(table_fcb(f), hdroff::kMemberNo) != 0) continue;
        char name[256];
        int16_t rc = kvifilindexname(p, i, name);
        if (rc == 0 && kvRenameOpenFile(f, name) != 0) rc = static_cast<int16_t>(inst.uerr_cod);
        if (rc != 0) {
            failed = static_cast<uint16_t>(rc);
            failed_file = f;
        } else {
            ++renamed;
        }
    }
    if (failed == 0 && stored.ifil != nullptr) {
        const int16_t rc = kvPutIfil(datno, stored.ifil, p->data_ext, p->index_ext, 0, 0);
        if (rc != 0) failed = static_cast<uint16_t>(rc);
    }

    // 9. undo
    if (failed != 0) {
        undo_renames(log, renamed);
        return fail(failed, failed_file);
    }
    inst.uerr_cod = 0;
    return static_cast<int16_t>(kvisamerr(0, datno));
}

int16_t kvifilrenameupd(IfilParams* p)
{
    const int16_t rc = kvifilrename(p);
    if (rc != 0) return rc;
    return kvpartrenmbrs(p);
}

int16_t kvRenameIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext)
{
    IfilParams p;
    kvifilparams(ifil, &p, data_ext, index_ext, nullptr, 0, nullptr);
    return kvifilrenameupd(&p);
}

int16_t kvRenameIfil(IFIL* ifil)
{
    return kvRenameIfilExt(ifil, nullptr, nullptr);
}

char* kvextcut(char* name, const char* extension)
{
    if (name == nullptr || extension == nullptr || extension[0] == ' ' || extension[0] == '\0') return nullptr;
    const size_t n = std::strlen(name);
    const size_t e = std::strlen(extension);
    if (e > n || std::memcmp(name + n - e, extension, e) != 0) return nullptr;
    name[n - e] = '\0';
    return name + n - e;
}
