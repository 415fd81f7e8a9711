// The key export on index files made by create and filled through
// ADDKEYPOS in a shuffled order, and on files laid out by the index builder
// for node sizes below the page (create takes the page): the output is
// decoded here from the record layout alone (key part, then the high word
// with 8-byte offsets and the low word, 4-byte words in host order) and
// compared with the keys the tree was made of; every refusal leaves no file
// open.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/keyinsert.h"
#include "files/keynav.h"
#include "open_fixture.h"
#include "platform/seam.h"
#include "support/index_builder.h"
#include "support/tree_checker.h"

namespace {

using namespace openfix;

struct Dumped {
    std::vector<uint8_t> part;
    uint64_t pos;
};

class KeyDumpTest : public OpenTest {
protected:
    // The tree file of the spec: its keys ascending, positions from 100 up
    // (a duplicates index carries them big-endian at the key's end), with
    // high words above 0 when offsets are 8 bytes.
    std::string tree_file(idxbuild::TreeSpec& spec, uint32_t count, const std::string& name = "t.idx",
                          bool created = false)
    {
        const uint32_t p = spec.g.ptr();
        const uint32_t part = spec.g.key_len - (spec.g.dup ? p : 0);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t pos = (spec.g.huge ? (uint64_t{i % 3 + 1} << 32) : 0) + 100 + i;
            std::vector<uint8_t> key(spec.g.key_len, ' ');
            // a few equal key parts in a duplicates index
            char text[16];
            std::snprintf(text, sizeof text, "%06u", spec.g.dup ? i / 3 : i);
            std::memcpy(key.data(), text, std::min<size_t>(part, 6));
            for (uint32_t b = 0; spec.g.dup && b < p; ++b) key[part + b] = static_cast<uint8_t>(pos >> (8 * (p - 1 - b)));
            spec.keys.push_back(key);
            spec.positions.push_back(pos);
        }
        if (created) return created_tree(spec, name);
        idxbuild::Tree t = idxbuild::build_tree(spec);
        levels_ = t.levels;
        const std::string path_name = path(name);
        write_file(path_name, idxbuild::build_file(t.header, spec.g, t.nodes, t.header.numrec + 1));
        return path_name;
    }

    // The spec's keys added in a shuffled order to an index made by
    // CREATEIDXFILX (nodes of the page size), closed; levels_ as the
    // independent tree checker counts them.
    std::string created_tree(const idxbuild::TreeSpec& spec, const std::string& name)
    {
        const std::string p = path(name);
        std::remove(p.c_str());
        inst().sector_factor = 16;
        XCREblk x{};
        x.x8mode = spec.g.huge ? 0x40u : 0x10000u;
        EXPECT_EQ(CREATEIDXFILX(kNo, p.c_str(), static_cast<int16_t>(spec.g.key_len), 0, spec.g.dup ? 1 : 0, 0,
                                4096, 0, 0, nullptr, nullptr, &x),
                  0)
            << inst().uerr_cod;
        std::vector<size_t> order(spec.keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(order.size())));
        for (size_t i : order) {
            inst().high_word = static_cast<uint32_t>(spec.positions[i] >> 32);
            EXPECT_EQ(ADDKEYPOS(kNo, spec.keys[i].data(), static_cast<uint32_t>(spec.positions[i]), 0), 0)
                << inst().uerr_cod;
        }
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        const treecheck::Result r = treecheck::check_index(read_file(p));
        EXPECT_TRUE(r.ok()) << (r.faults.empty() ? "" : r.faults.front());
        levels_ = r.levels;
        return p;
    }

    static KeyDumpRequest request(const std::string& index, const std::string& output)
    {
        KeyDumpRequest r;
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.index_name, index.data(), std::min(index.size(), sizeof r.index_name));
        std::memcpy(r.output_name, output.data(), std::min(output.size(), sizeof r.output_name));
        return r;
    }

    static std::vector<Dumped> decode(const std::string& bytes, uint32_t part, bool huge)
    {
        const size_t item = part + (huge ? 8 : 4);
        EXPECT_EQ(bytes.size() % item, 0u);
        std::vector<Dumped> out;
        for (size_t at = 0; at + item <= bytes.size(); at += item) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
            uint32_t high = 0, low = 0;
            if (huge) std::memcpy(&high, p + part, 4);
            std::memcpy(&low, p + part + (huge ? 4 : 0), 4);
            out.push_back({std::vector<uint8_t>(p, p + part), (uint64_t{high} << 32) | low});
        }
        return out;
    }

    void expect_nothing_open()
    {
        for (int32_t n = 0; n < inst().file_table_size; ++n) {
            const FCB* f = inst().fcb_table[n];
            if (f != nullptr) {
                EXPECT_EQ(f->status, kFcbFree) << "file number " << n;
            }
        }
        EXPECT_EQ(inst().open_handles, 0u);
        EXPECT_EQ(inst().physical_files_open, 0);
        EXPECT_EQ(inst().fcbs_open, 0);
    }

    uint32_t levels_ = 0;
};

TEST_F(KeyDumpTest, WritesEveryKeyPartAndPositionInKeyOrder)
{
    struct Case {
        const char* what;
        bool dup, huge;
        uint32_t count, node_size;
        uint32_t min_levels;
        bool created;   // else laid out by the builder: nodes below the page
    };
    const Case cases[] = {
        {"unique, one leaf", false, false, 5, 2048, 1, true},
        {"duplicates, one leaf", true, false, 7, 2048, 1, true},
        {"unique, 8-byte offsets", false, true, 9, 2048, 1, true},
        {"duplicates, 8-byte offsets", true, true, 9, 2048, 1, true},
        {"unique, several levels", false, false, 600, 2048, 2, true},
        {"duplicates, 8-byte offsets, several levels, created", true, true, 400, 2048, 2, true},
        {"unique, three levels", false, false, 600, 512, 3, false},
        {"duplicates, 8-byte offsets, several levels", true, true, 400, 512, 2, false},
        {"empty index", false, false, 0, 2048, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        idxbuild::TreeSpec spec;
        spec.g.node_size = c.node_size;
        spec.g.key_len = 16;
        spec.g.dup = c.dup;
        spec.g.huge = c.huge;
        const std::string idx = tree_file(spec, c.count, "t.idx", c.created);
        EXPECT_GE(levels_, c.min_levels);
        const std::string out = path("keys.out");
        std::remove(out.c_str());
        const KeyDumpRequest r = request(idx, out);
        EXPECT_EQ(kvdumpkeys(0, &r), static_cast<int32_t>(c.count));
        EXPECT_EQ(inst().uerr_cod, 0);
        expect_nothing_open();

        const uint32_t part = spec.g.key_len - (c.dup ? spec.g.ptr() : 0);
        const std::vector<Dumped> got = decode(read_file(out), part, c.huge);
        ASSERT_EQ(got.size(), spec.keys.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].part, std::vector<uint8_t>(spec.keys[i].begin(), spec.keys[i].begin() + part)) << i;
            EXPECT_EQ(got[i].pos, spec.positions[i]) << i;
        }
    }
}

TEST_F(KeyDumpTest, NameFieldsWithoutTerminatorTakeAll255Characters)
{
    idxbuild::TreeSpec spec;
    const std::string idx = tree_file(spec, 3);
    std::string out = path("o");
    ASSERT_LT(out.size(), 200u);
    out.resize(255, 'o');
    const KeyDumpRequest r = request(idx, out);
    ASSERT_EQ(std::memchr(r.output_name, '\0', sizeof r.output_name), nullptr);
    EXPECT_EQ(kvdumpkeys(0, &r), 3);
    EXPECT_EQ(read_file(out).size(), 3u * (8 + 4));
    expect_nothing_open();
}

TEST_F(KeyDumpTest, RefusalsReturnMinusOneAndCloseEverything)
{
    idxbuild::TreeSpec spec;
    const std::string idx = tree_file(spec, 3);
    const std::string data = write("d.dat", data_header());
    const std::string host = write("s.dat", superfile(data_header()), 4096);
    const std::string existing = path("exists.out");
    write_file(existing, "kept");

    struct Case {
        const char* what;
        int16_t member;
        std::string index, output;
        uint16_t code;
    };
    const Case cases[] = {
        {"member number below 0", -1, idx, path("a.out"), 23},
        {"member number above the members", 1, idx, path("a.out"), 23},
        {"a data file", 0, data, path("a.out"), 48},
        {"output in a missing directory", 0, idx, path("none/a.out"), 17},
        {"output that exists", 0, idx, existing, 17},
        {"missing index", 0, path("missing.idx"), path("a.out"), 12},
        {"empty index name", 0, "", path("a.out"), 130},
        // the host opens first; its directory does not know the member
        {"superfile member", 0, host + "!keys", path("a.out"), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyDumpRequest r = request(c.index, c.output);
        EXPECT_EQ(kvdumpkeys(c.member, &r), -1);
        EXPECT_EQ(inst().uerr_cod, c.code);
        expect_nothing_open();
        struct stat st;
        // nothing is created before the index is accepted
        EXPECT_NE(stat(path("a.out").c_str(), &st), 0);
    }
    EXPECT_EQ(read_file(existing), "kept");

    EXPECT_EQ(kvdumpkeys(0, nullptr), -1);
    EXPECT_EQ(inst().uerr_cod, 540);
}

int g_writes_left = 0;   // writes that pass before the seam fails them

uint32_t failing_write(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (g_writes_left-- <= 0) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}

TEST_F(KeyDumpTest, AFailedWriteGivesNoCount)
{
    idxbuild::TreeSpec spec;
    const std::string idx = tree_file(spec, 5);
    const KeyDumpRequest r = request(idx, path("a.out"));
    SeamGuard guard;
    g_writes_left = 2;
    plat().file.write_at = failing_write;
    EXPECT_EQ(kvdumpkeys(0, &r), -1);
    EXPECT_EQ(inst().uerr_cod, 37);
    EXPECT_EQ(inst().sysiocod, 112);
    plat().file.write_at = plat_defaults().file.write_at;
    expect_nothing_open();
}

}  // namespace
