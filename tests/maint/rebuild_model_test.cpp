// Whole file sets made by random adds, rewrites and deletes through the
// ISAM layer, damaged on disk by name, rebuilt with kvRebuildIfil: the
// rebuilt files, decoded without the engine, hold what the model says
// (every record the damage missed byte for byte, every index's keys, the
// rejected records in the reject file), the tree checker passes on every
// index, and a second rebuild leaves the data file byte for byte.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "maint/rebuild_model.h"
#include "support/record_codec.h"
#include "support/reject_codec.h"
#include "support/tree_walk.h"
#include "support/verify_clean.h"

namespace {

using namespace rblmodel;

constexpr int16_t kPurge = -101;   // autopurgeIFIL
constexpr int kSteps = 420;
// the header's update counter and close time, and their copy in the
// extended part
constexpr size_t kUpdateCounter = 108;
constexpr size_t kSplitCount = 128 + 140;   // the node splits counted, a statistic

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a damage case does and what the rebuild must then answer.
struct Case {
    const char* name;
    std::function<bool(const Shape&)> applies;
    int16_t options;
    int16_t result;
    bool purge;   // the rejected records leave the data file
};

// Where two images of a data file differ, "" when they do not:
// the header's update counter and close time (and their copy in the
// extended part) and its count of node splits are bookkeeping of the opens
// and are passed over, and so is the order of a fixed-length file's delete
// stack (its top and the links inside deleted slots), which a purge's
// deletions set.
std::string first_change(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return "size " + std::to_string(a.size()) + " then " + std::to_string(b.size());
    const damage::FileLayout l = [&] {
        damage::FileImage img("");
        img.bytes().assign(a.begin(), a.end());
        return img.layout();
    }();
    auto within = [](size_t at, size_t from, size_t n) { return at >= from && at < from + n; };
    for (size_t at = 0; at < a.size(); ++at) {
        if (within(at, kUpdateCounter, 8) || within(at, kUpdateCounter + 128, 8) || within(at, kSplitCount, 4) ||
            within(at, 4, 4) || within(at, 4 + 128, 4))
            continue;
        if (!l.variable && at >= l.first && l.reclen > 0) {
            const size_t slot = l.first + (at - l.first) / l.reclen * l.reclen;
            if (static_cast<uint8_t>(a[slot]) == 0xFF && static_cast<uint8_t>(b[slot]) == 0xFF &&
                within(at, slot + 1, 8))
                continue;
        }
        if (a[at] != b[at]) {
            const size_t n = std::min<size_t>(8, a.size() - at);
            return "byte " + std::to_string(at) + ": " +
                   isammodel::hex(Bytes(a.begin() + static_cast<std::ptrdiff_t>(at),
                                        a.begin() + static_cast<std::ptrdiff_t>(at + n))) +
                   " then " +
                   isammodel::hex(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                                        b.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
    }
    return "";
}

class RebuildModel : public RebuildModelTest, public testing::WithParamInterface<Shape> {
protected:
    // The damage of the case, done to the closed set.
    void damage(const std::string& name)
    {
        damage::FileImage data(data_path());
        const damage::FileLayout l = data.layout();
        if (name == "data header ends and counts") {
            ASSERT_TRUE(damage::header_field(damage::kPhysicalEnd, l.size + 7000).apply(data));
            ASSERT_TRUE(damage::header_field(damage::kLogicalEnd, l.first).apply(data));
            ASSERT_TRUE(damage::header_field(damage::kCount, 12345).apply(data));
            ASSERT_TRUE(data.save());
        } else if (name == "delete stack") {
            // a link inside the stack pointing nowhere, in the first deleted
            // slot as the engine reads the slots (an encrypted slot's mark
            // and link lie under the cipher), and the top gone astray; the
            // adds of the set took every deleted slot again, so two records
            // are deleted first
            delete_two();
            ASSERT_FALSE(HasFatalFailure());
            const uint64_t slot = first_deleted_slot(l);
            ASSERT_NE(slot, 0u) << "a deleted slot";
            write_plain(slot + 1, {0xF0, 0xFF, 0xFF, 0x7F});
            ASSERT_FALSE(HasFatalFailure());
            damage::FileImage again(data_path());
            ASSERT_TRUE(damage::header_field(damage::kDeleteStack, l.first + 3).apply(again));
            ASSERT_TRUE(again.save());
        } else if (name == "free-space index") {
            ASSERT_TRUE(damage::header_field(damage::kRoot, l.size + 999).apply(data));
            ASSERT_TRUE(damage::header_field(damage::kCount, 77).apply(data));
            ASSERT_TRUE(data.save());
            bool node = false;
            for (const damage::Unit& u : damage::FileImage(data_path()).units())
                if (u.mark == reccodec::kNode && !node) {
                    for (uint64_t at = u.pos + l.unit_header + 2; at < u.pos + l.unit_header + 40; ++at)
                        ASSERT_TRUE(damage::flip(at, 0x5A).apply(data_path()));
                    node = true;
                }
            ASSERT_TRUE(node) << "a node of the free-space index";
        } else if (name == "resource links") {
            ASSERT_GE(data.chain().size(), 2u);
            ASSERT_TRUE(damage::resource_link(0, l.size + 64, 3).apply(data));
            ASSERT_TRUE(damage::header_field(damage::kFirstResource, l.first + 1).apply(data));
            ASSERT_TRUE(data.save());
        } else if (name == "index nodes flipped") {
            for (const std::string& p : index_paths()) {
                const uint64_t size = std::filesystem::file_size(p);
                ASSERT_GT(size, 4096u);
                for (uint64_t at = size / 2; at < size / 2 + 48; ++at) ASSERT_TRUE(damage::flip(at).apply(p));
            }
        } else if (name == "leaf link lost") {
            // the index file with the most leaves
            std::string p;
            treewalk::Result r;
            for (const std::string& q : index_paths()) {
                treewalk::Result w = treewalk::walk(slurp(q));
                if (w.leaves.size() > r.leaves.size()) {
                    r = w;
                    p = q;
                }
            }
            ASSERT_GE(r.leaves.size(), 2u) << "an index with more than one leaf";
            damage::FileImage idx(p);
            std::fill_n(idx.bytes().begin() + static_cast<std::ptrdiff_t>(r.leaves[0]), 4, 0);
            std::fill_n(idx.bytes().begin() + static_cast<std::ptrdiff_t>(r.leaves[1]) + 4, 4, 0);
            ASSERT_TRUE(idx.save());
        } else if (name == "index file deleted") {
            ASSERT_TRUE(std::filesystem::remove(index_paths().back()));
        } else if (name == "index file zeroed") {
            const std::string p = index_paths().front();
            const std::string zeros(std::filesystem::file_size(p), '\0');
            std::ofstream(p, std::ios::binary | std::ios::trunc).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        } else if (name == "index file cut") {
            std::filesystem::resize_file(index_paths().front(), 100);
        } else if (name == "a record given another's unique key" || name == "listed, not purged") {
            const auto [donor, victim] = pair_for_sharing();
            share_unique_key(victim, donor, false);
        } else if (name == "a record given every unique key of another") {
            const auto [donor, victim] = pair_for_sharing();
            share_unique_key(victim, donor, true);
        } else {
            FAIL() << "no damage " << name;
        }
    }

    // The first slot, walking the slots as the data pass does (a resource
    // spans the slots of its space length), that is deleted: 0 for none.
    uint64_t first_deleted_slot(const damage::FileLayout& l)
    {
        const Bytes b = plain_data();
        for (uint64_t pos = l.first; pos + l.reclen <= b.size() && pos <= l.logical_end;) {
            if (b[pos] == 0xFE && b[pos + 1] == 0xFE) {
                const uint32_t space = static_cast<uint32_t>(b[pos + 2]) | static_cast<uint32_t>(b[pos + 3]) << 8 |
                                       static_cast<uint32_t>(b[pos + 4]) << 16 |
                                       static_cast<uint32_t>(b[pos + 5]) << 24;
                pos += std::max<uint64_t>(1, (space + l.reclen - 1) / l.reclen) * l.reclen;
                continue;
            }
            if (b[pos] == 0xFF) {
                EXPECT_EQ(records_.count(pos), 0u) << "a deleted slot the model holds: " << pos;
                return pos;
            }
            pos += l.reclen;
        }
        return 0;
    }

    void check_rejects(const Expected& e, const Case& c)
    {
        const std::string reject = logged_reject_file();
        if (e.rejects.empty()) {
            EXPECT_EQ(reject, "") << "no rejects, no reject file";
            return;
        }
        ASSERT_NE(reject, "") << "the reject file is logged";
        ASSERT_TRUE(std::filesystem::exists(reject)) << reject;
        const std::string bytes = slurp(reject);
        if (!c.purge) {
            // a text listing that names every rejected position
            EXPECT_NE(bytes.find("Duplicate key(s) found for"), std::string::npos) << bytes;
            for (const auto& [pos, image] : e.rejects) {
                char at[40];
                std::snprintf(at, sizeof at, "recpos=%04x-%08xx", static_cast<unsigned>(pos >> 32),
                              static_cast<unsigned>(pos));
                EXPECT_NE(bytes.find(at), std::string::npos) << at << " in\n" << bytes;
            }
            return;
        }
        std::vector<rejectcodec::Entry> entries;
        ASSERT_TRUE(rejectcodec::decode(bytes, shape_.huge, &entries)) << "whole entries";
        ASSERT_EQ(entries.size(), e.rejects.size()) << "one entry per rejection";
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].pos, e.rejects[i].first);
            EXPECT_EQ(entries[i].image, e.rejects[i].second);
        }
    }
};

bool any(const Shape&) { return true; }
bool variable_only(const Shape& s) { return s.variable; }
bool fixed_only(const Shape& s) { return !s.variable; }
bool plain_bytes(const Shape& s) { return !s.encrypted; }
bool several_unique(const Shape& s) { return !s.encrypted && s.indexes >= 3; }

const Case kCases[] = {
    {"data header ends and counts", any, kPurge, 0, true},
    {"delete stack", fixed_only, kPurge, 0, true},
    {"free-space index", variable_only, kPurge, 0, true},
    {"resource links", plain_bytes, kPurge, 0, true},
    {"index nodes flipped", plain_bytes, kPurge, 0, true},
    {"leaf link lost", several_unique, kPurge, 0, true},
    {"index file deleted", any, kPurge, 0, true},
    {"index file zeroed", any, kPurge, 0, true},
    {"index file cut", any, kPurge, 0, true},
    {"a record given another's unique key", plain_bytes, kPurge, 650, true},
    {"a record given every unique key of another", several_unique, kPurge, 650, true},
    {"listed, not purged", plain_bytes, 0, 652, false},
};

TEST_P(RebuildModel, EveryDamageRebuildsToTheModel)
{
    const Shape shape = GetParam();
    make(shape, 46, kSteps);
    ASSERT_FALSE(HasFatalFailure());
    // the decoders read the set as made exactly as the model has it
    expect_model(expected(true), "as made");
    ASSERT_FALSE(HasFailure());
    const auto made = snapshot();
    const auto model = records_;
    for (const Case& c : kCases) {
        if (!c.applies(shape)) continue;
        SCOPED_TRACE(describe(shape) + ": " + c.name);
        restore(made);
        records_ = model;
        locate_files();
        damage(c.name);
        ASSERT_FALSE(HasFatalFailure());
        const Expected e = expected(c.purge);
        ASSERT_EQ(rebuild(c.options), c.result) << "isamerr " << kvCur().isamerr_cod << " file " << kvCur().isamerr_fil
                                                << log_tail(8);
        expect_model(e, "after the rebuild");
        check_rejects(e, c);
        EXPECT_TRUE(open_numbers().empty()) << "no file left open";
        EXPECT_EQ(unexplained_files(), std::vector<std::string>{});
        for (const std::string& n : files_on_disk()) EXPECT_NE(n.rfind("swT", 0), 0u) << "sort work file " << n;
        // a second rebuild finds nothing to change
        const std::string before = slurp(data_path());
        EXPECT_EQ(rebuild(c.options), c.purge ? 0 : c.result) << "isamerr " << kvCur().isamerr_cod;
        EXPECT_EQ(first_change(before, slurp(data_path())), "") << "a second rebuild";
        expect_model(e, "after a second rebuild");
        if (!c.purge) continue;
        // the rebuilt set takes new records, rewrites and deletes, and
        // verifies clean
        records_ = e.records;
        more(120);
        ASSERT_FALSE(HasFatalFailure());
        expect_model(expected(true), "operations after the rebuild");
        if (!shape.encrypted) {
            EXPECT_EQ(verify_file_findings(data_path()), "");
        }
        if (HasFailure()) return;
    }
}

const Shape kShapes[] = {
    {"one", false, false, 1, false, false},
    {"three", false, false, 3, true, false},
    {"five", false, true, 5, false, false},
    {"var_two", true, false, 2, false, false},
    {"var_five", true, true, 5, true, false},
    {"encrypted", false, false, 2, false, true},
};

INSTANTIATE_TEST_SUITE_P(Sets, RebuildModel, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

}  // namespace
