// Key deletion from the B-tree indexes and the deleted-node list: removing
// one entry from a node, pushing emptied nodes onto the list.
#pragma once

#include <cstdint>

struct FCB;
struct NodeBuffer;

// Pushes an emptied node onto the index file's deleted-node list: the
// buffer must hold that position (else 527). The buffer is released.
int16_t rtnode81(NodeBuffer* buf, uint32_t high, uint32_t low, FCB* fcb);
