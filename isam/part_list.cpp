// The member table of a partitioned host.
#include "files/fcb.h"
#include "isam/partition.h"

void kvpartinitfcb(FCB* f)
{
    f->ptmbr = nullptr;
    f->ptcur = 0;
    f->pt_capacity = 0;
    f->pt_base = 1;
    f->pt_srchmbr = 0;
    f->pt_srchidx = 0;
    f->pt_first = -1;
    f->pt_last = -1;
    f->pt_flags = 0;
    f->pt_keymaps = 0;
    f->pt_keymap = nullptr;
}

PartitionMember* kvpartrow(FCB* host, int64_t partition)
{
    if (host == nullptr || host->ptmbr == nullptr) return nullptr;
    const int64_t slot = partition - host->pt_base;
    if (slot < 0 || slot >= host->ptcur) return nullptr;
    return &host->ptmbr[slot];
}
