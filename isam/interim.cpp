// Least bodies of ISAM-layer services whose own modules come later. Each
// does only what is true while the ISAM layer has built nothing.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/batch.h"
#include "isam/context.h"
#include "isam/ifilset.h"
#include "isam/idxadd.h"
#include "expr/expr.h"

#include "base/alloc.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/resources.h"
#include "isam/reads.h"
#include "isam/records.h"

namespace {

// Leaves "not supported" in uerr_cod of the current instance, when there is
// one: some callers (parameter lists) work without an instance.
void not_supported()
{
    if (EngineInstanceState* inst = kvGetCurrentInstance())
        inst->uerr_cod = NOT_SUPPORTED_ERR;
}

FCB* fcb_of(int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return nullptr;
    return inst.fcb_table[filno];
}

} // namespace

// Stand in for the host-level steps of global unique indexes and host
// serial numbers: a host without either has no host-level entry to make
// or undo (0); one with them is not supported yet.
namespace {

int16_t host_level(const FCB* host_fcb)
{
    if (host_fcb == nullptr || (hdr_xmode(host_fcb) & (0x2000000u | 0x4000000u)) == 0) return 0;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

}  // namespace

int16_t kvpartguixadd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t partition,
                      uint32_t generation, int32_t serial, uint32_t length, void* image)
{
    (void)partition;
    (void)generation;
    (void)serial;
    (void)length;
    (void)image;
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    return host_level(host_fcb);
}

int16_t kvpartguixupd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t old_partition,
                      uint32_t old_generation, uint32_t new_partition, uint32_t new_generation, uint32_t length,
                      void* image)
{
    (void)old_partition;
    (void)old_generation;
    (void)new_partition;
    (void)new_generation;
    (void)length;
    (void)image;
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    return host_level(host_fcb);
}

int16_t kvpartguixundo(FCB* host_fcb, int16_t host, uint32_t done, int32_t mode, uint32_t partition,
                       uint32_t generation, uint32_t length, void* image)
{
    (void)host;
    (void)done;
    (void)mode;
    (void)partition;
    (void)generation;
    (void)length;
    (void)image;
    return host_level(host_fcb);
}
