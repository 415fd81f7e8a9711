// Transaction markers and savepoints of the single-user engine: no
// operation here writes anything to a file, and commit and abort change no
// data.
#include "files/txmarkers.h"

#include "base/errors.h"
#include "base/instance.h"
#include "isam/isam.h"

namespace {

int32_t none(EngineInstanceState& inst, int32_t result)
{
    inst.uerr_cod = TRAN_NONE_ERR;
    return result;
}

int32_t end_with_release(int32_t release_mode)
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active == 0) return none(inst, TRAN_NONE_ERR);
    inst.tran_active = 0;
    inst.uerr_cod = 0;
    return kvfreelocks(0, 0, 0, release_mode);
}

}  // namespace

int32_t TXBEGIN(int32_t mode)
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active != 0) {
        inst.uerr_cod = TRAN_ACTIVE_ERR;
        return 0;
    }
    if (mode & kTranNotSupported) {
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return 0;
    }
    if (const int32_t lock = mode & 7; lock != 0) {
        const int64_t rc = kvIsamLockMode(lock == 5 ? 11 : lock);
        if (rc != 0) {
            inst.uerr_cod = static_cast<uint16_t>(rc);
            return 0;
        }
    }
    inst.tran_active = 1;
    inst.tran_savepoint = 0;
    inst.uerr_cod = 0;
    return 1;
}

int32_t TXCOMMIT(int32_t release_mode)
{
    return end_with_release(release_mode);
}

int32_t TXABORT(int32_t release_mode)
{
    return end_with_release(release_mode);
}

int32_t TXRESET()
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active == 0) return none(inst, TRAN_NONE_ERR);
    inst.tran_active = 0;
    inst.isam_lock_mode = 0;
    inst.uerr_cod = 0;
    return kvfreelocks(0, 0, 0, kReleaseAll);
}

int32_t TXACTIVE()
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active == 0) return none(inst, TRAN_NONE_ERR);
    inst.uerr_cod = 0;
    return 0;
}

int32_t TXSAVEPT()
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active == 0) return none(inst, 0);
    inst.uerr_cod = 0;
    return ++inst.tran_savepoint;
}

int32_t TXRESTORE(int32_t savepoint)
{
    EngineInstanceState& inst = kvCur();
    const int32_t current = inst.tran_savepoint;
    if (inst.tran_active == 0 || current == 0 || savepoint > current) return none(inst, TRAN_NONE_ERR);
    if (savepoint < 0) {
        if (current + savepoint < 0) return none(inst, TRAN_NONE_ERR);
        savepoint = current + savepoint + 1;
    }
    inst.tran_savepoint = static_cast<uint16_t>(savepoint);
    inst.uerr_cod = 0;
    return 0;
}

int32_t TXCLRSAVE()
{
    EngineInstanceState& inst = kvCur();
    if (inst.tran_active == 0 || inst.tran_savepoint == 0) return none(inst, TRAN_NONE_ERR);
    --inst.tran_savepoint;
    inst.uerr_cod = 0;
    return 0;
}
