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

// Stands in for the partition rule: partitioned files are not supported
// yet (open calls it only for one).
int16_t kvpartgetrule(FCB* fcb, int16_t filno)
{
    (void)fcb;
    (void)filno;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

// Stands in for the member list of a partitioned host: not supported yet.
int16_t kvpartgetlist(int16_t filno)
{
    (void)filno;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

// Stands in for writing a host's member list: no host can be opened yet,
// so none is written.
int16_t kvpartputlist(FCB* host, int16_t filno)
{
    (void)host;
    (void)filno;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stands in for freeing a partitioned host's lists: none are loaded yet.
int16_t kvpartfreelist(FCB* fcb)
{
    (void)fcb;
    return 0;
}

// Stand in for the partition key maps and index classes: only a
// partitioned host asks for them, and none can be made or opened yet.
int16_t kvpartkeymaps(FCB* host, IFIL* ifil, int16_t datno, int32_t first)
{
    (void)host;
    (void)ifil;
    (void)datno;
    (void)first;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

int16_t kvpartidxclass(XCREblk* block, const IFIL* ifil, const IFIL* existing, uint32_t* classes,
                       int32_t partition_index)
{
    (void)block;
    (void)ifil;
    (void)existing;
    (void)classes;
    (void)partition_index;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stand in for the partition number of a partition-index key and the
// partition key of an index key: only a partitioned host's indexes ask for
// them, and none can be opened yet.
int32_t kvpartkeyno(int16_t host, int16_t partition_index, const void* key)
{
    (void)host;
    (void)partition_index;
    (void)key;
    not_supported();
    return -1;
}

int16_t kvpartkeyget(FCB* index_fcb, const void* key, void* partition_key)
{
    (void)index_fcb;
    (void)key;
    (void)partition_key;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stand in for folding and unfolding partition numbers: no partitioned
// host can be opened yet.
int16_t kvunfoldpartno(FCB* fcb, uint32_t* high, uint32_t* partition, int32_t report)
{
    (void)fcb;
    (void)high;
    (void)partition;
    (void)report;
    not_supported();
    return -1;
}

int16_t kvfoldpartno(FCB* host, uint32_t* high_cell, uint32_t partition)
{
    (void)host;
    (void)high_cell;
    (void)partition;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stand in for the member reads of a partitioned host: no host can be
// opened yet, so none is read.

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

int16_t kvpartsetcur(int16_t host, int16_t member)
{
    (void)member;
    not_supported();
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, host));
}

int16_t kvpartputcur(int16_t host, int16_t member)
{
    (void)member;
    not_supported();
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, host));
}

int16_t kvpartmbrread(int16_t host, int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                      uint32_t* length)
{
    (void)keyno;
    (void)pos_high;
    (void)pos_low;
    (void)buffer;
    (void)length;
    not_supported();
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, host));
}

int16_t kvpartmbrrangereset(FCB* host, uint16_t relkey)
{
    (void)relkey;
    not_supported();
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, host != nullptr ? host->filno : int16_t{-1}));
}

// ---- record operations: partitioned hosts ------------------------------------
// No partitioned host can be opened yet (kvpartgetrule above refuses one),
// so none of these is reached for a host; each answers 454 with uerr_cod
// set.

int16_t kvpartno(int16_t host, const void* image, uint32_t* partition, uint32_t length, int32_t create,
                 int32_t from_record)
{
    (void)host;
    (void)image;
    (void)length;
    (void)create;
    (void)from_record;
    if (partition != nullptr) *partition = 0;
    not_supported();
    return -1;
}

int16_t kvpartguixadd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t partition,
                      uint32_t generation, int32_t serial, uint32_t length, void* image)
{
    (void)host_fcb;
    (void)partition;
    (void)generation;
    (void)serial;
    (void)length;
    (void)image;
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

int16_t kvpartguixupd(FCB* host_fcb, uint32_t* done, uint32_t* failed_file, int16_t host, uint32_t old_partition,
                      uint32_t old_generation, uint32_t new_partition, uint32_t new_generation, uint32_t length,
                      void* image)
{
    (void)host_fcb;
    (void)old_partition;
    (void)old_generation;
    (void)new_partition;
    (void)new_generation;
    (void)length;
    (void)image;
    if (done != nullptr) *done = 0;
    if (failed_file != nullptr) *failed_file = static_cast<uint32_t>(host);
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

int16_t kvpartguixundo(FCB* host_fcb, int16_t host, uint32_t done, int32_t mode, uint32_t partition,
                       uint32_t generation, uint32_t length, void* image)
{
    (void)host_fcb;
    (void)host;
    (void)done;
    (void)mode;
    (void)partition;
    (void)generation;
    (void)length;
    (void)image;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stands in for the host steps of a context switch: no partitioned host
// can be opened yet, so none is restored.
int16_t kvctxhostrestore(FCB* host, const IsamContext* c)
{
    (void)host;
    (void)c;
    not_supported();
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}

// Stand in for the batch operations whose record work comes later: each
// answers "not supported" and selects, packs, adds or deletes nothing.
int16_t kvbatchSelectRecords(uint32_t operation)
{
    (void)operation;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

int16_t kvbatchPackChunk(uint32_t selection)
{
    (void)selection;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

int16_t kvbatchFieldMap(int16_t filno, const uint32_t* fields, uint16_t count)
{
    (void)filno;
    (void)fields;
    (void)count;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

int16_t kvbatchInsert(int16_t filno, uint32_t mode)
{
    (void)filno;
    (void)mode;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

int16_t kvbatchUpdate(int16_t filno, uint32_t mode)
{
    (void)filno;
    (void)mode;
    not_supported();
    return NOT_SUPPORTED_ERR;
}

int16_t kvbatchDeleteKept()
{
    not_supported();
    return NOT_SUPPORTED_ERR;
}
