// Least bodies of the per-file encryption and compression bindings that
// open and close call, until their modules are built. Open calls the
// loaders only for a file that uses the feature, so they refuse with 454;
// the releases have nothing to release while nothing is loaded.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "crypto/file_keys.h"
#include "crypto/secure_zero.h"
#include "files/fcb.h"

// Stands in for loading a file key: encrypted files are not supported yet.
int16_t kvLoadFileEncryptionRes(FCB* fcb)
{
    (void)fcb;
    kvCur().uerr_cod = 454;
    return 454;
}

// Frees the file's key (wiped first) and clears its words.
void kvFreeFileEncryptionKey(FCB* fcb)
{
    if (fcb->enc_key != nullptr) {
        kvSecureZero(fcb->enc_key, fcb->enc_keylen);
        kvFree(fcb->enc_key);
        fcb->enc_key = nullptr;
    }
    fcb->enc_start = 0;
    fcb->enc_keylen = 0;
    fcb->enc_mode = 0;
}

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
