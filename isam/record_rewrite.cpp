// Rewriting the current fixed-length record in place, its changed keys
// moved, directly or through the members of a partitioned host.
//
// Invariant: a rewrite that fails leaves the stored record and every index
// as they were, and the current record with its old key images; one that
// succeeds leaves the new image stored and its key images current.
#include "files/dar.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/records.h"
#include "isam/reads.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"

namespace {

int16_t rewrite_plain(int16_t datno, FCB* f, uint8_t* image)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t length = records::record_length(f);
    const uint32_t low = kvcurrecpos(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.isamerr_cod);
    if (const int16_t rc = kvrecmark(f, high, low); rc != 0)
        return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), datno));
    if ((f->isam_flagword & kIsamKeysStale) != 0) return static_cast<int16_t>(kvisamerr(records::kStaleKeysErr, datno));
    if (kvVerifyIdentityValue(f, image, length) != 0) return static_cast<int16_t>(inst.isamerr_cod);
    kvctxstalekeys(f, datno);

    inst.isamerr_cod = 0;
    records::OpBits bits(kOpRewrite | kOpRecordUpdate);
    const int16_t moved = kvisamrewritekeys(datno, image, high, low, high, low, length);
    if (moved > 0) return moved;
    inst.high_word = high;
    if (g_kvEngineCalls.WRITEREC(datno, low, image) != 0) {
        kvisamerr(inst.uerr_cod, datno);
        kvisamundo(kUndoRewrite, datno, -moved, high, low, high, low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    // the new key images (saved copies) become the current ones; the
    // position and member stay
    f->isam_savedpos = f->isam_curpos;
    f->isam_savedmember = f->isam_member;
    f->isam_savedflags &= ~static_cast<uint32_t>(kIsamKeysStale);
    if (IsamCurrentPos(static_cast<uint32_t>(datno), kCurSwap) != 0) {
        // stored record and keys are in place; the key images are not to
        // be trusted until a read makes the record current again
        f->isam_flagword |= kIsamKeysStale;
    }
    kvisamerr(0, datno);
    return records::finish_update(f, datno, high, low, records::kReleaseAfterRewrite);
}

}  // namespace

int16_t kvRewriteRecord(int16_t datno, void* image)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (records::flexible(f)) return kvRewriteVarRecord(datno, image, records::record_length(f));
    if (image == nullptr) return static_cast<int16_t>(kvisamerr(records::kNullImageErr, datno));
    auto* bytes = static_cast<uint8_t*>(image);
    if (records::bad_lead(bytes, records::record_length(f)))
        return static_cast<int16_t>(kvisamerr(records::kLeadBytesErr, datno));
    if (currec::is_partition_host(f)) {
        if (currec::is_index(f)) return static_cast<int16_t>(kvisamerr(records::kFileKindErr, datno));
        return partroute::rewrite(datno, f, bytes, records::record_length(f), partroute::kFixed);
    }
    return rewrite_plain(datno, f, bytes);
}
