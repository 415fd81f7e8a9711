// Least bodies of the per-file encryption binding that open and close call,
// until its module is built. Open calls the loader only for a file that
// uses the feature, so it refuses with 454; the release has nothing to
// release while nothing is loaded.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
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
