// Index tree verification: the entry point, the option check and the run
// of the steps with its verdict.
//
// The run context (VerifyIndexRun) lives on kvVerifyIndex's stack and is
// named in the instance for the time of the run; the previous one (of a
// verification that called back into this one) is put back at the end, and
// so are the callbacks. Both caller blocks are checked before anything is
// written to them, and no more level counts are zeroed than the block has.
//
// The verifier never writes to the file: a node the node layer refuses
// (a damaged child position met by a fetch or a key search) marks the file
// for rebuild in memory, and that mark would reach the disk with the
// close of a file open for writing. The update marks of the index's file
// (and of a member's host) are put back as the run found them.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/settings.h"
#include "files/close.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "maint/verify.h"
#include "maint/verify_marks.h"

namespace {

// Step 7: the counts go to the caller's block and the run starts clean.
void hand_back(VerifyIndexRun& run, IndexVerifyCounters* out, int32_t levels)
{
    out->empty_nodes = run.empty_nodes;
    out->bad_nodes = run.bad_nodes;
    out->unused_nodes = run.unused_nodes;
    out->resource_pages = run.resource_pages;
    out->misaligned_nodes = run.misaligned_nodes;
    out->bad_links = run.bad_links;
    for (int32_t i = 0; i < levels && run.level_nodes[i] != 0; ++i) out->level_nodes[i] = run.level_nodes[i];
    run = VerifyIndexRun{};
}

// The failure of a step: its message (not after a stop) and its code.
int16_t step_failed(int16_t rc, const char* message)
{
    if (rc != static_cast<int16_t>(VERIFY_STOPPED_ERR)) kvVerifyPrint("%s", message);
    return rc;
}

int16_t run_steps(FCB* fcb, const IndexVerifyOptions& opt)
{
    EngineInstanceState& inst = kvCur();
    VerifyIndexRun& run = kvVerifyRun();

    // 2. an index without a tree: sound while its header counts no keys
    if (hget64(fcb, hdroff::kRoot) == 0) {
        kvVerifyPrint("\nInternal Index Verify: no tree structure\n");
        if (hget64(fcb, hdroff::kEntries) == 0) return 0;
        kvVerifyPrint("\nInternal Index Verify: Problems Discovered");
        return static_cast<int16_t>(VERIFY_PROBLEMS_ERR);
    }

    // 3. the deleted-node list, kept by the file's first index
    if (opt.options & kVerifyDeleteStack) {
        int16_t rc = kvVerifyPhaseStart(kPhaseDeleteStackStart, "\nVerifying index delete stack...\n");
        if (rc != 0) return rc;
        if (hget16(fcb, hdroff::kMemberNo) == 0) {
            rc = kvVerifyDeleteStack(fcb);
            if (rc != 0) return step_failed(rc, "\nInternal Index Verify: invalid delete stack entry\n");
        }
        if ((rc = kvVerifyProgress(kPhaseDeleteStackDone, 100, 100)) != 0) return rc;
    }

    // 4. the links from the root
    run.bad_links = 0;
    run.misaligned_nodes = 0;
    run.low_bound[0] = run.high_bound[0] = nullptr;   // the root: no separator above it
    if (opt.options & kVerifyLinks) {
        uint64_t nodes = 0;
        int16_t rc = kvVerifyNodeCapacity(fcb, &nodes, nullptr);
        if (rc != 0) return rc;
        run.link_total = 2 * nodes;
        run.link_visit_limit = std::max<uint64_t>(2 * nodes, 1);
        if ((rc = kvVerifyPhaseStart(kPhaseLinksStart, "\nVerifying index links...\n")) != 0) return rc;
        rc = kvVerifyLinks(fcb, hget64(fcb, hdroff::kRoot), 0, 0, 0, 1, 1);
        if (rc != 0) return step_failed(rc, "\nInternal Index Verify: link verify failed\n");
        if ((rc = kvVerifyProgress(kPhaseLinksDone, 100, 100)) != 0) return rc;
    }

    // 5. the physical scan of the leaves
    run.resource_pages = 0;
    run.bad_nodes = 0;
    run.unused_nodes = 0;
    run.empty_nodes = 0;
    run.unreachable_keys = 0;
    uint64_t entries = 0;
    if (opt.options & kVerifyLeaves) {
        kvVerifyPrint("\nBegin flushing updated cache pages for index in preparation for leaf node verification.");
        // a superfile member's nodes are written by its host's flush (the
        // flush refuses a member's own number)
        FCB* phys = fcb_physical(fcb);
        FCB* flushed = hget32(phys, hdroff::kMemberId) != 0 && phys->host != nullptr ? phys->host : phys;
        if (kvFlushFileErr(flushed->filno) != 0) {
            kvVerifyPrint("\nFlush failed, leaf node verification may fail due to unflushed nodes.");
            inst.uerr_cod = 0;
        } else {
            kvVerifyPrint("\nCompleted flushing updated cache pages for index in preparation for leaf node "
                          "verification.");
        }
        const bool keys = (opt.options & kVerifyKeys) != 0;
        int16_t rc = kvVerifyPhaseStart(kPhaseLeavesStart, keys ? "\nVerifying index leaf nodes and checking key "
                                                                  "values...\n"
                                                                : "\nVerifying index leaf nodes...\n");
        if (rc != 0) return rc;
        rc = kvVerifyLeaves(fcb, keys, &entries);
        if (rc != 0) return step_failed(rc, "\nInternal Index Verify: leaf verify failed\n");
    }

    // 6. the verdict, over the whole 64-bit key count
    const uint64_t keys = (opt.options & kVerifyLeaves) ? entries - run.unreachable_keys
                                                         : hget64(fcb, hdroff::kEntries);
    if (keys != hget64(fcb, hdroff::kEntries) || run.bad_nodes != 0 || run.misaligned_nodes != 0 ||
        run.bad_links != 0 || run.link_capacity_problems != 0) {
        kvVerifyPrint("\nInternal Index Verify: Problems Discovered");
        return static_cast<int16_t>(VERIFY_PROBLEMS_ERR);
    }
    kvVerifyPrint("\nInternal Index Verify: SUCCESSFUL");
    return 0;
}

}  // namespace

int16_t kvVerifyOptionsCheck(IndexVerifyOptions* options)
{
    if (options->version != 1) return static_cast<int16_t>(VERIFY_VERSION_ERR);
    if (options->options == 0 || (options->options & ~kVerifyOptionMask) != 0)
        return static_cast<int16_t>(VERIFY_OPTIONS_ERR);
    if (options->levels < 0) options->levels = 0;
    if (options->options & kVerifyKeys) options->options |= kVerifyLeaves;
    return 0;
}

int16_t kvVerifyIndexTree(uint16_t keyno, VerifyIndexArgs* args)
{
    EngineInstanceState& inst = kvCur();
    FCB* fcb = kvgetfcbu(keyno);
    if (fcb == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (args == nullptr || args->options == nullptr || args->counters == nullptr)
        return static_cast<int16_t>(VERIFY_NULL_BLOCK_ERR);
    // the caller's block stays as given
    IndexVerifyOptions opt = *args->options;
    const int16_t bad = kvVerifyOptionsCheck(&opt);
    if (bad != 0) return bad;
    inst.verify_flags = (inst.verify_flags & ~kVerifyKeepNewlines) | (opt.flags & kVerifyKeepNewlines) |
                        kVerifyIndexRunFlag;
    // called on its own, the run keeps its counters here
    VerifyIndexRun local{};
    const bool own = inst.verify_run == nullptr;
    if (own) inst.verify_run = &local;
    int16_t rc = 0;
    {
        VerifyUpdateMarks marks;
        marks.keep(fcb);
        rc = run_steps(fcb, opt);
        marks.restore();
    }
    hand_back(kvVerifyRun(), args->counters, std::min(opt.levels, kVerifyLevels));
    if (own) inst.verify_run = nullptr;
    return rc;
}

int16_t kvVerifyIndex(uint16_t keyno, IndexVerifyOptions* options, IndexVerifyCounters* counters)
{
    EngineInstanceState& inst = kvCur();
    if (options == nullptr || counters == nullptr) {
        return static_cast<int16_t>(kvSetUserError(VERIFY_NULL_BLOCK_ERR));
    }
    const int32_t levels = std::clamp(options->levels, 0, kVerifyLevels);
    counters->empty_nodes = counters->bad_nodes = counters->unused_nodes = 0;
    counters->resource_pages = counters->misaligned_nodes = counters->bad_links = 0;
    std::fill_n(counters->level_nodes, levels, 0u);

    const auto output = inst.verify_output;
    const auto progress = inst.verify_progress;
    VerifyIndexRun* const outer = inst.verify_run;
    VerifyIndexRun run{};
    inst.verify_output = options->output;
    inst.verify_progress = options->progress;
    inst.verify_run = &run;
    VerifyIndexArgs args{options, counters};
    const int16_t rc = kvVerifyIndexTree(keyno, &args);
    inst.verify_output = output;
    inst.verify_progress = progress;
    inst.verify_run = outer;
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}
