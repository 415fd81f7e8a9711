#include "files/filestart.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/filerings.h"
#include "files/linklist.h"
#include "files/keypin.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "platform/seam.h"

namespace {

constexpr int kNodeControlPool = 19;
constexpr int kDataControlPool = 20;
constexpr int kFcbPool = 21;
constexpr int kNodePagePool = 22;

// A ring of bucket list heads: an array of pointers into one block of heads,
// entry i pointing at head i (the page cache finds a head from the block's
// start and the bucket number).
KvLink** make_heads(uint32_t buckets)
{
    auto** table = static_cast<KvLink**>(kvAlloc(static_cast<int32_t>(buckets * sizeof(KvLink*))));
    if (table == nullptr) return nullptr;
    auto* heads = static_cast<KvLink*>(kvAlloc(static_cast<int32_t>(buckets * sizeof(KvLink))));
    if (heads == nullptr) {
        kvFree(table);
        return nullptr;
    }
    for (uint32_t i = 0; i < buckets; ++i) {
        kvlinkinit(&heads[i], nullptr);
        table[i] = &heads[i];
    }
    return table;
}

void free_heads(KvLink**& table)
{
    if (table == nullptr) return;
    kvFree(table[0]);
    kvFree(table);
    table = nullptr;
}

KvLink* make_anchor()
{
    auto* a = static_cast<KvLink*>(kvAlloc(sizeof(KvLink)));
    if (a != nullptr) kvlinkinit(a, nullptr);
    return a;
}

}  // namespace

void kvsizenodepool(uint32_t node_buffer_bytes)
{
    kvCur().pool_item_size[kNodePagePool] = (kvnodeimagebytes(node_buffer_bytes) + 7u) & ~7u;
}

int16_t kvfilesbuild(int32_t files, uint32_t index_buffers, uint32_t data_buffers,
                     uint32_t node_buffer_bytes, uint32_t page_size)
{
    EngineInstanceState& inst = kvCur();
    if (files < 0) files = 0;

    // file LRU anchor
    if (inst.file_lru_anchor == nullptr) {
        if (inst.file_lru_sentinel == nullptr) {
            inst.file_lru_sentinel = static_cast<FCB*>(kvPoolGet(kFcbPool));
            if (inst.file_lru_sentinel == nullptr) return 10;
        }
        inst.file_lru_anchor = inst.file_lru_sentinel;
    }
    inst.file_lru_anchor->lrunext = inst.file_lru_anchor;
    inst.file_lru_anchor->lruprev = inst.file_lru_anchor;

    // file table with the FCB of file number 0
    inst.fcb_table = static_cast<FCB**>(kvAlloc(static_cast<int32_t>((files + 1) * sizeof(FCB*))));
    if (inst.fcb_table == nullptr) return 10;
    inst.file_table_size = static_cast<int16_t>(files);
    inst.file_table_high_water = 1;
    FCB* f0 = static_cast<FCB*>(kvPoolGet(kFcbPool));
    if (f0 == nullptr) {
        kvfilesrelease();
        return 10;
    }
    f0->status = kFcbFree;
    f0->filno = 0;
    f0->oshandle = kFcbNoHandle;
    f0->mirrorhandle = kInvalidOsHandle;
    inst.fcb_table[0] = f0;
    inst.fcb0 = f0;

    inst.page_size = static_cast<int32_t>(page_size);
    // 7 + floor(log2) of the page size in 128-byte units (at least one unit)
    inst.node_page_shift =
        7 + static_cast<uint32_t>(std::bit_width(std::max(page_size / 128, 1u))) - 1;
    inst.data_page_shift = inst.node_page_shift;
    inst.node_buckets = (index_buffers + 3) / 4;
    inst.data_buckets = (data_buffers + 3) / 4;
    kvunpinleaves();
    inst.node_lru = make_anchor();
    inst.data_lru = make_anchor();
    if (inst.node_lru == nullptr || inst.data_lru == nullptr) {
        kvfilesrelease();
        return 10;
    }

    // node buffers: control block and image (with its overflow room). All
    // control blocks are taken before any image, so the blocks lie side by
    // side in their own chunks: a hash-chain or LRU walk then stays in a few
    // hundred kilobytes instead of striding over the images of the whole
    // cache (the same for the data pages below).
    const uint32_t image_bytes = kvnodeimagebytes(node_buffer_bytes);
    // Every node image and data page lies in one mapping of zero pages:
    // the memory a cache holds follows the buffers it used, not the
    // buffers it has (images first, each rounded to 8 bytes as the pool's
    // items were, then the pages).
    const size_t image_stride = (static_cast<size_t>(image_bytes) + 7u) & ~size_t{7};
    const size_t images_size = image_stride * index_buffers;
    const size_t region_size = images_size + static_cast<size_t>(page_size) * data_buffers;
    inst.buffer_bytes = static_cast<uint8_t*>(plat().base.mem_map(region_size));
    if (inst.buffer_bytes == nullptr && region_size != 0) {
        kvfilesrelease();
        return 10;
    }
    inst.buffer_bytes_size = region_size;
    NodeBuffer** tail = &inst.node_buffer_chain;
    for (uint32_t i = 0; i < index_buffers; ++i) {
        auto* b = static_cast<NodeBuffer*>(kvPoolGet(kNodeControlPool));
        if (b == nullptr) {
            kvfilesrelease();
            return 10;
        }
        *tail = b;
        tail = &b->next;
        b->chain_no = i;
        b->filno = -1;
        b->hostfilno = -1;
        b->dirty = kNodeClean;
        kvlinkinit(&b->hash, b);
        kvlinkinit(&b->lru, b);
        kvlinkmove(&b->lru, inst.node_lru, 0);
    }
    for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) {
        b->image = inst.buffer_bytes + image_stride * b->chain_no;
        b->image_owned = 0;
    }
    inst.index_buffers = index_buffers;

    DataBuffer** dtail = &inst.data_buffer_chain;
    for (uint32_t i = 0; i < data_buffers; ++i) {
        auto* p = static_cast<DataBuffer*>(kvPoolGet(kDataControlPool));
        if (p == nullptr) {
            kvfilesrelease();
            return 10;
        }
        *dtail = p;
        dtail = &p->next;
        p->chain_no = i;
        p->filno = -1;
        p->pos_low = 0xFFFFFFFFu;
        p->pos_high = 0xFFFFFFFFu;
        kvlinkinit(&p->hash, p);   // a page's links are owned by the page itself
        kvlinkinit(&p->lru, p);
        kvlinkmove(&p->lru, inst.data_lru, 0);
    }
    for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) {
        p->data = inst.buffer_bytes + images_size + static_cast<size_t>(page_size) * p->chain_no;
    }
    inst.data_buffers = data_buffers;
    inst.data_last_found = nullptr;

    inst.node_rings = kvfileringsmake(index_buffers);
    inst.page_rings = kvfileringsmake(data_buffers);
    if (inst.node_rings == nullptr || inst.page_rings == nullptr) {
        kvfilesrelease();
        return 10;
    }
    for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) inst.node_rings->item[b->chain_no] = b;
    for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) inst.page_rings->item[p->chain_no] = p;

    inst.node_heads = make_heads(inst.node_buckets ? inst.node_buckets : 1);
    if (inst.node_heads == nullptr) {
        kvfilesrelease();
        return 10;
    }
    if (inst.data_buckets != 0) {
        inst.data_heads = make_heads(inst.data_buckets);
        inst.data_hints = static_cast<EngineInstanceState::DataPageHint*>(
            kvAlloc(static_cast<int32_t>(inst.data_buckets * sizeof(EngineInstanceState::DataPageHint))));
        if (inst.data_heads == nullptr || inst.data_hints == nullptr) {
            kvfilesrelease();
            return 10;
        }
    }
    return 0;
}

void kvfilesrelease()
{
    EngineInstanceState& inst = kvCur();
    kvunpinleaves();
    free_heads(inst.node_heads);
    free_heads(inst.data_heads);
    for (NodeBuffer* b = inst.node_buffer_chain; b != nullptr; b = b->next) {
        if (b->image_owned) {
            kvFree(b->image);
            b->image = nullptr;
            b->image_owned = 0;
        }
    }
    kvfileringsfree(&inst.node_rings);
    kvfileringsfree(&inst.page_rings);
    // the images and pages go with their mapping; no block names them after
    // this (the chains are dropped below)
    if (inst.buffer_bytes != nullptr) plat().base.mem_unmap(inst.buffer_bytes, inst.buffer_bytes_size);
    inst.buffer_bytes = nullptr;
    inst.buffer_bytes_size = 0;
    kvFree(inst.node_lru);
    kvFree(inst.data_lru);
    inst.node_lru = nullptr;
    inst.data_lru = nullptr;
    kvFree(inst.fcb_table);
    inst.fcb_table = nullptr;
    inst.file_table_size = 0;
    inst.fcb0 = nullptr;
    inst.node_buffer_chain = nullptr;
    inst.data_buffer_chain = nullptr;
    inst.data_last_found = nullptr;
    kvFree(inst.data_hints);
    inst.data_hints = nullptr;
    kvcachereleaserun();
    inst.index_buffers = 0;
    inst.data_buffers = 0;
}
