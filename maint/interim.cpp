// Least bodies of rebuild services whose own modules come later. Each does
// only what is true while they are not built.
#include "base/errors.h"
#include "base/instance.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "maint/compact.h"
#include "maint/rebuild.h"

// The public compaction calls are not built: "not supported", with no
// file touched.
static int16_t not_built(const IFIL* ifil)
{
    kvCur().uerr_cod = NOT_SUPPORTED_ERR;
    return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, ifil != nullptr ? ifil->dfilno : 0));
}

int16_t kvCompactIfil(IFIL* ifil, const char*, const char*, uint32_t, const char*, const char*)
{
    return not_built(ifil);
}
int16_t kvCompactIfilXcre(IFIL* ifil, const char*, const char*, uint32_t, const char*, const char*, XCREblk*)
{
    return not_built(ifil);
}
int16_t kvCompactIfilDefaults(IFIL* ifil) { return not_built(ifil); }
int16_t cmpfil(IfilParams* p) { return not_built(p != nullptr ? p->ifil : nullptr); }
