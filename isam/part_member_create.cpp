// Creating a partition member: a complete file set made from the host's
// stored definition under the member's names and generation, given the
// host's resources and record layout, entered in the member list and
// opened as a member.
//
// Invariants:
// - A creation that fails leaves no member file on disk and its row in
//   state 0 with the generation and name it had, so the next add creates
//   the member again.
// - The encryption mode chosen for the member's files never outlives the
//   creation.
// - Each composed name fits its 255-byte slot of the name block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/helpers_files.h"
#include "base/instance.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/part_common.h"
#include "isam/partition.h"

namespace {

using namespace partmbr;

constexpr uint16_t kFewFilesErr = 608;
constexpr uint16_t kNoMemoryErr = 197;
constexpr uint16_t kNoIndexNameErr = 467;
constexpr uint16_t kMissingIndexErr = 615;
constexpr uint16_t kExistsErr = 405;
constexpr uint16_t kDodaMemoryErr = 83;
constexpr int16_t kDroppedKeyType = 256;
constexpr uint32_t kXcOptHostKept = 0x800;

// Step codes of a failed creation.
constexpr int16_t kStepReadDefinition = -3;
constexpr int16_t kStepUnpack = -4;
constexpr int16_t kStepCreate = -7;
constexpr int16_t kStepReopen = -8;
constexpr int16_t kStepBlocks = -9;
constexpr int16_t kStepDropIndex = -12;
constexpr int16_t kStepList = -13;
constexpr int16_t kStepDataResources = -14;
constexpr int16_t kStepIndexResources = -15;
constexpr int16_t kStepClose = -16;

// The member bits of a block filled from a host file.
void make_member_block(XCREblk* x, FCB* from, uint32_t partition, uint32_t generation)
{
    kvfcbtoxcre(x, from);
    x->x8mode = (x->x8mode & ~kXmHostBits) | kXmMember;
    x->partbits = partition;
    x->partmbr = generation;
}

// A placeholder for a borrowed index of the host, so that the member's
// indexes are numbered as the host's.
ISEG g_placeholder_segment = {0, 4, 0};

}  // namespace

XCREblk* kvpartmbrxcre(char** names, IFIL* ifil, uint32_t partition, uint32_t* generation, int32_t with_data,
                       int16_t host_filno, int16_t partition_index, int32_t first_index, FCB* host,
                       uint32_t* out1, uint32_t* out2, uint32_t* out3, int32_t* count)
{
    (void)partition_index;
    EngineInstanceState& inst = kvCur();
    // 1.
    int32_t files = with_data != 0 ? 1 : 0;
    for (int32_t i = 0; i < ifil->dnumidx; ++i)
        if (i == 0 || ifil->iidxarr[i].aidxnam != nullptr) ++files;
    if (files < (with_data != 0 ? 2 : 1)) {
        inst.uerr_cod = kFewFilesErr;
        return nullptr;
    }
    auto* blocks = static_cast<XCREblk*>(kvAlloc(files * static_cast<int32_t>(sizeof(XCREblk))));
    auto* block_names = static_cast<char*>(kvAlloc(files * static_cast<int32_t>(kNameSlot)));
    if (blocks == nullptr || block_names == nullptr) {
        kvFree(blocks);
        kvFree(block_names);
        inst.uerr_cod = kNoMemoryErr;
        return nullptr;
    }
    auto fail = [&](uint16_t code) -> XCREblk* {
        kvFree(blocks);
        kvFree(block_names);
        inst.uerr_cod = code;
        return nullptr;
    };
    if (ifil->dnumidx > 0 && ifil->iidxarr[0].aidxnam == nullptr) return fail(kNoIndexNameErr);
    int32_t b = 0;
    // 2.
    if (with_data != 0) {
        if (kvpartmbrdataname(host, ifil->pfilnam, partition, block_names) != 0) return fail(418);
        *generation = std::max(*generation, host_generation(host));
        make_member_block(&blocks[0], host, partition, *generation);
        blocks[0].x8mode &= ~0x810u;
        if (xget32(host, xhdroff::kFileFeatures) & kXcOptHostKept) blocks[0].callopts |= kXcOptHostKept;
        ifil->pfilnam = block_names;
        if (out1 != nullptr) *out1 = 0;
        if (out2 != nullptr) *out2 = 0;
        if (out3 != nullptr) *out3 = (hdr_filemode(host) & 0x9) == 0 ? 1 : 0;
        b = 1;
    }
    // 3.
    const uint16_t* list = inst.index_lists[host_filno];
    for (int32_t i = 0; i < ifil->dnumidx; ++i) {
        IIDX& idx = ifil->iidxarr[i];
        const int32_t slot = first_index + i;
        const uint16_t listed = slot < kListSlots ? list[slot] : kListEnd;
        if (listed == kBorrowed && idx.ikeylen < 0) {
            idx.ikeylen = 4;
            idx.ikeytyp = kDroppedKeyType;
            idx.ikeydup = 2;
            idx.inumseg = 1;
            idx.isegarr = &g_placeholder_segment;
        }
        if (i == 0 || idx.aidxnam != nullptr) {
            char* name = block_names + static_cast<size_t>(b) * kNameSlot;
            if (kvpartmbrname(host, idx.aidxnam, 0, partition, name) != 0) return fail(418);
            idx.aidxnam = name;
            FCB* from = listed == kBorrowed ? host : kvgetfcb(static_cast<int16_t>(listed));
            if (listed == kListEnd || from == nullptr) return fail(kMissingIndexErr);
            make_member_block(&blocks[b], from, partition, std::max(*generation, host_generation(host)));
            ++b;
        } else if (idx.ikeytyp == kDroppedKeyType) {
            idx.ikeytyp = 0;
        }
    }
    // 4.
    ifil->dfilmod = static_cast<int16_t>((ifil->dfilmod & ~0x9) | 0x1000);
    ifil->ifilmod = static_cast<int16_t>((ifil->ifilmod & ~0x9) | 0x1000);
    *names = block_names;
    if (count != nullptr) *count = files;
    inst.uerr_cod = 0;
    return blocks;
}

int16_t kvpartcopyres(int16_t host_keyno, int16_t keyno)
{
    EngineInstanceState& inst = kvCur();
    FCB* src = kvgetfcb(host_keyno);
    if (src == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_filetype(src) == 1 && hget16(src, hdroff::kMemberNo) != 0) return 0;
    uint8_t key[8] = {};
    for (;;) {
        uint8_t head[kResHeadBytes] = {};
        if (kvGetResource(host_keyno, key, head, sizeof head, kResNext | kResHeadOnly) == 0 &&
            inst.uerr_cod != 0) {
            if (inst.uerr_cod == 408) break;
            return static_cast<int16_t>(inst.uerr_cod);
        }
        std::memcpy(key, head, 8);
        uint32_t type = 0;
        uint32_t number = 0;
        uint32_t length = 0;
        std::memcpy(&type, head, 4);
        std::memcpy(&number, head + 4, 4);
        std::memcpy(&length, head + 8, 4);
        if (type >= 1 && type <= 999) continue;
        if (type == 0 && (number == 1 || (number >= 6 && number <= 9))) continue;
        auto* record = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length)));
        if (record == nullptr) {
            inst.uerr_cod = kGrowMemoryErr;
            return static_cast<int16_t>(kGrowMemoryErr);
        }
        int16_t rc = 0;
        if (kvGetResource(host_keyno, key, record, length, kResExact) == 0 && inst.uerr_cod != 0)
            rc = static_cast<int16_t>(inst.uerr_cod);
        if (rc == 0) {
            inst.opflags2 |= 0x200u;
            inst.optflags |= 0x20000u;
            rc = kvAddResource(keyno, record, length);
            if (rc == kExistsErr && (type == 1001 || (type == 0 && (number == 2 || number == 3))))
                rc = kvUpdateResource(keyno, record, length);
            inst.opflags2 &= ~0x200u;
            inst.optflags &= ~0x20000u;
        }
        kvFree(record);
        if (rc != 0) {
            inst.uerr_cod = static_cast<uint16_t>(rc);
            return rc;
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

namespace {

// What one creation has done so far, for the undo.
struct CreateRun {
    FCB* host = nullptr;
    int16_t host_filno = -1;
    uint32_t partition = 0;
    IFIL* ifil = nullptr;
    char* names = nullptr;
    XCREblk* blocks = nullptr;
    int16_t member = -1;          // member data file number once created
    int16_t created = -1;         // the number it was created under
    bool closed = false;          // the member set was closed again (step 12)
    char* old_name = nullptr;
    uint32_t old_generation = 0;
    bool raised_opflag = false;
    bool encryption = false;
    char dext[9] = {};
    char iext[9] = {};
};

PartitionMember& row_of(const CreateRun& r)
{
    return *kvpartrow(r.host, r.partition);
}

void release(CreateRun& r)
{
    EngineInstanceState& inst = kvCur();
    if (r.raised_opflag) inst.opflags &= ~kOpMemberCreation;
    kvFree(r.blocks);
    kvFree(r.names);
    kvFree(r.ifil);
    r.blocks = nullptr;
    r.names = nullptr;
    r.ifil = nullptr;
}

// The member's files removed by their names, when its set can no longer
// be opened (a close that failed left it marked for a rebuild).
void remove_by_name(CreateRun& r)
{
    EngineInstanceState& inst = kvCur();
    // the index files a failed close of the data file left open
    if (r.created >= 0 && inst.key_maps != nullptr) {
        const uint16_t* list = inst.index_lists[r.created];
        for (int32_t s = 0; s < kListSlots && list[s] != kListEnd; ++s) {
            if (list[s] == kBorrowed) continue;
            if (FCB* x = kvgetfcb(static_cast<int16_t>(list[s])); x != nullptr && hget16(x, hdroff::kMemberNo) == 0)
                CLOSEFILE(static_cast<int16_t>(list[s]), 0);
            inst.key_maps[list[s]].kv_dtmap = 0;
            inst.key_maps[list[s]].kv_rvmap = -1;
        }
        inst.key_maps[r.created].kv_dtmap = 0;
        inst.key_maps[r.created].kv_rvmap = -1;
        kvidxlistclear(r.created, 0);
    }
    const PartitionMember& row = row_of(r);
    if (row.name != nullptr && row.name != r.old_name) kvDeleteFile(row.name);
    if (r.ifil == nullptr) return;
    IfilParams p;
    kvifilparamsx(r.ifil, &p, r.dext, r.iext, nullptr, 0, nullptr, nullptr);
    for (int32_t i = 0; i < r.ifil->dnumidx; ++i) {
        if (i != 0 && r.ifil->iidxarr[i].aidxnam == nullptr) continue;
        char name[256];
        if (kvifilindexname(&p, i, name) == 0) kvDeleteFile(name);
    }
}

// Ends a failed creation with its step code: the member's files are
// deleted again and the row is as it was.
int16_t fail(CreateRun& r, int16_t step, uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t isam_code = inst.isamerr_cod;
    const uint16_t isam_file = inst.isamerr_fil;
    bool by_name = false;
    if (r.member >= 0 && r.closed) {
        // the set was closed: it is opened exclusively to be deleted
        const PartitionMember& row = row_of(r);
        r.member = row.name != nullptr && row.name != r.old_name
                       ? kvOpenFileIfil(-1, row.name, kMemberOpenMode)
                       : int16_t{-1};
        by_name = r.member < 0;
    }
    if (r.member >= 0) {
        inst.opflags2 |= kInProgMemberDelete;
        by_name = kvDeleteIsamFile(r.member) != 0 && kvgetfcb(r.member) == nullptr;
        inst.opflags2 &= ~kInProgMemberDelete;
    }
    if (by_name) remove_by_name(r);
    PartitionMember& row = row_of(r);
    if (row.name != r.old_name) {
        kvFree(row.name);
        row.name = r.old_name;
    }
    row.state = kMemberFree;
    row.generation = r.old_generation;
    row.filno = 0;
    release(r);
    inst.isamerr_cod = isam_code;
    inst.isamerr_fil = isam_file;
    inst.uerr_cod = code != 0 ? code : static_cast<uint16_t>(kCannotOpenErr);
    return step;
}

// The row takes a copy of name (up to 255 bytes).
bool set_row_name(CreateRun& r, const char* name)
{
    PartitionMember& row = row_of(r);
    const size_t n = std::min<size_t>(std::strlen(name), kNameSlot - 1);
    auto* copy = static_cast<char*>(kvAlloc(static_cast<int32_t>(n + 1)));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    if (row.name != r.old_name) kvFree(row.name);
    row.name = copy;
    return true;
}

// Step 11: the host's record layout, stored in the member.
uint16_t copy_layout(int16_t host, int16_t member)
{
    EngineInstanceState& inst = kvCur();
    const int32_t needed = kvGetDoda(host, 0, nullptr, 0x104);
    if (needed <= 0) {
        inst.uerr_cod = 0;   // a host without a record layout gives none
        return 0;
    }
    auto* buffer = static_cast<uint8_t*>(kvAlloc(needed));
    if (buffer == nullptr) return kDodaMemoryErr;
    uint16_t rc = 0;
    if (kvGetDoda(host, needed, buffer, 0x104) <= 0) {
        rc = inst.uerr_cod;
    } else {
        const auto* doda = reinterpret_cast<const DODA*>(buffer);
        int32_t count = 0;
        while (static_cast<size_t>(count + 1) * sizeof(DODA) <= static_cast<size_t>(needed) &&
               doda[count].fend != kDodaEnd)
            ++count;
        rc = static_cast<uint16_t>(kvPutDoda(member, doda, count));
    }
    kvFree(buffer);
    return rc;
}

}  // namespace

int16_t kvpartmbrcreate(FCB* host, int16_t host_filno, int16_t partition_index, uint32_t partition,
                        uint32_t generation)
{
    EngineInstanceState& inst = kvCur();
    CreateRun r;
    r.host = host;
    r.host_filno = host_filno;
    r.partition = partition;
    PartitionMember* first_row = kvpartrow(host, partition);
    if (first_row == nullptr) {
        inst.uerr_cod = kUnusableErr;
        return -1;
    }
    r.old_name = first_row->name;
    r.old_generation = first_row->generation;

    // 1.
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(host_filno, &length, 0, 0);
    if (image == nullptr) return fail(r, kStepReadDefinition, inst.uerr_cod);
    if (kvidxdefcopies(host, image, length, &r.ifil, nullptr, r.dext, r.iext) != 0)
        return fail(r, kStepUnpack, inst.uerr_cod);
    IFIL& host_ifil = *r.ifil;
    // the host's key types, before the member blocks change them
    int16_t dropped[kListSlots];
    int32_t ndropped = 0;
    for (int32_t i = 0; i < host_ifil.dnumidx && i < kListSlots; ++i)
        if (host_ifil.iidxarr[i].ikeytyp == kDroppedKeyType) dropped[ndropped++] = static_cast<int16_t>(i);

    // 2.
    uint32_t gen = generation;
    uint32_t words[3] = {};
    r.blocks = kvpartmbrxcre(&r.names, r.ifil, partition, &gen, 1, host_filno, partition_index, 0, host,
                             &words[0], &words[1], &words[2], nullptr);
    if (r.blocks == nullptr) return fail(r, kStepBlocks, inst.uerr_cod);
    if (!set_row_name(r, r.names)) return fail(r, kStepBlocks, kNoMemoryErr);
    r.ifil->dfilno = -1;

    // 3.
    if ((inst.opflags & kOpMemberCreation) == 0) {
        inst.opflags |= kOpMemberCreation;
        r.raised_opflag = true;
    }
    // 4. and 5.: an encrypted host's cipher and key for the member's files
    if (host->enc_keylen != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", host_filno);
        if (kvSetEncryptionMode("98", number, 1) != 0) {
            kvisamerr(inst.uerr_cod, host_filno);
            return fail(r, kStepCreate, inst.uerr_cod);
        }
        r.encryption = true;
    }
    inst.optflags |= kIntMemberCreate;
    const int16_t crc = kvCreateIfilXcre(r.ifil, r.dext, r.iext, 0, nullptr, nullptr, r.blocks);
    inst.optflags &= ~kIntMemberCreate;
    if (r.encryption) {
        const uint16_t keep = inst.uerr_cod;
        kvSetEncryptionMode(nullptr, nullptr, 0);
        inst.uerr_cod = keep;
    }
    if (crc != 0) return fail(r, kStepCreate, inst.isamerr_cod);
    r.member = r.ifil->tfilno;
    r.created = r.member;

    // 6. the indexes dropped from the host, last first so that the earlier keep their numbers
    for (int32_t k = ndropped - 1; k >= 0; --k) {
        const int16_t f = static_cast<int16_t>(r.member + 1 + dropped[k]);
        if (kvDropIndex(f) != 0) return fail(r, kStepDropIndex, inst.uerr_cod);
    }
    // 7.
    FCB* mf = kvgetfcb(r.member);
    if (mf == nullptr || !set_row_name(r, mf->name)) return fail(r, kStepDropIndex, kNoMemoryErr);
    // 8. (9., the compression module, is bound when step 14 opens the member)
    if (kvpartcopyres(host_filno, r.member) != 0) return fail(r, kStepDataResources, inst.uerr_cod);
    // 10.
    const uint16_t* hlist = inst.index_lists[host_filno];
    const uint16_t* mlist = inst.index_lists[r.member];
    for (int32_t s = 0; s < kListSlots && hlist[s] != kListEnd; ++s) {
        if (hlist[s] == kBorrowed || mlist[s] == kListEnd || mlist[s] == kBorrowed) continue;
        if (kvpartcopyres(static_cast<int16_t>(hlist[s]), static_cast<int16_t>(mlist[s])) != 0)
            return fail(r, kStepIndexResources, inst.uerr_cod);
    }
    // 11.
    if (const uint16_t rc = copy_layout(host_filno, r.member); rc != 0) return fail(r, kStepIndexResources, rc);
    // 12.
    if (kvCloseIsamFile(r.member) != 0) {
        // what the close left open is deleted as it is; a closed data file is reopened for it
        r.closed = kvgetfcb(r.member) == nullptr;
        return fail(r, kStepClose, inst.isamerr_cod);
    }
    r.closed = true;
    // 13.
    PartitionMember& row = row_of(r);
    row.generation = gen;
    row.state = kMemberClosed;
    const auto number = static_cast<int32_t>(partition);
    if (host->pt_first != -1 && number < host->pt_first) host->pt_first = number;
    if (host->pt_last != -1 && number > host->pt_last) host->pt_last = number;
    if (kvpartputlist(host, host_filno) != 0) {
        // the list on disk keeps the row as it was
        const int16_t step = fail(r, kStepList, inst.uerr_cod);
        kvpartactrange(host);
        return step;
    }
    kvFree(r.old_name);
    r.old_name = nullptr;
    r.member = -1;
    release(r);
    // 14.
    const uint16_t mode = (hdr_filemode(host) & 0x9) != 0 ? kMemberOpenMode | 1 : kMemberOpenMode;
    inst.open_flags |= kOpenMember;
    const int16_t m = kvOpenFileIfil(-1, row.name, mode);
    inst.open_flags &= ~kOpenMember;
    if (m < 0) {
        if (inst.uerr_cod == 0) inst.uerr_cod = inst.isamerr_cod;
        return kStepReopen;
    }
    FCB* opened = kvgetfcb(m);
    opened->pt_flags |= kPtOpenedAsMember;
    opened->pt_host = host;
    row.filno = m;
    row.state = kMemberOpen;
    inst.uerr_cod = 0;
    return m;
}
