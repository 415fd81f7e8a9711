// The ISAM model with indexes added and dropped in the middle of a run:
// random adds, rewrites, deletes, key reads and walks, interleaved with
// permanent and temporary adds (one or two indexes, unique or duplicates,
// now and then over data that makes a unique one fail with 2), the
// three-step conditional add (created unfilled, conditions set, then
// filled), drops of any index and reopens by name. After every step each
// index's walk and current key are compared with the model; after a reopen
// the permanent indexes are back and the temporary ones gone.
// KV_MODEL_SEEDS and KV_MODEL_STEPS ask for more (default 4 x 300).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "base/alloc.h"
#include "base/offset.h"
#include "files/keynav.h"
#include "files/defblocks.h"
#include "ifilset_fixture.h"
#include "isam/cidx.h"
#include "isam/currec.h"
#include "isam/idxadd.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"

#include "isam/isam_model.h"
#include "model_rec16.h"
#include "support/verify_clean.h"

namespace {

using isammodel::env_or;

using namespace setfix;
using isammodel::Answer;
using isammodel::Bytes;
using isammodel::IndexSpec;
using isammodel::Seg;

// 16-byte records: tag "Rec" at 0, qty (i32 at 4), name (4-byte text at 8,
// NUL-padded), id (u32 at 12).
constexpr uint16_t kRecLen = 16;
constexpr int kMostIndexes = 8;

using rec16::id_of;
using rec16::name_of;
using rec16::qty_of;

// "" is all NUL: no key in an index on the name with the null-key rule.
const char* const kNames[] = {"X", "ab", "cd", "", "ef", "X", "gh", "ij"};

struct Condition {
    const char* text;
    std::function<bool(const Bytes&)> holds;
};
const Condition kConditions[] = {
    {"qty > 10", [](const Bytes& b) { return qty_of(b) > 10; }},
    {"name <> \"X\"", [](const Bytes& b) { return name_of(b) != "X"; }},
    {"id < 50", [](const Bytes& b) { return id_of(b) < 50; }},
    {"qty > 10 AND name <> \"X\"", [](const Bytes& b) { return qty_of(b) > 10 && name_of(b) != "X"; }},
};

// The key shapes an add draws from.
const std::vector<Seg> kShapes[] = {
    {{4, 4, isammodel::kModeSigned}},
    {{8, 4, isammodel::kModeBytes}},
    {{12, 4, isammodel::kModeUnsigned}},
    {{8, 4, isammodel::kModeUpper}, {4, 4, isammodel::kModeSigned | isammodel::kModeDescending}},
    {{4, 4, isammodel::kModeUnsigned | isammodel::kModeDescending}, {12, 4, isammodel::kModeUnsigned}},
};

ifilbuild::Index to_build(const IndexSpec& x, std::optional<std::string> file)
{
    std::vector<ifilbuild::Seg> segs;
    for (const Seg& g : x.segs)
        segs.push_back({static_cast<int16_t>(g.offset), static_cast<int16_t>(g.length), static_cast<int16_t>(g.mode)});
    ifilbuild::Index b = ifilbuild::index(segs, x.dup ? 1 : 0, std::move(file));
    b.nullkey = static_cast<int16_t>(x.null_rule);
    b.empty = x.pad;
    return b;
}

class IdxModel : public IsamSetTest {
protected:
    // targets in record form (user profile without bit 0x1)
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(8, 40, 16, 8, 32), 0);
    }
    // What the driver knows of each model index beside the model.
    struct Live {
        int16_t filno;
        bool temporary;
        std::string file;   // the index file's name in the directory ("" a member)
    };

    bool create(uint32_t seed)
    {
        data_ = "im" + std::to_string(seed);
        ifilbuild::Set s;
        s.data = path(data_);
        s.reclen = kRecLen;
        isammodel::SetSpec spec;
        spec.reclen = kRecLen;
        spec.resources = true;
        spec.indexes = {
            {"ID", {{12, 4, isammodel::kModeUnsigned}}, false, 0, ' ', false, {}},
            {"Q", {{4, 4, isammodel::kModeSigned}}, true, 0, ' ', false, {}},
        };
        for (const IndexSpec& x : spec.indexes) s.indexes.push_back(to_build(x, path(data_ + "_" + x.name)));
        ifilbuild::Built built(s);
        EXPECT_EQ(kvCreateIfil(&built.ifil), 0) << inst().isamerr_cod;
        dat_ = built.ifil.tfilno;
        static char tag[] = "tag", qty[] = "qty", name[] = "name", id[] = "id";
        DODA doda[4] = {};
        doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
        doda[1] = {qty, 0, KV_INT4, 0, 0, {}};
        doda[2] = {name, 0, KV_FSTRING, 4, 0, {}};
        doda[3] = {id, 0, KV_INT4, 0, 0, {}};
        EXPECT_EQ(kvPutDoda(dat_, doda, 4), 0);
        live_.clear();
        for (size_t i = 0; i < spec.indexes.size(); ++i)
            live_.push_back({static_cast<int16_t>(dat_ + 1 + i), false, data_ + "_" + spec.indexes[i].name});
        model_ = std::make_unique<isammodel::IsamModel>(spec);
        added_ = 0;
        return !::testing::Test::HasFailure();
    }

    Bytes random_image()
    {
        Bytes b(kRecLen, 0);
        std::memcpy(b.data(), "Rec", 4);
        const int32_t qty = static_cast<int32_t>(rng_() % 25);
        const uint32_t id = rng_() % 80;
        std::memcpy(b.data() + 4, &qty, 4);
        const char* n = kNames[rng_() % 8];
        std::memcpy(b.data() + 8, n, std::strlen(n));
        std::memcpy(b.data() + 12, &id, 4);
        return b;
    }

    bool fail(const std::string& what)
    {
        std::string recent;
        for (size_t k = trail_.size() > 40 ? trail_.size() - 40 : 0; k < trail_.size(); ++k) recent += "\n  " + trail_[k];
        ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ": " << what << "\nlast steps:" << recent;
        return false;
    }
    bool same(const std::string& op, int16_t code, const Answer& want, const Bytes& buffer, bool read)
    {
        note(op + " -> " + std::to_string(code));
        if (code != static_cast<int16_t>(want.code))
            return fail(op + ": code " + std::to_string(code) + ", the model says " + std::to_string(want.code));
        if (code == 0 && read && buffer != want.image) return fail(op + ": another record");
        return true;
    }
    Bytes block0()
    {
        uint32_t length = 0;
        uint8_t* image = kvReadSystemResource(dat_, &length, 0, 0);
        Bytes out;
        if (image != nullptr) out.assign(image, image + length);
        kvFree(image);
        return out;
    }

    // Every index's entries in key order, and its current key.
    bool keys()
    {
        if (static_cast<int>(live_.size()) != model_->index_count()) return fail("the driver lost count of the indexes");
        std::vector<uint16_t> want_list;
        for (const Live& l : live_) want_list.push_back(static_cast<uint16_t>(l.filno));
        want_list.push_back(kIndexListEnd);
        if (index_list(dat_, static_cast<int>(want_list.size())) != want_list) return fail("the index list differs");
        for (int i = 0; i < model_->index_count(); ++i) {
            const int16_t f = live_[static_cast<size_t>(i)].filno;
            const std::string which = "index " + std::to_string(i) + " (file " + std::to_string(f) + ")";
            if (inst().key_maps[f].relative_key != i) return fail(which + ": relative key " +
                                                                  std::to_string(inst().key_maps[f].relative_key));
            const auto& want = model_->keys(i);
            uint8_t key[64];
            auto it = want.begin();
            for (uint32_t low = FRSKEY(f, key); low != 0 || kvPeekHighWord() != 0; low = NXTKEY(f, key), ++it) {
                const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
                if (it == want.end()) return fail(which + " holds more keys than the model");
                if (pos != it->second || Bytes(key, key + it->first.size()) != it->first)
                    return fail(which + ": " + isammodel::hex(Bytes(key, key + it->first.size())) + " at " +
                                std::to_string(pos) + ", the model's " + isammodel::hex(it->first) + " at " +
                                std::to_string(it->second));
            }
            if (it != want.end()) return fail(which + " lacks keys the model has");
            uint8_t buffer[64] = {};
            uint32_t length = 0;
            const void* got = kvGetCurrentKey(f, buffer, &length);
            uint16_t code = 0;
            const std::optional<Bytes> k = model_->current_key(i, &code);
            if (!k) {
                if (got != nullptr) return fail("a current key in " + which + ", the model has none");
                if (code == isammodel::kNoKey && inst().isamerr_cod != isammodel::kNoKey)
                    return fail("current key code " + std::to_string(inst().isamerr_cod) + " in " + which +
                                ", the model says 894");
            } else if (got == nullptr || Bytes(buffer, buffer + length) != *k) {
                return fail("current key of " + which + " differs");
            }
        }
        return true;
    }

    // ---- record steps ---------------------------------------------------------
    bool record_step(uint32_t r)
    {
        Bytes buffer(kRecLen);
        const int n = model_->index_count();
        if (r < 30) {
            Bytes image = random_image();
            const int16_t rc = kvAddRecord(dat_, image.data());
            const uint64_t pos = rc == 0 ? (static_cast<uint64_t>(0) | kvGetCurrentPos(dat_)) : 0;
            return same("add", rc, model_->add_placed(image, pos), buffer, false);
        }
        if (r < 45) {
            if (!model_->has_current()) return true;
            Bytes image = model_->snapshot()->image;
            const int32_t qty = qty_of(image) > 10 ? 3 : 20;
            switch (rng_() % 3) {
            case 0: std::memcpy(image.data() + 4, &qty, 4); break;
            case 1: std::memcpy(image.data() + 8, name_of(image) == "X" ? "ab\0\0" : "X\0\0\0", 4); break;
            default: {
                const uint32_t id = id_of(image) < 50 ? id_of(image) + 50 : id_of(image) - 50;
                std::memcpy(image.data() + 12, &id, 4);
            }
            }
            return same("rewrite", kvRewriteRecord(dat_, image.data()), model_->rewrite(image), buffer, false);
        }
        if (r < 53) {
            if (!model_->has_current()) return true;
            return same("delete", kvDeleteRecord(dat_), model_->del(), buffer, false);
        }
        // physical order now and then, and always when no index is left
        const int i = n == 0 || rng_() % 6 == 0 ? -1 : static_cast<int>(rng_() % static_cast<uint32_t>(n));
        const int16_t f = i < 0 ? dat_ : live_[static_cast<size_t>(i)].filno;
        if (i >= 0 && r < 65) {
            const auto mode = static_cast<isammodel::KeyMode>(rng_() % 5);
            Bytes source = random_image();
            if (!model_->records().empty() && rng_() % 2 == 0) {
                auto it = model_->records().begin();
                std::advance(it, static_cast<long>(rng_() % model_->records().size()));
                source = it->second;
            }
            Bytes target = model_->raw_target(i, source);
            int16_t rc = 0;
            switch (mode) {
            case isammodel::KeyMode::Equal: rc = kvReadEqual(f, target.data(), buffer.data()); break;
            case isammodel::KeyMode::GreaterOrEqual: rc = kvReadGreaterOrEqual(f, target.data(), buffer.data()); break;
            case isammodel::KeyMode::Greater: rc = kvReadGreaterThan(f, target.data(), buffer.data()); break;
            case isammodel::KeyMode::LessOrEqual: rc = kvReadLessOrEqual(f, target.data(), buffer.data()); break;
            case isammodel::KeyMode::Less: rc = kvReadLessThan(f, target.data(), buffer.data()); break;
            }
            return same(std::string("read ") + isammodel::mode_name(mode) + " in " + std::to_string(i) + " of " +
                            isammodel::hex(target) + " got " + isammodel::hex(buffer) + " keys " +
                            std::to_string(model_->keys(i).size()), rc,
                        model_->read_key(i, mode, model_->raw_target(i, source)), buffer, true);
        }
        const uint32_t which = i < 0 ? rng_() % 2 * 2 : rng_() % 4;   // physical: first and next only
        switch (which) {
        case 0: return same("first " + std::to_string(i), kvReadFirst(f, buffer.data()), model_->read_first(i), buffer, true);
        case 1: return same("last " + std::to_string(i), kvReadLast(f, buffer.data()), model_->read_last(i), buffer, true);
        case 2: return same("next " + std::to_string(i), kvReadNext(f, buffer.data()), model_->read_next(i), buffer, true);
        default: return same("prev " + std::to_string(i), kvReadPrev(f, buffer.data()), model_->read_prev(i), buffer, true);
        }
    }

    // ---- adds --------------------------------------------------------------------
    IndexSpec random_index(bool member, bool dup_only)
    {
        IndexSpec x;
        x.name = "x" + std::to_string(added_);
        x.segs = kShapes[rng_() % std::size(kShapes)];
        x.dup = dup_only || rng_() % 2 == 0;
        x.member = member;
        if (x.segs.size() == 1 && x.segs[0].offset == 8 && rng_() % 2 == 0) {
            x.null_rule = 1;
            x.pad = 0;
        }
        return x;
    }
    // The first temporary index in the index list, -1 none.
    int16_t temporary_file() const
    {
        for (const Live& l : live_)
            if (l.temporary) return l.filno;
        return -1;
    }

    bool add_step()
    {
        // 0 permanent, 1 temporary, 2 three-step conditional (temporary a
        // quarter of the time); temporary indexes are rarer, as they block
        // permanent adds and drops until the next reopen
        const uint32_t draw = rng_() % 5;
        const uint32_t kind = draw < 2 ? 0 : draw < 3 ? 1 : 2;
        const bool temporary = kind == 1 || (kind == 2 && rng_() % 4 == 0);
        const int count = rng_() % 3 == 0 ? 2 : 1;
        if (model_->index_count() + count > kMostIndexes) return true;
        // a temporary three-step add cannot be dropped after a failed fill: duplicates only
        std::vector<IndexSpec> xs;
        for (int k = 0; k < count; ++k) xs.push_back(random_index(k > 0, kind == 2 && temporary));
        std::vector<const Condition*> conds(xs.size(), nullptr);
        if (kind == 2)
            for (size_t k = 0; k < xs.size(); ++k)
                if (k == 0 || rng_() % 2 == 0) {
                    conds[k] = &kConditions[rng_() % std::size(kConditions)];
                    xs[k].condition = conds[k]->holds;
                }
        const std::string file = data_ + "_" + xs[0].name;
        ++added_;
        ifilbuild::Set s;
        s.data = "unused";
        s.filno = dat_;
        s.reclen = kRecLen;
        for (size_t k = 0; k < xs.size(); ++k)
            s.indexes.push_back(to_build(xs[k], k == 0 ? std::optional<std::string>(path(file)) : std::nullopt));
        ifilbuild::Built add(s);
        if (kind == 2) add.ifil.dxtdsiz = 3;
        const std::set<std::string> files = files_on_disk();
        const Bytes def = block0();
        const std::string op = std::string(kind == 0 ? "permanent" : kind == 1 ? "temporary" : "three-step") +
                               (temporary ? " temporary" : "") + " add of " + std::to_string(count);
        const int16_t rc = temporary ? kvAddTempIndex(&add.ifil, 0, nullptr, nullptr, nullptr)
                                     : kvAddPermIndex(&add.ifil, nullptr);
        std::string what;
        for (size_t k = 0; k < xs.size(); ++k)
        {
            what += std::string(" [") + (xs[k].dup ? "dup" : "unique");
            for (const Seg& g : xs[k].segs)
                what += " " + std::to_string(g.offset) + ":" + std::to_string(g.length) + ":" + std::to_string(g.mode);
            what += std::string(xs[k].null_rule ? " null" : "") + (conds[k] ? std::string(" if ") + conds[k]->text : "") + "]";
        }
        note(op + what + " -> " + std::to_string(rc) + " at " + std::to_string(add.ifil.tfilno));
        ++seen_[std::string(kind == 2 ? "three-step" : temporary ? "temporary" : "permanent") + " " + std::to_string(rc)];
        const auto unchanged = [&](const std::string& why) {
            if (add.ifil.tfilno != -1 && why == "2") return fail(op + ": tfilno " + std::to_string(add.ifil.tfilno));
            if (files_on_disk() != files) return fail(op + " (" + why + "): the files on disk changed");
            if (block0() != def) return fail(op + " (" + why + "): the stored definition changed");
            return true;
        };
        // a permanent add refuses a data file with a temporary index
        const int16_t temp_file = temporary ? -1 : temporary_file();
        if (temp_file >= 0) {
            if (rc != 783 || inst().isamerr_fil != temp_file)
                return fail(op + ": " + std::to_string(rc) + " on " + std::to_string(inst().isamerr_fil) +
                            ", wanted 783 on " + std::to_string(temp_file));
            return unchanged("783");
        }
        // what the model says of the fill (the three-step add fills later)
        const int before = model_->index_count();
        bool fills = true;
        for (const IndexSpec& x : xs) fills = fills && model_->add_index(x);
        if (!fills) model_->drop_indexes(before, model_->index_count() - before);
        if (kind != 2 && !fills) {
            if (rc != isammodel::kDupKey) return fail(op + ": " + std::to_string(rc) + ", the model says 2");
            return unchanged("2");
        }
        if (rc != 0) return fail(op + ": " + std::to_string(rc) + " on " + std::to_string(inst().isamerr_fil));
        if (temporary && block0() != def) return fail(op + ": a temporary add changed the stored definition");
        const int16_t first = add.ifil.tfilno;
        for (size_t k = 0; k < xs.size(); ++k)
            live_.push_back({static_cast<int16_t>(first + k), temporary, k == 0 ? file : ""});
        if (kind == 2) {
            // created and registered, empty; then the conditions, then the fill
            for (size_t k = 0; k < xs.size(); ++k) {
                uint8_t key[64];
                const int16_t f = static_cast<int16_t>(first + k);
                if (FRSKEY(f, key) != 0 || kvTakeHighWord() != 0) return fail(op + ": a created index holds keys");
                if (conds[k] != nullptr && kvSetIdxCondition(f, conds[k]->text) != 0)
                    return fail(op + ": condition " + conds[k]->text + ": " + std::to_string(inst().isamerr_cod));
            }
            add.ifil.tfilno = first;
            const int16_t fill = kvAttachIndex(&add.ifil);
            note("attach -> " + std::to_string(fill));
            ++seen_["attach " + std::to_string(fill)];
            if (!fills) {
                if (fill != isammodel::kDupKey) return fail(op + ": attach " + std::to_string(fill) + ", the model says 2");
                // the partly filled file goes again
                if (kvDropIndex(first) != 0) return fail(op + ": drop after a failed fill: " + std::to_string(inst().isamerr_cod));
                live_.resize(live_.size() - xs.size());
                return unchanged("failed fill");
            }
            if (fill != 0) return fail(op + ": attach " + std::to_string(fill) + " on " + std::to_string(inst().isamerr_fil));
        }
        return true;
    }

    bool drop_step()
    {
        if (model_->index_count() == 0) return true;
        const int i = static_cast<int>(rng_() % static_cast<uint32_t>(model_->index_count()));
        const Live l = live_[static_cast<size_t>(i)];
        const int16_t rc = kvDropIndex(l.filno);
        const std::string op = "drop of index " + std::to_string(i) + " (file " + std::to_string(l.filno) + ")";
        note(op + " -> " + std::to_string(rc));
        ++seen_["drop " + std::to_string(rc)];
        if (model_->spec().indexes[static_cast<size_t>(i)].member)
            return rc == 23 ? true : fail(op + ": " + std::to_string(rc) + ", wanted 23");
        if (l.temporary) return rc == 446 ? true : fail(op + ": " + std::to_string(rc) + ", wanted 446");
        // the stored definition names fewer indexes than the list holds
        if (temporary_file() >= 0) return rc == 608 ? true : fail(op + ": " + std::to_string(rc) + ", wanted 608");
        if (rc != 0) return fail(op + ": " + std::to_string(rc));
        int n = 1;
        while (i + n < model_->index_count() && model_->spec().indexes[static_cast<size_t>(i + n)].member) ++n;
        model_->drop_indexes(i, n);
        live_.erase(live_.begin() + i, live_.begin() + i + n);
        if (files_on_disk().count(l.file) != 0) return fail(op + ": the file is still on disk");
        return true;
    }

    // Closed and opened again by name: the permanent indexes come back in
    // their order, the temporary ones stay on disk but out of the set.
    bool reopen_step()
    {
        note("reopen");
        if (kvCloseIsamFile(dat_) != 0) return fail("close: " + std::to_string(inst().isamerr_cod));
        if (kvOpenFileIfil(dat_, path(data_ + ".dat").c_str(), 0) != dat_)
            return fail("reopen: " + std::to_string(inst().isamerr_cod) + " on " + std::to_string(inst().isamerr_fil));
        for (int i = model_->index_count() - 1; i >= 0; --i)
            if (live_[static_cast<size_t>(i)].temporary) {
                if (files_on_disk().count(live_[static_cast<size_t>(i)].file) == 0 &&
                    !live_[static_cast<size_t>(i)].file.empty())
                    return fail("a temporary index file left the disk");
                model_->drop_indexes(i, 1);
                live_.erase(live_.begin() + i);
            }
        model_->reopen();
        const uint16_t* list = inst().index_lists[dat_];
        for (size_t i = 0; i < live_.size(); ++i) {
            if (list[i] == kIndexListEnd) return fail("the reopened set has " + std::to_string(i) + " indexes");
            live_[i].filno = static_cast<int16_t>(list[i]);
        }
        // every record as the model has it, in physical order
        Bytes buffer(kRecLen);
        Answer want = model_->read_first(-1);
        if (!same("physical first", kvReadFirst(dat_, buffer.data()), want, buffer, true)) return false;
        while (want.code == 0) {
            want = model_->read_next(-1);
            if (!same("physical next", kvReadNext(dat_, buffer.data()), want, buffer, true)) return false;
        }
        return true;
    }

    bool step()
    {
        const uint32_t r = rng_() % 100;
        if (r < 78) return record_step(r * 100 / 78);
        if (r < 88) return add_step();
        if (r < 95) return drop_step();
        return reopen_step();
    }

    // the steps so far, the last of them printed with a failure
    void note(const std::string& what) { trail_.push_back(std::to_string(step_) + ": " + what); }

    std::vector<std::string> trail_;
    std::map<std::string, int> seen_;   // index steps by kind and result, over all seeds
    std::unique_ptr<isammodel::IsamModel> model_;
    std::vector<Live> live_;
    std::string data_;
    int16_t dat_ = -1;
    int added_ = 0;
    std::mt19937 rng_;
    uint32_t seed_ = 0;
    uint32_t step_ = 0;
};

TEST_F(IdxModel, IndexesComeAndGoMidRun)
{
    const uint32_t seeds = env_or("KV_MODEL_SEEDS", 4);
    const uint32_t steps = env_or("KV_MODEL_STEPS", 300);
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        if (seed > 1) {
            TearDown();
            SetUp();
        }
        seed_ = seed;
        rng_.seed(seed);
        trail_.clear();
        ASSERT_TRUE(create(seed));
        for (step_ = 0; step_ < steps; ++step_) {
            ASSERT_TRUE(step());
            ASSERT_TRUE(keys());
        }
        ASSERT_TRUE(reopen_step());
        ASSERT_TRUE(keys());
        // the permanent indexes verify clean against the records
        ASSERT_EQ(kvCloseIsamFile(dat_), 0);
        EXPECT_EQ(verify_file_findings(path(data_ + ".dat")), "");
        ASSERT_EQ(kvOpenFileIfil(dat_, path(data_ + ".dat").c_str(), 0), dat_);
    }
    // every kind of index step was taken, and the refusals met
    std::string tally;
    for (const auto& [what, n] : seen_) tally += " [" + what + "] " + std::to_string(n);
    for (const char* what : {"permanent 0", "permanent 2", "permanent 783", "temporary 0", "temporary 2", "three-step 0",
                             "attach 0", "attach 2", "drop 0", "drop 23", "drop 446", "drop 608"})
        EXPECT_GT(seen_[what], 0) << what << " never happened:" << tally;
}

}  // namespace

namespace {

// The record current before an index is added has its key in the filled
// index: a delete or rewrite of it afterwards removes that key, and
// kvGetCurrentKey gives it. A current record deleted before the add has
// none (894).
class IdxCurrentKey : public IsamSetTest {};

TEST_F(IdxCurrentKey, RecordCurrentBeforeAnAddKeepsTheNewIndexRight)
{
    ifilbuild::Set s;
    s.data = path("ck");
    s.reclen = kRecLen;
    s.indexes.push_back(ifilbuild::index({{12, 4, 1}}, 0, path("ck_id")));
    ifilbuild::Built set(s);
    ASSERT_EQ(kvCreateIfil(&set.ifil), 0) << inst().isamerr_cod;
    const int16_t d = set.ifil.tfilno;
    const auto image = [](uint32_t id, const char* name) {
        Bytes b(kRecLen, 0);
        std::memcpy(b.data() + 8, name, std::strlen(name));
        std::memcpy(b.data() + 12, &id, 4);
        return b;
    };
    for (uint32_t id = 1; id <= 3; ++id) {
        Bytes b = image(id, id == 1 ? "aa" : id == 2 ? "bb" : "cc");
        ASSERT_EQ(kvAddRecord(d, b.data()), 0);
    }
    const auto names = [](int16_t f) {
        std::vector<std::string> out;
        uint8_t key[16];
        for (uint32_t low = FRSKEY(f, key); low != 0; low = NXTKEY(f, key)) out.emplace_back(reinterpret_cast<char*>(key), 2);
        return out;
    };
    Bytes buffer(kRecLen);
    int next = 0;
    struct Case {
        const char* name;
        bool delete_before;   // the current record deleted before the add
        bool rewrite;         // rewritten after the add (else deleted)
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"delete after the add", false, false, {"aa", "cc"}},
        {"rewrite after the add", false, true, {"aa", "cc", "zz"}},
        {"deleted before the add", true, false, {"aa", "cc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t two[4] = {0, 0, 0, 2};   // the stored key of id 2
        ASSERT_EQ(kvReadEqual(static_cast<int16_t>(d + 1), two, buffer.data()), 0);
        if (c.delete_before) {
            ASSERT_EQ(kvDeleteRecord(d), 0);
        }
        ifilbuild::Set a;
        a.data = "unused";
        a.filno = d;
        a.reclen = kRecLen;
        a.indexes.push_back(ifilbuild::index({{8, 2, 0}}, 0, path("ck_n" + std::to_string(next++))));
        ifilbuild::Built add(a);
        ASSERT_EQ(kvAddPermIndex(&add.ifil, nullptr), 0) << inst().isamerr_cod;
        const int16_t f = add.ifil.tfilno;
        uint8_t key[16] = {};
        uint32_t length = 0;
        if (c.delete_before) {
            EXPECT_EQ(kvGetCurrentKey(f, key, &length), nullptr);
            EXPECT_EQ(inst().isamerr_cod, 894);
        } else {
            EXPECT_NE(kvGetCurrentKey(f, key, &length), nullptr) << inst().isamerr_cod;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(key), length), "bb");
            if (c.rewrite) {
                Bytes z = image(2, "zz");
                ASSERT_EQ(kvRewriteRecord(d, z.data()), 0) << inst().isamerr_cod;
            } else {
                ASSERT_EQ(kvDeleteRecord(d), 0) << inst().isamerr_cod;
            }
        }
        EXPECT_EQ(names(f), c.want);
        // the set as it was for the next case: record 2 named "bb"
        ASSERT_EQ(kvDropIndex(f), 0) << inst().isamerr_cod;
        Bytes b = image(2, "bb");
        ASSERT_EQ(c.rewrite ? kvRewriteRecord(d, b.data()) : kvAddRecord(d, b.data()), 0);
    }
}

}  // namespace
