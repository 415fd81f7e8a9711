// The core of the index adds: new index files (or members) created next to
// an open data file under consecutive numbers, mapped into its index list,
// filled from its records and, for a permanent add, named in its stored
// definition.
//
// Invariants:
// - A failed creating add leaves no trace: every file it created is
//   deleted, the data file's index lists, record-position link and serial
//   registration are as before, and a stored enlarged definition is
//   replaced by the one read before the add.
// - Nothing is created before every check that needs no file has passed,
//   so a failure before the creates keeps tfilno at the first number
//   chosen and leaves nothing to undo.
// - A permanent add stores the data file's whole index list, which is why
//   it refuses a data file that holds a temporary index.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/settings.h"
#include "base/status_log.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/xcreblk.h"
#include "isam/context.h"
#include "isam/idxadd.h"
#include "isam/ifilset_common.h"
#include "isam/partition.h"
#include "maint/rebuild.h"

namespace {

constexpr uint16_t kCountErr = 465;
constexpr uint16_t kIidtErr = 466;      // IIDT_ERR
constexpr uint16_t kNoNameErr = 467;
constexpr uint16_t kTempIndexErr = 783;
constexpr uint16_t kTooManyErr = 107;
constexpr uint16_t kNotStartedErr = 464;
constexpr uint16_t kNumbersErr = 46;
constexpr uint16_t kCopyErr = 197;
constexpr uint16_t kWorkAreaErr = 805;
constexpr uint16_t kNameErr = 198;
constexpr uint16_t kListErr = 608;
constexpr int32_t kMaxIndexes = 128;
constexpr uint32_t kMinWorkBuffer = 38;
constexpr uint32_t kNameBytes = 256;
constexpr uint32_t kWorkAreaBytes = 510 + 255 + 255;

constexpr uint32_t kBlockHuge = 0x40;
constexpr uint32_t kBlockCleared = 0x810;
constexpr uint32_t kBlockPartitionBits = 0xC00000;
constexpr uint32_t kBlockGlobalUnique = 0x2000000;
constexpr uint32_t kBlockPartitioned = 0x400000 | 0x1000000;
constexpr uint32_t kXmPartitionHost = 0x400000;
constexpr uint32_t kXmHostBits = 0xC00000;
constexpr uint32_t kXmMember = 0x1000000;
constexpr uint32_t kXmPartitioned = 0x1C00000;
constexpr uint32_t kXmGlobalUnique = 0x8000000;
constexpr uint32_t kFeatEnhancedCounts = 0x20000;
constexpr uint32_t kIntPartitionHostCreate = 0x4000;   // optflags
constexpr uint32_t kIntMemberCreate = 0x8000;          // optflags
constexpr int32_t kModeCreate = 0;
constexpr int32_t kModeFill = 2;

// Kinds of a new index.
constexpr uint8_t kMember = 0;     // a further member of the last file entry
constexpr uint8_t kToCreate = 1;   // the first index of a file still to create
constexpr uint8_t kFileEntry = 2;  // the first index of a file this call made (or attach fills)

// The work state of one add.
struct AddRun {
    IfilParams* p = nullptr;
    IFIL* ifil = nullptr;
    int16_t datno = -1;
    FCB* data = nullptr;
    int32_t mode = 1;
    bool temporary = false;
    int32_t n = 0;                 // new indexes
    int32_t existing = 0;          // index-list entries before the add
    int32_t borrowed = 0;
    int32_t first = -1;            // first new file number
    std::vector<uint8_t> kind;     // per new index
    std::vector<int32_t> members;  // per file entry: members that follow it
    std::vector<int32_t> file_of;  // per new index: the index of its file entry
    std::vector<uint32_t> classes;
    IFIL* working = nullptr;       // the stored definition, unpacked
    IFIL* unchanged = nullptr;     // a permanent add's copy for putting back
    IIDX* enlarged = nullptr;      // the enlarged definition's index array
    char dext[kIfilExtBytes + 1] = {};
    char iext[kIfilExtBytes + 1] = {};
    XCREblk* blocks = nullptr;
    char* work = nullptr;          // the name work area
    std::string primary;
    std::string mirror;
    bool has_mirror = false;
    bool stored = false;           // the enlarged definition was stored
    int32_t reached = 0;           // new indexes step 13 reached
    // what the undo puts back
    uint16_t saved_list[kIndexListSlots] = {};
    uint16_t saved_phys[kIndexListSlots] = {};
    FCB* saved_spacelink = nullptr;
    uint16_t saved_serial_offset = 0;
    int16_t saved_serial_length = 0;

    int32_t before() const { return existing + borrowed; }
    int32_t total() const { return before() + n; }
};

uint16_t fail(uint16_t code, int32_t filno)
{
    kvCur().uerr_cod = code;
    return kvisamerr(code, static_cast<int16_t>(filno));
}

void release(AddRun& r)
{
    if (r.blocks != nullptr) kvxcrefree(r.blocks, r.p->xcre);
    r.blocks = nullptr;
    kvFreeAndNull(&r.work);
    kvFreeAndNull(&r.working);
    kvFreeAndNull(&r.unchanged);
    kvFreeAndNull(&r.enlarged);
    rblbuffree();
}

// Steps 1 to 12 failed: nothing was created.
int16_t end_early(AddRun& r, uint16_t code, int32_t filno)
{
    fail(code, filno);
    release(r);
    return static_cast<int16_t>(code);
}

// Undoes a failed creating add; the result is the failure's code.
int16_t undo(AddRun& r)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.isamerr_cod != 0 ? inst.isamerr_cod : inst.uerr_cod;
    const uint16_t fil = inst.isamerr_fil;
    const uint16_t sysio = inst.sysiocod;
    if (r.mode != kModeFill) {
        if (r.stored) kvPutIfil(r.datno, r.unchanged, r.dext, r.iext, 1, 0);
        r.ifil->tfilno = -1;
        inst.sysflags |= kCloseAfterFailure;
        for (int32_t i = r.reached - 1; i >= 0; --i) {
            const int32_t f = r.first + i;
            if (r.kind[static_cast<size_t>(i)] == kFileEntry) {
                if (FCB* x = ifilset::table_fcb(f); ifilset::open_status(x)) {
                    x->idxmap[0] = nullptr;
                    kvMarkForDelete(x);
                    kvDeleteOpenFile(x);
                }
            }
            if (inst.key_maps[f].kv_dtmap != 0 || inst.key_maps[f].kv_rvmap == r.datno) ifilset::release_map(inst, f);
        }
        std::memcpy(inst.index_lists[r.datno], r.saved_list, sizeof r.saved_list);
        std::memcpy(inst.phys_lists[r.datno], r.saved_phys, sizeof r.saved_phys);
        r.data->spacelink = r.saved_spacelink;
        r.data->serial_seg_offset = r.saved_serial_offset;
        r.data->serial_seg_length = r.saved_serial_length;
        inst.sysflags &= ~kCloseAfterFailure;
    }
    release(r);
    inst.sysiocod = sysio;
    inst.uerr_cod = code;
    kvisamerr(code, static_cast<int16_t>(fil));
    return static_cast<int16_t>(code);
}

int16_t fail_undo(AddRun& r, uint16_t code, int32_t filno)
{
    fail(code, filno);
    return undo(r);
}

// Step 2: the data file must be a data file at the ISAM level.
uint16_t check_data_file(AddRun& r)
{
    EngineInstanceState& inst = kvCur();
    r.data = kvgetfcb(r.datno);
    if (r.data == nullptr) return fail(inst.uerr_cod, r.datno);
    if (inst.key_maps == nullptr) return fail(kNotStartedErr, r.datno);
    const IsamKeyMap& m = inst.key_maps[r.datno];
    const char* type = hdr_filetype(r.data) == 1 ? "index" : "data";
    char line[256];
    bool refused = false;
    if (m.kv_dtmap == 0) {
        std::snprintf(line, sizeof line, "IIDT_ERR: %.100s [kv_dtmap(%d)=0, type=%s]", r.data->name, r.datno, type);
        kvLogStatus(line, 0);
        refused = true;
    }
    if (m.kv_rvmap >= 0) {
        std::snprintf(line, sizeof line, "IIDT_ERR: %.100s [kv_rvmap(%d)=%d, type=%s]", r.data->name, r.datno,
                      m.kv_rvmap, type);
        kvLogStatus(line, 0);
        refused = true;
    }
    return refused ? fail(kIidtErr, r.datno) : 0;
}

// Step 3: the data file's index list.
uint16_t count_indexes(AddRun& r)
{
    EngineInstanceState& inst = kvCur();
    if (r.mode == kModeFill) {
        r.existing = r.n;
        return 0;
    }
    const uint16_t* list = inst.index_lists[r.datno];
    for (int32_t s = 0; s < kIndexListSlots && list[s] != kIndexListEnd; ++s) {
        if (list[s] == kIndexListMember) {
            ++r.borrowed;
            continue;
        }
        ++r.existing;
        if (r.temporary) continue;
        const FCB* x = kvgetfcb(static_cast<int16_t>(list[s]));
        if (x == nullptr) return fail(inst.uerr_cod, list[s]);
        if (hdr_xmodebits(x) & kXbTempIndex) return fail(kTempIndexErr, list[s]);
    }
    if (r.total() > kMaxIndexes) return fail(kTooManyErr, r.datno);
    return 0;
}

// Step 5: the stored definition, unpacked (and a copy of it).
uint16_t read_definition(AddRun& r)
{
    EngineInstanceState& inst = kvCur();
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(r.datno, &length, 0, 0);
    if (image == nullptr) return fail(inst.uerr_cod != 0 && inst.uerr_cod != 401 ? inst.uerr_cod : 408, r.datno);
    const bool keep = !r.temporary && r.mode != kModeFill;
    if (keep) {
        r.enlarged = static_cast<IIDX*>(kvAlloc(static_cast<int32_t>(sizeof(IIDX)) * r.total()));
        if (r.enlarged == nullptr) {
            kvFree(image);
            return fail(kCopyErr, r.datno);
        }
    }
    if (kvidxdefcopies(r.data, image, length, &r.working, keep ? &r.unchanged : nullptr, r.dext, r.iext) != 0)
        return fail(kCopyErr, r.datno);
    // the enlarged definition keeps the stored entries in list order: they
    // must be the entries of the list
    if (r.unchanged != nullptr && r.unchanged->dnumidx != r.before()) return fail(kListErr, r.datno);
    return 0;
}

// Step 8: one private create block per new index file.
uint16_t prepare_blocks(AddRun& r)
{
    int32_t files = 0;
    for (int32_t i = 0; i < r.n; ++i)
        if (i == 0 || r.ifil->iidxarr[i].aidxnam != nullptr) ++files;
    int16_t error = 0;
    char* name = r.ifil->pfilnam;
    r.ifil->pfilnam = nullptr;
    r.blocks = kvxcreprep(files, r.p->xcre, &error);
    r.ifil->pfilnam = name;
    if (r.blocks == nullptr) return fail(kvCur().uerr_cod, r.datno);
    const uint32_t partition = hdr_xmode(r.data) & kBlockPartitionBits;
    for (int32_t b = 0; b < files; ++b) {
        uint32_t& w = r.blocks[b].x8mode;
        if (hdr_is_huge(r.data)) w |= kBlockHuge;
        w &= ~kBlockCleared;
        w = (w & ~kBlockPartitionBits) | partition;
    }
    // step 9: a partitioned host classifies the new indexes
    if ((r.blocks[0].x8mode & kBlockPartitionBits) != 0) {
        const auto part = static_cast<int32_t>(xget32(r.data, xhdroff::kPartParam));
        const int16_t rc = kvpartidxclass(r.blocks, r.ifil, r.working, r.classes.data(), part);
        if (rc != 0) return fail(static_cast<uint16_t>(rc), r.datno);
        kvxcreidxflags(r.blocks, r.ifil, nullptr, r.classes.data(), -2, -1);
    }
    return 0;
}

// Step 12: the data file's base names, the stored data extension cut off.
uint16_t base_names(AddRun& r)
{
    const size_t ext = r.dext[0] == ' ' ? 0 : std::strlen(r.dext);
    if (ext >= kIfilExtBytes) return fail(kNameErr, r.datno);
    const std::string name = r.data->name;
    if (name.size() < ext || name.size() - ext >= 255) return fail(kNameErr, r.datno);
    r.primary = name.substr(0, name.size() - ext);
    r.has_mirror = r.data->mirrorname != nullptr && r.data->mirrorname[0] != '\0';
    if (r.has_mirror) {
        const std::string m = r.data->mirrorname;
        if (m.size() < ext || m.size() - ext >= 255) return fail(kNameErr, r.datno);
        r.mirror = m.substr(0, m.size() - ext);
    }
    return 0;
}

// The global unique test of a new index against its file's block.
bool global_unique(const AddRun& r, int32_t i, const XCREblk& block)
{
    const IIDX& x = r.ifil->iidxarr[i];
    return (block.x8mode & kBlockPartitioned) != 0 && (block.x8mode & kBlockGlobalUnique) != 0 &&
           (x.ikeydup == 0 || x.ikeydup == 4) && r.classes[static_cast<size_t>(i)] == 0;
}

void mark_global_unique(FCB* f, bool unique)
{
    uint32_t xm = hdr_xmode(f);
    xm = unique ? xm | kXmGlobalUnique : xm & ~kXmGlobalUnique;
    xset32(f, xhdroff::kXMode, xm);
    if (unique && (xm & kXmPartitionHost) != 0)
        hset32(f, hdroff::kFeatures, hget32(f, hdroff::kFeatures) | kFeatEnhancedCounts);
}

// The create flags of a partitioned data file, raised around a create.
uint32_t partition_flags(AddRun& r, IIDX& x, int32_t i)
{
    uint32_t flags = 0;
    const uint32_t xm = hdr_xmode(r.data);
    if (xm & kXmHostBits) {
        flags |= kIntPartitionHostCreate;
        x.ikeytyp = static_cast<int16_t>((x.ikeytyp & ~0x60) | static_cast<int16_t>(r.classes[static_cast<size_t>(i)]));
    }
    if (xm & kXmMember) flags |= kIntMemberCreate;
    return flags;
}

// Step 13 for new index i.
int16_t create_index(AddRun& r, int32_t i, int32_t* block_no)
{
    EngineInstanceState& inst = kvCur();
    IIDX& x = r.ifil->iidxarr[i];
    const int32_t f = r.first + i;
    const size_t k = static_cast<size_t>(i);
    r.reached = i + 1;
    if (r.kind[k] == kToCreate) {
        char* name = r.work;
        const int16_t nrc = kvnameext2(name, x.aidxnam, kNameBytes, r.primary.c_str(),
                                       r.has_mirror ? r.mirror.c_str() : nullptr);
        if (nrc != 0) return fail_undo(r, static_cast<uint16_t>(nrc), f);
        XCREblk& block = r.blocks[*block_no];
        ++*block_no;
        const bool unique = global_unique(r, i, block);
        const uint32_t flags = partition_flags(r, x, i) | kIntIndexOpen;
        inst.optflags |= flags;
        const int16_t rc = CREATEIDXFILX(static_cast<int16_t>(f), name, x.ikeylen, x.ikeytyp, x.ikeydup,
                                         static_cast<int16_t>(r.members[k]), r.ifil->ixtdsiz,
                                         static_cast<uint16_t>(r.ifil->ifilmod), 0, nullptr, nullptr, &block);
        inst.optflags &= ~flags;
        if (rc != 0) return fail_undo(r, static_cast<uint16_t>(rc), f);
        r.kind[k] = kFileEntry;
        if (r.temporary) {
            const int16_t trc = kvSetFileInfo(static_cast<uint16_t>(f), kXbTempIndex, 20);
            if (trc != 0) return fail_undo(r, static_cast<uint16_t>(trc), f);
        }
        FCB* fcb = kvgetfcb(static_cast<int16_t>(f));
        if (fcb == nullptr) return fail_undo(r, inst.uerr_cod, f);
        if (hdr_xmode(fcb) & kXmPartitionHost) fcb->host = r.data;
        mark_global_unique(fcb, unique);
    } else {
        const int32_t file = r.file_of[k];
        const uint32_t flags = partition_flags(r, x, i);
        inst.optflags |= flags;
        const int16_t rc = CREATEIDXMBR(static_cast<int16_t>(r.first + file), x.ikeylen, x.ikeytyp, x.ikeydup,
                                        static_cast<int16_t>(i - file));
        inst.optflags &= ~flags;
        if (rc != 0) return fail_undo(r, inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc), f);
        if (FCB* fcb = kvgetfcb(static_cast<int16_t>(f)); fcb != nullptr) {
            int32_t b = -1;
            for (int32_t j = 0; j <= file; ++j)
                if (j == 0 || r.ifil->iidxarr[j].aidxnam != nullptr) ++b;
            mark_global_unique(fcb, global_unique(r, i, r.blocks[b]));
        }
    }
    if (kvidxmap(i, r.ifil, r.first, r.before(), 1) != 0) return undo(r);
    if (x.ialtcol != nullptr) {
        const int16_t rc = kvputcollate(static_cast<int16_t>(f), x.ialtcol);
        if (rc != 0) return fail_undo(r, inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc), f);
    }
    if (x.ipadchr != nullptr) {
        const uint8_t pad[2] = {*x.ipadchr, 0};
        const int16_t rc = kvSetPadDelimiter(static_cast<int16_t>(f), pad);
        if (rc != 0) return fail_undo(r, inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc), f);
    }
    inst.key_maps[f].kv_dtmap = 3;
    return 0;
}

// Step 16: the enlarged definition stored.
int16_t store_definition(AddRun& r)
{
    IFIL& w = *r.working;
    const int32_t before = r.before();
    for (int32_t j = 0; j < before; ++j) r.enlarged[j] = w.iidxarr[j];
    for (int32_t i = 0; i < r.n; ++i) r.enlarged[before + i] = r.ifil->iidxarr[i];
    std::string name = r.primary;
    if (r.has_mirror) name += "|" + r.mirror;
    w.iidxarr = r.enlarged;
    w.dnumidx = static_cast<int16_t>(r.total());
    w.pfilnam = name.data();
    if (hdr_xmode(r.data) & kXmPartitioned) {
        const int16_t rc = kvpartkeymaps(r.data, &w, r.datno, before);
        if (rc != 0) return fail_undo(r, static_cast<uint16_t>(rc), r.datno);
    }
    const int16_t rc = kvPutIfil(r.datno, &w, r.dext, r.iext, 0, 0);
    w.pfilnam = nullptr;   // it pointed at the local name
    if (rc != 0) return undo(r);
    r.stored = true;
    return 0;
}

// A filled index holds the key of the data file's current record, which
// became current before the index was there: its current key image is
// built now by a re-read of the record (a later rewrite or delete removes
// the key the image names). A current record deleted since has no key in
// the index; the re-read's failure says so and is no failure of the add.
void current_key_image(const AddRun& r, int32_t f)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = r.data->isam_curpos != 0 ? kvgetfcb(static_cast<int16_t>(f)) : nullptr;
    if (idx == nullptr) return;
    idx->curkey_state = kKeyStateReread;
    // every image rebuilt from the record as stored (a re-read naming one
    // index would leave the others stale)
    if (kvrereadcur(r.datno, -1) != 0 || idx->curkey_state == kKeyStateReread)
        idx->curkey_state = kKeyStateNone;
    inst.uerr_cod = 0;
    inst.isamerr_cod = 0;
}

// Step 17: each new index loaded from the data file's records.
int16_t fill(AddRun& r)
{
    EngineInstanceState& inst = kvCur();
    for (int32_t i = 0; i < r.n; ++i) {
        const int32_t f = r.first + i;
        const size_t k = static_cast<size_t>(i);
        int16_t rc = 0;
        if (r.kind[k] == kFileEntry) {
            FCB* fcb = kvgetfcb(static_cast<int16_t>(f));
            const FCB* host = r.data->pt_host;
            if (fcb != nullptr && (hdr_xmode(fcb) & kXmMember) != 0 && host != nullptr) {
                // the host's index file of the same relative key
                const uint16_t slot = inst.key_maps[f].relative_key;
                const uint16_t from = slot < kIndexListSlots ? inst.index_lists[host->filno][slot] : kIndexListEnd;
                rc = kvpartcopyres(static_cast<int16_t>(from), static_cast<int16_t>(f));
                if (rc != 0) return fail_undo(r, static_cast<uint16_t>(rc), f);
            }
            rc = rblidx(r.datno, nullptr, static_cast<int16_t>(f), nullptr, nullptr, 0, nullptr, 0, nullptr);
        } else {
            const int32_t file = r.first + r.file_of[k];
            rc = rblmember(r.datno, nullptr, static_cast<int16_t>(file), static_cast<int16_t>(f - file), nullptr,
                           nullptr, 0, nullptr, 0, nullptr);
        }
        if (rc != 0) return fail_undo(r, inst.uerr_cod != 0 ? inst.uerr_cod : static_cast<uint16_t>(rc), f);
        current_key_image(r, f);
    }
    return 0;
}

}  // namespace

uint16_t kvidxdefcopies(FCB* data, uint8_t* image, uint32_t length, IFIL** working, IFIL** unchanged,
                        char* data_ext, char* index_ext)
{
    const uint32_t features = hget32(fcb_physical(data), hdroff::kFeatures);
    uint32_t used = 0;
    if (unchanged != nullptr) {
        auto* copy = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
        if (copy == nullptr) {
            kvFree(image);
            return kCopyErr;
        }
        std::memcpy(copy, image, length);
        *unchanged = kvifilunpack(copy, nullptr, nullptr, features, length, &used, 1);
        if (*unchanged == nullptr) {
            kvFree(image);
            return kCopyErr;
        }
    }
    *working = kvifilunpack(image, data_ext, index_ext, features, length, &used, 1);
    if (*working == nullptr) {
        if (unchanged != nullptr) kvFreeAndNull(unchanged);
        return kCopyErr;
    }
    return 0;
}

int16_t kvaddidxcore(IfilParams* p, int32_t temporary, int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    AddRun r;
    r.p = p;
    r.ifil = p != nullptr ? p->ifil : nullptr;
    r.mode = mode;
    r.temporary = temporary != 0;
    // 1.
    inst.isamerr_cod = 0;
    if (r.ifil == nullptr) return static_cast<int16_t>(fail(kCountErr, 0));
    r.n = r.ifil->dnumidx;
    if (r.n < 1) return static_cast<int16_t>(fail(kCountErr, r.n));
    r.datno = r.ifil->dfilno;
    // 2. to 4.
    if (const uint16_t rc = check_data_file(r); rc != 0) return static_cast<int16_t>(rc);
    if (const uint16_t rc = count_indexes(r); rc != 0) return static_cast<int16_t>(rc);
    if (r.ifil->iidxarr == nullptr || r.ifil->iidxarr[0].aidxnam == nullptr)
        return static_cast<int16_t>(fail(kNoNameErr, r.datno));
    const auto n = static_cast<size_t>(r.n);
    r.kind.assign(n, kMember);
    r.members.assign(n, 0);
    r.file_of.assign(n, 0);
    r.classes.assign(n, 0);
    // 5.
    if (const uint16_t rc = read_definition(r); rc != 0) return end_early(r, rc, inst.isamerr_fil);
    // 6.
    if (mode != kModeFill) {
        r.first = kvAllocFileNumbers(r.ifil->tfilno, r.n - 1, 0);
        if (r.first < 0) return end_early(r, kNumbersErr, r.ifil->tfilno >= 0 ? r.ifil->tfilno : r.datno);
    } else {
        r.first = r.ifil->tfilno;
    }
    r.ifil->tfilno = static_cast<int16_t>(r.first);
    // 7.
    if (rblbuf(std::max<uint32_t>(hget16(r.data, hdroff::kRecLen), kMinWorkBuffer)) == nullptr)
        return end_early(r, kCopyErr, 0);
    // 8. and 9.
    if (mode != kModeFill) {
        if (const uint16_t rc = prepare_blocks(r); rc != 0) return end_early(r, rc, inst.isamerr_fil);
    }
    // 10.
    for (int32_t i = 0, file = 0; i < r.n; ++i) {
        const auto k = static_cast<size_t>(i);
        if (i == 0 || r.ifil->iidxarr[i].aidxnam != nullptr) {
            r.kind[k] = mode == kModeFill ? kFileEntry : kToCreate;
            file = i;
        } else {
            ++r.members[static_cast<size_t>(file)];
        }
        r.file_of[k] = file;
    }
    // 11.
    r.work = static_cast<char*>(kvAlloc(kWorkAreaBytes));
    if (r.work == nullptr) {
        inst.uerr_cod = kWorkAreaErr;
        inst.isamerr_cod = kWorkAreaErr;
        release(r);
        return static_cast<int16_t>(kWorkAreaErr);
    }
    if (mode != kModeFill) {
        // 12.
        if (const uint16_t rc = base_names(r); rc != 0) return end_early(r, rc, r.datno);
        std::memcpy(r.saved_list, inst.index_lists[r.datno], sizeof r.saved_list);
        std::memcpy(r.saved_phys, inst.phys_lists[r.datno], sizeof r.saved_phys);
        r.saved_spacelink = r.data->spacelink;
        r.saved_serial_offset = r.data->serial_seg_offset;
        r.saved_serial_length = r.data->serial_seg_length;
        // 13.
        int32_t block_no = 0;
        for (int32_t i = 0; i < r.n; ++i)
            if (const int16_t rc = create_index(r, i, &block_no); rc != 0) return rc;
        // 14.
        if (r.total() < kMaxIndexes) kvidxlistclear(r.datno, r.total());
        // 15. (16., the store, waits for the fill: a fill that fails, also
        // for want of memory, then leaves the stored definition untouched
        // instead of needing it put back)
    }
    // 17. and 18.
    if (mode != kModeCreate) {
        if (const int16_t rc = fill(r); rc != 0) return rc;
    }
    rblbuffree();
    // 16.
    if (mode != kModeFill && !r.temporary) {
        if (const int16_t rc = store_definition(r); rc != 0) return rc;
    }
    // 19.
    if ((hdr_xmode(r.data) & kXmPartitionHost) != 0 && (!r.temporary || mode == kModeFill)) {
        const int16_t rc = kvpartaddidx(r.data, r.datno, static_cast<int16_t>(r.first), p, mode, r.before());
        if (rc != 0) return fail_undo(r, static_cast<uint16_t>(rc), r.datno);
        // a new global unique index of the host holds the keys the members
        // have already: else their records could not be deleted and a key
        // they hold would be taken again
        int16_t failed = r.datno;
        if (const int16_t grc = kvpartguixfill(r.data, r.datno, static_cast<int16_t>(r.first), r.n, &failed);
            grc != 0) {
            fail(static_cast<uint16_t>(grc), failed);
            // only a creating add made the members' indexes: attached ones stay
            if (mode != kModeFill) kvpartaddidxundo(r.data, r.datno, r.before());
            return undo(r);
        }
    }
    // 20. (a failure here takes the new indexes out of the members again)
    if (r.data->isam_context != nullptr && mode != kModeFill) {
        const int16_t rc = kvctxaddindexes(r.data, r.datno, r.n, static_cast<int16_t>(r.first));
        if (rc != 0) {
            fail(static_cast<uint16_t>(rc), inst.isamerr_fil);
            if (hdr_xmode(r.data) & kXmPartitionHost) kvpartaddidxundo(r.data, r.datno, r.before());
            return undo(r);
        }
    }
    // 21.
    release(r);
    inst.uerr_cod = 0;
    kvisamerr(0, r.datno);
    return 0;
}
