// Deleting the current variable-length record with its keys.
//
// Invariant: a delete that fails leaves the record stored and every index
// holding its keys; one that succeeds leaves its unit free and listed (the
// position stays the current one: a second delete finds it free, 114).
#include "files/varrec.h"
#include "isam/context.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/part_route.h"
#include "isam/records.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"
#include "isam/varrec_common.h"

int16_t kvDeleteVarRecord(int16_t datno)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (currec::is_partition_host(f) && !currec::is_index(f))
        return partroute::remove(datno, f, partroute::kVariable);
    const uint32_t low = kvcurvarpos(datno);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.isamerr_cod);
    VarRecHeader h{};
    if (kvvarlen(f, datno, high, low, &h, nullptr, nullptr, nullptr, 0) != 0) {
        if (h.mark == VR_FREE_MARK || h.mark == VR_MBRFREE_MARK)
            return static_cast<int16_t>(kvisamerr(varrec::kDeletedRecord, datno));
        return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    }
    return records::delete_found(f, datno, high, low, g_kvEngineCalls.FREEVARREC);
}
