// The buffer-level mode workers of the cipher context: ECB, CBC and OFB over
// a whole buffer in place. ECB and CBC return 6 (nothing changed) when the
// length is not a multiple of the block size; a length of 0 does nothing.
// The OFB workers take any length, keep the keystream position in the
// context between calls and serve both directions. Every worker returns 1
// for a null context or one without a cipher (refused set-up, wiped) and 7
// for a null buffer, changing nothing.
#pragma once

#include <cstdint>

#include "crypto/cipher.h"

int kvEcbEncrypt(CipherContext* context, uint8_t* data, int length);
int kvEcbDecrypt(CipherContext* context, uint8_t* data, int length);
int kvCbcEncrypt(CipherContext* context, uint8_t* data, int length);
int kvCbcDecrypt(CipherContext* context, uint8_t* data, int length);
int kvOfbCrypt(CipherContext* context, uint8_t* data, int length);
int kvOfbCrypt2(CipherContext* context, uint8_t* data, int length);
