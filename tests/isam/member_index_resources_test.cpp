// Resources of index files inside a superfile host: a member index takes its
// resource anchor at the first resource it must store (its alternate
// collating table at create, an extended segment definition, a caller's
// resource), and one that stores nothing never takes one. The sets are made
// through the ISAM layer with "host!member" names, as the table layer makes
// its files; the chains are read back through the engine after a reopen of
// the host and decoded from the host's bytes with the independent decoder.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/defblocks.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "member_host_fixture.h"
#include "isam/isam.h"
#include "isam/keyseg.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "maint/verify.h"
#include "support/damage_injector.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"
#include "support/verify_clean.h"

namespace {

using setfix::inst;

// The collating table: 256 little-endian words, the low byte of word b the
// weight of byte b; this one sorts every byte in reverse.
std::vector<uint8_t> reversing_table()
{
    std::vector<uint8_t> t(kCollateBytes, 0);
    for (size_t b = 0; b < 256; ++b) t[2 * b] = static_cast<uint8_t>(255 - b);
    return t;
}

const char* const kTitles[] = {"mango", "apple", "kiwi", "zucchini", "banana", "cherry", "lime", "date"};

class MemberIndexResources : public setfix::MemberHostTest {
protected:
    // The member set `name`: a 16-byte record (u32 id at 0, 8-byte title at
    // 8) with a unique title index (collated when `collate`) and a unique id
    // index, each an index file of its own inside the host, made with one
    // zeroed block per physical file. The data file number, or -code.
    int16_t create_set(const std::string& name, bool collate)
    {
        ifilbuild::Set s;
        s.data = member(name);
        s.reclen = 16;
        const auto title_mode = static_cast<int16_t>(collate ? 0x20 : 0);
        s.indexes.push_back(ifilbuild::index({{8, 8, title_mode}}, 0, member(name) + "_t"));
        if (collate) s.indexes.back().collate = reversing_table();
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, member(name) + "_i"));
        sets_[name] = std::make_unique<ifilbuild::Built>(s);
        std::vector<XCREblk> blocks(3);
        IFIL& ifil = sets_[name]->ifil;
        const int16_t rc = kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks.data());
        return rc == 0 ? ifil.tfilno : static_cast<int16_t>(-rc);
    }

    int16_t open_set(const std::string& name) { return kvOpenFileIfil(-1, (member(name) + ".dat").c_str(), 0); }

    void close_host()
    {
        ASSERT_EQ(kvCloseIsamFile(host_), 0);
        ASSERT_TRUE(open_numbers().empty());
    }

    static void add_titles(int16_t datno, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i) {
            uint8_t r[16] = {};
            wr32(r, static_cast<uint32_t>(i));
            std::memset(r + 8, ' ', 8);
            std::memcpy(r + 8, kTitles[i], std::strlen(kTitles[i]));
            ASSERT_EQ(kvAddRecord(datno, r), 0) << kTitles[i] << ": " << inst().isamerr_cod;
        }
    }
    // The titles in the order of the index keyno.
    static std::vector<std::string> titles_in_order(int16_t keyno)
    {
        std::vector<std::string> out;
        uint8_t r[16];
        for (int16_t rc = kvReadFirst(keyno, r); rc == 0; rc = kvReadNext(keyno, r)) {
            std::string t(reinterpret_cast<const char*>(r + 8), 8);
            out.push_back(t.substr(0, t.find(' ')));
        }
        return out;
    }
    // The first n titles sorted the way the reversing table sorts them.
    static std::vector<std::string> reversed_order(size_t n)
    {
        std::vector<std::string> out(kTitles, kTitles + n);
        std::sort(out.rbegin(), out.rend());
        return out;
    }

    // The anchor word of a member's header, read from the host's bytes.
    uint32_t stored_anchor(uint64_t header_pos)
    {
        const std::vector<uint8_t> file = read_file_bytes(host_name_);
        EXPECT_LE(header_pos + 128, file.size());
        return header_pos + 128 <= file.size() ? rd32(&file[header_pos + 12]) : 0;
    }
    // The (type, number) keys of the member's chain decoded from the host's
    // bytes (the host closed).
    std::vector<std::pair<uint32_t, uint32_t>> decoded_keys(uint64_t header_pos)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const resdec::Resource& r : decoded_chain(header_pos)) out.emplace_back(r.type, r.number);
        return out;
    }

    static void expect_index_sound(int16_t keyno)
    {
        IndexVerifyOptions o{1, kVerifyOptionMask, 0, 0, [](const char*) { return 0; }, nullptr};
        IndexVerifyCounters c{};
        EXPECT_EQ(kvVerifyIndex(static_cast<uint16_t>(keyno), &o, &c), 0) << "index " << keyno;
        EXPECT_EQ(c.bad_nodes + c.bad_links + c.misaligned_nodes, 0u) << "index " << keyno;
    }

    std::map<std::string, std::unique_ptr<ifilbuild::Built>> sets_;
};

// The main path: the collated index takes its anchor for its table at the
// create, its keys follow the table before and after a reopen of the host,
// and the id index beside it, which stores nothing, takes no anchor.
TEST_F(MemberIndexResources, ACollatedMemberIndexKeepsItsTableAndKeyOrderAcrossReopen)
{
    const int16_t d = create_set("c", true);
    ASSERT_GE(d, 0) << "create: " << -d << " on " << inst().isamerr_fil;
    const std::vector<uint8_t> table = reversing_table();
    std::vector<uint8_t> back(kCollateBytes);
    ASSERT_EQ(kvgetcollate(static_cast<int16_t>(d + 1), back.data()), 0);
    EXPECT_EQ(back, table);
    add_titles(d, 0, 5);
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(d + 1)), reversed_order(5));
    // the id index stored nothing: no anchor, no chain
    uint8_t key[8] = {};
    EXPECT_EQ(kvGetResource(static_cast<int16_t>(d + 2), key, nullptr, 0, kResNext), 0u);
    EXPECT_EQ(inst().uerr_cod, 401);

    const uint64_t collated = hdr_position(kvgetfcb(static_cast<int16_t>(d + 1)));
    const uint64_t plain = hdr_position(kvgetfcb(static_cast<int16_t>(d + 2)));
    close_host();
    EXPECT_EQ(stored_anchor(plain), 0u);
    const auto keys = decoded_keys(collated);
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), std::make_pair(0u, kDefKindIndex)) != keys.end())
        << "the table's definition resource is on the index's chain";

    reopen_host();
    const int16_t again = open_set("c");
    ASSERT_GE(again, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(kvgetcollate(static_cast<int16_t>(again + 1), back.data()), 0);
    EXPECT_EQ(back, table);
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 1)), reversed_order(5));
    // keys added after the reopen go by the table read back
    add_titles(again, 5, 8);
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 1)), reversed_order(8));
    expect_index_sound(static_cast<int16_t>(again + 1));
    expect_index_sound(static_cast<int16_t>(again + 2));
    close_host();
    EXPECT_EQ(stored_anchor(plain), 0u);
    reopen_host();
    EXPECT_EQ(verify_file_findings(member("c") + ".dat"), "");

    // the id index, opened as a file made without an anchor, takes one at
    // its first resource and keeps it across the next reopen
    const int16_t third = open_set("c");
    ASSERT_GE(third, 0) << inst().isamerr_cod;
    uint8_t res[8 + 5 + 12] = {};
    wr32(res, 30);
    wr32(res + 4, 1);
    std::memcpy(res + 8, "late", 5);
    std::memset(res + 13, 'z', 12);
    ASSERT_EQ(kvAddResource(static_cast<int16_t>(third + 2), res, sizeof res), 0) << inst().uerr_cod;
    close_host();
    EXPECT_EQ(decoded_keys(plain), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {30, 1}}));
    EXPECT_EQ(verify_file_findings(host_name_), "");
}

// The other resources a member index stores: an extended segment definition
// (kept with the index file) and a caller's resource, each on an index that
// had no anchor, each read back after a reopen of the host.
TEST_F(MemberIndexResources, SegmentDefinitionsAndCallerResourcesOnAMemberIndexReadBackAfterReopen)
{
    const int16_t d = create_set("s", false);
    ASSERT_GE(d, 0) << -d;
    KsegDefinition def{};
    def.input_rule = -1;
    def.kind = kKsegKindNumeric;
    def.conversion = 5;
    ASSERT_GE(KsegPutDef(d + 1, 0, &def), 1) << inst().uerr_cod;
    uint8_t res[8 + 5 + 40];
    wr32(res, 20);
    wr32(res + 4, 3);
    std::memcpy(res + 8, "mine", 5);
    std::memset(res + 13, 'q', 40);
    ASSERT_EQ(kvAddResource(static_cast<int16_t>(d + 2), res, sizeof res), 0) << inst().uerr_cod;
    add_titles(d, 0, 4);
    const uint64_t first = hdr_position(kvgetfcb(static_cast<int16_t>(d + 1)));
    const uint64_t second = hdr_position(kvgetfcb(static_cast<int16_t>(d + 2)));
    close_host();
    EXPECT_NE(stored_anchor(first), 0u);
    EXPECT_EQ(decoded_keys(second), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {20, 3}}));

    reopen_host();
    const int16_t again = open_set("s");
    ASSERT_GE(again, 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    KsegDefinition read{};
    read.kind = kKsegKindNumeric;
    EXPECT_GE(KsegGetDef(again + 1, 0, &read), 1) << "the definition was bound again at the open";
    EXPECT_EQ(read.conversion, 5u);
    uint8_t body[sizeof res] = {};
    EXPECT_NE(kvGetResource(static_cast<int16_t>(again + 2), res, body, sizeof body, kResExact), 0u);
    EXPECT_EQ(std::memcmp(body, res, sizeof res), 0);
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 2)),
              (std::vector<std::string>{"mango", "apple", "kiwi", "zucchini"}));
    expect_index_sound(static_cast<int16_t>(again + 1));
    expect_index_sound(static_cast<int16_t>(again + 2));
    close_host();
    reopen_host();
    EXPECT_EQ(verify_file_findings(member("s") + ".dat"), "");
}

// Verify, rebuild and compaction over a host whose member index keeps its
// collating table, as over the member data files that keep resources: the
// verification of the host, of the set and of every index (the directory
// too) finds nothing; the rebuild pass of the member data file only opens
// and closes it; rebuild and compaction refuse the host and compaction the
// member set (48); the host's bytes stay as they were and the set reads in
// the table's order.
TEST_F(MemberIndexResources, VerifyRebuildAndCompactionOfAHostWithACollatedMemberIndex)
{
    const int16_t d = create_set("c", true);
    ASSERT_GE(d, 0) << -d;
    add_titles(d, 0, 8);
    for (const int16_t keyno : {static_cast<int16_t>(host_ + 1), static_cast<int16_t>(d + 1),
                                static_cast<int16_t>(d + 2)})
        expect_index_sound(keyno);
    close_host();
    EXPECT_EQ(verify_file_findings(host_name_), "");
    reopen_host();
    EXPECT_EQ(verify_file_findings(member("c") + ".dat"), "");
    close_host();

    const std::vector<uint8_t> before = read_file_bytes(host_name_);
    int32_t partial = 0;
    EXPECT_EQ(rbldat(30, (member("c") + ".dat").c_str(), 16, 0, 0, nullptr, 0, 0, &partial), 0) << inst().uerr_cod;
    expect_host_refused();
    EXPECT_TRUE(open_numbers().empty());
    reopen_host();
    IFIL set = sets_["c"]->ifil;
    set.tfilno = 0;
    EXPECT_EQ(kvCompactIfil(&set, nullptr, nullptr, 0, nullptr, nullptr), 48);
    const int16_t again = open_set("c");
    ASSERT_GE(again, 0) << inst().isamerr_cod;
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 1)), reversed_order(8));
    close_host();
    EXPECT_TRUE(read_file_bytes(host_name_) == before);
}

// The collated index's anchor word damaged in the host's bytes: the open of
// the set refuses it with the chain's code, names the index, leaves only the
// host open and writes nothing; with the word put back everything reads.
// A lost anchor (0) is refused too: the definition gives the index a table,
// and keys added without it would go out of the stored order.
TEST_F(MemberIndexResources, ADamagedOrMissingAnchorOfAMemberIndexIsRefusedAtTheOpen)
{
    const int16_t d = create_set("c", true);
    ASSERT_GE(d, 0) << -d;
    add_titles(d, 0, 5);
    const uint64_t collated = hdr_position(kvgetfcb(static_cast<int16_t>(d + 1)));
    const uint64_t data = hdr_position(kvgetfcb(d));
    close_host();
    const std::vector<uint8_t> good = read_file_bytes(host_name_);
    const uint32_t anchor = rd32(&good[collated + 12]);
    ASSERT_NE(anchor, 0u);
    const struct Row {
        const char* what;
        uint64_t value;
        uint16_t code;
    } rows[] = {
        {"lost", 0, 401},
        {"at the index's own header", collated, 407},
        {"past the host's end", good.size() + 4096, 407},
        {"at the data member's anchor", rd32(&good[data + 12]), 407},
        {"inside its anchor's unit", anchor + 3, 407},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(host_name_, std::string(good.begin(), good.end()));
        uint8_t word[4];
        wr32(word, static_cast<uint32_t>(r.value));
        ASSERT_TRUE(damage::bytes_at(collated + 12, {word, word + 4}).apply(host_name_));
        const std::vector<uint8_t> damaged = read_file_bytes(host_name_);
        reopen_host();
        EXPECT_EQ(open_set("c"), -1);
        EXPECT_EQ(inst().isamerr_cod, r.code);
        EXPECT_EQ(inst().isamerr_fil, 1) << "the first index";
        EXPECT_EQ(open_numbers(), (std::vector<int>{host_, host_ + 1}));
        close_host();
        EXPECT_TRUE(read_file_bytes(host_name_) == damaged);
    }
    write_file(host_name_, std::string(good.begin(), good.end()));
    reopen_host();
    const int16_t again = open_set("c");
    ASSERT_GE(again, 0) << inst().isamerr_cod;
    EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 1)), reversed_order(5));
}

// A collated index that is a further member of an index file (its table
// is block 1 of the file's definition blocks) keeps ordering by its table
// after a reopen, in a file of its own and inside a host: the open loads
// every member's table, not the first member's alone.
TEST_F(MemberIndexResources, AFurtherIndexMemberKeepsItsTableAcrossReopen)
{
    for (const bool in_host : {false, true}) {
        SCOPED_TRACE(in_host ? "inside the host" : "a file of its own");
        const std::string data = in_host ? member("m") : path("m");
        ifilbuild::Set s;
        s.data = data;
        s.reclen = 16;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, data + "_x"));
        s.indexes.push_back(ifilbuild::index({{8, 8, 0x20}}));
        s.indexes.back().collate = reversing_table();
        ifilbuild::Built b(s);
        std::vector<XCREblk> blocks(2);
        ASSERT_EQ(kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks.data()), 0)
            << inst().isamerr_cod;
        const int16_t d = b.ifil.tfilno;
        add_titles(d, 0, 5);
        EXPECT_EQ(titles_in_order(static_cast<int16_t>(d + 2)), reversed_order(5));
        if (in_host) {
            close_host();
            reopen_host();
        } else {
            ASSERT_EQ(kvCloseIsamFile(d), 0);
        }
        const int16_t again = kvOpenFileIfil(-1, (data + ".dat").c_str(), 0);
        ASSERT_GE(again, 0) << inst().isamerr_cod;
        std::vector<uint8_t> back(kCollateBytes);
        ASSERT_EQ(kvgetcollate(static_cast<int16_t>(again + 2), back.data()), 0);
        EXPECT_EQ(back, reversing_table());
        add_titles(again, 5, 8);
        EXPECT_EQ(titles_in_order(static_cast<int16_t>(again + 2)), reversed_order(8));
        expect_index_sound(static_cast<int16_t>(again + 2));
        ASSERT_EQ(kvCloseIsamFile(again), 0);
    }
}

}  // namespace
