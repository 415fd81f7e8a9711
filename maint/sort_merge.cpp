// Merging runs: loading run buffers, stepping through runs, choosing the
// smallest current record, the output buffer and the cascade merge.
//
// Invariants:
// - The loser tree and the scan choose the same run at every step: the
//   smallest current record, and among equal records the higher run; an
//   exhausted run loses to every run that has a record. So the records
//   written and the order in which runs are read do not depend on which
//   of the two chooses.
// - A run buffer holds loaded[r] bytes from the run's file; current[r]
//   points at a whole record inside them, or is null once the run is
//   exhausted.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/instance.h"
#include "base/offset.h"
#include "base/winfile.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"

namespace {

constexpr uint64_t kReadPiece = 67108864;   // 64 MB

int16_t io(uint32_t mode, int16_t filno, uint64_t pos, void* buffer, uint64_t length, uint32_t* done)
{
    FCB* f = kvgetfcb(filno);
    *done = 0;
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    return ikvio81x(mode | kIoModeNoCache, f, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), buffer,
                    static_cast<int32_t>(length), done, 0);
}

// True when the run file holds bytes at or beyond pos.
bool has_bytes_beyond(int16_t filno, uint64_t pos)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return true;
    uint32_t high = 0;
    const uint32_t low = kvSegmentedFileSize(&high, f, f->oshandle);
    if (high == 0xFFFFFFFFu && low == 0xFFFFFFFFu) return true;
    return kvJoinOffset(high, low) > pos;
}

// a beats b: a's record is smaller, or equal and a is the higher run; an
// exhausted run loses to any run with a record.
bool beats(const SortContext* ctx, int32_t a, int32_t b)
{
    const uint8_t* ra = ctx->current[ctx->window_lo + a];
    const uint8_t* rb = ctx->current[ctx->window_lo + b];
    if (ra == nullptr || rb == nullptr) {
        if (ra != rb) return rb == nullptr;
        return a > b;
    }
    const int c = std::memcmp(ra, rb, ctx->record_size);
    return c < 0 || (c == 0 && a > b);
}

void replay(SortContext* ctx, int32_t leaf)
{
    const auto k = static_cast<int32_t>(ctx->window_size);
    int32_t winner = leaf;
    for (int32_t t = (leaf + k) / 2; t > 0; t /= 2) {
        if (beats(ctx, ctx->tree[t], winner)) std::swap(ctx->tree[t], winner);
    }
    ctx->tree[0] = winner;
}

void build(SortContext* ctx)
{
    const auto k = static_cast<int32_t>(ctx->window_size);
    for (int32_t t = 0; t < k; ++t) ctx->tree[t] = -1;
    // every inner node keeps the first winner that reaches it and passes
    // on the better of that one and the second
    for (int32_t leaf = 0; leaf < k; ++leaf) {
        int32_t winner = leaf;
        int32_t t = (leaf + k) / 2;
        for (; t > 0; t /= 2) {
            if (ctx->tree[t] < 0) {
                ctx->tree[t] = winner;
                break;
            }
            if (beats(ctx, ctx->tree[t], winner)) std::swap(ctx->tree[t], winner);
        }
        if (t == 0) ctx->tree[0] = winner;
    }
}

}  // namespace

int16_t kvsortfillrun(SortContext* ctx, uint32_t r)
{
    EngineInstanceState& inst = kvCur();
    uint8_t* buffer = ctx->run_buf[r - ctx->window_lo];
    uint64_t loaded = 0;
    while (loaded < ctx->buf_bytes) {
        const uint64_t piece = std::min(ctx->buf_bytes - loaded, kReadPiece);
        uint32_t done = 0;
        const int16_t rc = io(0, ctx->run_file[r], ctx->read_pos[r], buffer + loaded, piece, &done);
        loaded += done;
        ctx->read_pos[r] += done;
        if (rc != 0) {
            // a read that ends short at the end of the file ends the run;
            // one that fails with bytes left to read is an error
            if (has_bytes_beyond(ctx->run_file[r], ctx->read_pos[r])) return kvsortfail(ctx, kSortReadErr);
            inst.uerr_cod = 0;
            break;
        }
        if (done < piece) break;
    }
    ctx->loaded[r] = loaded;
    ctx->current[r] = loaded >= ctx->record_size ? buffer : nullptr;
    if (loaded < ctx->buf_bytes) ctx->run_eof[r] = 1;
    return 0;
}

int16_t kvsortadvance(SortContext* ctx, uint32_t r)
{
    const uint16_t size = ctx->record_size;
    uint8_t* buffer = ctx->run_buf[r - ctx->window_lo];
    const uint64_t next = static_cast<uint64_t>(ctx->current[r] - buffer) + size;
    if (ctx->run_eof[r]) {
        ctx->current[r] = next + size <= ctx->loaded[r] ? buffer + next : nullptr;
        return 0;
    }
    if (ctx->loaded[r] != ctx->buf_bytes) return kvsortfail(ctx, kSortPartialErr);
    if (next + size <= ctx->buf_bytes) {
        ctx->current[r] = buffer + next;
        return 0;
    }
    const uint64_t tail = ctx->buf_bytes - next;
    if (tail > ctx->read_pos[r]) return kvsortfail(ctx, kSortStepBackErr);
    ctx->read_pos[r] -= tail;
    return kvsortfillrun(ctx, r);
}

int32_t kvsortsmallest(SortContext* ctx)
{
    int32_t choice = -1;
    const uint32_t lo = ctx->window_lo;
    for (uint32_t r = lo; r < lo + ctx->window_size; ++r) {
        const uint8_t* record = ctx->current[r];
        if (record == nullptr) continue;
        if (choice < 0 || std::memcmp(record, ctx->current[choice], ctx->record_size) <= 0)
            choice = static_cast<int32_t>(r);
    }
    if (choice < 0) kvsortfail(ctx, kSortNoRecordErr);
    return choice;
}

bool kvsortwindowempty(const SortContext* ctx)
{
    for (uint32_t r = ctx->window_lo; r < ctx->window_lo + ctx->window_size; ++r) {
        if (ctx->current[r] != nullptr) return false;
    }
    return true;
}

int32_t kvsortpick(SortContext* ctx, int32_t changed)
{
    if (ctx->scan_selection) return kvsortsmallest(ctx);
    if (changed < 0) {
        build(ctx);
    } else {
        replay(ctx, changed - static_cast<int32_t>(ctx->window_lo));
    }
    const int32_t winner = ctx->tree[0] + static_cast<int32_t>(ctx->window_lo);
    if (ctx->current[winner] == nullptr) {
        kvsortfail(ctx, kSortNoRecordErr);
        return -1;
    }
    return winner;
}

int16_t kvsortflushout(SortContext* ctx)
{
    if (ctx->out_bytes == 0) return 0;
    FCB* f = kvgetfcb(ctx->out_file);
    if (f == nullptr) return kvsortfail(ctx, kSortWriteErr);
    if (hdr_updflag(f) == 0 && kvmarkupd(f) != 0) return kvsortfail(ctx, kSortWriteErr);
    uint32_t done = 0;
    const int16_t rc = io(kIoModeWrite, ctx->out_file, ctx->write_pos, ctx->out_buf, ctx->out_bytes, &done);
    if (rc != 0 || done != ctx->out_bytes) return kvsortfail(ctx, kSortWriteErr);
    ctx->write_pos += done;
    ctx->out_bytes = 0;
    return 0;
}

int16_t kvsortwriterec(SortContext* ctx, const uint8_t* record)
{
    const uint16_t size = ctx->record_size;
    if (ctx->out_bytes + size > ctx->out_capacity) {
        if (ctx->out_bytes == 0) return kvsortfail(ctx, kSortOutTooLargeErr);
        if (const int16_t rc = kvsortflushout(ctx); rc != 0) return rc;
    }
    std::memcpy(ctx->out_buf + ctx->out_bytes, record, size);
    ctx->out_bytes += size;
    return 0;
}

int16_t kvsortmergewindow(SortContext* ctx)
{
    ctx->cascading = 1;
    if (const int16_t rc = kvsortopenruns(ctx, true); rc != 0) return rc;
    const uint32_t lo = ctx->window_lo;
    for (uint32_t r = lo; r < lo + ctx->window_size; ++r) {
        if (const int16_t rc = kvsortfillrun(ctx, r); rc != 0) return rc;
    }
    int32_t run = kvsortpick(ctx, -1);
    if (run < 0) return static_cast<int16_t>(ctx->error);
    for (;;) {
        if (int16_t rc = kvsortwriterec(ctx, ctx->current[run]); rc != 0) return rc;
        if (int16_t rc = kvsortadvance(ctx, static_cast<uint32_t>(run)); rc != 0) return rc;
        if (ctx->current[run] == nullptr && kvsortwindowempty(ctx)) break;
        run = kvsortpick(ctx, run);
    }
    if (const int16_t rc = kvsortflushout(ctx); rc != 0) return rc;
    const int16_t rc = kvsortendmerge(ctx, true);
    ctx->cascading = 0;
    return rc;
}

int16_t kvsortcascade(SortContext* ctx)
{
    ++ctx->first;
    if (ctx->first == ctx->buffers - 1) ctx->first = 1;
    const int16_t rc = kvsortmergewindow(ctx);
    if (rc != 0) return rc;
    ctx->run_count = static_cast<uint16_t>(ctx->first);
    return 0;
}
