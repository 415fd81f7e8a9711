// Wiping secrets: a zero fill the compiler may not remove as a dead store.
#pragma once

#include <cstddef>

// Overwrites len bytes at p with zeros (p may be null when len is 0).
void kvSecureZero(void* p, size_t len);
