// The common error exit of the ISAM level and the lock step that record
// operations run after they read or added a record.
#include "base/instance.h"
#include "files/records.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kZeroPositionErr = 29;
constexpr int32_t kLockModeFree = 0;       // no record locks are taken
constexpr int32_t kLockModeFree5 = 5;
constexpr int32_t kLockKindNew = 3;        // the record was just added
constexpr int32_t kLockKindRead = 1;

}  // namespace

uint16_t kvisamerr(uint16_t code, int16_t filno)
{
    if (EngineInstanceState* inst = kvGetCurrentInstance()) {
        inst->isamerr_cod = code;
        inst->isamerr_fil = static_cast<uint16_t>(filno);
    }
    return code;
}

uint16_t kvisamlockrec(void* caller, uint32_t pos_high, uint32_t pos_low, uint16_t filno)
{
    (void)caller;
    EngineInstanceState& inst = kvCur();
    const auto file = static_cast<int16_t>(filno);
    if (inst.uerr_cod != 0) return kvisamerr(inst.uerr_cod, file);
    const bool pending = inst.new_record_lock != 0;
    inst.new_record_lock = 0;
    if (inst.isam_lock_mode == kLockModeFree || inst.isam_lock_mode == kLockModeFree5) return 0;
    if (pos_high == 0 && pos_low == 0) {
        inst.uerr_cod = kZeroPositionErr;
        return kvisamerr(kZeroPositionErr, file);
    }
    // The hook stands for a lock manager this build does not have.
    const int16_t rc = kvlockhook(pending ? kLockKindNew : kLockKindRead);
    if (rc != 0) inst.uerr_cod = static_cast<uint16_t>(rc);
    return kvisamerr(inst.uerr_cod, file);
}
