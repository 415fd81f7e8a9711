// Keys with leading and trailing compression where a key's trailing pad
// meets its neighbours' leading counts: a key added between two others whose
// pad covers bytes the following entry shares with it, the delete of that
// key, and the delete in files whose following entry was written leading
// into such a pad (bytes that no entry stores).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/keydelete.h"
#include "files/open.h"
#include "keyinsert_fixture.h"

namespace {

using idxbuild::Geometry;

// Three keys in key order: lower, the one added last between them, upper.
// The middle key's pad starts where the upper key differs from the lower.
struct Case {
    const char* name;
    uint16_t key_len;
    bool dup;
    Key lower, middle, upper;   // key parts (a duplicates index: without the position)
    uint32_t old_lead;          // the upper entry's leading count as older files hold it
};

Key part_of(const std::string& s, uint32_t len, uint8_t pad = ' ')
{
    Key k(len, pad);
    std::copy(s.begin(), s.end(), k.begin());
    return k;
}

std::vector<Case> cases()
{
    using namespace std::string_literals;
    return {
        // the smallest: 2-byte keys 20 00, 20 20 and 20 31; the middle key
        // is all pad, and the upper one shares its blank with both
        {"two bytes", 2, false, {0x20, 0x00}, {0x20, 0x20}, {0x20, 0x31}, 1},
        {"shared run", 12, false, part_of("KEY   \0"s, 12), part_of("KEY", 12), part_of("KEY   1", 12), 6},
        {"duplicates", 10, true, part_of("K  \0"s, 6), part_of("K", 6), part_of("K  1", 6), 3},
        // the upper entry leads with a long run of the middle key's pad and
        // shares only its first byte with the lower key: without the middle
        // key it stores more than the middle key frees
        {"long pad run", 20, false, part_of("a\x01", 20), part_of("a", 20),
         part_of(std::string("a") + std::string(18, ' ') + "x", 20), 19},
    };
}

class KeyPadCompress : public KeyInsertTest {
protected:
    Geometry geometry_of(const Case& c)
    {
        Geometry g;
        g.node_size = 2048;
        g.key_len = c.key_len;
        g.dup = c.dup;
        g.key_flags = 0xC;
        return g;
    }
    // The full key of a key part at a position.
    Key full(const Case& c, const Key& part, uint64_t pos)
    {
        Key k = part;
        if (c.dup) {
            k.resize(c.key_len);
            for (uint32_t i = 0; i < 4; ++i) k[c.key_len - 1 - i] = static_cast<uint8_t>(pos >> (8 * i));
        }
        return k;
    }
    int16_t del(const Key& part, uint64_t pos)
    {
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        return DELKEYPOS(1, part.data(), static_cast<uint32_t>(pos));
    }
    // The index of the case with its three keys (lower 1000, upper 2000,
    // middle 3000, added in that order).
    FCB* three_keys(const Case& c, std::map<Key, uint64_t>& model)
    {
        FCB* f = created_index(geometry_of(c));
        if (f == nullptr) return nullptr;
        const std::pair<const Key*, uint64_t> adds[] = {{&c.lower, 1000}, {&c.upper, 2000}, {&c.middle, 3000}};
        for (const auto& [part, pos] : adds) {
            EXPECT_EQ(add(*part, pos), 0);
            model.emplace(full(c, *part, pos), pos);
        }
        return f;
    }
    // The one leaf (lower, middle, upper) with the upper entry written back
    // leading into the middle key's pad, as older insertions wrote it: its
    // head is the pointer (unique), leading and trailing counts, then its
    // bytes. The leaf in the pool, or null.
    NodeBuffer* older_form(FCB* f, const Case& c)
    {
        NodeBuffer* b = kvgetnod(kNodeFetch, 0, hget32(f, hdroff::kRoot), f);
        if (b == nullptr || b->hdr.nodsiz != 3 || kvkeyptr(b, 3) == nullptr) return nullptr;
        const uint32_t at = b->cur_off + (c.dup ? 0 : 4);
        const uint32_t lead = b->keyarea[at];
        EXPECT_LT(lead, c.old_lead);
        if (lead >= c.old_lead) return nullptr;
        const uint32_t less = c.old_lead - lead;
        b->keyarea[at] = static_cast<uint8_t>(c.old_lead);
        std::memmove(b->keyarea + at + 2, b->keyarea + at + 2 + less, b->bytesused - (at + 2 + less));
        b->bytesused -= less;
        b->cur_slot = 0;
        return b;
    }
    // Sound tree, no leading count into a pad, and every key found both
    // ways and by value.
    void expect_index(FCB* f, const Case& c, const std::map<Key, uint64_t>& model)
    {
        const treecheck::Result r = treecheck::check_index(flush(f));
        ASSERT_TRUE(r.ok()) << r.faults.front();
        EXPECT_EQ(r.pad_leads, 0u);
        ASSERT_EQ(r.keys.size(), model.size());
        expect_walks(1, c.key_len, model);
        for (const auto& [k, p] : model) EXPECT_EQ(got(EQLKEY(1, k.data())), p);
        EXPECT_NE(hdr_updflag(f), 'R');
    }
};

// The middle key goes between the others, then out again: the upper key
// keeps its bytes all the way, and every key deletes.
TEST_F(KeyPadCompress, AKeyEndingInPadBetweenItsNeighboursComesAndGoes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        begin(4);
        std::map<Key, uint64_t> model;
        FCB* f = three_keys(c, model);
        ASSERT_NE(f, nullptr);
        expect_index(f, c, model);
        ASSERT_EQ(del(c.middle, 3000), 0);
        model.erase(full(c, c.middle, 3000));
        expect_index(f, c, model);
        ASSERT_EQ(del(c.upper, 2000), 0);
        ASSERT_EQ(del(c.lower, 1000), 0);
        EXPECT_EQ(entries(f), 0u);
        EXPECT_EQ(FRSKEY(1, nullptr), 0u);
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

// A file whose upper entry leads into the middle key's pad, as older
// insertions wrote it (made here by the engine, the upper entry then written
// back in that form): the middle key deletes, and the upper one takes the
// bytes it led with from the middle key's pad.
TEST_F(KeyPadCompress, FilesWrittenLeadingIntoAPadStillDelete)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        begin(4);
        std::map<Key, uint64_t> model;
        FCB* f = three_keys(c, model);
        ASSERT_NE(f, nullptr);

        NodeBuffer* b = older_form(f, c);
        ASSERT_NE(b, nullptr);
        b->dirty = kNodeDirty;
        f = reopen(f);
        ASSERT_NE(f, nullptr);
        {
            const treecheck::Result r = treecheck::check_index(flush(f));
            ASSERT_TRUE(r.ok()) << r.faults.front();
            EXPECT_EQ(r.pad_leads, 1u) << "the file should hold the older form";
            expect_walks(1, c.key_len, model);
        }

        ASSERT_EQ(del(c.middle, 3000), 0);
        model.erase(full(c, c.middle, 3000));
        expect_index(f, c, model);
        f = reopen(f);
        ASSERT_NE(f, nullptr);
        expect_index(f, c, model);
        ASSERT_EQ(del(c.upper, 2000), 0);
        ASSERT_EQ(del(c.lower, 1000), 0);
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
    }
}

// In such a file the upper entry may have to store more bytes than the
// middle one frees; in a leaf without room for them the delete is refused
// (527, the index marked for rebuilding) and the leaf stays as it was.
TEST_F(KeyPadCompress, AnOlderLeafWithoutRoomForTheBytesRefusesTheDelete)
{
    const Case c = cases().back();
    begin(4);
    std::map<Key, uint64_t> model;
    FCB* f = three_keys(c, model);
    ASSERT_NE(f, nullptr);
    NodeBuffer* b = older_form(f, c);
    ASSERT_NE(b, nullptr);
    // the leaf claims the room the bytes would need
    const uint32_t capacity = b->capacity;
    b->capacity = b->bytesused + 1;
    const std::vector<uint8_t> before(b->keyarea, b->keyarea + b->bytesused);
    EXPECT_EQ(del(c.middle, 3000), 527);
    EXPECT_EQ(hdr_updflag(f), 'R');
    EXPECT_EQ(b->hdr.nodsiz, 3);
    EXPECT_EQ(std::vector<uint8_t>(b->keyarea, b->keyarea + b->bytesused), before);
    b->capacity = capacity;
}

}  // namespace
