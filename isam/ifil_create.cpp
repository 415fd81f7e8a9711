// Creating an ISAM file set: the data file, every index file and index
// member under consecutive numbers, each index mapped, its collating table
// and pad byte stored, and the definition stored in the data file.
//
// Invariant: a failed create leaves no file of the set on disk: every file
// this call created is deleted again and its key map is free.
#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/settings.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_common.h"
#include "isam/keyseg.h"

namespace {

constexpr uint16_t kMissingErr = 540;
constexpr uint16_t kTooManyIndexesErr = 107;
constexpr uint16_t kPartitionIndexErr = 731;
constexpr uint16_t kCopyMemoryErr = 195;
constexpr int32_t kMaxIndexes = 128;
constexpr uint32_t kBlockPartitionBits = 0xC00000;
constexpr int16_t kKeyTypeClassBits = 0x60;   // the partition class of an index
constexpr uint32_t kXmPartitionBits = 0x1C00000;
constexpr uint32_t kBlockSerialIndex = 0x4000000;
constexpr uint32_t kBlockPlainUnique = 0x2000000;
constexpr uint32_t kXbHugeBit = 0x40;
constexpr uint32_t kXmPartitionHost = 0x400000;
constexpr uint32_t kIntPartitionHostCreate = 0x4000;   // optflags: a partitioned host's index is created
constexpr uint16_t kModeNoDefinition = 0x800;

bool starts_file(const IFIL* ifil, int32_t i)
{
    return i == 0 || ifil->iidxarr[i].aidxnam != nullptr;
}

bool has_serial_segment(const IIDX& idx)
{
    for (int32_t s = 0; s < idx.inumseg && idx.isegarr != nullptr; ++s) {
        const int32_t base = idx.isegarr[s].segmode & kSegBaseMask;
        if (base == 3 || base == kSegSerialByField) return true;
    }
    return false;
}

bool plain_unique(const IIDX& idx)
{
    return (idx.ikeytyp & 0x60) == 0 && (idx.ikeydup == 0 || idx.ikeydup == 4);
}

// What one create call has made so far, for the undo.
struct CreateRun {
    IFIL* ifil = nullptr;
    int16_t datno = -1;
    int32_t reached = 0;            // indexes this call reached
    std::vector<int16_t> created;   // index files (first numbers) this call created
};

// Deletes what the failed call created; the result is the failure's code.
int16_t undo(CreateRun& r)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t code = inst.isamerr_cod;
    const uint16_t fil = inst.isamerr_fil;
    r.ifil->tfilno = -1;
    inst.sysflags |= kCloseAfterFailure;
    if (FCB* d = kvgetfcb(r.datno); d != nullptr) {
        kvMarkForDelete(d);
        kvDeleteOpenFile(d);
    }
    ifilset::release_map(inst, r.datno);
    for (int32_t i = r.reached - 1; i >= 0; --i) {
        const int32_t f = r.datno + 1 + i;
        for (int16_t n : r.created) {
            if (n != f) continue;
            if (FCB* x = kvgetfcb(n); x != nullptr) {
                kvMarkForDelete(x);
                kvDeleteOpenFile(x);
            }
        }
        if (f < inst.file_table_size && inst.fcb_table[f] != nullptr) inst.fcb_table[f]->idxmap[0] = nullptr;
        ifilset::release_map(inst, f);
    }
    inst.sysflags &= ~kCloseAfterFailure;
    inst.uerr_cod = code;
    kvisamerr(code, static_cast<int16_t>(fil));
    return static_cast<int16_t>(code);
}

int16_t fail_on(CreateRun& r, uint16_t code, int32_t filno)
{
    kvisamerr(code, static_cast<int16_t>(filno));
    return undo(r);
}

}  // namespace

int16_t kvxcreidxflags(XCREblk* blocks, const IFIL* ifil, const IIDX* idx, const uint32_t* classes,
                       int32_t last, int32_t partition_index)
{
    if (blocks == nullptr || ifil == nullptr) return 0;
    const IIDX* walk = idx != nullptr ? idx : ifil->iidxarr;
    const int32_t count = idx != nullptr ? last + 1 : ifil->dnumidx;
    if (walk == nullptr) return 0;
    XCREblk* block = blocks;
    block->x8mode &= ~(kBlockSerialIndex | kBlockPlainUnique);
    for (int32_t i = 0; i < count; ++i) {
        if (idx == nullptr && last == -2 && i > 0 && walk[i].aidxnam != nullptr) {
            ++block;
            block->x8mode &= ~(kBlockSerialIndex | kBlockPlainUnique);
        }
        if (has_serial_segment(walk[i])) block->x8mode |= kBlockSerialIndex;
        const bool classed = classes != nullptr && classes[i] != 0;
        if (plain_unique(walk[i]) && i != partition_index && !classed) block->x8mode |= kBlockPlainUnique;
    }
    return 0;
}

int16_t kvifilcreate(IfilParams* p)
{
    EngineInstanceState& inst = kvCur();
    // 1.
    IFIL* ifil = p != nullptr ? p->ifil : nullptr;
    if (ifil == nullptr || ifil->pfilnam == nullptr || (ifil->dnumidx != 0 && ifil->iidxarr == nullptr))
        return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
    inst.isamerr_cod = 0;
    const int32_t n = ifil->dnumidx;
    inst.keyopt_word = 0;

    // 2. (the index count is checked before numbers are looked for)
    if (n < 0 || n > kMaxIndexes) return static_cast<int16_t>(kvisamerr(kTooManyIndexesErr, 0));
    if (inst.key_maps == nullptr) return static_cast<int16_t>(kvisamerr(464, 0));
    // 3. every index has segments; which start a file, with how many members
    std::vector<int32_t> members(static_cast<size_t>(n), 0);
    bool negative_type = false;
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        const IIDX& idx = ifil->iidxarr[i];
        if (idx.isegarr == nullptr) return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
        if (static_cast<int8_t>(idx.ikeytyp & 0xFF) < 0) negative_type = true;
        if (starts_file(ifil, i)) {
            start = i;
        } else {
            ++members[static_cast<size_t>(start)];
        }
    }
    const int32_t first = kvAllocFileNumbers(ifil->dfilno, n, static_cast<uint16_t>(ifil->dfilmod));
    if (first < 0) {
        inst.uerr_cod = static_cast<uint16_t>(-first);
        return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(-first), ifil->dfilno < 0 ? 0 : ifil->dfilno));
    }
    CreateRun r;
    r.ifil = ifil;
    r.datno = static_cast<int16_t>(first);

    // 4. the data file's name and the extensions the definition keeps
    char name[256];
    char dext[sizeof(IfilParams::data_ext) + 1] = {};
    char iext[sizeof(IfilParams::index_ext) + 1] = {};
    kvifilname(p, name, 0, dext);
    kvifilname(p, nullptr, 1, iext);

    // 5. a partitioned data file: its partition index must be one of the set
    XCREblk* blocks = p->xcre;
    const bool partitioned = blocks != nullptr && (blocks[0].x8mode & kBlockPartitionBits) != 0;
    std::vector<uint32_t> classes(static_cast<size_t>(n > 0 ? n : 1), 0);
    if (partitioned) {
        const auto part = static_cast<int32_t>(blocks[0].partparam);
        if (part < 0 || part >= n) return static_cast<int16_t>(kvisamerr(kPartitionIndexErr, r.datno));
        const int16_t rc = kvpartidxclass(&blocks[0], ifil, nullptr, classes.data(), part);
        if (rc != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), r.datno));
        blocks[0].x8mode &= ~(kBlockSerialIndex | kBlockPlainUnique);
        for (int32_t i = 0; i < n; ++i) {
            const IIDX& idx = ifil->iidxarr[i];
            if (has_serial_segment(idx)) blocks[0].x8mode |= kBlockSerialIndex;
            if (i != part && classes[static_cast<size_t>(i)] == 0 && plain_unique(idx))
                blocks[0].x8mode |= kBlockPlainUnique;
        }
        // the key type carries the class: 0x20 the index begins with the
        // partition key, 0x40 it holds it elsewhere
        for (int32_t i = 0; i < n; ++i) {
            IIDX& idx = ifil->iidxarr[i];
            idx.ikeytyp = static_cast<int16_t>((idx.ikeytyp & ~kKeyTypeClassBits) | classes[static_cast<size_t>(i)]);
        }
    }

    // 6. the data file
    XCREblk data_block{};
    if (blocks != nullptr) data_block = blocks[0];
    inst.opflags2 |= kInProgIsamOpen;
    int16_t rc = CREATEDATFILX(r.datno, name, ifil->dreclen, ifil->dxtdsiz, static_cast<uint16_t>(ifil->dfilmod),
                               p->access, p->group, p->password, &data_block);
    inst.opflags2 &= ~kInProgIsamOpen;
    if (rc != 0) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), r.datno));
    FCB* data = kvgetfcb(r.datno);
    if (data == nullptr) return fail_on(r, inst.uerr_cod, r.datno);
    (void)negative_type;   // the record-format flag it sets has no reader in this build

    // 7. the data file's ISAM state
    ifil->tfilno = r.datno;
    IsamKeyMap& dmap = inst.key_maps[r.datno];
    dmap.kv_dtmap = 3;
    dmap.kv_rvmap = -1;
    kvFreeAndNull(&dmap.first_field);
    kvFreeAndNull(&dmap.last_field);
    if ((ifil->rfstfld != nullptr && (dmap.first_field = kvstrdup(ifil->rfstfld)) == nullptr) ||
        (ifil->tlstfld != nullptr && (dmap.last_field = kvstrdup(ifil->tlstfld)) == nullptr))
        return fail_on(r, kCopyMemoryErr, r.datno);
    if (n == 0 && (ifil->dfilmod & 0x200) && r.datno + 1 < inst.key_map_slots) inst.key_maps[r.datno + 1].kv_dtmap = 3;

    // 8. every index
    int32_t block_no = 0;
    int32_t host = -1;
    for (int32_t i = 0; i < n; ++i) {
        IIDX& idx = ifil->iidxarr[i];
        const int32_t f = r.datno + 1 + i;
        r.reached = i + 1;
        // a partitioned set's index file takes the data file's partition
        // bits (its key type carries its class since step 5)
        const uint32_t part_flags = partitioned ? kIntPartitionHostCreate : 0;
        if (!starts_file(ifil, i)) {
            inst.optflags |= part_flags;
            rc = CREATEIDXMBR(static_cast<int16_t>(host), idx.ikeylen, idx.ikeytyp, idx.ikeydup,
                              static_cast<int16_t>(f - host));
            inst.optflags &= ~part_flags;
            if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), f);
        } else {
            char iname[256];
            rc = kvifilindexname(p, i, iname);
            if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), f);
            ++block_no;
            XCREblk block{};
            if (blocks != nullptr) block = blocks[block_no];
            block.x8mode = (block.x8mode & ~kXbHugeBit) | (hdr_xmodebits(data) & kXbHugeBit);
            block.x8mode &= ~kBlockPartitionBits;
            if (partitioned) {
                block.x8mode |= blocks[0].x8mode & kBlockPartitionBits;
                kvxcreidxflags(&block, ifil, &ifil->iidxarr[i], classes.data() + i, members[static_cast<size_t>(i)],
                               static_cast<int32_t>(blocks[0].partparam) - i);
            }
            inst.optflags |= kIntIndexOpen | part_flags;
            rc = CREATEIDXFILX(static_cast<int16_t>(f), iname, idx.ikeylen, idx.ikeytyp, idx.ikeydup,
                               static_cast<int16_t>(members[static_cast<size_t>(i)]), ifil->ixtdsiz,
                               static_cast<uint16_t>(ifil->ifilmod), p->access, p->group, p->password, &block);
            inst.optflags &= ~(kIntIndexOpen | part_flags);
            if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), f);
            r.created.push_back(static_cast<int16_t>(f));
            host = f;
            if (partitioned) {
                if (FCB* x = kvgetfcb(static_cast<int16_t>(f)); x != nullptr && (hdr_xmode(x) & kXmPartitionHost) != 0 &&
                    hdr_superrole(x) == 0)
                    x->host = data;
            }
        }
        if (partitioned) {
            // a plain unique index of no class is kept by the host as well
            const bool global = i != static_cast<int32_t>(blocks[0].partparam) && classes[static_cast<size_t>(i)] == 0 &&
                                plain_unique(idx);
            if (FCB* x = kvgetfcb(static_cast<int16_t>(f)); x != nullptr) ifilset::mark_global_unique(x, global);
        }
        if (kvidxmap(i, ifil, -1, 0, 1) != 0) return undo(r);
        if (idx.ialtcol != nullptr) {
            rc = kvputcollate(static_cast<int16_t>(f), idx.ialtcol);
            if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), f);
        }
        if (idx.ipadchr != nullptr) {
            const uint8_t pad[2] = {*idx.ipadchr, 0};
            rc = kvSetPadDelimiter(static_cast<int16_t>(f), pad);
            if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), f);
        }
        inst.key_maps[f].kv_dtmap = 3;
    }

    // 9. the rest of the index list is empty; a partitioned host's key maps
    kvidxlistclear(r.datno, n);
    if (hdr_xmode(data) & kXmPartitionBits) {
        rc = kvpartkeymaps(data, ifil, r.datno, 0);
        if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), r.datno);
    }

    // 10. the definition
    if ((ifil->dfilmod & kModeNoDefinition) == 0) {
        rc = kvPutIfil(r.datno, ifil, dext, iext, 0, 0);
        if (rc != 0) return fail_on(r, static_cast<uint16_t>(rc), r.datno);
    }

    // 11.
    kvisamerr(0, r.datno);
    return 0;
}

int16_t kvCreateIfil(IFIL* ifil)
{
    return kvCreateIfilExt(ifil, nullptr, nullptr, 0, nullptr, nullptr);
}

int16_t kvCreateIfilExt(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                        const char* group, const char* password)
{
    if (ifil == nullptr) return static_cast<int16_t>(kvisamerr(kMissingErr, 0));
    // one block per physical file: the data file, the first index and every
    // index with a name of its own
    int32_t files = ifil->pfilnam != nullptr ? 1 : 0;
    for (int32_t i = 0; ifil->iidxarr != nullptr && i < ifil->dnumidx; ++i)
        if (starts_file(ifil, i)) ++files;
    int16_t error = 0;
    XCREblk* blocks = kvxcreprep(files, nullptr, &error);
    if (blocks == nullptr) return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(error), 0));
    const int16_t rc = kvCreateIfilXcre(ifil, data_ext, index_ext, access, group, password, blocks);
    kvxcrefree(blocks, nullptr);
    return rc;
}

int16_t kvCreateIfilXcre(IFIL* ifil, const char* data_ext, const char* index_ext, uint32_t access,
                         const char* group, const char* password, XCREblk* xcre)
{
    IfilParams p;
    kvifilparamsx(ifil, &p, data_ext, index_ext, password, access, group, xcre);
    return kvifilcreate(&p);
}
