// The circular doubly linked list primitive of the data page cache and the
// node pool. A list is a ring around a sentinel node (its anchor): the node
// after the anchor is the front, the node before it the back. A node is
// unlinked when its next link is null or points at itself.
#pragma once

struct KvLink {
    KvLink* next;
    KvLink* prev;
    void* owner;   // the structure the link belongs to
};

// Makes a node an empty ring of its own (an anchor, or a free node).
inline void kvlinkinit(KvLink* node, void* owner)
{
    node->next = node;
    node->prev = node;
    node->owner = owner;
}

inline bool kvlinked(const KvLink* node)
{
    return node->next != nullptr && node->next != node;
}

// Unlinks a node from whatever list holds it (nothing when unlinked) and,
// with an anchor, inserts it right after the anchor (after != 0: the front)
// or right before it (after == 0: the back). Without an anchor the node is
// left pointing at itself.
void kvlinkmove(KvLink* node, KvLink* anchor, int after);

// Unlinks a node and leaves both of its links null.
void kvlinkdetach(KvLink* node);
