// File verification of small sets made through the ISAM layer, each
// damaged in one place by patching the files on disk (or, for a key that
// went missing, by the key calls while the set is open): the result, the
// problems reported through the error callback and the counts printed
// through the output callback.
//
// The set: 32-byte records, a unique index on bytes 0..3 (big-endian ids,
// so key order is id order) and a duplicates index on the 8-byte name at
// 4..11 whose all-blank names have no key, with a further member of its
// file on the filler bytes 12..15.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "files/keydelete.h"
#include "files/keynav.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/verify.h"
#include "platform/seam.h"
#include "support/console_capture.h"
#include "support/countdown_fault.h"
#include "support/damage_injector.h"
#include "support/defblock_codec.h"
#include "support/file_bytes.h"
#include "support/ifil_codec.h"
#include "support/resource_decoder.h"
#include "support/tree_walk.h"

namespace {

using namespace setfix;

constexpr uint16_t kRecLen = 32;
constexpr int kRecords = 600;   // three leaves of the unique index
constexpr size_t kUpdateFlagAt = 56;   // a header's update flag ('R': rebuild)

// What the callbacks saw.
struct Seen {
    std::vector<std::string> lines;                 // output callback
    std::vector<std::pair<uint32_t, std::string>> problems;   // error callback: code, text
    std::vector<uint32_t> system_codes;
    std::vector<std::pair<int, int>> progress;      // phase, percent
    std::vector<int> answers;                       // the error callback's answers, in turn (then 0)
    int stop_phase = -1;                            // the progress callback answers 1 at this phase
};
Seen* g_seen = nullptr;

int on_output(const char* text)
{
    g_seen->lines.emplace_back(text);
    return 0;
}
int on_progress(uint8_t phase, uint8_t percent)
{
    g_seen->progress.emplace_back(phase, percent);
    return phase == g_seen->stop_phase ? 1 : 0;
}
int on_error(VerifyErrorInfo* info, const char* text)
{
    EXPECT_EQ(info->kind, 1u);
    const size_t n = g_seen->problems.size();
    g_seen->problems.emplace_back(info->code, text);
    g_seen->system_codes.push_back(info->system_code);
    return n < g_seen->answers.size() ? g_seen->answers[n] : 0;
}

std::vector<uint8_t> record(int i)
{
    std::vector<uint8_t> r(kRecLen, 'x');
    const uint32_t id = static_cast<uint32_t>(i + 1) * 3;
    r[0] = static_cast<uint8_t>(id >> 24);
    r[1] = static_cast<uint8_t>(id >> 16);
    r[2] = static_cast<uint8_t>(id >> 8);
    r[3] = static_cast<uint8_t>(id);
    char name[16];
    std::snprintf(name, sizeof name, "n%07d", i % 97);
    std::memcpy(r.data() + 4, name, 8);
    if (i % 50 == 7) std::memset(r.data() + 4, ' ', 8);   // no key in the names index
    return r;
}

void patch(const std::string& file, uint64_t at, const std::vector<uint8_t>& bytes)
{
    std::string f = read_file(file);
    ASSERT_LE(at + bytes.size(), f.size()) << file;
    std::memcpy(f.data() + at, bytes.data(), bytes.size());
    write_file(file, f);
}

std::vector<uint8_t> le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class VerifyFile : public IsamSetTest {
protected:
    void SetUp() override
    {
        IsamSetTest::SetUp();
        g_seen = &seen_;
    }
    void TearDown() override
    {
        g_seen = nullptr;
        IsamSetTest::TearDown();
    }

    std::string data() const { return path("v.dat"); }
    std::string unique_index() const { return path("v_u"); }
    std::string names_index() const { return path("v_n"); }

    ifilbuild::Set set_spec(bool variable = false) const
    {
        ifilbuild::Set s;
        s.data = path("v");
        s.reclen = kRecLen;
        s.dmode = variable ? 4 : 0;
        s.indexes.push_back(ifilbuild::index({{0, 4, 0}}, 0, path("v_u")));
        s.indexes.push_back(ifilbuild::index({{4, 8, 0}}, 1, path("v_n")));
        s.indexes.back().nullkey = 1;
        s.indexes.push_back(ifilbuild::index({{12, 4, 0}}, 1));   // a further member of v_n
        return s;
    }

    // Creates the set with n records (their positions kept), leaving it
    // open when `keep_open`.
    void make(int n = kRecords, bool keep_open = false)
    {
        ifilbuild::Built b(set_spec());
        ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
        datno_ = b.ifil.tfilno;
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> r = record(i);
            ASSERT_EQ(kvAddRecord(datno_, r.data()), 0) << i;
            const uint32_t low = kvGetCurrentPos(datno_);
            positions_.push_back((static_cast<uint64_t>(kvTakeHighWord()) << 32) | low);
        }
        if (!keep_open) {
            ASSERT_EQ(kvCloseIsamFile(datno_), 0);
            datno_ = -1;
        }
    }

    int16_t verify(uint32_t options, uint32_t chkkey = 0)
    {
        VerifyFileParams p{};
        p.options = options;
        p.chkkey = chkkey;
        const std::string name = data();
        p.file_name = name.c_str();
        p.output = on_output;
        p.progress = on_progress;
        p.error = on_error;
        return kvVerifyFile(&p);
    }

    // A fresh verification that answers `code` after reporting exactly one
    // problem, of that code, whose text begins with `text`.
    ::testing::AssertionResult one_problem(uint32_t options, uint32_t code, const std::string& text,
                                           uint32_t chkkey = 0)
    {
        seen_ = Seen{};
        const int16_t rc = verify(options, chkkey);
        if (rc != static_cast<int16_t>(code) || seen_.problems.size() != 1 || seen_.problems[0].first != code ||
            seen_.problems[0].second.rfind(text, 0) != 0)
            return ::testing::AssertionFailure() << "answered " << rc << " after\n" << problems();
        return ::testing::AssertionSuccess();
    }

    bool printed(const std::string& text) const
    {
        for (const std::string& l : seen_.lines)
            if (l == text) return true;
        return false;
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> c;
        for (const auto& p : seen_.problems) c.push_back(p.first);
        return c;
    }
    std::string problems() const
    {
        std::string s;
        for (const auto& p : seen_.problems) s += "[" + std::to_string(p.first) + "] " + p.second + "\n";
        return s;
    }

    // The first leaf of the unique index and the position of entry j in it
    // (a 4-byte record position, then the 4-byte key).
    uint64_t unique_entry(int leaf, int j) const
    {
        const treewalk::Result t = treewalk::walk(read_file(unique_index()));
        EXPECT_TRUE(t.ok());
        EXPECT_GT(t.leaves.size(), static_cast<size_t>(leaf));
        return t.leaves[static_cast<size_t>(leaf)] + 18 + static_cast<uint64_t>(j) * 8;
    }

    // The unique index's last leaf linked back to its first, both ways: a
    // chain the key steps follow round and round. The leaves in key order.
    std::vector<uint64_t> loop_chain()
    {
        const treewalk::Result t = treewalk::walk(read_file(unique_index()));
        EXPECT_TRUE(t.ok());
        EXPECT_GE(t.leaves.size(), 3u);
        patch(unique_index(), t.leaves.back(), le32(static_cast<uint32_t>(t.leaves.front())));
        patch(unique_index(), t.leaves.front() + 4, le32(static_cast<uint32_t>(t.leaves.back())));
        return t.leaves;
    }

    Seen seen_;
    int16_t datno_ = -1;
    std::vector<uint64_t> positions_;
};

// ---- sound sets ---------------------------------------------------------------

TEST_F(VerifyFile, SoundSetPassesEveryScanAndLeavesTheInstanceAsItWas)
{
    make();
    inst().user_profile = 0;
    const uint32_t opflags2 = inst().opflags2;
    EXPECT_EQ(verify(0x1F), 0) << problems();
    EXPECT_TRUE(seen_.problems.empty());
    EXPECT_TRUE(printed("Scanning data file..."));
    EXPECT_TRUE(printed("Number of records read from data file :          600"));
    EXPECT_TRUE(printed("Record count in data file header      :          600"));
    EXPECT_TRUE(printed("Scanning index #1: " + unique_index() + "..."));
    EXPECT_TRUE(printed("Scanning index #2: " + names_index() + "..."));
    EXPECT_TRUE(printed("Number of keys read from index file   :          600"));
    // the names index holds no key for the blank names
    EXPECT_TRUE(printed("Number of keys read from index file   :          588"));
    EXPECT_TRUE(printed("Scanning index #3: " + names_index() + " member #1..."));
    EXPECT_EQ(inst().user_profile, 0);
    EXPECT_EQ(inst().opflags2, opflags2);
    EXPECT_EQ(inst().verify_output, nullptr);
    EXPECT_EQ(inst().verify_error, nullptr);
    EXPECT_EQ(inst().verify_file_run, nullptr);
    EXPECT_TRUE(open_numbers().empty());

    // phases: data start, steps, done; each index's start, steps, end, done
    ASSERT_FALSE(seen_.progress.empty());
    EXPECT_EQ(seen_.progress.front(), std::make_pair(255, 0));
    std::vector<int> marks;
    for (const auto& [phase, percent] : seen_.progress)
        if (phase != 254 && phase != 251) marks.push_back(phase);
    EXPECT_EQ(marks, (std::vector<int>{255, 253, 252, 250, 252, 250, 252, 250}));
}

TEST_F(VerifyFile, OpenForWritingAloneOpensAndClosesTheSet)
{
    make(10);
    EXPECT_EQ(verify(0x1), 0);
    EXPECT_TRUE(seen_.lines.empty());
    EXPECT_TRUE(seen_.progress.empty());
    EXPECT_TRUE(open_numbers().empty());
}

TEST_F(VerifyFile, NoParameterBlockAndAMissingFile)
{
    EXPECT_EQ(kvVerifyFile(nullptr), 540);
    EXPECT_EQ(verify(0x2), 12);
    ASSERT_EQ(seen_.problems.size(), 1u);
    EXPECT_EQ(seen_.problems[0].first, 12u);
    EXPECT_EQ(seen_.problems[0].second.rfind("Unable to open file " + data() + ": system error code ", 0), 0u);
}

TEST_F(VerifyFile, WithoutAnErrorCallbackProblemsGoToTheConsole)
{
    make(20);
    patch(data(), 24, le32(21));   // the header's record count one too high
    ConsoleCapture console;
    VerifyFileParams p{};
    p.options = 0x2;
    const std::string name = data();
    p.file_name = name.c_str();
    EXPECT_EQ(kvVerifyFile(&p), 601);
    EXPECT_NE(console.text().find("ERROR: [601] Record count in data file header does not match actual number of "
                                  "records in data file."),
              std::string::npos)
        << console.text();
}

// ---- chkkey -------------------------------------------------------------------

TEST_F(VerifyFile, ChkkeyPicksOneIndexOrIsRefused)
{
    make(50);
    // a key missing from the names index only
    {
        const int16_t d = kvOpenFileIfil(-1, data().c_str(), 0);
        ASSERT_GE(d, 0);
        const std::vector<uint8_t> r = record(3);
        uint8_t full[12];
        std::memcpy(full, r.data() + 4, 8);
        const uint64_t at = positions_[3];
        for (int b = 0; b < 4; ++b) full[8 + b] = static_cast<uint8_t>(at >> (8 * (3 - b)));
        ASSERT_EQ(DELKEYPOS(static_cast<uint16_t>(d + 2), full, static_cast<uint32_t>(at)), 0);
        ASSERT_EQ(kvCloseIsamFile(d), 0);
    }
    struct Row {
        uint32_t chkkey;
        int16_t result;
        const char* text;   // the one problem's text, or null for none
    };
    const Row rows[] = {
        {0, 101, "Could not find record by key; record at offset 0x"},
        {1, 0, nullptr},
        {2, 101, "Could not find record by key; record at offset 0x"},
        {3, 0, nullptr},
        {4, 46, "Invalid value specified for chkkey parameter: the specified value is not valid for this data file"},
        {128, 46, "Invalid value specified for chkkey parameter: the specified value is not valid for this data file"},
        {129, 22, "Invalid value specified for chkkey parameter: it must be between 1 and 128 (MAX_DAT_KEY)"},
    };
    for (const Row& r : rows) {
        if (r.text == nullptr) {
            seen_ = Seen{};
            EXPECT_EQ(verify(0x6, r.chkkey), 0) << r.chkkey << problems();
            continue;
        }
        EXPECT_TRUE(one_problem(0x6, static_cast<uint32_t>(r.result), r.text, r.chkkey)) << r.chkkey;
        if (r.result != 101) {
            EXPECT_FALSE(printed("Scanning data file...")) << "a refused chkkey scans nothing";
        }
    }
    // the index scan refuses the same values
    EXPECT_TRUE(one_problem(0x8, 22, "Invalid value specified for chkkey parameter: it must be", 129));
}

// ---- one damage each ------------------------------------------------------------

TEST_F(VerifyFile, ADroppedKeyIsMissedByTheDataScanOnly)
{
    make(kRecords, true);
    const std::vector<uint8_t> r = record(10);
    ASSERT_EQ(DELKEYPOS(static_cast<uint16_t>(datno_ + 1), r.data(), static_cast<uint32_t>(positions_[10])), 0);
    ASSERT_EQ(kvCloseIsamFile(datno_), 0);

    EXPECT_TRUE(one_problem(0x4, 101, "Could not find record by key; record at offset 0x" +
                                          filebytes::hex(positions_[10]) + "; index 1"));
    EXPECT_TRUE(printed("Number of errors detected             :            1"));
    seen_ = Seen{};
    EXPECT_EQ(verify(0x18), 0) << problems();   // the index agrees with its header
}

TEST_F(VerifyFile, AKeyAtAnotherRecordIsAMismatchBothWays)
{
    make();
    // entry 5 of the first leaf takes entry 6's record position
    const uint64_t e5 = unique_entry(0, 5);
    const std::string idx = read_file(unique_index());
    patch(unique_index(), e5, std::vector<uint8_t>(idx.begin() + static_cast<long>(e5) + 8,
                                                    idx.begin() + static_cast<long>(e5) + 12));
    EXPECT_TRUE(one_problem(0x4, 160,
                            "Mismatched record offset of 0x" + filebytes::hex(positions_[6]) +
                                " in index; record at offset 0x" + filebytes::hex(positions_[5]) + "; index 1"));
    EXPECT_TRUE(one_problem(0x10, 160,
                            "Key formed from record image differs from key; record at offset 0x" +
                                filebytes::hex(positions_[6]) + "; index 1 node 0x"));
}

TEST_F(VerifyFile, AKeyFieldChangedBehindTheIndex)
{
    make();
    patch(data(), positions_[200], {0x01, 0x00, 0x00, 0x01});   // an id no record has
    EXPECT_TRUE(one_problem(0x4, 101, "Could not find record by key; record at offset 0x" +
                                          filebytes::hex(positions_[200]) + "; index 1"));
    EXPECT_TRUE(one_problem(0x10, 160, "Key formed from record image differs from key; record at offset 0x" +
                                           filebytes::hex(positions_[200]) + "; index 1 node 0x"));
}

// The definition stored in the data file says a record length of 0 where
// the header says kRecLen: the contradiction is reported, and the records
// are still checked by the header's geometry, so a key field changed behind
// the index is found as on a sound set.
TEST_F(VerifyFile, AStoredDefinitionContradictingTheHeader)
{
    make();
    damage::FileImage f(data());
    const resdec::Chain c = resdec::check_chain(resdec::file_reader(data()), f.get(damage::kFirstResource),
                                                f.layout().huge);
    ASSERT_TRUE(c.ok) << c.error;
    uint64_t reclen_at = 0;
    for (const resdec::Resource& r : c.resources) {
        const std::optional<defcodec::DefBody> body = defcodec::decode_def(r.body);
        if (!body.has_value()) continue;
        for (uint32_t b = 0; b < 128 && reclen_at == 0; ++b) {
            const auto block = body->block(b);
            if (block.has_value() && ifilcodec::decode(*block).has_value())
                reclen_at = r.pos + f.layout().res_header + body->dir[b].offset + 6;
        }
    }
    ASSERT_NE(reclen_at, 0u) << "no stored definition found";
    patch(data(), reclen_at, {0x00, 0x00});
    patch(data(), positions_[200], {0x01, 0x00, 0x00, 0x01});   // an id no record has
    seen_ = Seen{};
    EXPECT_EQ(verify(0x4), 1138) << problems();
    const std::vector<uint32_t> got = codes();
    EXPECT_NE(std::find(got.begin(), got.end(), 101u), got.end()) << problems();
}

// A header saying a mirror is attached (extended-mode bit 0x01) when the
// file has none: the open for writing refuses the set with 550, so the
// verification, read-only by default, reports it for each file of the set.
TEST_F(VerifyFile, AMirrorBitWithoutAMirrorIsWhatTheOpenRefuses)
{
    for (const std::string& file : {data(), unique_index(), names_index()}) {
        SCOPED_TRACE(file);
        positions_.clear();
        for (const std::string& n : {data(), unique_index(), names_index()}) std::remove(n.c_str());
        make();
        ASSERT_FALSE(HasFatalFailure());
        std::string bytes = read_file(file);
        bytes[98] = static_cast<char>(bytes[98] | 0x01);
        write_file(file, bytes);
        ifilbuild::Built b(set_spec());
        EXPECT_EQ(kvOpenIfil(&b.ifil), 550);
        seen_ = Seen{};
        EXPECT_EQ(verify(0x1E), 550) << problems();
        ASSERT_FALSE(seen_.problems.empty());
        EXPECT_NE(seen_.problems[0].second.find("says a mirror is attached"), std::string::npos) << problems();
    }
}

TEST_F(VerifyFile, ARecordThatFormsNoKeyIsReported)
{
    make();
    patch(data(), positions_[20] + 4, std::vector<uint8_t>(8, ' '));   // blank name: no key
    seen_ = Seen{};
    EXPECT_EQ(verify(0x4), 0) << "a suppressed key passes the data scan: " << problems();
    EXPECT_TRUE(one_problem(0x10, 160, "Could not form key from record image; record at offset 0x" +
                                           filebytes::hex(positions_[20]) + "; index 2 node 0x"));
}

TEST_F(VerifyFile, HeaderCountsThatDisagree)
{
    make();
    struct Row {
        const char* what;
        std::string file;
        uint32_t count;
        uint32_t options;
        std::string text;
    };
    const Row rows[] = {
        {"records +1", data(), kRecords + 1, 0x2,
         "Record count in data file header does not match actual number of records in data file."},
        {"keys +1", unique_index(), kRecords + 1, 0x8,
         "Key count in index file header does not match actual number of keys in index file."},
        {"keys -1", unique_index(), kRecords - 1, 0x8,
         "Index header key count (599) is smaller than actual number of keys; index 1 node 0x"},
    };
    for (const Row& r : rows) {
        const std::string before = read_file(r.file);
        patch(r.file, 24, le32(r.count));
        EXPECT_TRUE(one_problem(r.options, 601, r.text)) << r.what;
        write_file(r.file, before);
    }
}

// Files with 8-byte offsets keep a count's high word 128 bytes after its
// low word: a count 2^32 too high is a count that differs.
TEST_F(VerifyFile, CountsCompareInSixtyFourBits)
{
    {
        ifilbuild::Set spec = set_spec();
        spec.pos_width = 8;
        ifilbuild::Built b(spec);
        std::vector<XCREblk> x(3);   // the data file and two index files
        for (XCREblk& e : x) e.x8mode = 0x40;
        ASSERT_EQ(kvCreateIfilXcre(&b.ifil, nullptr, nullptr, 0, nullptr, nullptr, x.data()), 0) << inst().isamerr_cod;
        for (int i = 0; i < 30; ++i) {
            std::vector<uint8_t> r = record(i);
            ASSERT_EQ(kvAddRecord(b.ifil.tfilno, r.data()), 0);
        }
        ASSERT_EQ(kvCloseIsamFile(b.ifil.tfilno), 0);
    }
    EXPECT_EQ(verify(0x1E), 0) << problems();
    struct Row {
        std::string file;
        uint32_t options;
        std::string count_line;
        std::string text;
    };
    const Row rows[] = {
        {data(), 0x2, "Record count in data file header      :   4294967326",
         "Record count in data file header does not match actual number of records in data file."},
        {unique_index(), 0x8, "Key count in index file header        :   4294967326",
         "Key count in index file header does not match actual number of keys in index file."},
    };
    for (const Row& r : rows) {
        const std::string before = read_file(r.file);
        ASSERT_EQ(filebytes::le(before, 24, 4), 30u);
        patch(r.file, 24 + 128, le32(1));
        seen_ = Seen{};
        EXPECT_EQ(verify(r.options), 601) << r.file;
        EXPECT_TRUE(printed(r.count_line)) << r.file;
        ASSERT_EQ(seen_.problems.size(), 1u) << problems();
        EXPECT_EQ(seen_.problems[0].second, r.text);
        write_file(r.file, before);
    }
}

// The key steps refuse a leaf link that leads back (the keys would come
// round again): the walk reports it as the cycle it is, at the last leaf.
// The node layer marks the index for rebuilding in its header as it
// refuses the link; the close of a set open for writing would store that
// mark, but the verifier writes nothing of its findings.
TEST_F(VerifyFile, ALeafChainLoopingBackIsACycle)
{
    make();
    const std::vector<uint64_t> leaves = loop_chain();
    const std::string damaged = read_file(unique_index());
    const std::string records = read_file(data());
    for (const uint32_t options : {0x8u, 0x9u, 0x1Fu}) {
        seen_ = Seen{};
        EXPECT_EQ(verify(options), 601) << options;
        EXPECT_EQ(codes(), (std::vector<uint32_t>{601, 601})) << problems();
        ASSERT_EQ(seen_.problems.size(), 2u);
        EXPECT_EQ(seen_.problems[0].second, "Index header key count (600) is smaller than actual number of keys; "
                                            "index 1 node 0x" + filebytes::hex(leaves.back()));
        EXPECT_EQ(seen_.problems[1].second, "Index Cycle dectected in index 1 at node 0x" + filebytes::hex(leaves.back()));
        EXPECT_TRUE(printed("Number of keys read from index file   :          600"));
        EXPECT_TRUE(printed("Number of errors detected             :            2"));
        EXPECT_FALSE(printed("Scanning index #2: " + names_index() + "...")) << "the cycle ends the scan";
        const std::string after = read_file(unique_index());
        if ((options & 0x1) == 0) {
            EXPECT_EQ(filebytes::first_difference(after, damaged), -1) << options;
            EXPECT_EQ(filebytes::first_difference(read_file(data()), records), -1) << options;
        }
        // an open for writing stores its mode in the headers, and no more
        EXPECT_EQ(after[kUpdateFlagAt], damaged[kUpdateFlagAt]) << options;
    }
}

// More keys than the header counts start the cycle watch: a key that does
// not rise above the one before ends the scan.
TEST_F(VerifyFile, KeysFallingBackAfterTheHeaderCountAreACycle)
{
    make();
    const uint64_t e10 = unique_entry(0, 10);
    const uint64_t leaf = unique_entry(0, 0) - 18;
    const std::string idx = read_file(unique_index());
    const auto at = [&](uint64_t off) { return idx.begin() + static_cast<long>(off); };
    const std::vector<uint8_t> k10(at(e10 + 4), at(e10 + 8));
    const std::vector<uint8_t> k11(at(e10 + 12), at(e10 + 16));
    patch(unique_index(), e10 + 4, k11);   // entries 10 and 11 swap their keys
    patch(unique_index(), e10 + 12, k10);
    patch(unique_index(), 24, le32(5));
    EXPECT_EQ(verify(0x8), 601);
    ASSERT_EQ(codes(), (std::vector<uint32_t>{601, 601})) << problems();
    EXPECT_EQ(seen_.problems[0].second, "Index header key count (5) is smaller than actual number of keys; index 1 node 0x" +
                                            filebytes::hex(leaf));
    EXPECT_EQ(seen_.problems[1].second, "Index Cycle dectected in index 1 at node 0x" + filebytes::hex(leaf));
    EXPECT_TRUE(printed("Number of keys read from index file   :           12"));
    EXPECT_TRUE(printed("Key count in index file header        :            5"));
    EXPECT_FALSE(printed("Scanning index #2: " + names_index() + "...")) << "the cycle ends the scan";
}

TEST_F(VerifyFile, TheTailBetweenLogicalAndPhysicalEnd)
{
    make(40);
    const std::string clean = read_file(data());
    const uint64_t logical = filebytes::le(clean, 8, 4);
    const uint64_t physical = filebytes::le(clean, 0, 4);
    ASSERT_LT(logical + 2, physical) << "the growth left a tail";
    ASSERT_EQ(physical + 1, clean.size());
    struct Row {
        const char* what;
        uint64_t at;        // the byte changed (or the size cut by one: at 0)
        uint32_t options;
        int16_t result;
    };
    const Row rows[] = {
        {"first tail byte", logical + 1, 0x3, 1133},
        {"the byte at the physical end", physical, 0x3, 1133},
        {"read-only: the tail is not read", logical + 1, 0x2, 0},
        {"file one byte short", 0, 0x3, 1134},
    };
    for (const Row& r : rows) {
        std::string f = clean;
        if (r.at != 0) {
            f[r.at] = 0;
        } else {
            f.pop_back();
        }
        write_file(data(), f);
        seen_ = Seen{};
        EXPECT_EQ(verify(r.options), r.result) << r.what << problems();
        if (r.result != 0) {
            ASSERT_EQ(codes(), (std::vector<uint32_t>{static_cast<uint32_t>(r.result)})) << r.what;
            EXPECT_EQ(seen_.problems[0].second, "End Of File discrepancy");
        }
    }
    // the end check on its own
    write_file(data(), clean);
    const int16_t d = kvOpenFileIfil(-1, data().c_str(), 0);
    ASSERT_GE(d, 0);
    EXPECT_EQ(kvVerifyEofFill(kvgetfcb(d), clean.size()), 0);
    EXPECT_EQ(kvVerifyEofFill(kvgetfcb(d), clean.size() + 1), 1134);
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

// A logical end raised past the physical end (one flipped bit of the
// header) leaves no tail to check and the physical end still the file's
// last byte: the header check finds it whether or not the tail is read,
// before any record is.
TEST_F(VerifyFile, ALogicalEndPastThePhysicalEndIsDamage)
{
    make(40);
    const std::string clean = read_file(data());
    const uint64_t logical = filebytes::le(clean, 8, 4);
    const uint64_t physical = filebytes::le(clean, 0, 4);
    struct Row {
        const char* what;
        uint64_t logical;
        uint32_t options;
    };
    const Row rows[] = {
        {"one past the physical end", physical + 1, 0x2},
        {"a flipped high bit", logical | 0x08000000u, 0x2},
        {"a flipped high bit, the tail read", logical | 0x08000000u, 0x3},
        {"all but all ones", 0xFFFFFFFEu, 0x1E},
    };
    for (const Row& r : rows) {
        std::string f = clean;
        for (int i = 0; i < 4; ++i) f[8 + static_cast<size_t>(i)] = static_cast<char>(r.logical >> (8 * i));
        write_file(data(), f);
        seen_ = Seen{};
        EXPECT_EQ(verify(r.options), 1136) << r.what << "\n" << problems();
        ASSERT_FALSE(seen_.problems.empty()) << r.what;
        EXPECT_EQ(seen_.problems[0].first, 1136u) << r.what;
        EXPECT_EQ(seen_.problems[0].second.rfind("Logical end of file", 0), 0u) << seen_.problems[0].second;
    }
    // the logical end at the physical end is sound
    std::string f = clean;
    for (int i = 0; i < 4; ++i) f[8 + static_cast<size_t>(i)] = static_cast<char>(physical >> (8 * i));
    write_file(data(), f);
    seen_ = Seen{};
    EXPECT_NE(verify(0x2), 1136) << problems();
}

// A data file inside a superfile host keeps no end of its own: its records
// lie in the host, whose growth fills the host's tail and whose physical
// end is the host file's last byte. The end check of a member reads the
// host's tail, so a sound member passes and a byte spoilt in the host's
// tail is still found.
TEST_F(VerifyFile, TheEndOfASuperfileMemberIsItsHosts)
{
    ifilbuild::Set hs;
    hs.data = path("host.sup");
    hs.dmode = 0x200;
    ifilbuild::Built host(hs);
    ASSERT_EQ(kvCreateIfil(&host.ifil), 0) << inst().isamerr_cod;
    ifilbuild::Set ms;
    ms.data = hs.data + "!m";
    ms.reclen = kRecLen;
    // made without resources or a stored definition, though a member may
    // keep both (the member resource tests verify such sets by name): the
    // scan runs on the member as its create left it open
    ms.dmode = 0x800;
    ifilbuild::Built member(ms);
    ASSERT_EQ(kvCreateIfil(&member.ifil), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    const int16_t d = member.ifil.tfilno;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> r = record(i);
        ASSERT_EQ(kvAddRecord(d, r.data()), 0) << i;
    }
    FCB* m = kvgetfcb(d);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(hdr_filemode(m) & 0x9, 0x9) << "open for writing";
    VerifyFileParams p{};
    p.options = 0x3;
    p.error = on_error;
    inst().verify_output = on_output;   // the scan on its own reports through the instance's channel
    EXPECT_EQ(kvVerifyDataScan(&p, d), 0) << problems();
    EXPECT_TRUE(printed("Number of records read from data file :           40"));

    // the host's tail: the byte past the host's logical end
    FCB* h = kvgetfcb(host.ifil.tfilno);
    const uint64_t logical = hget64(h, hdroff::kNumrec);
    ASSERT_LT(logical, hget64(h, hdroff::kPhyrec)) << "the growth left a tail";
    uint8_t zero = 0;
    ASSERT_EQ(ikvio81x(kIoModeWrite, h, 0, static_cast<uint32_t>(logical + 1), &zero, 1, nullptr, 0), 0);
    seen_ = Seen{};
    EXPECT_EQ(kvVerifyDataScan(&p, d), 1133) << problems();
    EXPECT_EQ(codes(), (std::vector<uint32_t>{1133})) << problems();
    inst().verify_output = nullptr;
    EXPECT_EQ(kvCloseIsamFile(d), 0);
    EXPECT_EQ(kvCloseIsamFile(host.ifil.tfilno), 0);
}

// ---- the callbacks --------------------------------------------------------------

TEST_F(VerifyFile, TheErrorCallbackGoesOnStopsOrPicksTheResult)
{
    make();
    patch(data(), positions_[100], {0x01, 0x00, 0x00, 0x01});   // 101 at record 100
    const uint64_t e = unique_entry(1, 3);                       // a key of a later record moved
    const std::string idx = read_file(unique_index());
    patch(unique_index(), e, std::vector<uint8_t>(idx.begin() + static_cast<long>(e) + 8,
                                                   idx.begin() + static_cast<long>(e) + 12));
    struct Row {
        std::vector<int> answers;
        int16_t result;
        size_t reports;
        bool index_scan;   // the index scan ran after the data scan
    };
    const Row rows[] = {
        {{}, 101, 2, true},            // 0: every problem, the first one's code
        {{1}, 101, 1, false},          // stop at the first
        {{0, 1}, 101, 2, false},       // stop at the second: still the first one's code
        {{0, 910}, 160, 2, false},     // 910: this problem's code
        {{910}, 101, 1, false},
    };
    for (const Row& r : rows) {
        seen_ = Seen{};
        seen_.answers = r.answers;
        EXPECT_EQ(verify(0xC), r.result) << problems();
        EXPECT_EQ(seen_.problems.size() >= r.reports, true) << problems();
        if (!r.index_scan) {
            EXPECT_EQ(seen_.problems.size(), r.reports) << problems();
        }
        EXPECT_EQ(printed("Scanning index #1: " + unique_index() + "..."), r.index_scan);
        EXPECT_TRUE(open_numbers().empty());
    }
}

TEST_F(VerifyFile, AProgressStopGives910)
{
    make(300);
    for (const int phase : {255, 254, 252, 251, 250}) {
        seen_ = Seen{};
        seen_.stop_phase = phase;
        EXPECT_EQ(verify(0x1E), 910) << phase;
        EXPECT_EQ(seen_.progress.back().first, phase);
        EXPECT_TRUE(open_numbers().empty());
    }
}

TEST_F(VerifyFile, SystemCodeIsTheFirstProblems)
{
    make(40);
    const std::string clean = read_file(data());
    // a failing read of the index (the platform's code 5) after a
    // problem without a system code, and on its own
    for (const bool header_too : {true, false}) {
        write_file(data(), clean);
        if (header_too) patch(data(), 24, le32(41));
        bool found = false;
        int16_t result = 0;
        for (int k = 1; k < 400 && !found; ++k) {
            SeamGuard seam;
            countdown_fault::install_reads();
            countdown_fault::arm(k);
            seen_ = Seen{};
            inst().sysiocod = 0;
            result = verify(0xA);
            if (!countdown_fault::fired) break;
            found = !seen_.problems.empty() && seen_.system_codes.back() == 5 &&
                    seen_.problems.back().second.rfind("Error reading key #", 0) == 0;
        }
        ASSERT_TRUE(found) << "no read of the index failed";
        if (header_too) {
            ASSERT_EQ(codes().front(), 601u) << problems();
            EXPECT_EQ(result, 601);
            EXPECT_NE(seen_.system_codes[0], 5u);
            EXPECT_EQ(inst().sysiocod, seen_.system_codes[0]);
        } else {
            EXPECT_EQ(seen_.problems.size(), 1u) << problems();
            EXPECT_EQ(result, static_cast<int16_t>(codes().front()));
            EXPECT_EQ(inst().sysiocod, 5);
        }
    }
}

// ---- buffers --------------------------------------------------------------------

TEST_F(VerifyFile, NoRecordBufferIs82ForBothScans)
{
    make(10);
    const int16_t d = kvOpenFileIfil(-1, data().c_str(), 0);
    ASSERT_GE(d, 0);
    SeamGuard seam;
    VerifyFileParams p{};
    p.options = 0x1E;
    p.error = on_error;
    countdown_fault::install_calloc();
    countdown_fault::arm(1);
    EXPECT_EQ(kvVerifyDataScan(&p, d), 82);
    countdown_fault::arm(1);
    EXPECT_EQ(kvVerifyIndexScan(&p, d), 82);
    countdown_fault::arm(2);   // the key buffers
    EXPECT_EQ(kvVerifyIndexScan(&p, d), 82);
    countdown_fault::arm(0);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{82}));
    EXPECT_EQ(seen_.problems.back().second, "Could not allocate key buffers");
    EXPECT_EQ(kvVerifyIndexScan(&p, d), 0);
    ASSERT_EQ(kvCloseIsamFile(d), 0);
}

TEST_F(VerifyFile, VariableLengthRecordsLongerThanTheBufferGrowIt)
{
    ifilbuild::Built b(set_spec(true));
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0) << inst().isamerr_cod;
    const int16_t d = b.ifil.tfilno;
    std::mt19937 rng(5);
    int added = 0;
    for (int i = 0; i < 120; ++i) {
        std::vector<uint8_t> r = record(i);
        r.resize(kRecLen + (i % 3 == 0 ? rng() % 3000 : rng() % 40), static_cast<uint8_t>('a' + i % 26));
        ASSERT_EQ(kvAddVarRecord(d, r.data(), static_cast<uint32_t>(r.size())), 0) << i;
        ++added;
    }
    ASSERT_EQ(kvCloseIsamFile(d), 0);
    EXPECT_EQ(verify(0x1F), 0) << problems();
    EXPECT_TRUE(printed("Number of records read from data file :          120"));
    EXPECT_FALSE(printed("Record count in data file header      :          120")) << "fixed-length files only";
    EXPECT_TRUE(printed("Number of keys read from index file   :          120"));
}

// ---- a seeded sweep ---------------------------------------------------------------

// Cuts of the data file and flipped bits in the unique index's leaf chain:
// each is reported, never a crash or a hang.
TEST_F(VerifyFile, SeededDamageIsReportedNotFatal)
{
    make(300);
    const std::string dat = read_file(data());
    const std::string idx = read_file(unique_index());
    const treewalk::Result t = treewalk::walk(idx);
    ASSERT_TRUE(t.ok());
    std::mt19937 rng(48);
    for (int round = 0; round < 24; ++round) {
        const bool cut = round % 2 == 0;
        if (cut) {
            const size_t at = 1024 + rng() % (dat.size() - 1024);
            write_file(data(), dat.substr(0, at));
            write_file(unique_index(), idx);
        } else {
            // a bit of a leaf's successor link (the last leaf's is 0)
            std::string f = idx;
            const uint64_t leaf = t.leaves[rng() % (t.leaves.size() - 1)];
            const uint64_t at = leaf + rng() % 4;
            f[at] = static_cast<char>(f[at] ^ (1 << (rng() % 8)));
            write_file(data(), dat);
            write_file(unique_index(), f);
        }
        seen_ = Seen{};
        const int16_t result = verify(cut ? 0x1F : 0x1E);
        EXPECT_NE(result, 0) << "round " << round << (cut ? " cut" : " link") << problems();
        EXPECT_TRUE(open_numbers().empty()) << "round " << round;
    }
}

}  // namespace
