// Removing the keys of the current record before it is freed.
//
// Invariant: when kvisamdelkeys returns an error, every index holds the
// entries it held before the call (those removed are added back), unless
// isamerr_cod is 105.
#include "isam/upkeep.h"

#include "isam/upkeep_common.h"

int16_t kvisamdelkeys(int16_t datno, uint32_t pos_high, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    if (kvgetfcb(datno) == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    int32_t failed_slot = -1;
    const int32_t walked = upkeep::walk(datno, [&](int32_t slot, int16_t keyno) {
        bool unknown = false;
        const uint8_t* key = upkeep::old_key_of(keyno, &unknown);
        if (unknown) {
            kvisamerr(inst.uerr_cod, keyno);
            failed_slot = slot;
            return false;
        }
        if (key == nullptr) return true;
        if (const uint16_t err = upkeep::del_entry(keyno, key, pos_high, pos_low); err != 0) {
            kvisamerr(err, keyno);
            failed_slot = slot;
            return false;
        }
        return true;
    });
    if (failed_slot >= 0) {
        kvisamundo(kUndoDelete, datno, failed_slot, pos_high, pos_low, pos_high, pos_low);
        return static_cast<int16_t>(inst.isamerr_cod);
    }
    inst.isamerr_cod = 0;
    return static_cast<int16_t>(-walked);
}
