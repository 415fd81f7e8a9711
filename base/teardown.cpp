#include "base/teardown.h"

#include <cstring>
#include <initializer_list>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/libload.h"
#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "crypto/encoder.h"
#include "files/filestart.h"

namespace {

// Whether an instance of the ring other than the current one is started.
bool another_instance_started()
{
    const EngineInstanceState* self = kvGetCurrentInstance();
    for (const EngineInstanceState* other = self->next; other != nullptr && other != self;
         other = other->next) {
        if (other->engine_started != 0) return true;
    }
    return false;
}

} // namespace

void kvFreeInstanceLists()
{
    EngineInstanceState& inst = kvCur();
    const int32_t buckets = static_cast<int32_t>(inst.lock_list_buckets);
    for (int32_t i = 0; i < buckets && i < kLockListBuckets; ++i) {
        LockEntry* entry = inst.lock_lists[i];
        inst.lock_lists[i] = nullptr;
        inst.lock_tails[i] = nullptr;
        while (entry != nullptr) {
            LockEntry* next = entry->next;
            kvPoolPut(entry, kPoolLockEntry);
            entry = next;
        }
    }
}

int kvStopEngineParts()
{
    EngineInstanceState& inst = kvCur();
    // Hash tables, buffer rings and the file table (the parts taken outside
    // the pools), then the scratch page.
    kvfilesrelease();
    inst.fcb_table = nullptr;
    inst.node_hash = nullptr;
    inst.data_hash = nullptr;
    if (inst.scratch_page != nullptr) kvFreeAndNull(&inst.scratch_page);
    inst.scratch_page_size = 0;
    // The encode work buffer is a heap block: an engine stop that did not
    // release it (a failed start, or no file stop before) must not lose it.
    if (inst.encode_work_buffer != nullptr) kvFreeEncryptWorkBuffer(&inst.encode_work_buffer);
    // The shared record buffer of the current-record re-read grows on demand
    // and lives until the stop.
    if (inst.reread_buffer != nullptr) kvFreeAndNull(&inst.reread_buffer);
    inst.reread_buffer_len = 0;
    // the compression defaults' attribute copy, image list and decompression buffer
    kvCompressStop();
    inst.engine_started = 0;

    for (int id = 0; id <= 18; ++id) kvPoolFreeList(id);
    for (int id : {kPoolNodeBuffer, kPoolNodeControl, kPoolDataPage, kPoolPageControl, kPoolFcb})
        kvPoolFreeList(id);

    // The file LRU sentinel was a pool item too.
    inst.file_lru_sentinel = nullptr;
    inst.file_lru_anchor = nullptr;
    inst.node_buffer_chain = nullptr;
    inst.index_buffers = 0;
    inst.fcb0 = nullptr;
    inst.fcb0_alias[0] = nullptr;
    inst.fcb0_alias[1] = nullptr;
    inst.file_table_size = 0;
    inst.data_buffer_chain = nullptr;
    inst.data_buffers = 0;

    // The zlib entry table is the process's: an instance still running keeps
    // compressing and expanding through it.
    if (!another_instance_started()) kvUnloadZlib();
    kvAWSUnload();
    std::memset(inst.pools, 0, sizeof inst.pools);
    return 0;
}
