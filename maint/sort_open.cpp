// Opening a sort: the fan-in, the estimate of the record count, the buffer
// sizing; and the end of a sort: close, abort and free.
//
// Invariants:
// - N (capacity) is at least 1 and F (buffers) at least 3, so a run always
//   fits the pointer array and a cascade window always has two runs.
// - The run buffers together hold at least N records: F x B >= N x size.
// - Close removes only files whose run_ours / out_ours mark says this sort
//   created them; a name that existed before the sort is never removed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/offset.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t kWorkSegments = 200;
constexpr int64_t kUnbounded = INT64_MAX;

// The sorts this process has opened: the sequence number in work-file
// names, so that two sorts of one process (two instances, a sort started
// from a callback) never share a name.
uint32_t g_sort_sequence = 0;

uint32_t fan_in_of(int32_t asked)
{
    if (asked >= 3 && asked <= kSortMaxRuns) return static_cast<uint32_t>(asked);
    // one or two buffers cannot hold a cascade window and its new run
    if (asked == 1 || asked == 2) return 3;
    return kSortMaxRuns;
}

// E: the active records of a fixed-length data file, else the logical end
// of the file (of its host for a superfile member) over the record length
// (+ 10 for variable-length records). Without a file the count is unbounded.
int64_t estimate_of(FCB* data, uint64_t* logical_end)
{
    *logical_end = 0;
    if (data == nullptr) return kUnbounded;
    *logical_end = hget64(data, hdroff::kNumrec);
    const bool variable = (hdr_filemode(data) & 0x4) != 0;
    const bool partitioned = (hdr_xmode(data) & 0x400000u) != 0;
    uint64_t e = 0;
    if (!variable && !partitioned) {
        const uint32_t low = ACTRECS(data->filno);
        e = kvJoinOffset(kvTakeHighWord(), low);
    } else {
        const FCB* whole = (hdr_superrole(data) & 0x2) && data->host != nullptr ? data->host : data;
        const uint64_t unit = hget16(data, hdroff::kRecLen) + (variable ? 10u : 0u);
        e = hget64(whole, hdroff::kNumrec) / (unit == 0 ? 1 : unit);
    }
    kvCur().uerr_cod = 0;
    if (e == 0) return 1;
    return e > static_cast<uint64_t>(kUnbounded) ? kUnbounded : static_cast<int64_t>(e);
}

// N for the memory setting: at least 1.
uint64_t memory_capacity(uint16_t record_size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.sort_memory == 0) inst.sort_memory = kSortDefaultKB;
    const uint64_t n = static_cast<uint64_t>(inst.sort_memory) * 1024u / (record_size + 8u);
    return n == 0 ? 1 : n;
}

bool allocate(SortContext* ctx, uint64_t n, uint32_t f)
{
    ctx->capacity = n;
    ctx->buffers = f;
    ctx->buf_bytes = (n / f + 1) * ctx->record_size;
    ctx->out_capacity = kSortOutputBytes;
    ctx->out_buf = static_cast<uint8_t*>(kvHeapAlloc(kSortOutputBytes));
    ctx->pointers = static_cast<uint8_t**>(kvHeapAlloc(n * sizeof(uint8_t*)));
    // the run buffers are one block: memory the system hands out zeroed,
    // touched only as far as records arrive
    ctx->run_block = static_cast<uint8_t*>(kvHeapAlloc(static_cast<size_t>(ctx->buf_bytes) * f));
    const bool ok = ctx->out_buf != nullptr && ctx->pointers != nullptr && ctx->run_block != nullptr;
    for (uint32_t i = 0; ok && i < f; ++i) ctx->run_buf[i] = ctx->run_block + ctx->buf_bytes * i;
    if (!ok) kvsortfreebufs(ctx);
    return ok;
}

void start_filling(SortContext* ctx)
{
    ctx->held = 0;
    ctx->fill_index = 0;
    ctx->fill_offset = 0;
    ctx->fill_buf = ctx->run_buf[0];
    ctx->last_buf = ctx->buffers - 1;
}

}  // namespace

int16_t kvsortfail(SortContext* ctx, uint16_t code)
{
    if (ctx != nullptr && ctx->error == 0) ctx->error = code;
    kvCur().uerr_cod = code;
    return static_cast<int16_t>(code);
}

int16_t kvsortbuffers(SortContext* ctx, int64_t estimate)
{
    uint64_t n = memory_capacity(ctx->record_size);
    uint32_t f = ctx->fan_in;
    const auto e = static_cast<uint64_t>(estimate);
    ctx->uncapped = 0;
    while (n >= 1) {
        if (n > e) {
            // an estimate that caps N is only an estimate: the first run
            // sizes again when more records arrive (see kvsortput)
            ctx->uncapped = n;
            f = 3;
            n = e;
        } else {
            const uint64_t wanted = e / n + 3;
            if (wanted < f) f = static_cast<uint32_t>(wanted);
        }
        if (allocate(ctx, n, f)) {
            if (ctx->uncapped != 0 && ctx->uncapped <= n) ctx->uncapped = 0;
            return 0;
        }
        n /= 2;
    }
    return kvsortfail(ctx, kSortMemoryErr);
}

void kvsortfreebufs(SortContext* ctx)
{
    kvHeapFreeAndNull(&ctx->out_buf);
    kvHeapFreeAndNull(&ctx->pointers);
    kvHeapFreeAndNull(&ctx->pairs);
    kvHeapFreeAndNull(&ctx->run_block);
    for (auto& buffer : ctx->run_buf) buffer = nullptr;
    ctx->fill_buf = nullptr;
    for (auto& record : ctx->current) record = nullptr;
}

int16_t kvsortnextbuf(SortContext* ctx)
{
    if (ctx->fill_index + 1 >= ctx->buffers || ctx->run_buf[ctx->fill_index + 1] == nullptr) return 1;
    ++ctx->fill_index;
    ctx->fill_buf = ctx->run_buf[ctx->fill_index];
    ctx->fill_offset = 0;
    return 0;
}

uint32_t kvsortworkname(SortContext* ctx)
{
    const uint32_t pid = plat().base.process_id();
    if (ctx == nullptr) return pid;
    std::snprintf(ctx->name, sizeof ctx->name, "swT%06xP%08xS%08x.00", g_sort_sequence & 0xFFFFFFu, pid,
                  static_cast<uint32_t>(plat().base.now()));
    return 0;
}

SortContext* kvsortopen(uint16_t record_size, int32_t fan_in, FCB* data)
{
    EngineInstanceState& inst = kvCur();
    auto* ctx = static_cast<SortContext*>(kvAlloc(sizeof(SortContext)));
    if (ctx == nullptr) {
        inst.uerr_cod = kSortMemoryErr;
        return nullptr;
    }
    ctx->record_size = record_size;
    ctx->fan_in = fan_in_of(fan_in);
    ctx->out_file = -1;
    for (auto& file : ctx->run_file) file = -1;
    // private files: 8-byte offsets and 200 segments, whatever the data
    // file's size (4-byte offsets would stop a work file at 4 GB)
    ctx->max_segments = kWorkSegments;

    ++g_sort_sequence;
    kvsortworkname(ctx);
    ctx->name[30] = '1';
    ctx->name[31] = '\0';
    const char* dir = inst.temp_directory;
    int16_t rc = 0;
    if (dir != nullptr && std::strlen(dir) > kSortMaxDirectory) rc = kSortDirectoryErr;
    if (rc == 0 && record_size == 0) rc = kSortTooLargeErr;
    if (rc == 0) {
        ctx->estimate = estimate_of(data, &ctx->data_size);
        rc = kvsortbuffers(ctx, ctx->estimate);
    }
    if (rc == 0 && ctx->run_buf[0] == nullptr) rc = kSortNoBufferErr;
    if (rc != 0) {
        kvsortfreebufs(ctx);
        kvFree(ctx);
        inst.uerr_cod = static_cast<uint16_t>(rc);
        return nullptr;
    }
    start_filling(ctx);
    ctx->open = 1;
    inst.uerr_cod = 0;
    return ctx;
}

// Sizes again as for an unbounded count and moves the held records into
// the new buffers. Memory that cannot be had leaves the sort as it was.
int16_t kvsortresize(SortContext* ctx)
{
    SortContext old = *ctx;
    for (auto& buffer : ctx->run_buf) buffer = nullptr;
    ctx->run_block = nullptr;
    ctx->pointers = nullptr;
    ctx->out_buf = nullptr;
    ctx->pairs = nullptr;
    uint64_t n = ctx->uncapped;
    bool ok = false;
    while (!ok && n > old.held) {
        ok = allocate(ctx, n, ctx->fan_in);
        if (!ok) n /= 2;
    }
    ctx->uncapped = 0;
    if (!ok) {
        std::memcpy(ctx->run_buf, old.run_buf, sizeof old.run_buf);
        ctx->run_block = old.run_block;
        ctx->pointers = old.pointers;
        ctx->out_buf = old.out_buf;
        ctx->pairs = old.pairs;
        ctx->capacity = old.capacity;
        ctx->buffers = old.buffers;
        ctx->buf_bytes = old.buf_bytes;
        return 1;
    }
    start_filling(ctx);
    const uint16_t size = ctx->record_size;
    for (uint64_t i = 0; i < old.held; ++i) {
        if (ctx->fill_offset + size > ctx->buf_bytes) kvsortnextbuf(ctx);
        uint8_t* slot = ctx->fill_buf + ctx->fill_offset;
        std::memcpy(slot, old.pointers[i], size);
        ctx->pointers[ctx->held++] = slot;
        ctx->fill_offset += size;
    }
    kvsortfreebufs(&old);
    return 0;
}

int16_t kvsortclose(SortContext* ctx)
{
    if (ctx == nullptr) return 0;
    if (ctx->out_file >= 0) CLOSEFILE(ctx->out_file, 0);
    ctx->out_file = -1;
    for (auto& file : ctx->run_file) {
        if (file >= 0) CLOSEFILE(file, 0);
        file = -1;
    }
    uint16_t failed = 0;
    char path[kSortPathBytes];
    char name[kSortNameBytes];
    std::memcpy(name, ctx->name, sizeof name);
    for (int r = 0; r < kSortMaxRuns; ++r) {
        if (!ctx->run_ours[r]) continue;
        // three digits: fewer than 1,000 runs
        std::snprintf(name + 28, sizeof name - 28, "%03u", static_cast<unsigned>(r) % 1000u);
        if (kvsortpath(name, path) && kvsortremove(path, ctx->max_segments) != 0 && failed == 0)
            failed = kSortDeleteErr;
        ctx->run_ours[r] = 0;
    }
    if (ctx->out_ours && kvsortremove(ctx->out_path, ctx->max_segments) != 0 && failed == 0)
        failed = kSortDeleteErr;
    ctx->out_ours = 0;
    if (failed != 0) kvsortfail(ctx, failed);
    kvsortfreebufs(ctx);
    return kvsortfree(ctx);
}

int16_t kvsortabort(SortContext* ctx)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    const int16_t rc = kvsortclose(ctx);
    inst.sysiocod = sysio;
    return rc;
}

int16_t kvsortfree(SortContext* ctx)
{
    if (ctx == nullptr) return 0;
    const auto rc = static_cast<int16_t>(ctx->error);
    kvFree(ctx);
    return rc;
}
