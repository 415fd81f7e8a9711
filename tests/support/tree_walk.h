// A top-down reader and checker of an index tree in a file image, written
// from the node format tables: it decodes every node itself (entries with
// the index builder's entry reader) and follows the child entries from the
// root, so it checks trees whose non-leaf nodes carry no right links as well
// as those whose nodes do. Works on plain index files and on the member
// indexes of a superfile host (node positions lying behind a unit header).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace treewalk {

struct KeyRec {
    std::vector<uint8_t> key;
    uint64_t pos = 0;            // the record position (0 in a duplicates leaf: it is in the key)
};

struct Result {
    std::vector<std::string> faults;     // empty: sound
    uint32_t levels = 0;                 // leaves included; 0 for an empty index
    std::vector<KeyRec> keys;            // in key order
    std::vector<uint64_t> leaves;        // leaf positions in key order
    std::vector<uint32_t> leaf_keys;     // keys of each leaf (0: an emptied leaf the deletion kept)
    std::vector<uint32_t> leaf_bytes;    // key-area bytes used by each leaf
    uint32_t key_bytes_per_node = 0;
    uint64_t nodes = 0;
    bool non_leaf_links = false;         // some non-leaf node carries a link
    bool ok() const { return faults.empty(); }
};

struct Where {
    uint64_t header = 0;         // position of the index's header in the file
    uint32_t unit = 0;           // bytes of the unit header in front of each node (0, 18 or 22)
    uint32_t member_id = 0;      // the owner id every node's unit header must carry
    uint8_t member_no = 0;       // the member byte of every node
};

// Reads and checks the tree: node geometry, key order inside nodes and
// across them, each separator equal to its child's high key (a leaf's high
// key, a non-leaf node's last key), the all-0xFF right edge, the leaf chain
// both ways, non-leaf links (0, or the next node of the level), the header's
// entries, first leaf and (when kept) level count, and a deleted-node list
// that stays outside the tree.
Result walk(const std::string& file, const Where& where = {});

}  // namespace treewalk
