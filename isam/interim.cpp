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

// Stand in for the reads of a partitioned host that walk its members by
// key: not supported yet.

uint16_t kvpartreadend(int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    (void)mode;
    (void)buffer;
    (void)length;
    not_supported();
    return kvisamerr(NOT_SUPPORTED_ERR, filno);
}

uint16_t kvpartnextmbr(int32_t mode, int16_t filno, void* buffer, uint32_t* length)
{
    (void)mode;
    (void)buffer;
    (void)length;
    not_supported();
    return kvisamerr(NOT_SUPPORTED_ERR, filno);
}
