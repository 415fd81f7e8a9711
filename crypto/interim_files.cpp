// Least bodies of the per-file compression binding that open and close
// call, until its module is built. Open calls the loader only for a file
// that uses the feature, so it refuses with 454; the release has nothing
// to release while nothing is loaded.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/fcb.h"

// Stands in for binding a compression module: compressed files are not
// supported yet.
int16_t getCMPRECres(int16_t filno, FCB* fcb)
{
    (void)filno;
    (void)fcb;
    kvCur().uerr_cod = 454;
    return 454;
}

// Stands in for releasing the module: nothing binds one yet, so there is
// nothing to release.
void retCMPRECres(FCB* fcb)
{
    (void)fcb;
}
