// The ordered key loader: builds an index tree bottom-up from keys given in
// strictly ascending order. Every key is appended to the rightmost leaf; a
// node that cannot take the next key is closed, its successor started, and
// the closed node's separator (a leaf's high key, a non-leaf node's last key)
// pushed into the level above, which is made when missing. An index that
// already holds keys is continued from the right edge of its tree (skim)
// when every new key lies above its last key.
//
// The tree the loader writes is one that insertion could have made: each
// leaf's high key (its last key) after its key area, the last leaf's all
// 0xFF; leaves linked both ways, the first with a predecessor of 0; every
// non-leaf node linked to its right neighbour on its level (0 for the last)
// with a predecessor of 0, its entries (separator, child) with the all-0xFF
// separator down the right edge; the header's key count, root and first
// leaf, and the tree height only where the header's extended-mode word has
// any of 0x4A. The state lives in the instance (KeyLoaderState): one load
// per instance at a time.
//
// Record and node positions: the low word as argument, the high word in the
// instance's high-word cell. Every result is also left in uerr_cod.
#pragma once

#include <cstdint>

#include "base/instance.h"

struct FCB;
struct NodeBuffer;
struct VarRecHeader;

// loadkey modes.
constexpr uint16_t kLoadFirst = 0;
constexpr uint16_t kLoadNext = 1;
constexpr uint16_t kLoadFinish = 2;

// Adds a key (mode 0 first, 1 next) or finishes the load (mode 2: key and
// position are ignored). The position's high word comes from the high-word
// cell. 0, or: 48 not an index; 58 mode 0 while a load runs, mode 1 or 2
// for another index than the one loading; 59 a key not above the previous
// one (the load goes on) or, at mode 0, not above the index's last key
// (nothing changed); 62 the index's physical file is not open exclusively;
// 454 continuing a memory index that holds keys; 527 a tree too high (skim,
// or a 15th level above the leaves), a node that cannot be addressed; the
// node pool's, insertion's and header writes' codes.
int16_t loadkey(uint16_t keyno, const void* key, uint32_t pos_low, uint16_t mode);
// The worker; at mode 2 the outputs (when given) receive the root's key
// count when the root is a leaf, else 0.
int16_t loadkeyx(uint16_t keyno, const void* key, uint32_t pos_high, uint32_t pos_low, uint16_t mode,
                 uint32_t* count_high, uint32_t* count_low);
// Ends a load abandoned after an error: the loader is idle again.
void kvloadreset();

// The right edge of an index's tree: records each node from the root down
// in the loader's levels, and returns the rightmost leaf's buffer; null with
// 527 when the tree has more than 14 levels or no node is reached (both
// logged through kvidxerror), or the node pool's code.
NodeBuffer* skim(FCB* fcb);

// Fills the buffer's header copy from the node stored at the position (the
// position as the node layer addresses it: behind the unit header of a node
// kept in a unit). 0, or the read's code. Where no node of this index lies
// there (a unit not active, of another member, a space-index unit without
// its mark), 0 with the header copy zero and so the leaf flag 0. The unit
// header read, when there is one, goes to `unit` (may be null).
int16_t kvprobenode(FCB* fcb, uint32_t pos_high, uint32_t pos_low, NodeBuffer* buf, VarRecHeader* unit,
                    int32_t unused1, int32_t unused2);

// The loader's steps.
// Appends (key, pointer) to the current node of the level being filled;
// closes it and starts its successor when the key does not fit (the level's
// node count then grows by one and the closed node is the previous node).
int16_t kvloadaddkey(NodeBuffer* buf, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low, FCB* fcb);
// Pushes the separator of the closed node into the level above level
// `level` (0: a new top level is made): 0 or the error.
int16_t kvloadpushup(FCB* fcb, int32_t level, uint8_t* key, uint32_t closed_high, uint32_t closed_low);
// A node for the loader: the next of the reuse chain when it follows the
// previous node, else one from the deleted-node list or the file's end.
NodeBuffer* kvloadgetnode(FCB* fcb, uint32_t* out_high, uint32_t* out_low);
// A new leaf after `pred_high/low`, or a new non-leaf node with zero links
// (the node closed before it is linked to it once it holds its first entry).
void kvloadnewleaf(NodeBuffer* buf, FCB* fcb, uint32_t pred_high, uint32_t pred_low);
void kvloadnewupper(NodeBuffer* buf, FCB* fcb);
