// Key insertion into the B-tree indexes: the public add, the descent that
// records its path, the insertion into a leaf with the splits it causes up
// the path, the writing of one (compressed) entry, new roots and new nodes.
#pragma once

#include <cstdint>

struct FCB;
struct NodeBuffer;

// Flags of iaddkey.
constexpr uint32_t kAddIndexOnly = 0x80;     // the file must be an index (else 48)
constexpr uint32_t kAddDirectory = 0x10;     // allowed on a superfile's directory index
constexpr uint32_t kAddNoMark = 0x20;        // no write check, no update mark
constexpr uint32_t kAddNoCheck = 0x100;      // no write check
constexpr uint32_t kAddReplace = 0x40;       // an equal key gets the new pointer
constexpr uint32_t kAddNotSup = 0x400;       // 454
constexpr uint32_t kAddSplitBits = 0x1F;     // 0 balanced, 1 ascending, else descending

// Split rules.
constexpr int32_t kSplitBalanced = 0;
constexpr int32_t kSplitAscending = 1;
constexpr int32_t kSplitDescending = 2;

// Adds (key part, record position) to an index; the position's high word is
// taken from the high-word cell.
int16_t ADDKEYPOS(uint16_t keyno, const void* key, uint32_t pos_low, int16_t flags);
int16_t iaddkey(int16_t keyno, const void* key, uint32_t pos_low, uint32_t flags);
// The verdict on the entry (position high, low) an add met in a unique
// index of a partitioned host that keeps global unique entries (x-mode
// 0x400000 and 0x2000000) and has its member table loaded: 1 the entry
// names no live member (a slot outside the table, free or purged, or of
// another generation), 0 it does; -1 for any other index.
int32_t kvguixstale(FCB* index, uint32_t entry_high, uint32_t entry_low);
// Inserts at the place the preceding search found in the leaf and splits up
// the recorded path as needed.
int16_t kvinsert81(NodeBuffer* leaf, FCB* fcb, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low,
                   int32_t rule);
// Writes one entry at the search position: 0 or 527.
int16_t insexp81(NodeBuffer* buf, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low, uint32_t ptr_size,
                 int32_t stat_mode, int32_t unused);
// A new root over left and right, or a leaf root holding (key, left) when
// right is 0/0.
int16_t kvnewroot(FCB* fcb, uint32_t left_high, uint32_t left_low, uint32_t right_high, uint32_t right_low,
                  const uint8_t* key);
// A new empty node of the index (from the deleted-node list or the file
// end), or null with uerr_cod.
NodeBuffer* kvpopdelnod(FCB* fcb, uint32_t* out_high, uint32_t* out_low);
// An entry of this module kept in its place: 454.
int16_t kvaddkeynotsup();

// The node positions a split will need are taken before the leaf changes
// (so that a split cannot fail half-way for want of a node); kvpopdelnod
// uses them first. Gives back the ones left unused.
int16_t kvreservenodes(FCB* fcb, int32_t count);
void kvreleasereserve(FCB* fcb);

// Services of later modules that insertion and deletion call.
// File growth: allocates length bytes at the file's logical end (aligned
// when alignment is not 0); the position's low word, the high word in the
// high-word cell; 0/0 with uerr_cod on failure.
uint32_t kvextend(FCB* fcb, uint32_t length, uint32_t alignment, int32_t flag);
// Distinct-key statistics of a leaf entry written at the cursor (mode 1 .. 3)
// and of one about to be removed from the cursor.
void kvstatinsert(NodeBuffer* buf, const uint8_t* key, int32_t mode);
void kvstatremove(NodeBuffer* buf);
// A draw of the index's distinct-key sampling (0 .. 99; 0 says "not new").
int32_t kvdistinctsample(FCB* fcb);
