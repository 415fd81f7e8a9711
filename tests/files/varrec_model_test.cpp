// A byte model of a variable-length data file driven by random operations:
// after every step the units read from disk tile the file, every free unit
// is listed in the space index exactly once under its length, records read
// back as the model holds them, and (with a record-position index) no two
// free units lie side by side. Transfers failed at every k-th call leave the
// other records intact and no unit is handed out twice.
#include <gtest/gtest.h>

#include <random>

#include "kth_failure.h"
#include "varrec_fixture.h"

namespace {

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

constexpr size_t kPast4GB = 4;
std::string form_name(size_t i)
{
    return i == kPast4GB ? "huge_past_4GB" : rec_forms()[i].name;
}

class VarModelTest : public VarRecordTest, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {
protected:
    // The files of the model: the forms of rec_forms() (made by create but
    // for the 128-byte extended part), then a handcrafted file with 8-byte
    // positions whose five active units of 1 GB (sparse) come first, so
    // that the model's units lie past 4 GB.
    FCB* model_file(size_t i)
    {
        if (i < kPast4GB) {
            const RecForm& form = rec_forms()[i];
            if (form.created) return created_var(form.x8mode, 8);
            return var_file(rec_layouts()[form.layout], 8);
        }
        const RecLayout& l = rec_layouts()[2];
        std::vector<std::pair<uint64_t, reccodec::UnitHeader>> fill;
        uint64_t end = kNode;
        for (int n = 0; n < 5; ++n) {
            fill.push_back({end, {reccodec::kActive, 1u << 30, (1u << 30) - 10, 0, 0}});
            end += 1u << 30;
        }
        FCB* f = var_file(l, 8, end, fill);
        for (const auto& [pos, u] : fill) fillers_[pos] = u.record;
        return f;
    }

    // The checker: returns the free units (space, position) in key order.
    std::vector<std::pair<uint32_t, uint64_t>> check(FCB* f, const std::map<uint64_t, std::vector<uint8_t>>& live)
    {
        bool tiled = false;
        const std::vector<Unit> us = units(f, &tiled);
        EXPECT_TRUE(tiled);
        std::vector<std::pair<uint32_t, uint64_t>> free_units;
        size_t active = 0;
        for (size_t i = 0; i < us.size(); ++i) {
            const Unit& u = us[i];
            if (u.h.mark == reccodec::kFree) {
                free_units.emplace_back(u.h.space, u.pos);
            } else if (u.h.mark == reccodec::kActive) {
                ++active;
                if (fillers_.count(u.pos)) continue;
                auto it = live.find(u.pos);
                if (it == live.end()) {
                    ADD_FAILURE() << "active unit the model does not hold at " << u.pos;
                    continue;
                }
                EXPECT_EQ(u.h.record, it->second.size());
                EXPECT_EQ(on_disk(f, u.pos + 10, it->second.size()), it->second) << u.pos;
            }
        }
        EXPECT_EQ(active, live.size() + fillers_.size());
        std::sort(free_units.begin(), free_units.end());
        EXPECT_EQ(listed(f), free_units);
        EXPECT_EQ(disk_header(f).entries, free_units.size());
        return free_units;
    }

    // After the release of the unit at pos (of space `space` before): the
    // free unit now holding it is followed by a free unit only when it
    // absorbed one (a release takes one neighbour: a free unit further on
    // stays), and with a record-position index it is preceded by a free unit
    // only when it absorbed one.
    void check_merged(FCB* f, uint64_t pos, uint32_t space, bool with_index)
    {
        bool tiled = false;
        const std::vector<Unit> us = units(f, &tiled);
        for (size_t i = 0; i < us.size(); ++i) {
            if (us[i].pos > pos || us[i].pos + us[i].h.space <= pos) continue;
            EXPECT_EQ(us[i].h.mark, reccodec::kFree);
            const bool followed = us[i].pos + us[i].h.space == pos + space;   // nothing absorbed after
            if (followed && i + 1 < us.size()) {
                EXPECT_NE(us[i + 1].h.mark, reccodec::kFree) << "free after " << us[i].pos;
            }
            if (with_index && i > 0 && us[i].pos == pos && us[i].h.space == space) {
                EXPECT_NE(us[i - 1].h.mark, reccodec::kFree) << "free before " << pos;
            }
            return;
        }
        ADD_FAILURE() << "no unit holds " << pos;
    }

    std::map<uint64_t, uint32_t> fillers_;
};

TEST_P(VarModelTest, RandomOperationsKeepTheUnitsTiledAndListed)
{
    const bool with_index = std::get<1>(GetParam());
    FCB* f = model_file(std::get<0>(GetParam()));
    ASSERT_NE(f, nullptr);
    FCB* x = with_index ? position_index(f) : nullptr;
    ASSERT_EQ(x == nullptr, !with_index);
    if (x) {
        for (const auto& [pos, len] : fillers_) ASSERT_EQ(index_position(x, pos, true), 0);
    }
    std::mt19937 rng(77 + static_cast<uint32_t>(std::get<0>(GetParam()) * 2 + with_index));
    std::map<uint64_t, std::vector<uint8_t>> live;
    std::vector<std::pair<uint32_t, uint64_t>> free_units;

    auto insert = [&](std::vector<uint8_t> rec) {
        // best fit among the listed units, else the logical end
        const uint32_t total = static_cast<uint32_t>(rec.size()) + 10;
        uint64_t expect = hget64(f, hdroff::kNumrec) + 1;
        for (const auto& [space, pos] : free_units) {
            if (space >= total) {
                expect = pos;
                break;
            }
        }
        const uint64_t pos = add(rec);
        ASSERT_EQ(pos, expect);
        if (x) {
            ASSERT_EQ(index_position(x, pos, true), 0);
        }
        live[pos] = std::move(rec);
    };
    auto release = [&](uint64_t pos) {
        if (x) {
            ASSERT_EQ(index_position(x, pos, false), 0);
        }
        const uint32_t space = reccodec::decode_unit(on_disk(f, pos, 10).data(), false, huge_).space;
        ASSERT_EQ(free_at(pos), 0);
        live.erase(pos);
        check_merged(f, pos, space, with_index);
    };

    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const uint32_t op = rng() % 20;
        if (op < 7 || live.empty()) {
            insert(random_bytes(rng, 8 + rng() % 400));
        } else {
            const uint64_t pos = std::next(live.begin(), static_cast<long>(rng() % live.size()))->first;
            if (op < 10) {
                // rewrite with a new length: in place when the unit holds it
                std::vector<uint8_t> rec = random_bytes(rng, 8 + rng() % 400);
                const uint32_t space = reccodec::decode_unit(on_disk(f, pos, 10).data(), false, huge_).space;
                if (rec.size() + 10 <= space) {
                    ASSERT_EQ(write_at(pos, rec), 0);
                    live[pos] = rec;
                } else {
                    release(pos);
                    free_units = check(f, live);
                    insert(rec);
                }
            } else if (op < 15) {
                release(pos);
            } else {
                std::vector<uint8_t> out(live[pos].size());
                ASSERT_EQ(read_at(pos, out), 0);
                ASSERT_EQ(out, live[pos]);
                set_cell(pos);
                ASSERT_EQ(VARRECLEN(1, static_cast<uint32_t>(pos)), out.size());
            }
        }
        free_units = check(f, live);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VarModelTest,
                         ::testing::Combine(::testing::Range<size_t>(0, 5), ::testing::Bool()),
                         [](const auto& info) {
                             return form_name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_indexed" : "");
                         });

// The k-th transfer of a rewrite that splits, a free that merges, or an add
// fails: the error comes back, the units still tile the file, every record
// not being changed reads back equal, and later adds never hand out the
// space of a live record (a stale entry is repaired, a free unit may leak).
TEST_F(VarRecordTest, AFailedTransferLeavesOtherRecordsAndNoUnitTwice)
{
    for (const RecForm& form : rec_forms()) {
        for (int op = 0; op < 3; ++op) {
            for (int k = 1; k <= 14; ++k) {
                SCOPED_TRACE(std::string(form.name) + " op=" + std::to_string(op) + " k=" + std::to_string(k));
                FCB* f = form.created ? created_var(form.x8mode, 8) : var_file(rec_layouts()[form.layout], 8);
                ASSERT_NE(f, nullptr);
                std::mt19937 rng(static_cast<uint32_t>(k * 3 + op));
                std::map<uint64_t, std::vector<uint8_t>> live;
                for (int i = 0; i < 12; ++i) {
                    std::vector<uint8_t> rec = random_bytes(rng, 60 + rng() % 200);
                    const uint64_t pos = add(rec);
                    ASSERT_NE(pos, 0u);
                    live[pos] = rec;
                }
                auto it = live.begin();
                for (int i = 0; i < 12; i += 3, std::advance(it, 3)) ASSERT_EQ(free_at(it->first), 0);
                for (int i = 0, n = 0; n < 4; ++i) {
                    auto gone = std::next(live.begin(), i * 2);
                    live.erase(gone);
                    ++n;
                }
                sync_all(f);
                // the subject: the second live record
                const uint64_t subject = std::next(live.begin())->first;
                std::vector<uint8_t> small = random_bytes(rng, 10);
                failing::countdown = k;
                failing::failed = 0;
                plat().file.write_at = failing::write_at;
                plat().file.read_at = failing::read_at;
                int16_t rc = 0;
                uint64_t fresh = 0;
                if (op == 0) rc = write_at(subject, small);
                if (op == 1) rc = free_at(subject);
                if (op == 2) fresh = add(small);
                plat().file.write_at = plat_defaults().file.write_at;
                plat().file.read_at = plat_defaults().file.read_at;
                if (failing::failed != 0) {
                    EXPECT_TRUE(rc != 0 || (op == 2 && fresh == 0));
                }
                if (op == 0 && rc == 0) live[subject] = small;
                if (op == 0 && rc != 0) live.erase(subject);   // may hold either image
                if (op == 1) live.erase(subject);
                if (fresh != 0) live[fresh] = small;
                bool tiled = false;
                units(f, &tiled);
                EXPECT_TRUE(tiled);
                for (int i = 0; i < 6; ++i) {
                    std::vector<uint8_t> rec = random_bytes(rng, 20 + rng() % 300);
                    const uint64_t pos = add(rec);
                    ASSERT_NE(pos, 0u);
                    ASSERT_EQ(live.count(pos), 0u) << "handed out twice: " << pos;
                    live[pos] = rec;
                }
                for (const auto& [pos, rec] : live) {
                    std::vector<uint8_t> out(rec.size());
                    ASSERT_EQ(read_at(pos, out), 0) << pos;
                    ASSERT_EQ(out, rec) << pos;
                }
                units(f, &tiled);
                EXPECT_TRUE(tiled);
            }
        }
    }
}

}  // namespace
