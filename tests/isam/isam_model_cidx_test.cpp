// The ISAM model with conditional indexes: a set whose indexes carry
// conditions (stored texts the engine compiles) beside the model, whose
// indexes carry C++ predicates mirroring those texts. Random adds,
// rewrites that flip a condition (whole, or of the leading bytes only),
// deletes, reads and reopens run on both; after each batch every record
// the data file holds and every index's keys are compared with the model,
// and the current record's keys.
// KV_MODEL_SEEDS and KV_MODEL_STEPS ask for more (default 4 x 600).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/cidx.h"
#include "isam/currec.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/ifil_build.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"
#include "support/verify_clean.h"

#include "isam/isam_model.h"
#include "model_rec16.h"

namespace {

using isammodel::env_or;

using isammodel::Answer;
using isammodel::Bytes;
using isammodel::IndexSpec;

// 16-byte records: tag (4-byte text "R..." at 0), qty (i32 at 4), name
// (4-byte text at 8, NUL-ended when shorter), id (u32 at 12).
constexpr uint16_t kRecLen = 16;

using rec16::id_of;
using rec16::name_of;
using rec16::qty_of;

struct Conditional {
    IndexSpec spec;
    const char* text;   // null: no condition
};

// ID: unique, no condition. Q: duplicates by qty where "qty > 10 AND name
// <> "X"". N: unique by name among the records with "id < 50". T:
// duplicates by id where "qty < 5". A partial rewrite of the first 4 to 12
// bytes thus reaches a condition's field beyond the part (N), or changes a
// condition's field without any segment of the index (T).
std::vector<Conditional> indexes()
{
    return {
        {{"ID", {{12, 4, isammodel::kModeUnsigned}}, false, 0, ' ', false, {}}, nullptr},
        {{"Q", {{4, 4, isammodel::kModeSigned}}, true, 0, ' ', false,
          [](const Bytes& b) { return qty_of(b) > 10 && name_of(b) != "X"; }},
         "qty > 10 AND name <> \"X\""},
        {{"N", {{8, 4, isammodel::kModeBytes}}, false, 0, ' ', false, [](const Bytes& b) { return id_of(b) < 50; }},
         "id < 50"},
        {{"T", {{12, 4, isammodel::kModeUnsigned}}, true, 0, ' ', false, [](const Bytes& b) { return qty_of(b) < 5; }},
         "qty < 5"},
    };
}

const char* const kNames[] = {"X", "XY", "ab", "cd", "ef", "X", "gh", "ij"};

class CondModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(8, 40, 16, 8, 33), 0);
    }
    void TearDown() override
    {
        if (kvGetCurrentInstance() != nullptr) kvIsamShutdown();
        drop_all_instances();
    }

    bool create(uint32_t seed)
    {
        const std::vector<Conditional> x = indexes();
        ifilbuild::Set s;
        s.data = log_.dir().file("cm" + std::to_string(seed));
        s.reclen = kRecLen;
        s.dmode = variable_ ? 0x4 : 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const IndexSpec& spec = x[i].spec;
            std::vector<ifilbuild::Seg> segs;
            for (const auto& g : spec.segs)
                segs.push_back({static_cast<int16_t>(g.offset), static_cast<int16_t>(g.length),
                                static_cast<int16_t>(g.mode)});
            s.indexes.push_back(ifilbuild::index(segs, spec.dup ? 1 : 0, s.data + "_" + spec.name));
        }
        built_ = std::make_unique<ifilbuild::Built>(s);
        EXPECT_EQ(kvCreateIfil(&built_->ifil), 0) << kvCur().isamerr_cod;
        dat_ = built_->ifil.tfilno;
        char tag[] = "tag", qty[] = "qty", name[] = "name", id[] = "id";
        DODA doda[4] = {};
        doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
        doda[1] = {qty, 0, KV_INT4, 0, 0, {}};
        doda[2] = {name, 0, KV_FSTRING, 4, 0, {}};
        doda[3] = {id, 0, KV_INT4, 0, 0, {}};
        EXPECT_EQ(kvPutDoda(dat_, doda, 4), 0);
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].text != nullptr) {
                EXPECT_EQ(kvSetIdxCondition(index_file(static_cast<int>(i)), x[i].text), 0);
            }
        isammodel::SetSpec spec;
        spec.reclen = kRecLen;
        for (const auto& c : x) spec.indexes.push_back(c.spec);
        spec.used_bytes = hget64(kvgetfcb(dat_), hdroff::kNumrec) + 1;
        spec.resources = true;
        spec.variable = variable_;
        model_ = std::make_unique<isammodel::IsamModel>(spec);
        return !::testing::Test::HasFailure();
    }
    int16_t index_file(int i) const { return static_cast<int16_t>(dat_ + 1 + i); }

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
        ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ": " << what;
        return false;
    }
    bool same(const char* op, int16_t code, const Answer& want, const Bytes& buffer, bool read)
    {
        if (code != static_cast<int16_t>(want.code))
            return fail(std::string(op) + ": code " + std::to_string(code) + ", the model says " +
                        std::to_string(want.code));
        if (code == 0 && read && buffer != want.image) return fail(std::string(op) + ": another record");
        return true;
    }
    bool keys()
    {
        for (int i = 0; i < model_->index_count(); ++i) {
            // the index's entries in key order
            const auto& want = model_->keys(i);
            uint8_t key[64];
            auto it = want.begin();
            for (uint32_t low = FRSKEY(index_file(i), key); low != 0 || kvPeekHighWord() != 0;
                 low = NXTKEY(index_file(i), key), ++it) {
                const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
                if (it == want.end()) return fail("index " + std::to_string(i) + " holds more keys than the model");
                if (pos != it->second || Bytes(key, key + it->first.size()) != it->first)
                    return fail("index " + std::to_string(i) + ": " + isammodel::hex(Bytes(key, key + it->first.size())) +
                                " at " + std::to_string(pos) + ", the model's " + isammodel::hex(it->first));
            }
            if (it != want.end()) return fail("index " + std::to_string(i) + " lacks keys the model has");
            // the current record's key: 894 where the condition fails
            uint8_t buffer[64] = {};
            uint32_t length = 0;
            const void* got = kvGetCurrentKey(index_file(i), buffer, &length);
            uint16_t code = 0;
            const std::optional<Bytes> k = model_->current_key(i, &code);
            if (!k) {
                if (got != nullptr) return fail("a current key in index " + std::to_string(i) + ", the model has none");
                if (code == isammodel::kNoKey && kvCur().isamerr_cod != isammodel::kNoKey)
                    return fail("current key code " + std::to_string(kvCur().isamerr_cod) + ", the model says 894");
            } else if (got == nullptr || Bytes(buffer, buffer + length) != *k) {
                return fail("current key of index " + std::to_string(i) + " differs");
            }
        }
        return true;
    }

    bool step()
    {
        Bytes buffer(kRecLen);
        const uint32_t r = rng_() % 100;
        if (r < 35) {
            Bytes image = random_image();
            if (!variable_) return same("add", kvAddRecord(dat_, image.data()), model_->add(image), buffer, false);
            // where a variable-length record goes is the engine's choice
            const int16_t rc = kvAddVarRecord(dat_, image.data(), kRecLen);
            const Answer want = rc == 0 ? model_->add_placed(image, kvgetfcb(dat_)->isam_curpos) : model_->add(image);
            return same("add", rc, want, buffer, false);
        }
        if (r < 55) {
            if (!model_->has_current()) return true;
            Bytes image = model_->snapshot()->image;   // also a deleted current record
            // flip one of the conditions' inputs
            const int32_t qty = qty_of(image) > 10 ? 3 : 20;
            switch (rng_() % 3) {
            case 0: std::memcpy(image.data() + 4, &qty, 4); break;
            case 1: std::memcpy(image.data() + 8, name_of(image) == "X" ? "ab\0\0" : "X\0\0\0", 4); break;
            default: {
                const uint32_t id = id_of(image) < 50 ? id_of(image) + 50 : id_of(image) - 50;
                std::memcpy(image.data() + 12, &id, 4);
            }
            }
            const int16_t rc = variable_ ? kvRewriteVarRecord(dat_, image.data(), kRecLen)
                                         : kvRewriteRecord(dat_, image.data());
            return same("rewrite", rc, model_->rewrite(image), buffer, false);
        }
        if (r < 65) {
            if (!model_->has_current()) return true;
            return same("delete", variable_ ? kvDeleteVarRecord(dat_) : kvDeleteRecord(dat_), model_->del(), buffer,
                        false);
        }
        if (r < 75) return partial();
        if (r < 97) {
            const int i = static_cast<int>(rng_() % static_cast<uint32_t>(model_->index_count()));
            if (rng_() % 4 == 0 || !model_->has_current())
                return same("first", read(kvReadFirst, kvReadFirstVar, i, &buffer), model_->read_first(i), buffer, true);
            return same("next", read(kvReadNext, kvReadNextVar, i, &buffer), model_->read_next(i), buffer, true);
        }
        // a reopen compiles the stored conditions again
        if (kvCloseIfil(&built_->ifil) != 0 || kvOpenIfil(&built_->ifil) != 0)
            return fail("reopen: " + std::to_string(kvCur().isamerr_cod));
        model_->reopen();
        return true;
    }

    // kvRewritePartial of 1 to 18 leading bytes of the current record, one
    // condition's input flipped in them: 140 past the record, 445 when the
    // part ends inside the id (ID, the one index without a condition,
    // cannot form its key from it); otherwise what the model's rewrite of
    // the stored record with the part laid over it answers.
    bool partial()
    {
        Bytes buffer(kRecLen);
        const uint32_t count = 1 + rng_() % (kRecLen + 2);
        const auto now = model_->snapshot();
        const auto stored = now ? model_->records().find(now->pos) : model_->records().end();
        Bytes image = stored != model_->records().end() ? stored->second : random_image();
        switch (rng_() % 3) {
        case 0: {
            const int32_t qty = qty_of(image) > 10 ? 3 : qty_of(image) < 5 ? 20 : 2;
            std::memcpy(image.data() + 4, &qty, 4);
            break;
        }
        case 1: std::memcpy(image.data() + 8, kNames[rng_() % 8], 2); break;
        default: {
            const uint32_t id = id_of(image) < 50 ? id_of(image) + 50 : id_of(image) - 50;
            std::memcpy(image.data() + 12, &id, 4);
        }
        }
        Bytes lead(image.begin(), image.begin() + std::min<uint32_t>(count, kRecLen));
        lead.resize(count, 'x');
        const std::string what = "partial of " + std::to_string(count);
        const int16_t rc = kvRewritePartial(dat_, lead.data(), count);
        if (stored == model_->records().end() || count > kRecLen || (count > 12 && count < 16)) {
            // no current record, a deleted one (no active record there: 158
            // in a variable-length file), or a part the engine refuses
            const uint16_t want = !now ? isammodel::kNoCurrent
                                  : stored == model_->records().end() ? (variable_ ? uint16_t{158} : isammodel::kDeleted)
                                  : count > kRecLen ? uint16_t{140} : uint16_t{445};
            if (rc != static_cast<int16_t>(want))
                return fail(what + ": code " + std::to_string(rc) + ", the model says " + std::to_string(want));
            return true;
        }
        Bytes whole = stored->second;
        std::copy(lead.begin(), lead.end(), whole.begin());
        if (rc == 0) ++partials_;
        return same(what.c_str(), rc, model_->rewrite(whole), buffer, false);
    }
    // Every record the model has is in the data file as the model has it,
    // and no other: the indexes compared with the model (keys()) are then
    // compared with the data file.
    bool stored_records()
    {
        Bytes buffer(kRecLen);
        for (const auto& [pos, image] : model_->records()) {
            kvSetHighWord(static_cast<uint32_t>(pos >> 32));
            const int16_t rc = variable_ ? READVARREC(dat_, static_cast<uint32_t>(pos), buffer.data(), kRecLen)
                                         : READREC(dat_, static_cast<uint32_t>(pos), buffer.data());
            if (rc != 0 || buffer != image)
                return fail("the record at " + std::to_string(pos) + ": code " + std::to_string(rc) + ", image " +
                            isammodel::hex(buffer) + ", the model's " + isammodel::hex(image));
        }
        if (variable_) return true;   // (a count of fixed-length records only)
        const uint32_t active = ACTRECS(dat_);
        kvTakeHighWord();
        if (active != model_->records().size())
            return fail("ACTRECS " + std::to_string(active) + ", the model's " + std::to_string(model_->records().size()));
        return true;
    }

    // A read by index i into buffer, in the form of the file's kind.
    int16_t read(int16_t (*fixed)(int16_t, void*), int16_t (*var)(int16_t, void*, uint32_t*), int i, Bytes* buffer)
    {
        if (!variable_) return fixed(index_file(i), buffer->data());
        uint32_t length = kRecLen;
        return var(index_file(i), buffer->data(), &length);
    }

    void run()
    {
        const uint32_t seeds = env_or("KV_MODEL_SEEDS", 4);
        const uint32_t steps = env_or("KV_MODEL_STEPS", 600);
        for (uint32_t seed = 1; seed <= seeds; ++seed) {
            if (seed > 1) {
                TearDown();
                SetUp();
            }
            seed_ = seed;
            rng_.seed(seed);
            ASSERT_TRUE(create(seed));
            for (step_ = 0; step_ < steps; ++step_) {
                ASSERT_TRUE(step());
                if (step_ % 25 == 0) {
                    ASSERT_TRUE(keys());
                    ASSERT_TRUE(stored_records());
                }
            }
            ASSERT_TRUE(keys());
            ASSERT_TRUE(stored_records());
            // the files verify clean, the conditions applied as the keys are formed
            ASSERT_EQ(kvCloseIsamFile(dat_), 0);
            EXPECT_EQ(verify_file_findings(log_.dir().file("cm" + std::to_string(seed) + ".dat")), "");
            ASSERT_EQ(kvOpenFileIfil(dat_, log_.dir().file("cm" + std::to_string(seed) + ".dat").c_str(), 0), dat_);
            // some keys are left out of each conditional index, some are in
            EXPECT_LT(model_->keys(1).size(), model_->records().size());
            EXPECT_GT(model_->keys(1).size(), 0u);
            EXPECT_LT(model_->keys(2).size(), model_->records().size());
            EXPECT_GT(model_->keys(3).size(), 0u);
        }
        EXPECT_GT(partials_, seeds * steps / 50);
    }

    LogCapture log_;
    bool variable_ = false;
    std::unique_ptr<ifilbuild::Built> built_;
    std::unique_ptr<isammodel::IsamModel> model_;
    int16_t dat_ = -1;
    std::mt19937 rng_;
    uint32_t seed_ = 0;
    uint32_t step_ = 0;
    uint32_t partials_ = 0;   // partial rewrites that stood
};

TEST_F(CondModel, KeysFollowTheConditions)
{
    run();
}

TEST_F(CondModel, KeysFollowTheConditionsInAVariableLengthFile)
{
    variable_ = true;
    run();
}

}  // namespace
