// Key deletion from the B-tree indexes and the deleted-node list: removing
// one entry from a node, pushing emptied nodes onto the list.
#pragma once

#include <cstdint>

struct FCB;
struct NodeBuffer;

// Pushes an emptied node onto the index file's deleted-node list: the
// buffer must hold that position (else 527). The buffer is released.
int16_t rtnode81(NodeBuffer* buf, uint32_t high, uint32_t low, FCB* fcb);

// Flags of kvdelkey besides the split of a value: 0x80 the file must be an
// index (48), 0x20 no write check and no update mark, 0x100 no write check;
// what remains, 2, is the empty-leaf mode (the key is a leaf's high key and
// the leaf reached is taken out of the tree when empty).
constexpr uint32_t kDelIndexOnly = 0x80;
constexpr uint32_t kDelNoMark = 0x20;
constexpr uint32_t kDelNoCheck = 0x100;
constexpr uint32_t kDelEmptyLeaf = 2;

// Removes (key, position) from an index: the position's high word is taken
// from the cell (with 8-byte offsets). 0, 3 (another position), 4 (absent).
int16_t DELKEYPOS(uint16_t keyno, const void* key, uint32_t pos_low);
// Removes the entry of a value from a unique index: its position (high word
// in the cell), 0/0 on failure.
uint32_t DELUNIQKEY(uint16_t keyno, const void* key);
int16_t kvdelspckey(uint16_t keyno, const void* key, uint32_t pos_low, uint32_t flags);
// Repairs the levels above a leaf taken out of the tree, whose right
// neighbour was succ.
int16_t kvdelupl81_rcv(uint32_t succ_high, uint32_t succ_low, FCB* fcb);
// The left neighbour of the node that the recorded descent path holds at
// level `removed` (a non-leaf node, which keeps no predecessor link): the
// node of that level whose right link names it, found through the tree.
// 1 with *left that node, or null when the node is the first of its level
// or when the level keeps no right links there (a tree loaded by earlier
// versions of the ordered key loader linked no non-leaf node: nothing then
// names the node); 0 when the tree does not lead there (a zero child, a
// loop of right links); -1 when a fetch failed (its code in uerr_cod).
// Reads only.
int32_t kvdelleftof(FCB* fcb, int32_t removed, NodeBuffer** left);
