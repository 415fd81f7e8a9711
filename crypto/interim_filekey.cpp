// Least body of a routine whose own module comes later.
#include "base/errors.h"
#include "base/instance.h"
#include "crypto/file_keys.h"

// Stands in for the default file key of new files: not yet supported.
int16_t kvSetDefaultFileKey()
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr)
        return 47;
    inst->uerr_cod = NOT_SUPPORTED_ERR;
    return static_cast<int16_t>(NOT_SUPPORTED_ERR);
}
