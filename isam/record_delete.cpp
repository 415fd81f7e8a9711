// Deleting the current fixed-length record with its keys, directly or in
// the member of a partitioned host that holds it.
//
// Invariant: a delete that fails leaves the record stored and every index
// holding its keys; one that succeeds leaves neither (the position stays
// the current one: a second delete finds the record deleted, 114).
#include "isam/context.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"

namespace {

int16_t delete_in_member(int16_t host, FCB* h)
{
    EngineInstanceState& inst = kvCur();
    if (h->ptmbr == nullptr) return static_cast<int16_t>(kvisamerr(records::kNoMemberListErr, host));
    // the slot of the current member must lie in the list and name an open member
    const PartitionMember* row = kvpartrow(h, h->isam_member);
    if (row == nullptr || row->state != kMemberOpen || row->filno < 0)
        return static_cast<int16_t>(kvisamerr(records::kNoMemberErr, host));
    const auto member = static_cast<int16_t>(row->filno);
    const uint32_t partition = h->isam_member;
    const uint32_t generation = records::member_generation(kvgetfcb(member));
    const bool global = records::host_flag(h, records::kHostGlobalKeys);
    const bool back_out = (hdr_filemode(h) & records::kOpenNoHostBackOut) == 0;
    uint32_t done = 0;
    uint32_t failed_file = static_cast<uint32_t>(host);
    auto undo_host = [&]() {
        if (global && back_out) kvpartguixundo(h, host, done, 0, partition, generation, 0, nullptr);
    };
    if (global) {
        const int16_t rc = kvpartguixadd(h, &done, &failed_file, host, partition, generation, 0, 0, nullptr);
        if (rc != 0) {
            undo_host();
            return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), static_cast<int16_t>(failed_file)));
        }
    }
    if (kvDeleteRecord(member) != 0) {
        const uint16_t code = inst.isamerr_cod;
        const auto file = static_cast<int16_t>(inst.isamerr_fil);
        undo_host();
        return static_cast<int16_t>(kvisamerr(code, file));
    }
    return static_cast<int16_t>(kvisamerr(0, host));
}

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
    if (currec::is_partition_host(f) && !currec::is_index(f)) return delete_in_member(datno, f);
    return delete_plain(datno, f);
}
