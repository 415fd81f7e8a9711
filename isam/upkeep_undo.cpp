// The back-out of an index-entry upkeep that failed part-way: the new
// record freed (add, moved rewrite) and the index-list slots already done
// put back as they were, last first.
//
// Invariant: the back-out never stops early; every slot done is visited
// and a step that fails leaves isamerr_cod 105, the other slots still
// being restored.
#include "isam/upkeep.h"

#include "files/varrec.h"
#include "base/winfile.h"
#include "isam/upkeep_common.h"

namespace {

void back_out_failed()
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = kUndoFailedErr;
    inst.uerr_cod = 0;
}

void run(uint16_t err)
{
    if (err != 0) back_out_failed();
}

}  // namespace

void kvisamundo(int32_t kind, int16_t datno, int32_t done, uint32_t new_high, uint32_t new_low,
                uint32_t old_high, uint32_t old_low)
{
    EngineInstanceState& inst = kvCur();
    // the first failure's code stays in uerr_cod unless the back-out fails
    const uint16_t first_failure = inst.uerr_cod;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) {
        back_out_failed();
        return;
    }
    const bool moved = new_high != old_high || new_low != old_low;
    if (kind == kUndoAdd || (kind == kUndoRewrite && moved)) {
        inst.high_word = new_high;
        const int16_t rc = hdr_filetype(data) == 2 ? g_kvEngineCalls.FREEVARREC(datno, new_low)
                                                   : g_kvEngineCalls.FREEREC(datno, new_low);
        if (rc != 0) back_out_failed();
    }

    upkeep::walk_back(datno, done, [&](int16_t keyno) {
        FCB* idx = kvgetfcb(keyno);
        if (idx == nullptr) {
            back_out_failed();
            return;
        }
        const uint8_t* old_key = upkeep::current_image(idx);
        const uint8_t* new_key = upkeep::saved_image(idx);
        switch (kind) {
        case kUndoAdd:
            if (new_key != nullptr) run(upkeep::del_entry(keyno, new_key, new_high, new_low));
            return;
        case kUndoDelete:
            if (old_key != nullptr) run(upkeep::add_entry(keyno, old_key, old_high, old_low, 0));
            return;
        default: {
            const uint32_t k = currec::key_length(idx);
            const bool same = upkeep::same_keys(old_key, new_key, k);
            if (!moved && same) return;
            if (moved && same && old_key != nullptr && idx->dupflag == 0) {
                run(upkeep::add_entry(keyno, old_key, old_high, old_low, upkeep::kReplacePosition));
                return;
            }
            if (old_key != nullptr) run(upkeep::add_entry(keyno, old_key, old_high, old_low, 0));
            if (new_key != nullptr) run(upkeep::del_entry(keyno, new_key, new_high, new_low));
            return;
        }
        }
    });

    if ((hdr_filemode(data) & 0x40) != 0 || (data->rtflags & kRtFlushEachUpdate) != 0) kvFlushDataAndIndexes(datno);
    if (inst.isamerr_cod != kUndoFailedErr) inst.uerr_cod = first_failure;
}
