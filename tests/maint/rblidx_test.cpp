// Index rebuild from a data file: each index's tree, read back by the
// independent tree walker, equals a model's sorted keys; duplicates keep the
// record whose little-endian position bytes sort first; rejected records
// reach the reject stream as a text listing or as reject entries that a
// test-side decoder reads back; results without a stream, serial numbers,
// the errors of the entries, and a cancel that leaves no work file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/dar.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/nodepool.h"
#include "files/xcreblk.h"
#include "files/pagecache.h"
#include "files/records.h"
#include "files/resources.h"
#include "isam/cidx.h"
#include "isam/idxadd.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "maint/rblreject.h"
#include "maint/rebuild.h"
#include "maint/sort.h"
#include "support/defblock_codec.h"
#include "support/reject_codec.h"
#include "support/tree_walk.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRecLen = 16;

// A record: 'R' and a 24-bit id at 0 (a first byte of 0xFF would read as
// deleted), 4-byte name at 4, u32 serial at 8, u32 group at 12.
Bytes record(uint32_t id, const std::string& name, uint32_t serial = 0, uint32_t group = 0)
{
    Bytes r(kRecLen, 0);
    r[0] = 'R';
    for (int i = 0; i < 3; ++i) r[1 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
    std::memset(r.data() + 4, ' ', 4);
    std::memcpy(r.data() + 4, name.data(), std::min<size_t>(name.size(), 4));
    std::memcpy(r.data() + 8, &serial, 4);
    std::memcpy(r.data() + 12, &group, 4);
    return r;
}

// Little-endian position bytes, the order a unique index keeps among equals.
Bytes le_bytes(uint64_t pos, bool huge)
{
    Bytes b;
    if (huge)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (32 + 8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(pos >> (8 * i)));
    return b;
}

struct Stored {
    uint64_t pos;
    Bytes image;
};

class RebuildIdx : public IsamSetTest {
protected:
    // A data file without indexes holding the records; the positions in order.
    int16_t make_data(const std::string& name, const std::vector<Bytes>& recs, bool standard = false)
    {
        ifilbuild::Set s;
        s.data = path(name);
        s.reclen = kRecLen;
        built_.push_back(std::make_unique<ifilbuild::Built>(s));
        XCREblk block{};
        block.x8mode = standard ? 0x10000u : 0x2u;   // a standard or an extended header
        EXPECT_EQ(kvCreateIfilXcre(&built_.back()->ifil, nullptr, nullptr, 0, nullptr, nullptr, &block), 0)
            << inst().isamerr_cod;
        const int16_t d = built_.back()->ifil.tfilno;
        for (const Bytes& r : recs) add(d, r);
        return d;
    }
    void add(int16_t d, Bytes r)
    {
        ASSERT_EQ(kvAddRecord(d, r.data()), 0) << inst().isamerr_cod;
        const uint32_t low = kvGetCurrentPos(d);
        const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
        stored_.push_back({pos, r});
    }
    // New indexes registered on data file d but not filled: the first file number.
    int16_t empty_indexes(int16_t d, const std::vector<ifilbuild::Index>& xs, const std::string& file)
    {
        ifilbuild::Set s;
        s.data = "unused";
        s.filno = d;
        s.reclen = kRecLen;
        s.indexes = xs;
        s.indexes[0].file = path(file);
        built_.push_back(std::make_unique<ifilbuild::Built>(s));
        IFIL& add = built_.back()->ifil;
        add.dxtdsiz = 3;
        EXPECT_EQ(kvAddPermIndex(&add, nullptr), 0) << inst().isamerr_cod;
        return add.tfilno;
    }
    // The index's tree as the walker decodes it from the file.
    treewalk::Result walk(int16_t keyno)
    {
        FCB* f = kvgetfcb(keyno);
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->dirty == kNodeDirty) {
                EXPECT_EQ(wrtnod(b), 0);
            }
        }
        EXPECT_EQ(kvwritehdr(fcb_physical(f)), 0);
        EXPECT_EQ(kvflushcache(fcb_physical(f), 1), 0);
        std::ifstream in(fcb_physical(f)->name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        treewalk::Where w;
        if (hget16(f, hdroff::kMemberNo) != 0) w.header = hdr_position(f);
        return treewalk::walk(bytes, w);
    }
    std::string read_file(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool huge(int16_t d) { return hdr_is_huge(kvgetfcb(d)); }
    std::vector<std::string> files_with_prefix(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& n : files_on_disk())
            if (n.rfind(prefix, 0) == 0) out.push_back(n);
        return out;
    }
    int8_t update_flag(int16_t keyno) { return hdr_updflag(kvgetfcb(keyno)); }

    std::vector<std::unique_ptr<ifilbuild::Built>> built_;
    std::vector<Stored> stored_;
};

// A unique index: of each group of equal keys the record whose
// little-endian position bytes sort first stays, the others are rejected.
struct UniqueModel {
    std::vector<treewalk::KeyRec> kept;
    std::vector<uint64_t> rejected;   // in the order the load meets them
};
UniqueModel unique_model(const std::vector<Stored>& recs, uint32_t offset, uint32_t length, bool huge,
                         bool suppress_blank = false)
{
    std::map<Bytes, std::vector<uint64_t>> groups;
    for (const Stored& s : recs) {
        Bytes key(s.image.begin() + offset, s.image.begin() + offset + length);
        if (suppress_blank && std::all_of(key.begin(), key.end(), [](uint8_t c) { return c == ' '; })) continue;
        groups[key].push_back(s.pos);
    }
    UniqueModel m;
    for (auto& [key, positions] : groups) {
        std::sort(positions.begin(), positions.end(),
                  [&](uint64_t a, uint64_t b) { return le_bytes(a, huge) < le_bytes(b, huge); });
        m.kept.push_back({key, positions[0]});
        m.rejected.insert(m.rejected.end(), positions.begin() + 1, positions.end());
    }
    return m;
}

std::vector<treewalk::KeyRec> keyed(const treewalk::Result& r)
{
    return r.keys;
}
bool same(const std::vector<treewalk::KeyRec>& a, const std::vector<treewalk::KeyRec>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].pos != b[i].pos) return false;
    return true;
}

TEST_F(RebuildIdx, EachIndexWalkEqualsTheModelOverRandomRecords)
{
    std::mt19937 rng(45);
    const char* names[] = {"ab", "cd", "    ", "ef", "gh", "ab", "ij"};
    std::vector<Bytes> recs;
    for (uint32_t i = 0; i < 700; ++i) recs.push_back(record(i, names[rng() % 7], 0, rng() % 5));
    const int16_t d = make_data("rnd", recs);
    // unique over the name; duplicates over the name; unique over the
    // name with blank names suppressed; unique over the id
    ifilbuild::Index u = ifilbuild::index({{4, 4, 0}}, 0);
    ifilbuild::Index dup = ifilbuild::index({{4, 4, 0}}, 1, std::string("x"));
    ifilbuild::Index nul = ifilbuild::index({{4, 4, 0}}, 0, std::string("x"));
    nul.nullkey = 1;
    ifilbuild::Index id = ifilbuild::index({{0, 4, 1}}, 0, std::string("x"));
    const int16_t fu = empty_indexes(d, {u}, "rnd_u");
    const int16_t fd = empty_indexes(d, {dup}, "rnd_d");
    const int16_t fn = empty_indexes(d, {nul}, "rnd_n");
    const int16_t fi = empty_indexes(d, {id}, "rnd_i");
    inst().sort_memory = 4;   // a few KB: the sort goes through work files

    FILE* listing = std::fopen(path("rnd.lst").c_str(), "w");
    void* cell = listing;
    int32_t dups = -1, bad = -1;
    ASSERT_EQ(rblidx(d, nullptr, fu, nullptr, &cell, 0, &dups, 0, &bad), 0) << inst().isamerr_cod;
    const UniqueModel mu = unique_model(stored_, 4, 4, huge(d));
    EXPECT_EQ(dups, static_cast<int32_t>(mu.rejected.size()));
    EXPECT_EQ(bad, 0);
    treewalk::Result wu = walk(fu);
    EXPECT_TRUE(wu.ok()) << (wu.faults.empty() ? "" : wu.faults[0]);
    EXPECT_TRUE(same(keyed(wu), mu.kept));
    EXPECT_NE(update_flag(fu), 'R');   // a text listing leaves the index as good

    ASSERT_EQ(rblidx(d, nullptr, fd, nullptr, &cell, 0, &dups, 0, &bad), 0);
    EXPECT_EQ(dups, 0);
    std::vector<std::pair<Bytes, uint64_t>> want_dup;
    for (const Stored& s : stored_) {
        Bytes k(s.image.begin() + 4, s.image.begin() + 8);
        for (int i = 3; i >= 0; --i) k.push_back(static_cast<uint8_t>(s.pos >> (8 * i)));
        want_dup.push_back({k, s.pos});
    }
    std::sort(want_dup.begin(), want_dup.end());
    treewalk::Result wd = walk(fd);
    ASSERT_TRUE(wd.ok());
    ASSERT_EQ(wd.keys.size(), want_dup.size());
    for (size_t i = 0; i < want_dup.size(); ++i) EXPECT_EQ(wd.keys[i].key, want_dup[i].first) << i;

    ASSERT_EQ(rblidx(d, nullptr, fn, nullptr, &cell, 0, &dups, 0, &bad), 0);
    const UniqueModel mn = unique_model(stored_, 4, 4, huge(d), true);
    EXPECT_EQ(dups, static_cast<int32_t>(mn.rejected.size()));
    EXPECT_TRUE(same(keyed(walk(fn)), mn.kept));

    ASSERT_EQ(rblidx(d, nullptr, fi, nullptr, &cell, 0, &dups, 0, &bad), 0);
    EXPECT_EQ(dups, 0);
    EXPECT_EQ(walk(fi).keys.size(), stored_.size());
    std::fclose(listing);

    // every rejected position of the unique index is listed, in load order
    const std::string text = read_file("rnd.lst");
    std::vector<uint64_t> listed;
    for (size_t at = text.find("recpos="); at != std::string::npos; at = text.find("recpos=", at + 1)) {
        unsigned high = 0, low = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "recpos=%x-%xx", &high, &low), 2);
        listed.push_back((static_cast<uint64_t>(high) << 32) | low);
    }
    std::vector<uint64_t> want = mu.rejected;
    want.insert(want.end(), mn.rejected.begin(), mn.rejected.end());
    EXPECT_EQ(listed, want);
    EXPECT_TRUE(files_with_prefix("swT").empty());
}

// Two and three records of one key: the listing byte for byte.
TEST_F(RebuildIdx, ListingOfDuplicatesIsExact)
{
    const int16_t d = make_data("gold", {record(1, "KEY1"), record(2, "zz"), record(3, "KEY1"), record(4, "KEY1"),
                                         record(5, "zz")});
    const int16_t f = empty_indexes(d, {ifilbuild::index({{4, 4, 0}}, 0)}, "gold_u");
    FILE* listing = std::fopen(path("gold.lst").c_str(), "w");
    void* cell = listing;
    int32_t dups = 0, bad = 0;
    ASSERT_EQ(rblidx(d, nullptr, f, nullptr, &cell, 0, &dups, 0, &bad), 0);
    std::fclose(listing);
    EXPECT_EQ(dups, 3);
    const UniqueModel m = unique_model(stored_, 4, 4, huge(d));
    ASSERT_EQ(m.rejected.size(), 3u);
    // KEY1 has two rejects, zz one; the model lists KEY1's first (key order)
    std::string want = "\nDuplicate key(s) found for " + std::string(kvgetfcb(d)->name) + ", keyno=" + std::to_string(f) + ":\n";
    for (size_t i = 0; i < 3; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "key value rejected for recpos=%04x-%08xx record length 16\n",
                      static_cast<unsigned>(m.rejected[i] >> 32), static_cast<unsigned>(m.rejected[i]));
        want += line;
        want += i < 2 ? "\t4b 45 59 31    KEY1\n\n" : "\t7a 7a 20 20    zz  \n\n";
    }
    want += "\nkeyno=" + std::to_string(f) + ": 3 entries rejected (duplicates).";
    EXPECT_EQ(read_file("gold.lst"), want);
}

// With the purge the stream takes reject entries: exactly the rejected
// (position, image) pairs, and the index is marked for rebuild.
TEST_F(RebuildIdx, PurgeStreamDecodesToTheRejectedRecords)
{
    std::vector<Bytes> recs;
    for (uint32_t i = 0; i < 40; ++i) recs.push_back(record(i, i % 3 == 0 ? "same" : "u" + std::to_string(i)));
    const int16_t d = make_data("purge", recs);
    const int16_t f = empty_indexes(d, {ifilbuild::index({{4, 4, 0}}, 0)}, "purge_u");
    FILE* out = std::fopen(path("purge.rej").c_str(), "wb");
    void* cell = out;
    int32_t dups = 0, bad = 0;
    ASSERT_EQ(rblidx(d, nullptr, f, nullptr, &cell, 0, &dups, kRebuildPurge, &bad), 0) << inst().isamerr_cod;
    std::fclose(out);
    const UniqueModel m = unique_model(stored_, 4, 4, huge(d));
    EXPECT_EQ(dups, static_cast<int32_t>(m.rejected.size()));
    const std::string bytes = read_file("purge.rej");
    std::vector<rejectcodec::Entry> entries;
    ASSERT_TRUE(rejectcodec::decode(bytes, huge(d), &entries));
    ASSERT_EQ(entries.size(), m.rejected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].pos, m.rejected[i]);
        const auto s = std::find_if(stored_.begin(), stored_.end(), [&](const Stored& x) { return x.pos == entries[i].pos; });
        ASSERT_NE(s, stored_.end());
        EXPECT_EQ(entries[i].image, s->image);
    }
    EXPECT_EQ(update_flag(f), 'R');
    EXPECT_TRUE(same(keyed(walk(f)), m.kept));
}

// Without a stream: 2 for duplicates, 605 for bad serial numbers, and the
// update flag 'R'.
TEST_F(RebuildIdx, WithoutAStreamRejectsFailThePass)
{
    const int16_t d = make_data("nostream", {record(1, "aa", 3), record(2, "aa", 4), record(3, "bb", 0xFFFFFFFF)});
    const int16_t fu = empty_indexes(d, {ifilbuild::index({{4, 4, 0}}, 0)}, "ns_u");
    int32_t dups = 0, bad = 0;
    EXPECT_EQ(rblidx(d, nullptr, fu, nullptr, nullptr, 0, &dups, 0, &bad), 2);
    EXPECT_EQ(inst().isamerr_cod, 2);
    EXPECT_EQ(inst().isamerr_fil, fu);
    EXPECT_EQ(update_flag(fu), 'R');
    const int16_t fs = empty_indexes(d, {ifilbuild::index({{8, 4, 3}}, 0)}, "ns_s");
    EXPECT_EQ(rblidx(d, nullptr, fs, nullptr, nullptr, 0, &dups, 0, &bad), 605);
    EXPECT_EQ(update_flag(fs), 'R');
    // a null stream in the cell is no stream
    void* none = nullptr;
    EXPECT_EQ(rblidx(d, nullptr, fu, nullptr, &none, 0, &dups, 0, &bad), 2);
}

// Serial numbers: all ones is rejected (listed, or kept out of the sort
// with the purge); a larger serial number raises the header's.
TEST_F(RebuildIdx, SerialNumbersAllOnesRejectedLargerRaiseTheHeader)
{
    struct Case {
        const char* what;
        bool standard;
        int16_t length;      // of the serial segment
        bool purge;
    };
    const Case cases[] = {
        {"extended header, 4-byte field, listing", false, 4, false},
        {"extended header, 8-byte field, purge", false, 8, true},
        {"standard header, 4-byte field, purge", true, 4, true},
        {"standard header, 8-byte field, listing", true, 8, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stored_.clear();
        const std::string name = "ser" + std::to_string(n++);
        Bytes ones = record(2, "b", 0xFFFFFFFF, c.length == 8 ? 0xFFFFFFFF : 7);
        const int16_t d = make_data(name, {record(1, "a", 5), ones, record(3, "c", 900)}, c.standard);
        ASSERT_EQ(hdr_is_extended(kvgetfcb(d)), !c.standard);
        const int16_t f = empty_indexes(d, {ifilbuild::index({{8, c.length, 3}}, 0)}, name + "_s");
        FILE* out = std::fopen(path(name + ".rej").c_str(), c.purge ? "wb" : "w");
        void* cell = out;
        int32_t dups = 0, bad = 0;
        ASSERT_EQ(rblidx(d, nullptr, f, nullptr, &cell, 0, &dups, c.purge ? kRebuildPurge : 0, &bad), 0)
            << inst().isamerr_cod;
        std::fclose(out);
        EXPECT_EQ(bad, 1);
        EXPECT_EQ(dups, 0);
        EXPECT_EQ(hget32(kvgetfcb(d), hdroff::kSerial), 900u);
        const treewalk::Result w = walk(f);
        // rejected for the purge: never sorted, so not in the index
        EXPECT_EQ(w.keys.size(), c.purge ? 2u : 3u);
        const std::string bytes = read_file(name + ".rej");
        if (c.purge) {
            std::vector<rejectcodec::Entry> e;
            ASSERT_TRUE(rejectcodec::decode(bytes, huge(d), &e));
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].pos, stored_[1].pos);
            EXPECT_EQ(e[0].image, ones);
        } else {
            char want[512];
            std::snprintf(want, sizeof want,
                          "\nBad serial number(s) found for %s, keyno=%d:\n"
                          "serial number rejected for recpos=%" PRIu64 " (%" PRIx64 "x) record length 16\n"
                          "\nkeyno=%d: 1 entries rejected (bad serial numbers).",
                          kvgetfcb(d)->name, f, stored_[1].pos, stored_[1].pos, f);
            EXPECT_EQ(bytes, want);
        }
    }
}

// The listing shows a position beyond 2 GB unsigned and whole.
TEST(RebuildListing, SerialPositionIsUnsigned64Bit)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    rbl::list_serial(out, 0x180000010ULL, 16, false);
    rbl::list_serial(out, 0x80000000ULL, 16, true);
    rbl::list_serial(out, 300, 16, false);
    std::rewind(out);
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, n),
              "serial number rejected for recpos=6442450960 (180000010x) record length 16\n"
              "serial number rejected for recpos=2147483648 (80000000x)\n"
              "serial number rejected for recpos=300 (12cx) record length 16\n");
}

// The errors the entries give before any key is built.
TEST_F(RebuildIdx, EntryErrors)
{
    const int16_t d = make_data("err", {record(1, "a", 1), record(2, "b", 2)});
    const int16_t f = empty_indexes(d, {ifilbuild::index({{4, 4, 0}}, 0), ifilbuild::index({{0, 4, 1}}, 0)}, "err_u");
    int32_t dups = 0, bad = 0;
    // 26: an index file that is not open
    EXPECT_EQ(rblidx(d, nullptr, 35, nullptr, nullptr, 0, &dups, 0, &bad), 26);
    EXPECT_EQ(rblmember(d, nullptr, 35, 1, nullptr, nullptr, 0, &dups, 0, &bad), 26);
    // 23: a member outside 1 .. the member count, the count as the file
    EXPECT_EQ(rblmember(d, nullptr, f, 2, nullptr, nullptr, 0, &dups, 0, &bad), 23);
    EXPECT_EQ(inst().isamerr_fil, 1);
    EXPECT_EQ(rblmember(d, nullptr, f, 0, nullptr, nullptr, 0, &dups, 0, &bad), 23);
    EXPECT_EQ(rblmember(d, nullptr, f, 1, nullptr, nullptr, 0, &dups, 0, &bad), 0);
    EXPECT_EQ(walk(static_cast<int16_t>(f + 1)).keys.size(), 2u);
    // 62: a purge on a data file open shared
    FCB* data = kvgetfcb(d);
    const uint16_t mode = hdr_filemode(data);
    hset16(data, hdroff::kFileMode, static_cast<uint16_t>(mode | 0x1));
    EXPECT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, kRebuildPurge, &bad), 62);
    EXPECT_EQ(inst().isamerr_fil, d);
    hset16(data, hdroff::kFileMode, mode);
    // 554: a serial field recorded elsewhere than the index's
    const int16_t fs = empty_indexes(d, {ifilbuild::index({{8, 4, 3}}, 0)}, "err_s");
    data->serial_seg_offset = 1;
    data->serial_seg_length = 4;
    EXPECT_EQ(rblidx(d, nullptr, fs, nullptr, nullptr, 0, &dups, 0, &bad), 554);
    EXPECT_EQ(update_flag(fs), 'R');
}

// A callback's stop request during the walk and during the load: 869, the
// work files gone.
TEST_F(RebuildIdx, CancelGives869AndLeavesNoWorkFile)
{
    std::vector<Bytes> recs;
    for (uint32_t i = 0; i < 400; ++i) recs.push_back(record(i, "n" + std::to_string(i % 50)));
    const int16_t d = make_data("cancel", recs);
    inst().sort_memory = 2;
    RebuildProgressState state{12, 0, 0};
    inst().rebuild_state = &state;
    static uint32_t stop_at;
    static std::string phase;
    static bool work_files_seen;
    work_files_seen = false;
    kvSetRebuildCallback(
        [](uint32_t count, uint8_t code, const char* text) {
            if (code == kRebuildEventPhase) phase = text;
            for (const auto& e : std::filesystem::directory_iterator("."))
                work_files_seen = work_files_seen || e.path().filename().string().rfind("swT", 0) == 0;
            if (code == kRebuildEventKeys && phase == "Writing index file..." && stop_at > 1000 &&
                count >= stop_at - 1000)
                kvGetRebuildState()->stop = 1;
            if (code == kRebuildEventKeys && phase == "Rebuilding index file." && stop_at < 1000 && count >= stop_at)
                kvGetRebuildState()->stop = 1;
        },
        1);
    for (const uint32_t at : {150u, 1100u}) {
        SCOPED_TRACE(at);
        state.stop = 0;
        stop_at = at;
        const int16_t f = empty_indexes(d, {ifilbuild::index({{0, 4, 1}}, 0)}, "cancel_" + std::to_string(at));
        int32_t dups = 0, bad = 0;
        EXPECT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), kRebuildStopped);
        EXPECT_EQ(update_flag(f), 'R');
        EXPECT_EQ(inst().rebuild_word, -1);   // the loader is idle again
        EXPECT_TRUE(files_with_prefix("swT").empty());
    }
    EXPECT_TRUE(work_files_seen) << "the sort never went to work files";
    kvSetRebuildCallback(nullptr, 0);
    inst().rebuild_state = nullptr;
}

// A sort whose work files lose records before the final merge ends
// with fewer records than were put in (1135): the sort has released itself,
// so the pass fails with 1135 without abandoning it a second time.
TEST_F(RebuildIdx, SortCountMismatchFailsWith1135)
{
    std::vector<Bytes> recs;
    for (uint32_t i = 0; i < 400; ++i) recs.push_back(record(i, "n" + std::to_string(i)));
    const int16_t d = make_data("count", recs);
    const int16_t f = empty_indexes(d, {ifilbuild::index({{0, 4, 1}}, 0)}, "count_u");
    inst().sort_memory = 2;
    static int cut;
    cut = 0;
    kvSetRebuildCallback(
        [](uint32_t, uint8_t code, const char* text) {
            if (code != kRebuildEventPhase || std::string(text) != "Writing index file...") return;
            for (const auto& e : std::filesystem::directory_iterator("."))
                if (e.path().filename().string().rfind("swT", 0) == 0) {
                    // half the run, cut at a record boundary (8 or 12 bytes)
                    const auto size = std::filesystem::file_size(e.path());
                    std::filesystem::resize_file(e.path(), size / 2 / 24 * 24);
                    ++cut;
                }
        },
        0);
    int32_t dups = 0, bad = 0;
    EXPECT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), kSortCountErr);
    kvSetRebuildCallback(nullptr, 0);
    EXPECT_GT(cut, 0) << "the sort never went to work files";
    EXPECT_EQ(inst().isamerr_fil, f);
    EXPECT_EQ(update_flag(f), 'R');
    EXPECT_EQ(inst().rebuild_word, -1);
    EXPECT_TRUE(files_with_prefix("swT").empty());
}

// While the identity value is still to be computed, the key walk raises it
// past every record's value (once: the mark is cleared), and refuses a data
// file it cannot update.
TEST_F(RebuildIdx, KeyWalkRaisesThePendingIdentityValue)
{
    const int16_t d = make_data("ident", {});
    std::vector<uint8_t> layout = defcodec::wide_layout({{12, KV_FSTRING, 0}, {4, KV_INT4, 0}});
    DefBlockDescriptor def{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
    ASSERT_EQ(kvsetdef(d, &def), 0) << inst().uerr_cod;
    ASSERT_EQ(kvAddIdentityField(d, 10, 3, 1), 0) << inst().uerr_cod;
    for (uint32_t i = 0; i < 5; ++i) add(d, record(i, "i" + std::to_string(i)));
    int64_t highest = 0;
    for (const Stored& s : stored_) {
        int32_t v = 0;
        std::memcpy(&v, s.image.data() + 12, 4);
        highest = std::max<int64_t>(highest, v);
    }
    ASSERT_GE(highest, 10);
    ASSERT_EQ(kvSetIdentityValue(d, 4), 0) << inst().uerr_cod;   // as a damaged descriptor would say
    const int16_t f = empty_indexes(d, {ifilbuild::index({{0, 4, 1}}, 0)}, "ident_u");
    const int16_t g = empty_indexes(d, {ifilbuild::index({{0, 4, 1}}, 1, std::string("x"))}, "ident_d");
    int32_t dups = 0, bad = 0;

    // open shared: the value cannot be written back
    FCB* data = kvgetfcb(d);
    const uint16_t mode = hdr_filemode(data);
    hset16(data, hdroff::kFileMode, static_cast<uint16_t>(mode | 0x1));
    inst().identity_pending = 1;
    EXPECT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), 62);
    EXPECT_EQ(inst().identity_pending, 1u);
    hset16(data, hdroff::kFileMode, mode);

    ASSERT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), 0) << inst().isamerr_cod;
    EXPECT_EQ(inst().identity_pending, 0u);
    int64_t next = 0;
    ASSERT_EQ(kvGetIdentityValue(d, 2, &next), 0);
    EXPECT_EQ(next, highest + 3);
    EXPECT_EQ(walk(f).keys.size(), stored_.size());

    // the mark cleared: the next index leaves the value alone
    ASSERT_EQ(kvSetIdentityValue(d, 4), 0);
    ASSERT_EQ(rblidx(d, nullptr, g, nullptr, nullptr, 0, &dups, 0, &bad), 0);
    ASSERT_EQ(kvGetIdentityValue(d, 2, &next), 0);
    EXPECT_EQ(next, 4);
}

// A partition member inside a partition rebuild numbers its records by its
// host's header: a larger serial number raises the host's, not its own.
TEST_F(RebuildIdx, MemberInAPartitionRebuildRaisesItsHostsSerialNumber)
{
    const int16_t h = make_data("shost", {});
    stored_.clear();
    const int16_t d = make_data("smember", {record(1, "a", 5), record(2, "b", 900), record(3, "c", 40)});
    const int16_t f = empty_indexes(d, {ifilbuild::index({{8, 4, 3}}, 0)}, "smember_s");
    FCB* host = kvgetfcb(h);
    FCB* member = kvgetfcb(d);
    hset32(host, hdroff::kSerial, 7);
    hset32(member, hdroff::kSerial, 3);
    const uint32_t xmode = hdr_xmode(member);
    xset32(member, xhdroff::kXMode, xmode | 0x1000000);   // a partition member
    inst().partition_rebuild_host = host;
    int32_t dups = 0, bad = 0;
    const int16_t rc = rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad);
    inst().partition_rebuild_host = nullptr;
    xset32(member, xhdroff::kXMode, xmode);
    ASSERT_EQ(rc, 0) << inst().isamerr_cod;
    EXPECT_EQ(hget32(host, hdroff::kSerial), 900u);
    EXPECT_EQ(hget32(member, hdroff::kSerial), 3u);
    EXPECT_EQ(walk(f).keys.size(), 3u);
}

}  // namespace

namespace {

// A data file whose last slot, deleted or holding a resource, the file ends
// inside (fewer bytes than the slot's mark and link): the walk ends there
// without an error and every record before it is keyed.
TEST_F(RebuildIdx, FileEndingInsideAnEmptySlotEndsTheWalk)
{
    struct Case {
        const char* name;
        bool resource;      // else the last record is deleted
        uint32_t kept;      // bytes of the last slot left
    };
    const std::vector<Case> cases = {
        {"DeletedSlotCutToItsMark", false, 1},
        {"DeletedSlotCutInItsLink", false, 3},
        {"ResourceSlotCutInItsMark", true, 2},
        {"ResourceSlotCutInItsLength", true, 4},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored_.clear();
        const std::string name = "cut" + std::to_string(++made);
        std::vector<Bytes> recs;
        for (uint32_t i = 0; i < 12; ++i) recs.push_back(record(i, "k" + std::to_string(i)));
        int16_t d = make_data(name, recs);
        uint64_t last = 0;   // the slot the file will end inside
        if (c.resource) {
            Bytes r(8 + 8 + 40, 'r');
            const uint32_t type = 3000, number = 1;
            std::memcpy(r.data(), &type, 4);
            std::memcpy(r.data() + 4, &number, 4);
            ASSERT_EQ(kvAddResource(d, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
        } else {
            last = stored_.back().pos;
            inst().high_word = static_cast<uint32_t>(last >> 32);
            ASSERT_EQ(FREEREC(d, static_cast<uint32_t>(last)), 0);
            inst().high_word = 0;
            stored_.pop_back();
        }
        const std::string file = kvgetfcb(d)->name;
        ASSERT_EQ(kvCloseIsamFile(d), 0) << inst().isamerr_cod;
        if (c.resource) {
            // the resource the add placed after the records
            std::ifstream in(file, std::ios::binary);
            const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (uint64_t at = stored_.back().pos + kRecLen; at + 1 < b.size(); at += kRecLen)
                if (static_cast<uint8_t>(b[at]) == 0xFE && static_cast<uint8_t>(b[at + 1]) == 0xFE) last = at;
            ASSERT_NE(last, 0u) << "no resource slot after the records";
        }
        // a file cut inside its resource chain does not open: the resource
        // slot is cut under the open file, its cached pages given up
        if (!c.resource) std::filesystem::resize_file(file, last + c.kept);
        d = kvOpenFileIfil(-1, file.c_str(), 0);
        ASSERT_GE(d, 0) << inst().isamerr_cod;
        built_.back()->ifil.tfilno = d;
        const int16_t f = empty_indexes(d, {ifilbuild::index({{4, 4, 0}}, 0)}, name + "_u");
        if (c.resource) {
            ASSERT_EQ(kvcacheevict(kvgetfcb(d), 0, static_cast<uint32_t>(std::filesystem::file_size(file))), 0);
            std::filesystem::resize_file(file, last + c.kept);
        }
        int32_t dups = -1, bad = -1;
        ASSERT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), 0)
            << inst().isamerr_cod << " file " << inst().isamerr_fil;
        EXPECT_EQ(dups, 0);
        const UniqueModel m = unique_model(stored_, 4, 4, huge(d));
        EXPECT_TRUE(same(keyed(walk(f)), m.kept));
        EXPECT_EQ(m.kept.size(), stored_.size());
        ASSERT_EQ(kvCloseIsamFile(d), 0);
    }
}

}  // namespace

namespace {

// A variable-length record too short to hold its key (the key assembly's
// 445): with the purge and a stream the record goes to the reject file and
// counts with the duplicates, every other record keyed; without them the
// pass fails.
TEST_F(RebuildIdx, ARecordTooShortForItsKeyIsRejectedOnlyWithThePurge)
{
    ifilbuild::Set s;
    s.data = path("short");
    s.reclen = kRecLen;
    s.dmode = 0x4;   // variable-length records
    built_.push_back(std::make_unique<ifilbuild::Built>(s));
    XCREblk block{};
    block.x8mode = 0x2u;
    ASSERT_EQ(kvCreateIfilXcre(&built_.back()->ifil, nullptr, nullptr, 0, nullptr, nullptr, &block), 0)
        << inst().isamerr_cod;
    const int16_t d = built_.back()->ifil.tfilno;
    // the key: 4 bytes at 14, past the end of a record of the fixed length
    std::vector<Stored> whole;
    std::vector<Stored> cut;
    for (uint32_t i = 0; i < 9; ++i) {
        Bytes r = record(i, "n" + std::to_string(i));
        const bool shorter = i % 3 == 1;
        if (!shorter) r.insert(r.end(), {'k', static_cast<uint8_t>('a' + i), 'z', 'z'});
        ASSERT_EQ(kvAddVarRecord(d, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().isamerr_cod << " " << i;
        const uint32_t low = kvGetCurrentPos(d);
        const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
        (shorter ? cut : whole).push_back({pos, r});
    }
    const int16_t f = empty_indexes(d, {ifilbuild::index({{14, 4, 0}}, 0)}, "short_u");
    int32_t dups = -1, bad = -1;
    EXPECT_EQ(rblidx(d, nullptr, f, nullptr, nullptr, 0, &dups, 0, &bad), 445);

    FILE* out = std::fopen(path("short.rej").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    void* cell = out;
    ASSERT_EQ(rblidx(d, nullptr, f, nullptr, &cell, 0, &dups, kRebuildPurge, &bad), 0) << inst().isamerr_cod;
    std::fclose(out);
    EXPECT_EQ(dups, static_cast<int32_t>(cut.size()));
    std::vector<rejectcodec::Entry> entries;
    ASSERT_TRUE(rejectcodec::decode(read_file("short.rej"), huge(d), &entries));
    ASSERT_EQ(entries.size(), cut.size());
    for (size_t i = 0; i < cut.size(); ++i) {
        EXPECT_EQ(entries[i].pos, cut[i].pos);
        EXPECT_EQ(entries[i].image, cut[i].image);
    }
    const UniqueModel m = unique_model(whole, 14, 4, huge(d));
    EXPECT_TRUE(same(keyed(walk(f)), m.kept));
    EXPECT_EQ(m.kept.size(), whole.size());
}

}  // namespace
