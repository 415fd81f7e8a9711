// A checker of the B-tree of an index file image, written from the node
// format tables (not from the engine's decoder): it decodes every node
// itself, plain and compressed, and checks the key order inside nodes and
// along the leaf chain, separators bounding their children, the right and
// left links, the levels, the counts and the deleted-node list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace treecheck {

struct KeyRec {
    std::vector<uint8_t> key;
    uint64_t pos = 0;                      // record position
};

struct Result {
    std::vector<std::string> faults;       // empty: the tree is sound
    uint32_t levels = 0;                   // 0 for an empty index
    std::vector<KeyRec> keys;              // the keys along the leaf chain
    std::vector<uint64_t> leaves;          // leaf positions along the chain
    uint64_t nodes = 0;                    // nodes in the tree
    uint64_t listed = 0;                   // nodes on the deleted-node list
    uint64_t right_linked = 0;             // nodes no parent entry names (reached by moving right)
    uint64_t empty_inner_leaves = 0;       // empty leaves other than the first and the last
    // entries whose leading count takes bytes of the predecessor's trailing
    // pad (bytes no entry stores; files written by older insertions)
    uint64_t pad_leads = 0;
    bool ok() const { return faults.empty(); }
};

// Checks the index whose file image starts with its header (a plain index
// file: no member prefix). Faults are listed, never thrown.
Result check_index(const std::string& file);

}  // namespace treecheck
