// The leaf buffer a step from the current key continues from: the pool
// buffer the current key was last taken from, remembered per file number,
// and the pool's check that a remembered buffer still holds a node.
#pragma once

#include <cstdint>

struct FCB;
struct NodeBuffer;

// kvgetnod(kNodeFetch, high, low, fcb) without the pool lookup, for a buffer
// the caller remembers from an earlier fetch: the buffer, counted and moved
// to the recent end as a hit, when it is the pool buffer holding that node
// and the fetch would hand it back untouched (a leaf without marks, inside
// the index's end, not a memory-file node); else null and nothing changed
// (the caller fetches). `hint` must be null or a live buffer of the pool.
NodeBuffer* kvheldnode(NodeBuffer* hint, uint32_t high, uint32_t low, FCB* fcb);

// Remembers the buffer an index's current key was taken from (kvtakecurkey).
void kvpinleaf(FCB* fcb, NodeBuffer* buf);
// The buffer holding the current leaf when the buffer the current key was
// last taken from still holds it as a plain fetch would give it (counted as
// a hit), else null: the caller fetches the leaf.
NodeBuffer* kvpinnedleaf(FCB* fcb);
// Forgets the buffers remembered under the current instance (its node pool
// is being built or released).
void kvunpinleaves();
