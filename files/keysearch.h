// The in-node search, the move-right step and the key order that the key
// searches, insertion and deletion share, and the guard every walk along
// sibling links keeps.
#pragma once

#include <cstdint>

struct FCB;
struct NodeBuffer;

// Results of kvnodesearch besides a slot.
constexpr int32_t kNodeMoveRight = -1;
constexpr int32_t kNodeNotHere = -2;
constexpr int32_t kNodeDeleted = -3;
constexpr int32_t kNodeError = -99;

// 0 when the keys are equal over the key length; else +d or -d, d the
// 1-based position of the first differing byte capped at 256, positive when
// a is greater.
int32_t kvkeyimgcmp(const uint8_t* a, const uint8_t* b, const FCB* fcb);
// Node search modes: 'E' exact, 'S' first key not below the target (crossing
// to the right neighbour when the leaf has none), any other letter the first
// key not below the target within the node.
int32_t kvnodesearch(NodeBuffer* buf, const uint8_t* target, uint8_t mode, int32_t unused);
// The node buffer where the target belongs, moving right from buf; null when
// a node on the way is deleted (uerr_cod -3: restart from the root) or on an
// error.
NodeBuffer* MOVRGT(const uint8_t* target, FCB* fcb, NodeBuffer* buf, int32_t unused);

// A walk along sibling links: after 16384 moves it remembers the node it
// reached, and again each time the count doubles; meeting the remembered
// node again is a cycle. A long valid chain is never refused.
class SiblingWalk {
public:
    // Counts one move onto the node: true when the walk has met it before.
    bool cycles(uint32_t high, uint32_t low)
    {
        ++moves_;
        if (moves_ > kFirstMark && high == mark_high_ && low == mark_low_) return true;
        if (moves_ == next_mark_) {
            mark_high_ = high;
            mark_low_ = low;
            next_mark_ *= 2;
        }
        return false;
    }
    static constexpr uint64_t kFirstMark = 16384;

private:
    uint64_t moves_ = 0;
    uint64_t next_mark_ = kFirstMark;
    uint32_t mark_high_ = 0;
    uint32_t mark_low_ = 0;
};

// The most non-leaf levels a tree has (the insertion path holds 14): a
// descent that passes more follows a child link back up the tree.
constexpr int32_t kMaxTreeLevels = 14;
constexpr const char* kTooManyLevels = "Too many levels in b-tree structure...";

// True for a deleted node (predecessor words all ones).
bool kvnodedeleted(const NodeBuffer* buf);
// True when a leaf's left link of 0 cannot be the start of the leaf chain:
// only the leaf the header names as the index's first has none (every new
// leaf root is named there, and the first leaf stays when it empties, so a
// header that names no first leaf for an index with leaves is damaged). A walk
// to the left that meets such a link reports it through kvidxerror (527)
// instead of ending as if it had reached the first key.
bool kvleftlinkbroken(FCB* fcb, const NodeBuffer* leaf);

// The current key of an index.
// Makes the entry at a leaf's slot the current key: position, image and
// key_out (when given); returns its record position (high word in the
// cell), 0/0 when the entry cannot be read.
uint32_t kvtakecurkey(FCB* fcb, NodeBuffer* buf, int32_t slot, uint8_t* key_out);
// Forgets the current key position.
void kvclearcurpos(FCB* fcb);
// The first key of the index (FRSKEY on an FCB).
uint32_t kvfrskey(FCB* fcb, uint8_t* key_out);
