// File encryption settings of new files and their data keys.
#pragma once

#include <cstdint>

// Installs the default encryption mode and key for files created from now
// on: 0, 47 without an instance, 82 no memory.
int16_t kvSetDefaultFileKey();

struct FCB;
// Loads an opened file's encryption key from its encryption resource: 0,
// 408 no such resource, 606 no encode hook or a wrong digest, 952 master
// key too short, 82 no memory.
int16_t kvLoadFileEncryptionRes(FCB* fcb);
// Frees the file's key and clears its start offset, key length and mode.
void kvFreeFileEncryptionKey(FCB* fcb);
