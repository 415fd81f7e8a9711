// Compaction over its options, against the model of compact_model.h: each
// set is made by the engine, compacted, decoded from its bytes by the
// test-side decoders and reopened by name. The copy must hold the old
// file's records in their order (serials renumbered in that order when
// asked, the record form switched when asked), every index must pass the
// tree checker and hold exactly the keys the model builds, the user
// resources and the identity value must come across, and only a reject
// file may be left beside the set.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/status_log.h"
#include "files/dar.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "support/verify_clean.h"
#include "support/ifil_codec.h"
#include "support/record_codec.h"
#include "support/reject_codec.h"
#include "support/tempdir.h"

#include "compact_model.h"

namespace {

using namespace cmpmodel;

constexpr int16_t opt(int bits) { return static_cast<int16_t>(-(0x4000 | bits)); }

// The record form the copy must have.
enum class Form { Same, CompressedVar, PlainVar, WordVar };

struct Row {
    const char* name;
    Shape shape;
    int16_t option;
    int16_t result = 0;
    Form form = Form::Same;
    bool extra_unique = false;   // the compaction's IFIL adds a unique index over the group
    bool caller_blocks = false;  // the caller's create blocks, all zero (no 8-byte positions asked)
    bool update_names = false;   // the caller's IFIL names index 0 differently
    bool defaults = false;       // through kvCompactIfilDefaults
};

Shape fixed_shape()
{
    Shape s;
    s.identity = true;
    return s;
}
Shape var_shape(bool compressed = false, bool recword = false)
{
    Shape s;
    s.variable = true;
    s.compressed = compressed;
    s.recword = recword;
    return s;
}
Shape with(Shape s, void (*change)(Shape&))
{
    change(s);
    return s;
}

const Row kRows[] = {
    {"none_fixed", fixed_shape(), -1, 0, Form::Same, false, false, false, true},
    {"none_old_form_105", fixed_shape(), -105},
    {"none_variable", var_shape(), -1},
    {"none_compressed_huge", with(var_shape(true), [](Shape& s) { s.huge = true; }), -1},
    {"reserial_fixed", with(fixed_shape(), [](Shape& s) { s.serial = true; }), opt(0x10)},
    {"reserial_variable", with(var_shape(), [](Shape& s) { s.serial = true; }), opt(0x10)},
    {"recompress_fixed_to_variable", fixed_shape(), opt(0x20), 0, Form::CompressedVar},
    {"recompress_compressed_to_plain", var_shape(true), opt(0x20), 0, Form::PlainVar},
    {"recword_on_fixed", fixed_shape(), opt(0x100), 0, Form::WordVar},
    {"recword_off", var_shape(false, true), opt(0x100), 0, Form::PlainVar},
    {"update_stores_the_callers_ifil", fixed_shape(), opt(0x2), 0, Form::Same, false, false, true},
    {"update_old_form_99", fixed_shape(), -99, 0, Form::Same, false, false, true},
    {"caller_blocks_keep_huge_positions", with(fixed_shape(), [](Shape& s) { s.huge = true; }), -1, 0,
     Form::Same, false, true},
    {"duplicates_purged", with(fixed_shape(), [](Shape& s) { s.groups = 5; }), opt(0x4), 650, Form::Same, true},
    {"duplicates_purged_old_form_101", with(fixed_shape(), [](Shape& s) { s.groups = 7; }), -101, 650, Form::Same,
     true},
    {"duplicates_listed", with(fixed_shape(), [](Shape& s) { s.groups = 5; }), -1, 652, Form::Same, true},
    {"duplicates_purged_huge_variable",
     with(var_shape(), [](Shape& s) { s.groups = 4; s.huge = true; }), opt(0x4), 650, Form::Same, true},
    {"duplicates_purged_after_recompress", with(fixed_shape(), [](Shape& s) { s.groups = 5; }), opt(0x4 | 0x20),
     650, Form::CompressedVar, true},
    {"only_deleted_fixed", with(fixed_shape(), [](Shape& s) { s.delete_every = 1; }), -1},
    {"only_deleted_variable", with(var_shape(true), [](Shape& s) { s.delete_every = 1; }), -1},
};

// The reject file may lie outside the test's directory: removed at the end.
struct RejectFileRemover {
    std::string name;
    ~RejectFileRemover()
    {
        if (!name.empty()) std::remove(name.c_str());
    }
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class CompactModel : public CompactTest, public ::testing::WithParamInterface<Row> {
protected:
    void expect_reopened(bool variable, const std::string& name0, bool identity);
};

// The decoder the model reads files with answers a damaged record length
// of 0 with an error, not an endless walk.
TEST_F(CompactTest, DecoderRefusesAFixedFileWithRecordLengthZero)
{
    ASSERT_NO_FATAL_FAILURE(make(Shape{}));
    std::fstream f(data_path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(44);
    f.write("\0\0", 2);
    f.close();
    const DataFile d = decode_data(data_path());
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("record length of 0"), std::string::npos) << d.error;
}

TEST_P(CompactModel, CopyHoldsTheModel)
{
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(row.shape));
    // the model holds for the set as the engine made it
    expect_indexes(keydefs(false), old_.records, row.shape.huge ? 8 : 4, {}, "before");
    const std::vector<KeyDef> keys = keydefs(row.extra_unique);
    std::vector<XCREblk> blocks(1 + keys.size());
    const int16_t dfilmod = row.shape.variable ? 0x4 : 0;
    const int16_t rc =
        compact(row.option, keys, row.caller_blocks ? blocks.data() : nullptr, row.update_names, row.defaults);
    ASSERT_EQ(rc, row.result) << "uerr_cod " << setfix::inst().uerr_cod << " file " << setfix::inst().isamerr_fil;

    // the caller's IFIL as passed, but bit 0x4 after a change to variable length
    const bool to_var = !row.shape.variable && row.form != Form::Same;
    EXPECT_EQ(after_.tfilno, row.option);
    EXPECT_EQ(after_.dfilmod, static_cast<int16_t>(dfilmod | (to_var ? 0x4 : 0)));
    EXPECT_EQ(after_.ifilmod, 0);
    EXPECT_EQ(after_.dfilno, -1);

    // nothing beside the set but the reject file, whose name is logged
    const std::string reject = logged_reject_file();
    EXPECT_EQ(reject.empty(), row.result == 0) << reject;
    for (const std::string& n : strays(keys)) EXPECT_EQ(path(n), reject) << "left beside the set";
    const RejectFileRemover remover{reject};
    if (row.result != 0) {
        ASSERT_TRUE(file_exists(reject)) << reject;
    }

    const DataFile now = decode_data(data_path());
    ASSERT_TRUE(now.ok) << now.error;
    const bool variable = row.shape.variable || to_var;
    EXPECT_EQ(now.layout.variable, variable);
    EXPECT_EQ(now.layout.huge, row.shape.huge);
    const bool compressed = row.form == Form::CompressedVar || (row.form == Form::Same && row.shape.compressed);
    const bool recword = row.form == Form::WordVar || (row.form == Form::Same && row.shape.recword);
    EXPECT_EQ((now.file_features & kXcOptCompressed) != 0, compressed);
    EXPECT_EQ((now.file_features & kXcOptLayouts) != 0, recword);
    for (const Stored& s : now.records) {
        EXPECT_EQ(s.length_word, compressed) << s.pos;
        EXPECT_EQ(s.version_word, recword) << s.pos;
        if (s.length_word && s.word != 0) {
            EXPECT_EQ(s.word, s.image.size()) << s.pos;
        }
    }
    if (compressed && !now.records.empty()) {
        size_t packed = 0;
        for (const Stored& s : now.records) packed += s.inflated ? 1 : 0;
        EXPECT_GT(packed, 0u) << "no record of the copy is compressed";
    }
    if (row.form == Form::Same) {
        EXPECT_LE(now.size, old_.size) << "the copy grew";
    }

    // the full copy: what the data file holds, with the purged records
    // taken from the reject file (entries of the record as the caller
    // sees it, at the copy's positions)
    std::vector<Stored> full = now.records;
    std::set<uint64_t> purged;
    const int width = row.shape.huge ? 8 : 4;
    const bool purge = row.result == 650;
    if (purge) {
        std::vector<rejectcodec::Entry> entries;
        ASSERT_TRUE(rejectcodec::decode(read_file(reject), row.shape.huge, &entries));
        for (const rejectcodec::Entry& e : entries) {
            Stored s;
            s.pos = e.pos;
            s.image = e.image;
            EXPECT_TRUE(purged.insert(s.pos).second) << "a record written twice to the reject file";
            full.push_back(s);
        }
        std::sort(full.begin(), full.end(), [](const Stored& a, const Stored& b) { return a.pos < b.pos; });
    }
    std::vector<Bytes> got;
    for (const Stored& s : full) got.push_back(s.image);
    EXPECT_EQ(got, expected_images(old_, (row.option == opt(0x10)))) << "the copy's records";

    // the rejected records are exactly the model's losers
    if (row.extra_unique) {
        std::set<uint64_t> losers;
        expected_keys(keys.back(), full, width, &losers);
        EXPECT_FALSE(losers.empty());
        if (purge) {
            EXPECT_EQ(purged, losers);
        }
        if (row.result == 652) {
            const std::string text = read_file(reject);
            EXPECT_NE(text.find("Duplicate key(s) found for"), std::string::npos) << text;
            for (uint64_t p : losers) {
                char line[64];
                std::snprintf(line, sizeof line, "recpos=%04x-%08xx", static_cast<unsigned>(p >> 32),
                              static_cast<unsigned>(p));
                EXPECT_NE(text.find(line), std::string::npos) << line;
            }
        }
    }
    expect_indexes(keys, full, width, purged, row.name);

    // serial numbers: renumbered in copy order and the header raised, or
    // kept with the header at least at the highest
    if (row.shape.serial) {
        uint64_t high = 0;
        for (const Stored& s : full) {
            uint32_t v = 0;
            std::memcpy(&v, &s.image[kSerialAt], 4);
            high = std::max<uint64_t>(high, v);
        }
        if (row.option == opt(0x10)) {
            EXPECT_EQ(now.serial, full.size());
        } else {
            EXPECT_GE(now.serial, high);
        }
    }

    EXPECT_EQ(user_resources(now), user_resources(old_));

    expect_reopened(variable, row.update_names ? "byid2" : "id", row.shape.identity);
}

// Reopened by name: the stored definition, the identity value.
void CompactModel::expect_reopened(bool variable, const std::string& name0, bool identity)
{
    kvCloseStatusLog();
    const int16_t d = kvOpenFileIfil(-1, data_path().c_str(), 0);
    ASSERT_GE(d, 0) << setfix::inst().isamerr_cod;
    std::vector<uint8_t> buf(8192);
    uint32_t features = 0;
    ASSERT_GT(kvifilget(d, static_cast<int32_t>(buf.size()), buf.data(), &features, 0), 0);
    const std::optional<ifilcodec::Def> def = ifilcodec::decode(buf);
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ((def->dmode & 0x4) != 0, variable) << "the stored IFIL's dfilmod";
    EXPECT_EQ(def->indexes.at(0).name.value_or(""), name0);
    if (identity) {
        int64_t next = 0;
        EXPECT_EQ(kvGetIdentityValue(d, 2, &next), 0);
        EXPECT_EQ(next, identity_next_);
    }
    EXPECT_EQ(kvCloseIsamFile(d), 0);
    // and the file verifier finds nothing in the compacted set
    EXPECT_EQ(verify_file_findings(data_path()), "");
}

INSTANTIATE_TEST_SUITE_P(Options, CompactModel, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
