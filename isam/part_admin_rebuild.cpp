// Rebuilding one member of a partitioned host: the member marked with
// state 5 and the partition rebuild run in single-member mode over the
// host's own definition and creation blocks.
#include <cstring>

#include "base/alloc.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/xcreblk.h"
#include "isam/currec_walk.h"
#include "isam/idxadd.h"
#include "isam/ifilset.h"
#include "isam/part_admin_common.h"

using namespace partadm;

namespace {

// The host's definition with a creation block per physical file, its data
// file number the host's.
struct HostSet {
    IFIL* ifil = nullptr;
    XCREblk* blocks = nullptr;
    char dext[9] = {};
    char iext[9] = {};
    IfilParams params{};
    ~HostSet()
    {
        kvFree(blocks);
        kvFree(ifil);
    }
};

uint16_t host_set(FCB* host, int16_t datno, HostSet& hs)
{
    EngineInstanceState& inst = kvCur();
    uint32_t length = 0;
    uint8_t* image = kvReadSystemResource(datno, &length, 0, 0);
    if (image == nullptr) return inst.uerr_cod;
    if (kvidxdefcopies(host, image, length, &hs.ifil, nullptr, hs.dext, hs.iext) != 0) return inst.uerr_cod;
    hs.ifil->dfilno = datno;
    const uint16_t* list = currec::index_list(datno);
    int32_t files = 1;
    for (int32_t i = 0; i < hs.ifil->dnumidx; ++i)
        if (i == 0 || hs.ifil->iidxarr[i].aidxnam != nullptr) ++files;
    hs.blocks = static_cast<XCREblk*>(kvAlloc(files * static_cast<int32_t>(sizeof(XCREblk))));
    if (hs.blocks == nullptr) return kGrowMemoryErr;
    std::memset(hs.blocks, 0, static_cast<size_t>(files) * sizeof(XCREblk));
    kvfcbtoxcre(&hs.blocks[0], host);
    int32_t b = 1;
    for (int32_t i = 0; i < hs.ifil->dnumidx && i < kIndexListSlots; ++i) {
        if (i != 0 && hs.ifil->iidxarr[i].aidxnam == nullptr) continue;
        FCB* index = list != nullptr && list[i] != kIndexListEnd && list[i] != kIndexListMember
                         ? kvgetfcb(static_cast<int16_t>(list[i]))
                         : host;
        if (index == nullptr) return kMissingIndexErr;
        kvfcbtoxcre(&hs.blocks[b++], index);
    }
    kvifilparamsx(hs.ifil, &hs.params, hs.dext, hs.iext, nullptr, 0, nullptr, hs.blocks);
    return 0;
}

}  // namespace

int16_t kvpartrblmbr(FCB* host, const char* text, int16_t datno, int32_t number, int16_t mode)
{
    EngineInstanceState& inst = kvCur();
    int32_t member = 0;
    PartitionMember* row = identify(host, text, datno, number, mode, &member);
    if (row == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t before = row->state;
    if (before == kMemberFree) return fail(kNoMemberErr);
    if (before != kMemberClosed && before != kMemberRebuild) return fail(kStateErr);
    HostSet hs;
    if (const uint16_t code = host_set(host, datno, hs); code != 0) return fail(code);
    row->state = kMemberRebuild;
    inst.part_rebuild_single = 1;
    const int16_t rc = kvpartrebuild(&hs.params);
    inst.part_rebuild_single = 0;
    row = kvpartrow(host, member);
    if (row != nullptr) row->state = rc != 0 && before == kMemberRebuild ? kMemberRebuild : kMemberClosed;
    return fail(static_cast<uint16_t>(rc));
}
