// Opening an ISAM file set from its definition: the data file and every
// index file under consecutive numbers, the data file's record length and
// each index checked against the definition and mapped at the ISAM level.
//
// Invariant: a failed open leaves nothing of itself: the data file (also
// one that was open before the call) and every index file it opened are
// closed, their key maps free again and tfilno -1.
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "files/close.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/open.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/keyseg.h"
#include "files/fileinfo_rules.h"
#include "maint/compact_resume.h"

namespace {

constexpr uint16_t kTooManyIndexesErr = 107;
constexpr uint16_t kMemberCountErr = 124;
constexpr uint16_t kCopyMemoryErr = 195;
constexpr uint16_t kIndexMismatchErr = 608;   // also a fixed-length data file whose record length is not dreclen
constexpr int32_t kMaxIndexes = 128;
constexpr uint32_t kPartitionBits = 0x1C00000;

// What one open call has done so far, for the undo.
struct OpenRun {
    IFIL* ifil = nullptr;
    int16_t datno = -1;
    uint16_t entry_mode = 0;       // dfilmod as it was on entry
    int32_t reached = 0;           // indexes whose key maps this call may have written
    std::vector<int16_t> opened;   // index files this call opened
};

// Closes what the failed call opened; the result is isamerr_cod.
int16_t undo(OpenRun& r)
{
    EngineInstanceState& inst = kvCur();
    r.ifil->tfilno = -1;
    const uint16_t sysio = inst.sysiocod;
    const uint16_t code = inst.isamerr_cod;
    const int16_t fil = static_cast<int16_t>(inst.isamerr_fil);
    inst.sysflags |= kCloseAfterFailure;
    CLOSEFILE(r.datno, r.entry_mode);
    ifilset::release_map(inst, r.datno);
    for (int32_t i = r.reached - 1; i >= 0; --i) {
        const int32_t f = r.datno + 1 + i;
        if (f < inst.file_table_size && inst.fcb_table[f] != nullptr) inst.fcb_table[f]->idxmap[0] = nullptr;
        for (int16_t n : r.opened)
            if (n == f) CLOSEFILE(static_cast<int16_t>(f), 0);
        ifilset::release_map(inst, f);
    }
    inst.sysflags &= ~kCloseAfterFailure;
    inst.sysiocod = sysio;
    kvisamerr(code, fil);
    if (inst.uerr_cod == 0) inst.uerr_cod = code;
    return static_cast<int16_t>(code);
}

}  // namespace

int16_t kvifilopen(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    // 1.
    inst.isamerr_cod = 0;
    inst.sysiocod = 0;
    if (p == nullptr || p->ifil == nullptr) return static_cast<int16_t>(kvisamerr(540, 0));
    IFIL* ifil = p->ifil;
    const int32_t n = ifil->dnumidx;
    inst.keyopt_word = 0;   // the one-shot open options go with this open

    // 3. (checked before numbers are looked for)
    if (n < 0 || n > kMaxIndexes) return static_cast<int16_t>(kvisamerr(kTooManyIndexesErr, 0));
    if (n > 0 && ifil->iidxarr == nullptr) return static_cast<int16_t>(kvisamerr(540, 0));
    if (inst.key_maps == nullptr) return static_cast<int16_t>(kvisamerr(464, 0));

    // 2. the numbers and the open kind
    OpenRun r;
    r.ifil = ifil;
    r.entry_mode = static_cast<uint16_t>(ifil->dfilmod);
    const bool already_open = (inst.opflags & kOpDataFileOpen) != 0;
    uint16_t kind = 1;
    if (!already_open) {
        ifil->tfilno = -1;
        const int32_t first = kvAllocFileNumbers(ifil->dfilno, n, static_cast<uint16_t>(ifil->dfilmod));
        if (first < 0) {
            const uint16_t code = static_cast<uint16_t>(-first);
            inst.uerr_cod = code;
            return static_cast<int16_t>(kvisamerr(code, ifil->dfilno < 0 ? 0 : ifil->dfilno));
        }
        r.datno = static_cast<int16_t>(first);
        kind = 3;

        // 4. the data file
        char name[256];
        kvifilname(p, name, 0, nullptr);
        inst.opflags2 |= kInProgIsamOpen;
        const int16_t rc = cmpopendata(r.datno, name, static_cast<uint16_t>(ifil->dfilmod),
                                           (ifil->dfilmod & kModeReadOnly) == 0);
        inst.opflags2 &= ~kInProgIsamOpen;
        if (rc != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), r.datno));
    } else {
        r.datno = ifil->tfilno;
    }
    ifil->tfilno = r.datno;
    FCB* data = kvgetfcb(r.datno);
    if (data == nullptr) {
        kvisamerr(inst.uerr_cod, r.datno);
        return undo(r);
    }

    // 5. a variable-length data file
    if (hdr_filemode(data) & 0x4) ifil->dfilmod = static_cast<int16_t>(ifil->dfilmod | 0x4);
    // a fixed-length data file's record length is the definition's: reads
    // copy the file's length into the caller's record of the definition's
    // (a variable-length read is given the caller's buffer length). File
    // verification takes the file as it is: it reads by the header's
    // length and reports the contradiction.
    if ((ifil->dfilmod & 0x4) == 0 && hget16(data, hdroff::kRecLen) != static_cast<uint16_t>(ifil->dreclen) &&
        inst.verify_file_run == nullptr) {
        kvisamerr(kIndexMismatchErr, r.datno);
        return undo(r);
    }

    // 6. the data file's key map
    IsamKeyMap& dmap = inst.key_maps[r.datno];
    dmap.kv_rvmap = -1;
    dmap.kv_dtmap = kind;
    kvFreeAndNull(&dmap.first_field);
    kvFreeAndNull(&dmap.last_field);
    if ((ifil->rfstfld != nullptr && (dmap.first_field = kvstrdup(ifil->rfstfld)) == nullptr) ||
        (ifil->tlstfld != nullptr && (dmap.last_field = kvstrdup(ifil->tlstfld)) == nullptr)) {
        kvisamerr(kCopyMemoryErr, r.datno);
        return undo(r);
    }

    // 7. which indexes start a physical file, and how many members each has
    std::vector<int32_t> members(static_cast<size_t>(n), 0);
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr) {
            start = i;
        } else {
            ++members[static_cast<size_t>(start)];
        }
    }

    // 8. open and map every index
    for (int32_t i = 0; i < n; ++i) {
        IIDX& idx = ifil->iidxarr[i];
        const int32_t f = r.datno + 1 + i;
        r.reached = i + 1;
        const bool starts = i == 0 || idx.aidxnam != nullptr;
        if (starts) {
            char name[256];
            const int16_t nrc = kvifilindexname(p, i, name);
            if (nrc != 0) {
                kvisamerr(static_cast<uint16_t>(nrc), static_cast<int16_t>(f));
                return undo(r);
            }
            inst.optflags |= kIntIndexOpen;
            const int16_t rc = OPENFILE(static_cast<int16_t>(f), name, static_cast<uint16_t>(ifil->ifilmod));
            inst.optflags &= ~kIntIndexOpen;
            if (rc != 0) {
                kvisamerr(static_cast<uint16_t>(rc), static_cast<int16_t>(f));
                return undo(r);
            }
            r.opened.push_back(static_cast<int16_t>(f));
        }
        FCB* index = kvgetfcb(static_cast<int16_t>(f));
        if (index == nullptr) {
            kvisamerr(inst.uerr_cod, static_cast<int16_t>(f));
            return undo(r);
        }
        if (starts) {
            idx.ikeytyp = static_cast<int16_t>(idx.ikeytyp | (index->hdr[hdroff::kKeyFlags] & 0x60));
            if (hget16(index, hdroff::kMembers) != members[static_cast<size_t>(i)]) {
                kvisamerr(kMemberCountErr, r.datno);
                return undo(r);
            }
        } else {
            idx.ikeytyp = static_cast<int16_t>(idx.ikeytyp | (index->hdr[hdroff::kKeyFlags] & 0x60));
        }
        // an index of a partitioned host (not a superfile member) links to its data file
        if ((hdr_xmode(index) & 0x400000u) != 0 && hdr_superrole(index) == 0) index->host = data;
        inst.key_maps[f].kv_dtmap = kind;
        const uint8_t flags = index->hdr[hdroff::kKeyFlags];
        if (hdr_filetype(index) != 1 || hget16(index, hdroff::kKeyLen) != static_cast<uint16_t>(idx.ikeylen) ||
            index->hdr[hdroff::kKeyKind] != static_cast<uint8_t>(idx.ikeydup) ||
            ((idx.ikeytyp ^ flags) & 0x80) != 0) {
            kvisamerr(kIndexMismatchErr, static_cast<int16_t>(f));
            return undo(r);
        }
        // an index the definition gives a collating table must still have
        // it: without it (its resource anchor lost) the keys added from now
        // on would go in another order than those it holds. File
        // verification takes the index as it is.
        if (idx.ialtcol != nullptr && index->defblock == nullptr && inst.verify_file_run == nullptr &&
            inst.recovery_active == 0) {
            uint8_t table[kCollateBytes];
            const int16_t crc = kvgetcollate(static_cast<int16_t>(f), table);
            if (crc != 0) {
                kvisamerr(static_cast<uint16_t>(crc), static_cast<int16_t>(f));
                return undo(r);
            }
        }
        if (kvidxmap(i, ifil, -1, 0, 0) != 0) return undo(r);
        const int16_t krc = KsegResolveIndex(static_cast<int16_t>(f));
        if (krc != 0) {
            kvisamerr(static_cast<uint16_t>(krc), static_cast<int16_t>(f));
            return undo(r);
        }
    }

    // 9. the rest of the index list is empty
    if (n < kMaxIndexes) kvidxlistclear(r.datno, n);

    // 10. a partitioned host's key maps
    if (hdr_xmode(data) & kPartitionBits) {
        const int16_t rc = kvpartkeymaps(data, ifil, r.datno, 0);
        if (rc != 0) {
            kvisamerr(static_cast<uint16_t>(rc), r.datno);
            return undo(r);
        }
    }

    // 11. a set without extensions marks the number after its data file
    if ((r.entry_mode & 0x200) && r.datno + 1 < inst.key_map_slots) inst.key_maps[r.datno + 1].kv_dtmap = kind;

    // 12.
    kvisamerr(0, r.datno);
    return 0;
}

int16_t kvOpenIfil(IFIL* ifil)
{
    return kvOpenIfilExt(ifil, nullptr, nullptr, nullptr);
}

int16_t kvOpenIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext, const char* password)
{
    IfilParams p;
    kvifilparams(ifil, &p, data_ext, index_ext, password, 0, nullptr);
    return kvifilopen(&p);
}
