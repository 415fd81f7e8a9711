// Index tree verification over trees laid out by the index builder (not by
// the engine): a catalogue of damages, one row each, with the options, the
// result, the counters and the location numbers the report carries; every
// row's report is also compared with its golden transcript in
// verify_index_catalogue.txt (set KV_VERIFY_CATALOGUE_WRITE=1 to write the
// file anew, then read the differences before keeping them); the last rows
// are over an index inside a superfile host, made by the engine and damaged
// in one unit header of the host. Then the
// option and block checks, the report channel's output and progress order,
// and the bounds of the link check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/close.h"
#include "files/create.h"
#include "files/index_fixture.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/memfile.h"
#include "files/open.h"
#include "files/xcreblk.h"
#include "maint/verify.h"
#include "support/console_capture.h"
#include "support/damage_injector.h"
#include "support/index_builder.h"
#include "support/tree_walk.h"

namespace {

using Key = std::vector<uint8_t>;

// This file's folder, taken before a fixture moves into its own directory.
const std::filesystem::path kThisFolder = std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path());

// What the callbacks saw, in order: messages as "text", progress as "#phase:percent".
std::vector<std::string> g_events;
int g_stop_phase = -1;   // the phase whose report the progress callback refuses

int take_output(const char* text)
{
    g_events.emplace_back(text);
    return 0;
}

int take_progress(uint8_t phase, uint8_t percent)
{
    g_events.push_back("#" + std::to_string(phase) + ":" + std::to_string(percent));
    return phase == g_stop_phase ? 1 : 0;
}

struct Outcome {
    int16_t rc = 0;
    IndexVerifyCounters c{};
    std::vector<int> locations;
    std::vector<std::string> messages;
};

Key key_of(uint32_t i)
{
    char text[16];
    std::snprintf(text, sizeof text, "K%07u", i);
    return Key(text, text + 8);
}

// A tree to damage: the builder's tree, further nodes, and byte patches of
// the file made from them.
struct Damage {
    idxbuild::TreeSpec spec;
    idxbuild::Tree tree;
    std::vector<idxbuild::Node> extra;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;

    idxbuild::Node& at(uint64_t pos)
    {
        for (auto& n : tree.nodes)
            if (n.pos == pos) return n;
        for (auto& n : extra)
            if (n.pos == pos) return n;
        throw std::out_of_range("no node there");
    }
    idxbuild::Node& leaf(size_t i) { return at(tree.leaves.at(i)); }
    // The non-leaf nodes right above the leaves, in key order.
    std::vector<uint64_t> parents()
    {
        std::vector<uint64_t> out;
        for (uint64_t l : tree.leaves) {
            for (auto& n : tree.nodes) {
                if (n.leaf) continue;
                for (auto& e : n.entries) {
                    if (e.ptr == l && (out.empty() || out.back() != n.pos)) out.push_back(n.pos);
                }
            }
        }
        return out;
    }
    uint64_t end() const
    {
        uint64_t e = 0;
        for (const auto& n : tree.nodes) e = std::max(e, n.pos + spec.g.node_size);
        for (const auto& n : extra) e = std::max(e, n.pos + spec.g.node_size);
        for (const auto& [p, b] : patches) e = std::max<uint64_t>(e, p + spec.g.node_size);
        return e;
    }
    // A further node at the file's end.
    idxbuild::Node& add(bool leaf)
    {
        idxbuild::Node n;
        n.pos = end();
        n.leaf = leaf;
        n.high_key = idxbuild::top_key(spec.g);
        extra.push_back(n);
        return extra.back();
    }
};

// Inserts k empty leaves between the first two children A, B of the
// leaves' first parent: A -> X1 .. Xk -> B, B's predecessor the last X.
void leaves_between(Damage& d, int k)
{
    auto& p = d.at(d.parents().front());
    const uint64_t a = p.entries[0].ptr, b = p.entries[1].ptr;
    uint64_t prev = a;
    for (int i = 0; i < k; ++i) {
        auto& x = d.add(true);
        x.predsr = prev;
        d.at(prev).sucesr = x.pos;
        prev = x.pos;
    }
    d.at(prev).sucesr = b;
    d.at(b).predsr = prev;
}

struct Row {
    const char* name;
    uint32_t options;
    std::function<void(idxbuild::TreeSpec&)> shape;   // before the tree is laid out
    std::function<void(Damage&)> damage;
    int16_t rc;
    std::vector<int> locations;
    int bad_links = 0, bad_nodes = 0, misaligned = -1, unused = -1, resources = -1, empty = -1;
};

std::vector<Row> catalogue()
{
    auto none = [](idxbuild::TreeSpec&) {};
    return {
        {"sound tree", 15, none, [](Damage&) {}, 0, {}, 0, 0, 0, 0, 0, 0},
        {"deleted-node list loops", 1, [](auto& s) { s.deleted_nodes = 2; },
         [](Damage& d) { d.at(d.tree.deleted.back()).sucesr = d.tree.deleted.front(); }, 511, {}},
        {"deleted-node list holds a live node", 1, none,
         [](Damage& d) { d.tree.header.delstk = d.tree.leaves[3]; }, 25, {}},
        {"predecessor one node away: move left fixes", 2, none, [](Damage& d) { leaves_between(d, 1); }, 601,
         {9988, 9990}, 1},
        {"predecessor two nodes away: move left does not fix", 2, none, [](Damage& d) { leaves_between(d, 2); },
         601, {9988, 9994, 9990, 9996}, 2},
        {"wrong successor", 2, none,
         [](Damage& d) {
             auto& p = d.at(d.parents().front());
             d.at(p.entries[0].ptr).sucesr = p.entries[2].ptr;
         },
         601, {9988, 9994}, 1},
        {"lost leaf link", 2, none,
         [](Damage& d) { d.at(d.at(d.parents().front()).entries[0].ptr).sucesr = 0; }, 601, {9988}, 1},
        {"Rlink problem at the right edge", 2, none,
         [](Damage& d) { d.at(d.tree.leaves.back()).sucesr = d.tree.leaves.front(); }, 601, {9987, 9989}, 2},
        {"last child's successor skips the sibling's first child", 2, none,
         [](Damage& d) {
             auto ps = d.parents();
             auto& p = d.at(ps[0]);
             auto& q = d.at(ps[1]);
             d.at(p.entries.back().ptr).sucesr = d.at(q.entries[0].ptr).sucesr;
         },
         601, {9986, 9993, 9989}, 2},
        {"misaligned nodes", 2, [](auto& s) { s.first_pos = s.g.node_size + 512; }, [](Damage&) {}, 601, {}, 0, 0,
         -2},
        {"over-full leaf met by the link check", 2, none,
         [](Damage& d) { d.leaf(4).bytes_used = d.spec.g.kbpn() + 1; }, 601, {9985}, 0, 0},
        {"over-full leaf met by the leaf scan too", 6, none,
         [](Damage& d) { d.leaf(4).bytes_used = d.spec.g.kbpn() + 1; }, 601, {9985}, 0, 1},
        // the left neighbour's last child finds no first child to its right
        {"empty non-leaf node", 2, none, [](Damage& d) { d.at(d.parents()[1]).count = 0; }, -3, {9986, 9993}, 1},
        // the first child's successor is no longer the next child
        {"zero child", 2, none, [](Damage& d) { d.at(d.parents()[1]).entries[1].ptr = 0; }, -1, {9988, 9994}, 1},
        {"key in the wrong leaf", 8, none,
         [](Damage& d) {
             auto e = d.leaf(5).entries.front();
             d.leaf(2).entries.push_back(e);
         },
         601, {9991}},
        {"pointer disagreement", 8, none,
         [](Damage& d) {
             auto e = d.leaf(5).entries.front();
             e.ptr = 0x77777;
             d.leaf(2).entries.push_back(e);
         },
         601, {9992}},
        {"header key count one too high", 8, none, [](Damage& d) { d.tree.header.entries += 1; }, 601, {}},
        {"header key count off in its high word", 4, [](auto& s) { s.g.huge = true; },
         [](Damage& d) { d.tree.header.entries += uint64_t{1} << 32; }, 601, {}},
        {"resource page", 4, none,
         [](Damage& d) {
             // mark, space length (a node), body length, then type 3 and number 1
             std::vector<uint8_t> r(30, 0);
             r[0] = r[1] = 0xFE;
             wr32(r.data() + 2, d.spec.g.node_size);
             wr32(r.data() + 6, 8);
             wr32(r.data() + 22, 3);
             wr32(r.data() + 26, 1);
             d.patches.push_back({d.end(), r});
         },
         0, {}, 0, 0, 0, 0, 1, 0},
        {"unused nodes", 5, [](auto& s) { s.deleted_nodes = 2; },
         [](Damage& d) {
             for (uint64_t p : d.tree.deleted) d.at(p).leaf = true;
         },
         0, {}, 0, 0, 0, 2, 0, 0},
        {"child cycle", 2, none,
         [](Damage& d) {
             auto& root = d.at(d.tree.root);
             d.at(root.entries[0].ptr).entries[0].ptr = d.tree.root;
         },
         // and the leftmost leaf is never reached: the first leaf met has a predecessor
         601, {9997, 9990}, 2},
    };
}

// Rows over an index inside a superfile host, made with the engine's own
// create and key calls, closed, and damaged on disk in one unit header of
// the host by the damage injector (which finds the units from the unit
// tables). The leaf scan cannot step by the damaged length and looks for
// the next unit mark: inside a superfile it says so.
struct MemberRow {
    const char* name;
    uint32_t options;
    // the unit damaged: the unit of the index's k-th leaf (k >= 0), or
    // counted from the host's last unit (-1 the last), or the first unit
    // of another owner (kOtherOwner); none for kSound
    int unit;
    uint32_t space;
    int16_t rc;
    std::vector<const char*> said;   // messages that must be printed
    bool searched;                   // the search for the next mark is reported
};
constexpr int kSound = 1000;
constexpr int kOtherOwner = 1001;
constexpr uint32_t kMemberKeys = 200;

std::vector<MemberRow> member_catalogue()
{
    const char* search = "MBR_SUPER scan: recmrk:";
    const char* found = "Re-establish record mark @ ";
    return {
        {"member: sound", 15, kSound, 0, 0, {}, false},
        {"member: node unit of space length 0", 4, 1, 0, 601, {search, found}, true},
        {"member: node unit of negative space length", 4, 1, 0x80000000u, 601, {search, found}, true},
        {"member: node unit reaching past the logical end", 4, 1, 0x7FFFFFF0u, 601, {search, found}, true},
        {"member: space length all ones, searched silently", 4, 1, 0xFFFFFFFFu, 601, {}, false},
        {"member: another owner's unit of space length 0", 4, kOtherOwner, 0, 0, {search, found}, true},
        {"member: the host's last unit of space length 0", 4, -1, 0, 601, {search, "End of file reached"}, true},
    };
}

class VerifyIndex : public IndexFileTest {
protected:
    void SetUp() override
    {
        begin(8);
        g_events.clear();
        g_stop_phase = -1;
    }

    static idxbuild::TreeSpec base_spec(uint32_t keys = 60)
    {
        idxbuild::TreeSpec s;
        s.g.node_size = 2048;
        s.g.key_len = 8;
        for (uint32_t i = 0; i < keys; ++i) {
            s.keys.push_back(key_of(10 * (i + 1)));
            s.positions.push_back(0x100 * (i + 1));
        }
        s.leaf_fill = 4;
        s.fanout = 3;
        return s;
    }

    // Lays the damaged tree out and opens it as file number 1.
    FCB* lay(Damage& d)
    {
        std::vector<idxbuild::Node> nodes = d.tree.nodes;
        nodes.insert(nodes.end(), d.extra.begin(), d.extra.end());
        hdrcodec::Header h = d.tree.header;
        h.numrec = d.end() - 1;
        file_ = idxbuild::build_file(h, d.spec.g, nodes, d.end());
        for (const auto& [p, bytes] : d.patches) std::copy(bytes.begin(), bytes.end(), file_.begin() + p);
        write_file(path("t.idx"), file_);
        FCB* f = open_fcb(1, "t.idx", false);
        EXPECT_EQ(kvreadhdr(f, 1), 0);
        kvnodesize(f);
        EXPECT_EQ(kvkeybufs(f, static_cast<int16_t>(d.spec.g.key_len)), 0);
        return f;
    }

    FCB* lay(const idxbuild::TreeSpec& spec, const std::function<void(Damage&)>& damage = {})
    {
        Damage d;
        d.spec = spec;
        d.tree = idxbuild::build_tree(spec);
        if (damage) damage(d);
        return lay(d);
    }

    static Outcome verify(int16_t filno, uint32_t options, uint8_t flags = 0, int32_t levels = 15)
    {
        g_events.clear();
        IndexVerifyOptions o{};
        o.version = 1;
        o.options = options;
        o.levels = levels;
        o.flags = flags;
        o.output = take_output;
        o.progress = take_progress;
        Outcome out;
        out.rc = kvVerifyIndex(static_cast<uint16_t>(filno), &o, &out.c);
        for (const std::string& e : g_events) {
            if (e.rfind("#", 0) == 0) continue;
            out.messages.push_back(e);
            int loc = 0;
            if (std::sscanf(e.c_str(), "<%d>...", &loc) == 1 && e.back() == '.') out.locations.push_back(loc);
        }
        return out;
    }

    // The host "h.sup" (file 2, its directory 3) holding the index "i"
    // (file 5) of kMemberKeys keys, closed, damaged as the row says and
    // opened again; the row's verification, checked against the row.
    Outcome member_row(const MemberRow& r)
    {
        inst().sector_factor = 4;
        const std::string host = path("h.sup");
        const std::string index = host + "!i";
        XCREblk x{};
        x.x8mode = 0x2u;
        EXPECT_EQ(CREATEDATFILX(2, host.c_str(), 0, 0, 0x200, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        EXPECT_EQ(CREATEIDXFILX(5, index.c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        for (uint32_t i = 0; i < kMemberKeys; ++i) {
            inst().high_word = 0;
            EXPECT_EQ(ADDKEYPOS(5, key_of(10 * (i + 1)).data(), 0x100 * (i + 1), 0), 0) << i;
        }
        FCB* f = inst().fcb_table[5];
        const uint32_t id = hget32(f, hdroff::kMemberId);
        treewalk::Where where;
        where.header = hdr_position(f);
        where.unit = 18;
        where.member_id = id;
        EXPECT_EQ(CLOSEFILE(5, 0), 0);
        EXPECT_EQ(CLOSEFILE(2, 0), 0);

        damage::FileImage image(host);
        const treewalk::Result tree = treewalk::walk(std::string(image.bytes().begin(), image.bytes().end()), where);
        EXPECT_TRUE(tree.ok());
        EXPECT_GE(tree.leaves.size(), 3u);
        const std::vector<damage::Unit> units = image.units();
        std::vector<size_t> leaves;   // the units of the leaves, in key order
        for (uint64_t leaf : tree.leaves) {
            for (size_t i = 0; i < units.size(); ++i)
                if (units[i].pos + 18 == leaf) leaves.push_back(i);
        }
        EXPECT_EQ(leaves.size(), tree.leaves.size());
        size_t other = units.size();
        for (size_t i = 0; i < units.size() && other == units.size(); ++i)
            if (units[i].mark == 0xFAFA && units[i].member != id && units[i].member != 0) other = i;
        if (r.unit != kSound) {
            const size_t u = r.unit == kOtherOwner ? other
                             : r.unit >= 0         ? leaves.at(static_cast<size_t>(r.unit))
                                                   : units.size() - static_cast<size_t>(-r.unit);
            EXPECT_LT(u, units.size());
            EXPECT_TRUE(damage::unit_header(u, std::nullopt, r.space).apply(image));
            EXPECT_TRUE(image.save());
        }
        EXPECT_EQ(OPENFILE(2, host.c_str(), 0), 0) << inst().uerr_cod;
        EXPECT_EQ(OPENFILE(5, index.c_str(), 0), 0) << inst().uerr_cod;
        const Outcome o = verify(5, r.options);
        EXPECT_EQ(o.rc, r.rc);
        std::string text;
        for (const std::string& m : o.messages) text += m;
        for (const char* m : r.said) EXPECT_NE(text.find(m), std::string::npos) << m << " in\n" << text;
        EXPECT_EQ(text.find("MBR_SUPER") != std::string::npos, r.searched) << text;
        EXPECT_EQ(CLOSEFILE(5, 0), 0);
        EXPECT_EQ(CLOSEFILE(2, 0), 0);
        return o;
    }

    static std::string transcript(const char* name, uint32_t options, const Outcome& o)
    {
        std::ostringstream s;
        s << "== " << name << "\noptions " << options << " result " << o.rc << "\ncounters empty "
          << o.c.empty_nodes << " bad " << o.c.bad_nodes << " unused " << o.c.unused_nodes << " resources "
          << o.c.resource_pages << " misaligned " << o.c.misaligned_nodes << " links " << o.c.bad_links
          << "\nlevels";
        for (uint32_t n : o.c.level_nodes) s << ' ' << n;
        s << "\nlocations";
        for (int l : o.locations) s << ' ' << l;
        s << '\n';
        for (const std::string& m : o.messages) s << "| " << m << '\n';
        return s.str();
    }
};

TEST_F(VerifyIndex, EachDamageOfTheCatalogueGivesItsResultCountersAndLocations)
{
    std::string all;
    for (const Row& r : catalogue()) {
        SCOPED_TRACE(r.name);
        idxbuild::TreeSpec spec = base_spec();
        r.shape(spec);
        Damage d;
        d.spec = spec;
        d.tree = idxbuild::build_tree(spec);
        r.damage(d);
        begin(8);
        lay(d);
        const Outcome o = verify(1, r.options);
        EXPECT_EQ(o.rc, r.rc);
        EXPECT_EQ(o.locations, r.locations);
        EXPECT_EQ(static_cast<int>(o.c.bad_links), r.bad_links);
        EXPECT_EQ(static_cast<int>(o.c.bad_nodes), r.bad_nodes);
        if (r.misaligned == -2) {
            EXPECT_EQ(o.c.misaligned_nodes, d.tree.nodes.size());
        } else if (r.misaligned >= 0) {
            EXPECT_EQ(static_cast<int>(o.c.misaligned_nodes), r.misaligned);
        }
        if (r.unused >= 0) {
            EXPECT_EQ(static_cast<int>(o.c.unused_nodes), r.unused);
        }
        if (r.resources >= 0) {
            EXPECT_EQ(static_cast<int>(o.c.resource_pages), r.resources);
        }
        if (r.empty >= 0) {
            EXPECT_EQ(static_cast<int>(o.c.empty_nodes), r.empty);
        }
        if (r.rc == 0 && (r.options & kVerifyLinks)) {
            // one root, then the levels the builder made
            EXPECT_EQ(o.c.level_nodes[0], 1u);
            EXPECT_EQ(o.c.level_nodes[d.tree.levels - 1], d.tree.leaves.size());
        }
        all += transcript(r.name, r.options, o);
    }
    for (const MemberRow& r : member_catalogue()) {
        SCOPED_TRACE(r.name);
        begin(8, 512);
        all += transcript(r.name, r.options, member_row(r));
    }
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    const std::filesystem::path golden =
        (source != nullptr ? std::filesystem::path(source) / "tests" / "maint" : kThisFolder) /
        "verify_index_catalogue.txt";
    if (std::getenv("KV_VERIFY_CATALOGUE_WRITE") != nullptr) {
        std::ofstream(golden, std::ios::binary) << all;
        GTEST_SKIP() << "catalogue written to " << golden;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(all, want.str());
}

TEST_F(VerifyIndex, OptionsVersionAndBlocksAreCheckedBeforeAnythingIsWritten)
{
    lay(base_spec());
    struct Case {
        uint32_t version, options;
        int16_t rc;
    };
    for (const Case& c : {Case{1, 0, 116}, Case{1, 16, 116}, Case{1, 64, 116}, Case{1, 0x41, 116}, Case{2, 1, 909},
                          Case{0, 15, 909}}) {
        IndexVerifyOptions o{};
        o.version = c.version;
        o.options = c.options;
        o.levels = 15;
        o.output = take_output;
        IndexVerifyCounters k{};
        EXPECT_EQ(kvVerifyIndex(1, &o, &k), c.rc) << c.version << " " << c.options;
        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(c.rc));
    }

    // null blocks: 540, and the other block left as it was
    IndexVerifyOptions o{};
    o.version = 1;
    o.options = 2;
    o.levels = 15;
    o.output = take_output;
    IndexVerifyCounters k;
    std::memset(&k, 0xAB, sizeof k);
    EXPECT_EQ(kvVerifyIndex(1, nullptr, &k), 540);
    EXPECT_EQ(k.bad_links, 0xABABABABu);
    EXPECT_EQ(kvVerifyIndex(1, &o, nullptr), 540);

    // the level count: negative returns none, a count above 15 returns 15
    // and writes nothing past the block
    struct Guarded {
        IndexVerifyCounters k;
        uint32_t guard[8];
    } g;
    for (int32_t levels : {-5, 0, 2, 100}) {
        std::memset(&g, 0xAB, sizeof g);
        o.levels = levels;
        ASSERT_EQ(kvVerifyIndex(1, &o, &g.k), 0) << levels;
        const int32_t want = std::clamp(levels, 0, 15);
        for (int32_t i = 0; i < 15; ++i) {
            if (i < want && i < 4) {
                EXPECT_NE(g.k.level_nodes[i], 0u) << levels << " level " << i;
            } else if (i < want) {
                EXPECT_EQ(g.k.level_nodes[i], 0u) << levels << " level " << i;
            } else {
                EXPECT_EQ(g.k.level_nodes[i], 0xABABABABu) << levels << " level " << i;
            }
        }
        for (uint32_t w : g.guard) EXPECT_EQ(w, 0xABABABABu);
    }
    // the caller's block is not changed by the check
    EXPECT_EQ(o.levels, 100);
    o.options = 8;
    o.levels = 15;
    EXPECT_EQ(kvVerifyIndex(1, &o, &g.k), 0);
    EXPECT_EQ(o.options, 8u);
}

TEST_F(VerifyIndex, AnIndexWithoutATreeIsSoundAndCountsNothingUnlessItsHeaderCountsKeys)
{
    idxbuild::TreeSpec s = base_spec(0);
    lay(s);
    const Outcome o = verify(1, 15);
    EXPECT_EQ(o.rc, 0);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0], "Internal Index Verify: no tree structure");
    const IndexVerifyCounters zero{};
    EXPECT_EQ(std::memcmp(&o.c, &zero, sizeof zero), 0);

    // a header that counts keys without a tree to hold them
    begin(8);
    lay(s, [](Damage& d) { d.tree.header.entries = 5; });
    const Outcome lost = verify(1, 15);
    EXPECT_EQ(lost.rc, 601);
    EXPECT_EQ(lost.messages.back(), "Internal Index Verify: Problems Discovered");
}

TEST_F(VerifyIndex, WithoutAnOutputCallbackEveryMessageReachesTheConsoleWithItsNewlines)
{
    lay(base_spec());
    ConsoleCapture console;
    IndexVerifyOptions o{};
    o.version = 1;
    o.options = 15;
    o.levels = 15;
    IndexVerifyCounters k{};
    ASSERT_EQ(kvVerifyIndex(1, &o, &k), 0);
    const std::string text = console.text();
    for (const char* line : {"\nVerifying index delete stack...\n", "\nVerifying index links...\n",
                             "\nVerifying index leaf nodes and checking key values...\n",
                             "\nIndex page scan finds entries=60  header=60", "\nInternal Index Verify: SUCCESSFUL"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(inst().verify_output, nullptr);
    EXPECT_EQ(inst().verify_progress, nullptr);
    EXPECT_EQ(inst().verify_run, nullptr);
}

TEST_F(VerifyIndex, KeepingNewlinesPutsTheProgressReportAfterThePhaseMessage)
{
    lay(base_spec());
    auto around = [](const std::string& phase) {
        std::vector<std::string> out;
        for (size_t i = 0; i < g_events.size(); ++i) {
            if (g_events[i] == phase) {
                if (i > 0) out.push_back(g_events[i - 1]);
                if (i + 1 < g_events.size()) out.push_back(g_events[i + 1]);
            }
        }
        return out;
    };
    ASSERT_EQ(verify(1, 7, 0x10).rc, 0);
    EXPECT_EQ(around("#18:0").front(), "\nVerifying index links...\n");
    EXPECT_EQ((inst().verify_flags & 0x18), 0x18u);
    ASSERT_EQ(verify(1, 7, 0).rc, 0);
    EXPECT_EQ(around("#18:0").back(), "Verifying index links...");
    EXPECT_EQ((inst().verify_flags & 0x18), 0x08u);
    // the phases in their order
    std::vector<std::string> phases;
    for (const std::string& e : g_events)
        if (e[0] == '#') phases.push_back(e);
    EXPECT_EQ(phases, (std::vector<std::string>{"#17:0", "#33:100", "#18:0", "#34:100", "#20:0", "#36:100"}));
}

TEST_F(VerifyIndex, AProgressCallbackThatAnswersNonZeroStopsTheRunAtOnce)
{
    lay(base_spec());
    for (int phase : {17, 18, 20}) {
        for (uint8_t flags : {uint8_t{0}, uint8_t{0x10}}) {
            g_stop_phase = phase;
            const Outcome o = verify(1, 15, flags);
            EXPECT_EQ(o.rc, 910) << phase;
            ASSERT_FALSE(g_events.empty());
            EXPECT_EQ(g_events.back(), "#" + std::to_string(phase) + ":0") << phase << " flags " << int{flags};
        }
    }
}

TEST_F(VerifyIndex, TheKeySearchesLeaveTheCurrentKeyWhereItWas)
{
    lay(base_spec());
    inst().high_word = 0;
    const Key k = key_of(200);
    ASSERT_EQ(EQLKEY(1, k.data()), 0x100u * 20);
    ASSERT_EQ(verify(1, 8).rc, 0);
    Key out(8);
    EXPECT_EQ(NXTKEY(1, out.data()), 0x100u * 21);
    EXPECT_EQ(out, key_of(210));
}

TEST_F(VerifyIndex, KeyDumpPrintsControlBytesAsDots)
{
    FCB* f = lay(base_spec());
    const uint8_t key[8] = {'A', 0x00, 0x07, '\n', 0x7F, 0x80, '~', ' '};
    g_events.clear();
    inst().verify_output = take_output;
    inst().verify_flags |= kVerifyKeepNewlines;
    kvVerifyDumpKey(key, f);
    kvVerifyDumpKey(nullptr, f);
    inst().verify_output = nullptr;
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0], "[41(A) 00(.) 07(.) 0a(.) 7f(.) 80(.) 7e(~) 20( ) ]");
    EXPECT_EQ(g_events[1], "[??]");
}

TEST_F(VerifyIndex, AChainDeeperThanFifteenLevelsIsReportedOnceAndNotFollowed)
{
    idxbuild::TreeSpec s = base_spec();
    lay(s, [](Damage& d) {
        // seventeen non-leaf nodes of one entry each above the tree
        uint64_t below = d.tree.root;
        for (int i = 0; i < 17; ++i) {
            auto& n = d.add(false);
            n.entries.push_back({below, idxbuild::top_key(d.spec.g)});
            below = n.pos;
        }
        d.tree.header.root = below;
    });
    const Outcome o = verify(1, 2);
    EXPECT_EQ(o.rc, 601);
    EXPECT_EQ(o.locations, (std::vector<int>{9997}));
    EXPECT_EQ(o.c.bad_links, 1u);
    for (int l = 0; l < 15; ++l) EXPECT_EQ(o.c.level_nodes[l], 1u) << l;
}

TEST_F(VerifyIndex, NodesReachedManyTimesAreEnteredAtMostTwiceTheFileCapacity)
{
    idxbuild::TreeSpec s = base_spec();
    lay(s, [](Damage& d) {
        // fourteen levels of three entries naming one child each: 3^14 ways
        // down without the bound
        uint64_t below = d.tree.root;
        for (int i = 0; i < 11; ++i) {
            auto& n = d.add(false);
            for (int e = 0; e < 3; ++e) {
                Key k = e < 2 ? key_of(1000000 + i * 10 + e) : idxbuild::top_key(d.spec.g);
                n.entries.push_back({below, k});
            }
            below = n.pos;
        }
        d.tree.header.root = below;
    });
    const Outcome o = verify(1, 2);
    EXPECT_EQ(o.rc, 601);
    ASSERT_FALSE(o.locations.empty());
    EXPECT_EQ(o.locations.back(), 9998);
    EXPECT_EQ(std::count(o.locations.begin(), o.locations.end(), 9998), 1);
}

TEST_F(VerifyIndex, RvrsExceptionEntryInTheFirstSlotIsABadNode)
{
    idxbuild::TreeSpec s = base_spec();
    s.g.node_space = 64;            // a mark area of 64 slots
    s.g.key_bytes_per_node = 1200;
    lay(s, [](Damage& d) {
        d.tree.header.file_mode |= 0x10;
        auto& l = d.leaf(3);
        l.marks.push_back({0x34, 0x12, 0x00, 0x03});
        l.numexc = 1;
    });
    const Outcome o = verify(1, 4);
    EXPECT_EQ(o.rc, 601);
    EXPECT_EQ(o.locations, (std::vector<int>{9999}));
    EXPECT_EQ(o.c.bad_nodes, 1u);
    bool dumped = false;
    for (const auto& m : o.messages) dumped = dumped || m == "[4b(K) 30(0) 30(0) 30(0) 30(0) 31(1) 33(3) 30(0) ]";
    EXPECT_TRUE(dumped);
}

TEST_F(VerifyIndex, AMemoryIndexRefusesTheLeafScan)
{
    // an index made a memory file, as the memory-file tests make one, and
    // filled through the key insertion
    idxbuild::TreeSpec s = base_spec(0);
    s.g.huge = true;   // memory addresses need 8-byte positions
    FCB* f = lay(s);
    kvOsCloseFile(f, f->oshandle);
    f->oshandle = kFcbMemoryFile;
    hset16(f, hdroff::kXModeBits, static_cast<uint16_t>(hget16(f, hdroff::kXModeBits) | kXbHuge | kXbExtended));
    xset32(f, xhdroff::kXMode, hdr_xmode(f) | 0x80000000u | 0x40u);
    hset64(f, hdroff::kNumrec, 0);
    hset64(f, hdroff::kPhyrec, 0);
    f->memhash = kvAlloc(static_cast<int32_t>(13 * sizeof(void*)));
    f->membuckets = 13;
    for (uint32_t i = 0; i < 400; ++i) {
        const Key k = key_of(i + 1);
        inst().high_word = 0;
        ASSERT_EQ(ADDKEYPOS(1, k.data(), 100 + i, 0), 0) << inst().uerr_cod;
    }
    const Outcome links = verify(1, 3);
    EXPECT_EQ(links.rc, 0);
    EXPECT_GT(links.c.level_nodes[1], 1u);
    const Outcome o = verify(1, 4);
    EXPECT_EQ(o.rc, 454);
    EXPECT_EQ(o.messages.back(), "Internal Index Verify: leaf verify failed");
    bool said = false;
    for (const auto& m : o.messages) said = said || m == "Leaf node verification is not supported for memory index files.";
    EXPECT_TRUE(said);
    kvmemfreeall(f);
}

}  // namespace
