// Deleting the current fixed-length record with its keys, directly or in
// the member of a partitioned host that holds it.
//
// Invariant: a delete that fails leaves the record stored and every index
// holding its keys; one that succeeds leaves neither (the position stays
// the current one: a second delete finds the record deleted, 114).
#include "isam/context.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"

namespace {

int16_t delete_plain(int16_t datno, FCB* f)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t low = kvcurrecpos(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.isamerr_cod);
    if (const int16_t rc = kvrecmark(f, high, low); rc != 0)
        return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), datno));
    return records::delete_found(f, datno, high, low, g_kvEngineCalls.FREEREC);
}

}  // namespace

int16_t records::delete_found(FCB* f, int16_t datno, uint32_t high, uint32_t low,
                              int16_t (*free_record)(int16_t, uint32_t))
{
    EngineInstanceState& inst = kvCur();
    if ((f->isam_flagword & kIsamKeysStale) != 0) {
        inst.isamerr_cod = kStaleKeysErr;
        inst.isamerr_fil = static_cast<uint16_t>(datno);
        return static_cast<int16_t>(kStaleKeysErr);
    }
    kvctxstalekeys(f, datno);

    OpBits bits(kOpDelete | kOpRecordUpdate);
    const int16_t removed = kvisamdelkeys(datno, high, low);
    if (removed > 0) return removed;
    inst.high_word = high;
    if (free_record(datno, low) != 0) {
        kvisamerr(inst.uerr_cod, datno);
        kvisamundo(kUndoDelete, datno, -removed, high, low, high, low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    kvisamerr(0, datno);
    flush_if_asked(f, datno);
    return 0;
}

int16_t kvDeleteRecord(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (records::flexible(f)) return kvDeleteVarRecord(datno);
    if (currec::is_partition_host(f) && !currec::is_index(f)) return partroute::remove(datno, f, partroute::kFixed);
    return delete_plain(datno, f);
}
