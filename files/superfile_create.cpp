// The member's part of the data-file and index-file creates: no OS file,
// its header inside the host, its ends all ones.
#include "base/instance.h"
#include "files/create_steps.h"
#include "files/header.h"

bool kvmemberkindmissing(const FCB* host, uint16_t mode)
{
    const uint16_t bits = hdr_xmodebits(host);
    return ((mode & 0x10) && (bits & 0x400) == 0) || ((mode & 0x20) && (bits & 0x200) == 0);
}

uint32_t kvspaceindexnode(const FCB* f, bool member, bool huge)
{
    const EngineInstanceState& inst = kvCur();
    const auto page = static_cast<uint32_t>(inst.page_size);
    const uint32_t node = inst.node_size != 0 ? inst.node_size : page;
    if (hdr_superrole(f) == 1) return node;
    if (member) return node - (huge ? 22 : 18);
    return page;
}

int16_t CreateRun::place_member(FCB* f)
{
    f->host = host;
    f->first = f;
    f->oshandle = kFcbNoHandle;
    hset64(f, hdroff::kHdrPos, member_pos);
    const uint64_t pos2 = member_pos + (hdr_filetype(f) == 1 ? 12 : 0);
    f->hdrpos2_low = static_cast<uint32_t>(pos2);
    f->hdrpos2_high = static_cast<uint32_t>(pos2 >> 32);
    if (host->rtflags2 & kRt2WriteThrough) f->rtflags2 |= kRt2WriteThrough;
    return 0;
}

void CreateRun::member_ends(FCB* f)
{
    set_logical_end(f, ~uint64_t{0});
    hset16(f, hdroff::kExtStep, 0);
    xset32(f, xhdroff::kExtSize, 0);
    xset32(f, xhdroff::kFirstExt, 0);
}
