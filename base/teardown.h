// Engine teardown: gives back what start-up built for the current instance.
// Start-up's undo path runs the same release steps, so a started and a
// half-started instance end in the same state: blank apart from settings.
#pragma once

#include <cstdint>

// An entry of the instance's lock lists (a 24-byte item of pool 13); only
// the link is read here.
struct LockEntry {
    LockEntry* next;
    uint8_t data[16];
};

// Returns every entry of every lock-list bucket to pool 13 and clears the
// heads.
void kvFreeInstanceLists();

// Releases the hash tables, scratch page, file table, every pool, the buffer
// chains, the zlib entry table (unless another instance of the ring is
// started) and the AWS binding; clears the engine-started flag and the pool
// descriptors. Always 0.
int kvStopEngineParts();
