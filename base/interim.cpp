// Least bodies of base routines whose own modules come later.
#include "base/errors.h"
#include "base/instance.h"
#include "base/registry.h"

// Stands in for engine start-up: not yet supported.
uint16_t kvStartEngine(StartupParams* params)
{
    (void)params;
    kvCur().uerr_cod = NOT_SUPPORTED_ERR;
    return NOT_SUPPORTED_ERR;
}
