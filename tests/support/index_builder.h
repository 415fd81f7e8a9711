// A builder of handcrafted index files for node tests, written from the node
// format tables (not from the engine's structures): node headers, plain and
// compressed entries, leaf high keys and mark slots, laid out in a file
// behind a header made by the header codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/hdr_codec.h"

namespace idxbuild {

struct Geometry {
    uint32_t node_size = 2048;
    uint16_t key_len = 8;          // k, including a duplicates index's record position
    bool dup = false;              // keys end with a big-endian record position
    bool huge = false;             // 8-byte offsets
    uint8_t key_flags = 0;         // 0x4 leading, 0x8 trailing compression
    uint8_t pad = ' ';
    uint16_t key_bytes_per_node = 0;   // 0: the capacity without a mark area
    uint16_t node_space = 0;           // 0: node size / 4
    int slot_size = 4;
    uint32_t unit = 1;             // compression unit: bytes one count step stands for

    uint32_t ptr() const { return huge ? 8 : 4; }
    uint32_t header() const { return huge ? 28 : 18; }
    uint32_t stored() const
    {
        return key_len + ((key_flags & 0x4) ? 1 : 0) + ((key_flags & 0x8) ? 1 : 0);
    }
    uint16_t usable() const { return static_cast<uint16_t>(node_size - header()); }
    uint16_t kbpn() const;
    uint16_t figure() const { return node_space ? node_space : static_cast<uint16_t>(node_size / 4); }
};

struct Entry {
    uint64_t ptr = 0;              // child or record position (unused in duplicates leaves)
    std::vector<uint8_t> key;      // the full key, key_len bytes
};

struct Node {
    uint64_t pos = 0;
    uint64_t sucesr = 0, predsr = 0;
    bool leaf = true;
    uint8_t member = 0;
    uint16_t numexc = 0;
    int16_t firstmark = 0;
    std::vector<Entry> entries;
    std::vector<uint8_t> high_key;           // leaves: key_len bytes (0xFF when empty)
    std::vector<std::vector<uint8_t>> marks; // leaves: raw mark slots from slot 1
    int32_t bytes_used = -1;                 // -1: the entries' size
    int32_t count = -1;                      // key count field; -1: the entries' count
    std::vector<uint8_t> raw_keys;           // when set, the key area as given
};

// The stored bytes of the entries of a node, compressed as the key flags say.
std::vector<uint8_t> encode_entries(const Geometry& g, const Node& n);
// The node image (node_size bytes).
std::vector<uint8_t> encode_node(const Geometry& g, const Node& n);
// A header suited to the geometry (file type 1), to adjust before building.
hdrcodec::Header index_header(const Geometry& g);
// A reading of a node's key area written from the entry layouts alone:
// the entries of slots 1 .. count, each with its pointer (0 where the
// layout has none) and its full key. The reading stops at the first entry
// that does not lie whole within the bytes used, or whose counts are
// corrupt (a leading count on the first entry, counts beyond the key);
// `whole` tells whether all count entries were read.
struct Decoded {
    std::vector<Entry> entries;
    bool whole = false;
};
Decoded decode_entries(const Geometry& g, bool leaf, const uint8_t* keys, size_t bytes_used,
                       size_t count);

// The file: header image at 0, nodes at their positions, zeros elsewhere, at
// least `size` bytes long.
std::string build_file(const hdrcodec::Header& h, const Geometry& g, const std::vector<Node>& nodes,
                       size_t size);

// Appends one stored entry (pointer when with_ptr, counts, bytes) after the
// entry whose full key is prev (null for a node's first entry).
void append_entry(std::vector<uint8_t>& out, const Geometry& g, bool with_ptr, const std::vector<uint8_t>* prev,
                  const Entry& e);

// ---- multi-level trees ------------------------------------------------------

// A tree to lay out from a sorted list of distinct keys. Leaves are filled
// up to `leaf_fill` entries (0: as many as fit by bytes and by the entry
// limit), non-leaf nodes up to `fanout` entries (likewise); every node is
// exactly valid: bytes used within capacity, counts within limits, the first
// entry of a node with leading count 0.
struct TreeSpec {
    Geometry g;
    std::vector<std::vector<uint8_t>> keys;   // full keys, ascending (a duplicates index:
                                              // ending with the big-endian record position)
    std::vector<uint64_t> positions;          // record position of each key (unique index)
    uint32_t leaf_fill = 0;
    uint32_t fanout = 0;
    // every n-th leaf (not the first) is reached only through its left
    // neighbour's right link: its parent entry is left out and the left
    // neighbour's separator covers it, as after a split whose parent entry
    // is still to come (0: none)
    uint32_t unlinked_leaf_every = 0;
    // the same for the nodes of the level above the leaves
    uint32_t unlinked_upper_every = 0;
    // an empty leaf after every n-th leaf, reached only through the right
    // links (0: none)
    uint32_t empty_leaf_every = 0;
    uint32_t empty_leaf_run = 1;              // empty leaves in each such place
    bool empty_first_leaf = false;            // an empty leaf before the first
    bool empty_last_leaf = false;             // an empty leaf after the last
    uint32_t deleted_nodes = 0;               // nodes on the deleted-node list
    uint64_t first_pos = 0;                   // first node position (0: the node size)
    uint32_t shuffle_seed = 0;                // non-zero: nodes at shuffled positions
};

struct Tree {
    hdrcodec::Header header;                  // root, entries, numrec, delstk, level count set
    std::vector<Node> nodes;                  // every node, deleted ones included
    uint64_t root = 0;
    uint32_t levels = 0;
    std::vector<uint64_t> leaves;             // leaf positions in key order
    std::vector<uint64_t> deleted;            // the deleted-node list in order
};

// Lays out the tree (an empty key list gives an index with root 0).
Tree build_tree(const TreeSpec& spec);
// The all-ones key of the geometry (the high key of a level's last node).
std::vector<uint8_t> top_key(const Geometry& g);

}  // namespace idxbuild
