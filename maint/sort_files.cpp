// The sort's work files: names and paths, the exclusive create, the opens
// for merging, and removal with the segment files.
//
// Invariants:
// - A work file is only ever created, never opened before it was created
//   here: an existing file of the name makes the create fail and is left
//   as it was (not marked as this sort's, so close leaves it too).
// - A run's bytes start at the file's logical end as created, past the
//   header and the engine's own resources, and run to the end of the file.
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fcb_services.h"
#include "files/fileinfo.h"
#include "files/header.h"
#include "files/open.h"
#include "files/segments.h"
#include "files/xcreblk.h"
#include "maint/sort.h"
#include "maint/sort_steps.h"

namespace {

constexpr uint16_t kWorkRecordLength = 128;
constexpr uint16_t kWorkCreateMode = 0x1000;
constexpr uint16_t kWorkOpenMode = 0x1000;
constexpr uint32_t kWorkXMode = 0x200000u | 0x40u;   // automatic segments, 8-byte offsets
constexpr uint32_t kWorkSegmentMB = 2000;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;

// The opened or created file's number and its first data position.
int16_t take_work(int16_t filno, uint64_t* start)
{
    FCB* f = kvgetfcb(filno);
    f->rtflags3 |= kRt3NeverFlush;
    *start = hget64(f, hdroff::kNumrec) + 1;
    return 0;
}

}  // namespace

bool kvsortpath(const char* name, char* out)
{
    const char* dir = kvCur().temp_directory;
    if (dir == nullptr) dir = "";
    const size_t length = std::strlen(dir);
    if (length > kSortMaxDirectory) return false;
    std::snprintf(out, kSortPathBytes, "%s%s", dir, name);
    return true;
}

int16_t kvsortrunname(SortContext* ctx)
{
    if (ctx->held == 0) return 1;
    std::snprintf(ctx->name + 28, sizeof ctx->name - 28, "%03u", static_cast<unsigned>(ctx->run_count % 1000u));
    if (!kvsortpath(ctx->name, ctx->path)) return kvsortfail(ctx, kSortDirectoryErr);
    ++ctx->run_count;
    return 0;
}

// Creates the work file at path exclusively under a free file number: the
// number, or -1 with the create's error in uerr_cod.
int16_t kvsortcreatework(const char* path, uint32_t max_segments, uint64_t* start)
{
    const uint16_t filno = kvFreeFileNumber(1);
    if (filno == 0xFFFF) return -1;
    XCREblk x{};
    x.x8mode = kWorkXMode;
    x.segsize = kWorkSegmentMB;
    x.segmax = max_segments;
    const auto number = static_cast<int16_t>(filno);
    char probe[kMaxSegName + 1];
    if (kvsegname(path, 1, probe) != 0) {
        // no segment name fits beside a path this long: one file, whose
        // 8-byte offsets let it grow as far as the file system does
        x = XCREblk{};
        x.x8mode = kWorkXMode & ~0x200000u;
    }
    if (CREATEDATFILX(number, path, kWorkRecordLength, 0, kWorkCreateMode, 0, nullptr, nullptr, &x) != 0)
        return -1;
    take_work(number, start);
    return number;
}

// Opens an existing work file under a free file number: the number or -1.
int16_t kvsortopenwork(const char* path, uint64_t* start)
{
    const uint16_t filno = kvFreeFileNumber(1);
    if (filno == 0xFFFF) return -1;
    const auto number = static_cast<int16_t>(filno);
    if (OPENFILE(number, path, kWorkOpenMode) != 0) return -1;
    take_work(number, start);
    return number;
}

// The segments a work file uses, read before it is closed.
uint32_t kvsortsegments(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return 1;
    const uint32_t n = xget32(f, xhdroff::kSegsInUse);
    return n == 0 ? 1 : n;
}

int16_t kvsortremove(const char* path, uint32_t max_segments)
{
    EngineInstanceState& inst = kvCur();
    const uint16_t sysio = inst.sysiocod;
    auto gone = [&](const char* name) {
        if (kvRemoveFile(name) == 0) return 0;
        const bool missing = inst.sysiocod == kFileNotFound || inst.sysiocod == kPathNotFound;
        return missing ? 1 : -1;
    };
    int16_t rc = 0;
    if (gone(path) < 0) rc = kSortDeleteErr;
    // segment files follow one another: the first that is missing ends them
    char segment[kMaxSegName + 1];
    for (uint32_t i = 1; i < max_segments; ++i) {
        if (kvsegname(path, i, segment) != 0) break;
        const int result = gone(segment);
        if (result > 0) break;
        if (result < 0) rc = kSortDeleteErr;
    }
    if (rc == 0) {
        inst.uerr_cod = 0;
        inst.sysiocod = sysio;
    }
    return rc;
}

int16_t kvsortwriterun(SortContext* ctx)
{
    const uint32_t r = ctx->run_count - 1u;
    const int16_t filno = kvsortcreatework(ctx->path, ctx->max_segments, &ctx->write_pos);
    if (filno < 0) return kvsortfail(ctx, kSortNewRunErr);
    ctx->out_file = filno;
    ctx->run_ours[r] = 1;
    ctx->out_bytes = 0;
    for (uint64_t i = 0; i < ctx->held; ++i) {
        const int16_t rc = kvsortwriterec(ctx, ctx->pointers[i]);
        if (rc != 0) return rc;
    }
    if (const int16_t rc = kvsortflushout(ctx); rc != 0) return rc;
    ctx->out_file = -1;
    if (CLOSEFILE(filno, 0) != 0) return kvsortfail(ctx, kSortNewCloseErr);
    return 0;
}

int16_t kvsortopenruns(SortContext* ctx, bool cascade)
{
    const uint32_t lo = ctx->first - 1;
    const uint32_t hi = ctx->run_count - 1u;
    for (uint32_t r = lo; r <= hi; ++r) {
        std::snprintf(ctx->name + 28, sizeof ctx->name - 28, "%03u", r % 1000u);
        if (!kvsortpath(ctx->name, ctx->path)) return kvsortfail(ctx, kSortRunOpenErr);
        const int16_t filno = kvsortopenwork(ctx->path, &ctx->read_pos[r]);
        if (filno < 0) return kvsortfail(ctx, kSortRunOpenErr);
        ctx->run_file[r] = filno;
        ctx->run_eof[r] = 0;
    }
    if (cascade) {
        // the name of the last run of the window, ending in X
        ctx->name[30] = 'X';
        if (!kvsortpath(ctx->name, ctx->out_path)) return kvsortfail(ctx, kSortMergeOutErr);
        const int16_t filno = kvsortcreatework(ctx->out_path, ctx->max_segments, &ctx->write_pos);
        if (filno < 0) return kvsortfail(ctx, kSortMergeOutErr);
        ctx->out_file = filno;
        ctx->out_ours = 1;
        ctx->out_bytes = 0;
    }
    ctx->window_lo = lo;
    ctx->window_size = hi - lo + 1;
    return 0;
}

int16_t kvsortendmerge(SortContext* ctx, bool cascade)
{
    uint32_t out_segments = 1;
    if (cascade) {
        out_segments = kvsortsegments(ctx->out_file);
        const int16_t filno = ctx->out_file;
        ctx->out_file = -1;
        if (CLOSEFILE(filno, 0) != 0) return kvsortfail(ctx, kSortMergeCloseErr);
    }
    const uint32_t lo = ctx->window_lo;
    const uint32_t hi = lo + ctx->window_size - 1;
    for (uint32_t r = lo; r <= hi; ++r) {
        const int16_t filno = ctx->run_file[r];
        const uint32_t segments = kvsortsegments(filno);
        ctx->run_file[r] = -1;
        if (CLOSEFILE(filno, 0) != 0) return kvsortfail(ctx, kSortRunCloseErr);
        std::snprintf(ctx->name + 28, sizeof ctx->name - 28, "%03u", r % 1000u);
        kvsortpath(ctx->name, ctx->path);
        if (kvsortremove(ctx->path, segments + 1) != 0) return kvsortfail(ctx, kSortMergeDeleteErr);
        ctx->run_ours[r] = 0;
    }
    if (!cascade) return 0;
    // the output becomes run first - 1, segment by segment
    const uint32_t target = ctx->first - 1;
    std::snprintf(ctx->name + 28, sizeof ctx->name - 28, "%03u", target % 1000u);
    kvsortpath(ctx->name, ctx->path);
    if (kvRenameFile(ctx->out_path, ctx->path) != 0) return kvsortfail(ctx, kSortRenameErr);
    ctx->run_ours[target] = 1;
    char from[kMaxSegName + 1];
    char to[kMaxSegName + 1];
    for (uint32_t i = 1; i < out_segments; ++i) {
        if (kvsegname(ctx->out_path, i, from) != 0 || kvsegname(ctx->path, i, to) != 0 ||
            kvRenameFile(from, to) != 0)
            return kvsortfail(ctx, kSortRenameErr);
    }
    ctx->out_ours = 0;
    return 0;
}
