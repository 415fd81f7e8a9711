// Least bodies of rebuild services whose own modules come later. Each does
// only what is true while they are not built.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/rebuild.h"

// The rebuild driver is not built: "not supported", with no file touched.
int16_t RebuildDriver(IfilParams* p)
{
    const int16_t filno = p != nullptr && p->ifil != nullptr ? p->ifil->dfilno : 0;
    kvCur().uerr_cod = NOT_SUPPORTED_ERR;
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, filno));
}
