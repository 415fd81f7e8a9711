// A descent that keeps meeting a deleted node starts again from the root,
// at most 100 times a call: an add or delete into a parent entry that names
// a node of the deleted-node list ends with 527 after the 101st meeting,
// marking an index for rebuild, or emptying a data file's space-management
// index (file type 2), which its owner builds again.
#include <string>
#include <vector>

#include "files/keydelete.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Tree;
using idxbuild::TreeSpec;


class KeyRestart : public KeyInsertTest {};

TEST_F(KeyRestart, DeletedNodeMetOnEveryDescentEndsAfterOneHundredRestarts)
{
    struct Case {
        const char* name;
        bool del;
        uint16_t file_type;
        const char* line;
    };
    const Case cases[] = {
        {"add, index", false, 1, "Unexpected deleted node during iaddkey in file..."},
        {"delete, index", true, 1, "Unexpected deleted node during kvdelkey in file..."},
        {"add, space index", false, 2,
         "Invalidating space management index due to unexpected deleted node during iaddkey in file..."},
        {"delete, space index", true, 2,
         "Invalidating space management index due to unexpected deleted node during kvdelkey in file..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(3);
        TreeSpec spec;
        spec.g.node_size = 512;
        for (uint32_t i = 0; i < 9; ++i) {
            spec.keys.push_back(key_of(10 * (i + 1)));
            spec.positions.push_back(1000 + i);
        }
        spec.leaf_fill = 3;
        spec.deleted_nodes = 1;
        // the root's middle entry names the listed node
        shape_ = [&](Tree& t) {
            for (auto& n : t.nodes) {
                if (n.pos == t.root) n.entries[1].ptr = t.deleted[0];
            }
            t.header.file_type = c.file_type;
        };
        Tree t;
        FCB* f = open_index(spec, &t);
        shape_ = nullptr;
        const uint64_t fetches = inst().node_requests;
        const Key k = key_of(50);
        inst().high_word = 0;
        const int16_t rc = c.del ? kvdelspckey(1, k.data(), 1004, 1) : iaddkey(1, key_of(45).data(), 77, 0);
        EXPECT_EQ(rc, 527);
        EXPECT_EQ(inst().uerr_cod, 527);
        EXPECT_TRUE(log_has(c.line));
        // each attempt fetched the root and the listed node: 101 attempts
        EXPECT_EQ(inst().node_requests - fetches, 2u * 101);
        if (c.file_type == 2) {
            EXPECT_EQ(hget64(f, hdroff::kRoot), 0u);
        } else {
            EXPECT_EQ(f->hdr[hdroff::kUpdFlag], 'R');
            EXPECT_EQ(hget64(f, hdroff::kRoot), t.root);
        }
        EXPECT_EQ(entries(f), 9u);
    }
}

}  // namespace
