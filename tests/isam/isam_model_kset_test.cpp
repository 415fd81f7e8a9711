// The random ISAM model driver for key sets: a file set made with the
// engine's create call and the model beside it; key sets are defined with
// prefixes of every length on every index, walked both ways, parked,
// selected, freed and re-formed around the current record, while records
// are added, rewritten and deleted between the steps. Every step runs on
// both and is compared: the code and file of a failure, the record read
// and the current position of a success, and the index the active set
// stands on. KV_MODEL_SEEDS, KV_MODEL_STEPS and KV_MODEL_SEED as for the
// main driver; KV_MODEL_LOG prints the op log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <sstream>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/kset.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/instance_guard.h"
#include "support/tempdir.h"
#include "support/verify_clean.h"

#include "isam/isam_model.h"

namespace {

using isammodel::env_or;

using isammodel::Answer;
using isammodel::Bytes;
using isammodel::IndexSpec;
using isammodel::IsamModel;

// ---- the record and its indexes ---------------------------------------------
//  0     'R'
//  1     u8 a, 0..3
//  4..7  text t: few spellings that share their first bytes
//  8..11 i32 b, -2..2
// 12..13 u16 c, 0..3
// 16..19 text n, blank half the time
// 20..31 payload
constexpr uint16_t kRecLen = 32;

const IndexSpec kT{"T",
                   {{4, 4, isammodel::kModeUpper}, {12, 2, isammodel::kModeUnsigned | isammodel::kModeDescending}},
                   false, 0, ' ', false};
const IndexSpec kD{"D", {{8, 4, isammodel::kModeSigned}}, true, 0, ' ', false};
const IndexSpec kA{"A", {{1, 1, isammodel::kModeUnsigned}, {4, 4, isammodel::kModeBytes}}, true, 0, ' ', false};
const IndexSpec kN{"N", {{16, 4, isammodel::kModeBytes}}, false, 1, ' ', false};

const char* const kTexts[] = {"aaaa", "aaab", "AAbb", "abab", "abba", "abbb", "bbbb", "bbba", "Bb..", "b..."};
const char* const kNulls[] = {"    ", "    ", "    ", "abcd", "abce", "abdd", "bcde"};

struct Config {
    const char* name;
    int pos_width;
};

const Config kConfigs[] = {{"TDAN_pos4", 4}, {"TDAN_pos8", 8}};

class Driver {
public:
    Driver(const Config& cfg, uint32_t seed, const std::string& dir) : cfg_(cfg), seed_(seed), rng_(seed), dir_(dir)
    {
    }
    bool run(uint32_t steps);

private:
    bool create();
    bool verified();
    int16_t index_file(int i) const { return static_cast<int16_t>(dat_ + 1 + i); }
    int count() const { return model_->index_count(); }
    bool fail(const std::string& what);
    bool same(const std::string& op, int16_t code, const Answer& want, const Bytes& buffer, bool read);
    Bytes random_image();
    Bytes some_image();   // a stored record's image now and then, else a random one
    void log(const std::string& line);

    bool step();
    bool op_update();
    bool op_define();
    bool op_step();
    bool op_park();
    bool op_change();
    bool op_read();

    const Config& cfg_;
    uint32_t seed_;
    std::mt19937 rng_;
    std::string dir_;
    std::unique_ptr<IsamModel> model_;
    int16_t dat_ = -1;
    uint32_t step_no_ = 0;
    isammodel::OpLog log_;
};

void Driver::log(const std::string& line) { log_.add(step_no_, line); }

bool Driver::fail(const std::string& what)
{
    ADD_FAILURE() << log_.report(cfg_.name, seed_, step_no_, what, 40);
    return false;
}

Bytes Driver::random_image()
{
    Bytes b(kRecLen, 0);
    b[0] = 'R';
    b[1] = static_cast<uint8_t>(rng_() % 4);
    std::memcpy(&b[4], kTexts[rng_() % 10], 4);
    const int32_t v = static_cast<int32_t>(rng_() % 5) - 2;
    std::memcpy(&b[8], &v, 4);
    const uint16_t c = static_cast<uint16_t>(rng_() % 4);
    std::memcpy(&b[12], &c, 2);
    std::memcpy(&b[16], kNulls[rng_() % 7], 4);
    for (size_t i = 20; i < kRecLen; ++i) b[i] = static_cast<uint8_t>(rng_());
    return b;
}

Bytes Driver::some_image()
{
    if (model_->records().empty() || rng_() % 3 == 0) return random_image();
    auto it = model_->records().begin();
    std::advance(it, static_cast<long>(rng_() % model_->records().size()));
    return it->second;
}

bool Driver::create()
{
    const std::string name = dir_ + "/k" + std::to_string(seed_);
    const std::vector<IndexSpec> indexes = {kT, kD, kA, kN};
    std::vector<std::vector<ISEG>> segs;
    std::vector<IIDX> idx;
    std::deque<std::string> names;
    for (const IndexSpec& x : indexes) {
        segs.emplace_back();
        for (const isammodel::Seg& s : x.segs)
            segs.back().push_back(ISEG{static_cast<int16_t>(s.offset), static_cast<int16_t>(s.length),
                                       static_cast<int16_t>(s.mode)});
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
        const IndexSpec& x = indexes[i];
        IIDX e{};
        e.ikeylen = static_cast<int16_t>(x.key_length() + (x.dup ? cfg_.pos_width : 0));
        e.ikeydup = x.dup ? 1 : 0;
        e.inulkey = static_cast<int16_t>(x.null_rule);
        e.iempchr = x.pad;
        e.inumseg = static_cast<int16_t>(x.segs.size());
        e.isegarr = segs[i].data();
        if (i > 0) {
            names.push_back(name + "_" + std::to_string(i));
            e.aidxnam = names.back().data();
        }
        idx.push_back(e);
    }
    IFIL ifil{};
    std::string pfil = name;
    ifil.pfilnam = pfil.data();
    ifil.dfilno = -1;
    ifil.dreclen = kRecLen;
    ifil.dnumidx = static_cast<int16_t>(idx.size());
    ifil.iidxarr = idx.data();
    ifil.tfilno = -1;
    int16_t rc = 0;
    if (cfg_.pos_width == 8) {
        std::vector<XCREblk> x(indexes.size() + 1);
        for (XCREblk& b : x) b.x8mode = 0x40;
        rc = kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x.data());
    } else {
        rc = kvCreateIfil(&ifil);
    }
    if (rc != 0) return fail("create: " + std::to_string(rc));
    dat_ = ifil.tfilno;
    isammodel::SetSpec spec;
    spec.reclen = kRecLen;
    spec.indexes = indexes;
    spec.pos_width = cfg_.pos_width;
    spec.used_bytes = hget64(kvgetfcb(dat_), hdroff::kNumrec) + 1;
    spec.resources = true;
    model_ = std::make_unique<IsamModel>(spec);
    return true;
}

bool Driver::same(const std::string& op, int16_t code, const Answer& want, const Bytes& buffer, bool read)
{
    const EngineInstanceState& s = kvCur();
    log(op + " -> " + std::to_string(code));
    std::ostringstream got;
    got << op << ": code " << code << " file " << s.isamerr_fil;
    if (code != static_cast<int16_t>(want.code))
        return fail(got.str() + ", the model says " + std::to_string(want.code));
    if (code != 0) {
        const int16_t file = want.file < 0 ? dat_ : index_file(want.file);
        if (s.isamerr_fil != file) return fail(got.str() + ", the model says file " + std::to_string(file));
    } else {
        if (read && buffer != want.image)
            return fail(got.str() + ": " + isammodel::hex(buffer) + ", the model's " + isammodel::hex(want.image));
        const uint32_t low = kvGetCurrentPos(dat_);
        const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
        if (pos != want.pos)
            return fail(got.str() + ": current " + std::to_string(pos) + ", the model's " + std::to_string(want.pos));
    }
    const int want_index = model_->kset_index();
    const uint16_t index = want_index < 0 ? kKeySetNotPositioned : static_cast<uint16_t>(index_file(want_index));
    if (s.key_set_index != index)
        return fail(got.str() + ": the set stands on " + std::to_string(s.key_set_index) + ", the model's " +
                    std::to_string(index));
    return true;
}

bool Driver::op_update()
{
    const uint32_t r = rng_() % 10;
    Bytes image = random_image();
    const Bytes none;
    if (r < 5) {
        Bytes copy = image;
        const int16_t rc = kvAddRecord(dat_, copy.data());
        return same("add " + isammodel::hex(Bytes(image.begin(), image.begin() + 20)), rc, model_->add(image), none,
                    false);
    }
    if (r < 7) {
        Bytes copy = image;
        const int16_t rc = kvRewriteRecord(dat_, copy.data());
        return same("rewrite " + isammodel::hex(Bytes(image.begin(), image.begin() + 20)), rc,
                    model_->rewrite(image), none, false);
    }
    const int16_t rc = kvDeleteRecord(dat_);
    return same("delete at " + std::to_string(model_->current_pos()), rc, model_->del(), none, false);
}

// A prefix of a stored record's (or a random record's) key, in record
// form, of any length: negative, 0, within the key, beyond it and beyond
// 1024.
bool Driver::op_define()
{
    const int i = static_cast<int>(rng_() % static_cast<uint32_t>(count()));
    const Bytes raw = model_->raw_target(i, some_image());
    const int32_t keylen = static_cast<int32_t>(raw.size());
    const uint32_t pick = rng_() % 20;
    const int32_t length = pick == 0 ? -1 : pick == 1 ? 1500 : static_cast<int32_t>(rng_() % static_cast<uint32_t>(keylen + 2));
    Bytes prefix = raw;
    prefix.resize(std::max<size_t>(prefix.size(), static_cast<size_t>(std::max(length, 0))), 'x');
    Bytes buffer(kRecLen);
    const bool last = rng_() % 2 == 0;
    const int16_t rc = last ? kvksetLast(index_file(i), prefix.data(), buffer.data(), static_cast<int16_t>(length))
                            : kvksetFirst(index_file(i), prefix.data(), buffer.data(), static_cast<int16_t>(length));
    const std::string op = std::string(last ? "last " : "first ") + model_->spec().indexes[static_cast<size_t>(i)].name +
                           " " + isammodel::hex(raw) + " length " + std::to_string(length);
    return same(op, rc, last ? model_->kset_last(i, raw, length) : model_->kset_first(i, raw, length), buffer, true);
}

bool Driver::op_step()
{
    // mostly the index the set stands on
    int i = model_->kset_index();
    if (i < 0 || rng_() % 8 == 0) i = static_cast<int>(rng_() % static_cast<uint32_t>(count()));
    Bytes buffer(kRecLen);
    const bool back = rng_() % 2 == 0;
    const int16_t rc = back ? kvksetPrev(index_file(i), buffer.data()) : kvksetNext(index_file(i), buffer.data());
    const std::string op = std::string(back ? "prev " : "next ") + model_->spec().indexes[static_cast<size_t>(i)].name;
    return same(op, rc, back ? model_->kset_prev(i) : model_->kset_next(i), buffer, true);
}

bool Driver::op_park()
{
    const uint32_t r = rng_() % 10;
    const auto number = static_cast<uint16_t>(rng_() % 4 == 0 ? 65535 - rng_() % 2 : rng_() % 4);
    const Bytes none;
    Answer want;
    want.pos = model_->current_pos();
    if (r < 6) {
        const int16_t rc = kvksetSelect(number);
        model_->kset_select(number);
        return same("select " + std::to_string(number), rc, want, none, false);
    }
    if (r < 9) {
        const int16_t rc = kvksetFree(number);
        model_->kset_free(number);
        return same("free " + std::to_string(number), rc, want, none, false);
    }
    const int16_t rc = kvksetFreeAll();
    model_->kset_free_all();
    return same("free all", rc, want, none, false);
}

bool Driver::op_change()
{
    const int i = static_cast<int>(rng_() % static_cast<uint32_t>(count()));
    const uint32_t pick = rng_() % 6;
    const auto length = static_cast<uint16_t>(pick == 0 ? 0xFFFF : pick == 1 ? 2000 : rng_() % 8);
    Bytes buffer(kRecLen);
    const int16_t rc = kvksetChange(index_file(i), buffer.data(), length);
    const std::string op = "change " + model_->spec().indexes[static_cast<size_t>(i)].name + " length " +
                           std::to_string(static_cast<int16_t>(length));
    return same(op, rc, model_->kset_change(i, length), buffer, true);
}

// A read by key, so that the current record moves apart from the set.
bool Driver::op_read()
{
    const int i = static_cast<int>(rng_() % static_cast<uint32_t>(count()));
    Bytes target = model_->raw_target(i, some_image());
    const Bytes raw = target;
    Bytes buffer(kRecLen);
    const int16_t rc = kvReadGreaterOrEqual(index_file(i), target.data(), buffer.data());
    const std::string op = "read greater-or-equal " + model_->spec().indexes[static_cast<size_t>(i)].name;
    return same(op, rc, model_->read_key(i, isammodel::KeyMode::GreaterOrEqual, raw), buffer, true);
}

bool Driver::step()
{
    const uint32_t r = rng_() % 100;
    if (r < 25) return op_update();
    if (r < 45) return op_define();
    if (r < 82) return op_step();
    if (r < 87) return op_park();
    if (r < 94) return op_change();
    return op_read();
}

bool Driver::run(uint32_t steps)
{
    if (!create()) return false;
    for (step_no_ = 1; step_no_ <= steps; ++step_no_)
        if (!step()) return false;
    return verified();
}

// The files the run leaves verify clean: every record's keys found, every
// key's record read back, the header counts right.
bool Driver::verified()
{
    if (kvCloseIsamFile(dat_) != 0) return fail("close");
    dat_ = -1;
    const std::string findings = verify_file_findings(dir_ + "/k" + std::to_string(seed_) + ".dat");
    return findings.empty() || fail(findings);
}

class IsamModelKeySets : public ::testing::TestWithParam<Config> {};

TEST_P(IsamModelKeySets, EngineFollowsTheModel)
{
    const uint32_t seeds = env_or("KV_MODEL_SEEDS", 6);
    const uint32_t steps = env_or("KV_MODEL_STEPS", 2000);
    const uint32_t first = env_or("KV_MODEL_SEED", 1);
    for (uint32_t seed = first; seed < first + seeds; ++seed) {
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
        TempDir dir;
        Driver d(GetParam(), seed * 104729 + static_cast<uint32_t>(GetParam().pos_width), dir.path());
        const bool ok = d.run(steps);
        kvIsamShutdown();
        drop_all_instances();
        if (!ok) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, IsamModelKeySets, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& p) { return std::string(p.param.name); });

}  // namespace
