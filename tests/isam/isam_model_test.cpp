// The ISAM model's own answers on a small hand-worked set (so that a
// difference the random driver finds is the engine's and not the model's),
// then the seeded random driver: a file set made with the engine's create
// call and the model beside it, every step run on both and compared, with
// failures injected through the engine-call seam. KV_MODEL_SEEDS and
// KV_MODEL_STEPS ask for more seeds and steps (default 8 x 2000),
// KV_MODEL_SEED for another first seed, KV_MODEL_LOG prints the op log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <sstream>

#include "base/instance.h"
#include "base/offset.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/keystats.h"
#include "files/records.h"
#include "files/xcreblk.h"
#include "isam/context.h"
#include "isam/currec.h"
#include "isam/engine_calls.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/tempdir.h"
#include "support/verify_clean.h"

#include "isam/isam_model.h"

namespace {

using isammodel::env_or;

using isammodel::Answer;
using isammodel::Bytes;
using isammodel::IsamModel;
using isammodel::KeyMode;

// 16-byte records: 'R', a u8 unique value at 1, an i32 at 4 (duplicates),
// a 4-byte text at 8 (unique, null key rule with pad '.'), a serial at 12.
isammodel::SetSpec hand_set()
{
    isammodel::SetSpec s;
    s.reclen = 16;
    s.used_bytes = 128;
    s.indexes = {
        {"u", {{1, 1, isammodel::kModeUnsigned}}, false, 0, ' ', false},
        {"dup", {{4, 4, isammodel::kModeSigned | isammodel::kModeDescending}}, true, 0, ' ', false},
        {"text", {{8, 4, isammodel::kModeUpper}}, false, 1, '.', false},
        {"serial", {{12, 4, isammodel::kModeSerial}}, false, 0, ' ', false},
    };
    return s;
}

Bytes rec(uint8_t u, int32_t v, const char* text)
{
    Bytes b(16, 0);
    b[0] = 'R';
    b[1] = u;
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    for (int i = 0; i < 4; ++i) b[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(text[i]);
    return b;
}

TEST(IsamModelAnswers, PositionsSerialsKeysAndReads)
{
    IsamModel m(hand_set());
    // the first slot is 128 (a multiple of 16), then 144, 160
    EXPECT_EQ(m.add(rec(1, 5, "abcd")).pos, 128u);
    EXPECT_EQ(m.add(rec(2, 5, "....")).pos, 144u);   // no key in "text"
    Answer dup = m.add(rec(1, 7, "zzzz"));           // collides on "u"
    EXPECT_EQ(dup.code, isammodel::kDupKey);
    EXPECT_EQ(dup.file, 0);
    // the collision spent serial 3 and gave slot 160 back
    const Answer c = m.add(rec(3, -2, "ABCD"));   // collides on "text" (upper case)
    EXPECT_EQ(c.code, isammodel::kDupKey);
    EXPECT_EQ(c.file, 2);
    const Answer d = m.add(rec(4, -2, "wxyz"));
    EXPECT_EQ(d.pos, 160u);
    EXPECT_EQ(d.image[12], 5);   // serials 1, 2, then 3 and 4 spent by the failures
    EXPECT_EQ(m.keys(2).size(), 2u);

    // "dup" is descending: 5, 5, -2 in key order; duplicates by position
    EXPECT_EQ(m.read_first(1).pos, 128u);
    EXPECT_EQ(m.read_next(1).pos, 144u);
    EXPECT_EQ(m.read_next(1).pos, 160u);
    EXPECT_EQ(m.read_next(1).code, isammodel::kNoRecord);
    EXPECT_EQ(m.current_pos(), 160u);   // a failed read leaves the current record

    const Bytes five = m.raw_target(1, rec(0, 5, "...."));
    EXPECT_EQ(m.read_key(1, KeyMode::Equal, five).pos, 128u);            // the first duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::GreaterOrEqual, five).pos, 128u);
    EXPECT_EQ(m.read_key(1, KeyMode::Greater, five).pos, 160u);          // past every duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::LessOrEqual, five).pos, 144u);      // the last duplicate
    EXPECT_EQ(m.read_key(1, KeyMode::Less, five).code, isammodel::kNoRecord);
    const Bytes six = m.raw_target(1, rec(0, 6, "...."));
    EXPECT_EQ(m.read_key(1, KeyMode::Equal, six).code, isammodel::kNoRecord);
    EXPECT_EQ(m.read_key(1, KeyMode::GreaterOrEqual, six).pos, 128u);   // 6 sorts before 5

    // through "u" onto the record without a "text" key: next in "text" has none
    EXPECT_EQ(m.read_key(0, KeyMode::Equal, m.raw_target(0, rec(2, 0, "...."))).pos, 144u);
    uint16_t code = 0;
    EXPECT_FALSE(m.current_key(2, &code));
    EXPECT_EQ(code, isammodel::kNoKey);
    EXPECT_EQ(m.read_next(2).code, isammodel::kNoKey);

    // delete keeps the record current: next steps on from its keys, a
    // second delete and a rewrite find it gone, the next add reuses it
    EXPECT_EQ(m.read_at(128).pos, 128u);
    EXPECT_EQ(m.del().code, 0);
    EXPECT_EQ(m.read_next(0).pos, 144u);
    EXPECT_EQ(m.read_at(128).code, isammodel::kDeleted);
    EXPECT_EQ(m.read_prev(-1).code, isammodel::kNoRecord);
    EXPECT_EQ(m.read_at(128).code, isammodel::kDeleted);
    EXPECT_EQ(m.read_first(-1).pos, 144u);
    EXPECT_EQ(m.del().code, 0);
    EXPECT_EQ(m.del().code, isammodel::kDeleted);
    EXPECT_EQ(m.rewrite(rec(9, 0, "qqqq")).code, isammodel::kDeleted);
    EXPECT_EQ(m.next_position(), 144u);   // the delete stack: newest first
    EXPECT_EQ(m.add(rec(9, 0, "qqqq")).pos, 144u);
    EXPECT_EQ(m.add(rec(8, 0, "rrrr")).pos, 128u);
    EXPECT_EQ(m.add(rec(7, 0, "ssss")).pos, 176u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The random driver: one file set made with the engine's create call, the
// model beside it, every step run on both and compared.
// ---------------------------------------------------------------------------


namespace {

using isammodel::IndexSpec;
using isammodel::Seg;

// ---- the record and its indexes ---------------------------------------------
//  0     'R' (never a deleted or resource mark)
//  4..7  u32 a, 0..29                 U: unique, mode 1
//  8..11 i32 b, -3..3                 D: duplicates, mode 8
// 12..15 text c, 10 spellings of 5    C: unique (c upper case, d descending)
// 16..17 u16 d, 0..7
// 20..23 text n, blank half the time  N: unique, null key rule 1, pad blank
// 24..27 serial number                S: unique, mode 3
// 28..47 payload
constexpr uint16_t kRecLen = 48;

const IndexSpec kU{"U", {{4, 4, isammodel::kModeUnsigned}}, false, 0, ' ', false};
const IndexSpec kD{"D", {{8, 4, isammodel::kModeSigned}}, true, 0, ' ', false};
const IndexSpec kC{"C",
                   {{12, 4, isammodel::kModeUpper}, {16, 2, isammodel::kModeUnsigned | isammodel::kModeDescending}},
                   false, 0, ' ', false};
const IndexSpec kN{"N", {{20, 4, isammodel::kModeBytes}}, false, 1, ' ', false};
const IndexSpec kS{"S", {{24, 4, isammodel::kModeSerial}}, false, 0, ' ', false};

IndexSpec member(IndexSpec x)
{
    x.member = true;
    return x;
}

const char* const kTexts[] = {"abc.", "ABC.", "xy..", "XY..", "q...", "Q...", "mn..", "MN..", "zzzz", "ZzZz"};
const char* const kNulls[] = {"    ", "    ", "    ", "    ", "aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"};

struct Config {
    const char* name;
    std::vector<IndexSpec> indexes;
    int pos_width;
    bool flush;   // data file mode 0x40: flush after every update
};

// 1 to 5 indexes; unique keys collide on every unique index, the last
// one included; a further member shares its file with the index before it.
const Config kConfigs[] = {
    {"U_pos4", {kU}, 4, false},
    {"U_pos8_flush", {kU}, 8, true},
    {"DC_pos4_flush", {kD, kC}, 4, true},
    {"DC_pos8", {kD, kC}, 8, false},
    {"UND_pos4", {kU, kN, member(kD)}, 4, false},
    {"UND_pos8_flush", {kU, kN, member(kD)}, 8, true},
    {"SDNC_pos4", {kS, kD, kN, kC}, 4, false},
    {"SDNC_pos8_flush", {kS, kD, kN, kC}, 8, true},
    {"SDNCU_pos4_flush", {kS, kD, kN, kC, kU}, 4, true},
    {"SDNCU_pos8", {kS, kD, kN, kC, kU}, 8, false},
};

// ---- failures through the engine-call seam ------------------------------------
// Each entry counts its calls; the armed call fails with the chosen code
// instead of being made. Two entries may be armed at once (a failure and a
// second one inside its back-out).
enum Entry { kAddKey, kDelKey, kNewRec, kWriteRec, kFreeRec, kEntries };
const char* const kEntryNames[] = {"ADDKEYPOS", "DELKEYPOS", "NEWREC", "WRITEREC", "FREEREC"};

struct Injection {
    uint32_t calls[kEntries] = {};
    uint32_t fail_at[kEntries] = {};   // 0: never
    uint16_t code = 0;
    uint32_t failed = 0;
    bool fire(Entry e)
    {
        if (++calls[e] != fail_at[e]) return false;
        ++failed;
        kvCur().uerr_cod = code;
        return true;
    }
};
Injection g_inject;

int16_t fake_addkey(uint16_t keyno, const void* key, uint32_t pos, int16_t flags)
{
    if (g_inject.fire(kAddKey)) return static_cast<int16_t>(g_inject.code);
    return kvEngineCallDefaults().ADDKEYPOS(keyno, key, pos, flags);
}
int16_t fake_delkey(uint16_t keyno, const void* key, uint32_t pos)
{
    if (g_inject.fire(kDelKey)) return static_cast<int16_t>(g_inject.code);
    return kvEngineCallDefaults().DELKEYPOS(keyno, key, pos);
}
uint32_t fake_newrec(int16_t datno)
{
    if (g_inject.fire(kNewRec)) {
        kvCur().high_word = 0;
        return 0;
    }
    return kvEngineCallDefaults().NEWREC(datno);
}
int16_t fake_writerec(int16_t datno, uint32_t pos, const void* buffer)
{
    if (g_inject.fire(kWriteRec)) return static_cast<int16_t>(g_inject.code);
    return kvEngineCallDefaults().WRITEREC(datno, pos, buffer);
}
int16_t fake_freerec(int16_t datno, uint32_t pos)
{
    if (g_inject.fire(kFreeRec)) return static_cast<int16_t>(g_inject.code);
    return kvEngineCallDefaults().FREEREC(datno, pos);
}

// Puts the counting entries in the table for its lifetime.
class CountingCalls {
public:
    CountingCalls()
    {
        g_inject = Injection{};
        g_kvEngineCalls.ADDKEYPOS = fake_addkey;
        g_kvEngineCalls.DELKEYPOS = fake_delkey;
        g_kvEngineCalls.NEWREC = fake_newrec;
        g_kvEngineCalls.WRITEREC = fake_writerec;
        g_kvEngineCalls.FREEREC = fake_freerec;
    }
    ~CountingCalls() { kvEngineCallsReset(); }
    CountingCalls(const CountingCalls&) = delete;
    CountingCalls& operator=(const CountingCalls&) = delete;
};

// Flushes to disk, counted at the platform seam.
uint32_t g_flushes = 0;
uint32_t counting_flush(OsHandle h)
{
    ++g_flushes;
    return plat_defaults().file.flush(h);
}

constexpr uint16_t kInjected = 37;   // the code the seam's failures report

// ---- one run ---------------------------------------------------------------------

class Driver {
public:
    Driver(const Config& cfg, uint32_t seed, const std::string& dir)
        : cfg_(cfg), seed_(seed), rng_(seed), dir_(dir)
    {
    }

    // Runs the steps; false (with the failure reported and the op log
    // printed) at the first difference.
    bool run(uint32_t steps);

private:
    // ---- set up ----
    bool create();
    int16_t index_file(int i) const { return static_cast<int16_t>(dat_ + 1 + i); }
    // Without mode 0x40 nothing is forced to disk per update; only the first
    // update of each physical file after an open marks its header updated,
    // with one sync. (A shared index file of two members flushes on its own
    // when it grows, so those sets are not held to the count.)
    void unforced_flushes(uint32_t n, const char* what, int16_t rc)
    {
        marks_ += n;
        size_t files = 1;
        for (const IndexSpec& x : cfg_.indexes) files += x.member ? 0 : 1;
        if (!has_member() && marks_ > files)
            ADD_FAILURE() << what << " without mode 0x40 flushed (code " << rc << "): " << marks_
                          << " syncs since the open for " << files << " files";
    }
    uint32_t marks_ = 0;   // syncs since the set was last opened or created
    struct SavedContext {
        std::optional<isammodel::IsamModel::Current> saved;
        int only;   // -1 every index
    };
    std::map<int32_t, SavedContext> contexts_;
    int32_t active_context_ = -1;
    int32_t last_context_ = 0;   // the last id issued (none wraps in a run)
    bool has_member() const
    {
        for (const IndexSpec& x : cfg_.indexes)
            if (x.member) return true;
        return false;
    }
    int spec_index(int16_t filno) const { return filno == dat_ ? -1 : filno - dat_ - 1; }

    // ---- comparison ----
    bool fail(const std::string& what);
    bool same_answer(const char* op, int16_t code, const isammodel::Answer& want, const std::vector<uint8_t>& buffer,
                     bool read);
    bool current_keys();
    bool full_check();
    bool stored_check();
    bool walk_index(int i);

    // ---- steps ----
    bool step();
    bool op_add(bool sweep);
    bool op_rewrite(bool sweep);
    bool op_delete(bool sweep);
    bool op_read_key();
    bool op_read_order();
    bool op_read_at();
    bool op_reopen();
    bool open_by_name();
    bool verified();
    bool op_context();
    bool double_failure();
    bool sweep(const char* op, const std::vector<Entry>& entries, const std::function<int16_t()>& engine,
               const std::function<isammodel::Answer()>& model, const std::function<void(Entry)>& backed_out);

    isammodel::Bytes random_image();
    void log(const std::string& line);

    const Config& cfg_;
    uint32_t seed_;
    std::mt19937 rng_;
    std::string dir_;
    std::string name_;   // the data file's name as opened by name
    std::unique_ptr<isammodel::IsamModel> model_;
    int16_t dat_ = -1;
    uint16_t mode_ = 0;
    uint32_t step_no_ = 0;
    isammodel::OpLog log_;
};

void Driver::log(const std::string& line) { log_.add(step_no_, line); }

bool Driver::fail(const std::string& what)
{
    ADD_FAILURE() << log_.report(cfg_.name, seed_, step_no_, what, 60);
    return false;
}

isammodel::Bytes Driver::random_image()
{
    isammodel::Bytes b(kRecLen, 0);
    b[0] = 'R';
    const uint32_t a = rng_() % 30;
    const int32_t v = static_cast<int32_t>(rng_() % 7) - 3;
    std::memcpy(&b[4], &a, 4);
    std::memcpy(&b[8], &v, 4);
    std::memcpy(&b[12], kTexts[rng_() % 10], 4);
    const uint16_t d = static_cast<uint16_t>(rng_() % 8);
    std::memcpy(&b[16], &d, 2);
    std::memcpy(&b[20], kNulls[rng_() % 10], 4);
    for (size_t i = 28; i < kRecLen; ++i) b[i] = static_cast<uint8_t>(rng_());
    return b;
}

bool Driver::create()
{
    name_ = dir_ + "/m" + std::to_string(seed_);
    mode_ = cfg_.flush ? 0x40 : 0;
    std::vector<std::vector<ISEG>> segs;
    std::vector<IIDX> idx;
    std::deque<std::string> names;
    for (size_t i = 0; i < cfg_.indexes.size(); ++i) {
        const IndexSpec& x = cfg_.indexes[i];
        segs.emplace_back();
        for (const Seg& s : x.segs)
            segs.back().push_back(ISEG{static_cast<int16_t>(s.offset), static_cast<int16_t>(s.length),
                                       static_cast<int16_t>(s.mode)});
    }
    for (size_t i = 0; i < cfg_.indexes.size(); ++i) {
        const IndexSpec& x = cfg_.indexes[i];
        IIDX e{};
        e.ikeylen = static_cast<int16_t>(x.key_length() + (x.dup ? cfg_.pos_width : 0));
        e.ikeydup = x.dup ? 1 : 0;
        e.inulkey = static_cast<int16_t>(x.null_rule);
        e.iempchr = x.pad;
        e.inumseg = static_cast<int16_t>(x.segs.size());
        e.isegarr = segs[i].data();
        if (i > 0 && !x.member) {
            names.push_back(name_ + "_" + std::to_string(i));
            e.aidxnam = names.back().data();
        }
        idx.push_back(e);
    }
    IFIL ifil{};
    ifil.pfilnam = name_.data();
    ifil.dfilno = -1;
    ifil.dreclen = kRecLen;
    ifil.dfilmod = static_cast<int16_t>(mode_);
    ifil.dnumidx = static_cast<int16_t>(idx.size());
    ifil.iidxarr = idx.data();
    ifil.tfilno = -1;
    int16_t rc = 0;
    if (cfg_.pos_width == 8) {
        size_t files = 1;
        for (const IndexSpec& x : cfg_.indexes) files += x.member ? 0 : 1;
        std::vector<XCREblk> x(files);
        for (XCREblk& b : x) b.x8mode = 0x40;
        rc = kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x.data());
    } else {
        rc = kvCreateIfil(&ifil);
    }
    if (rc != 0) return fail("create: " + std::to_string(rc) + " file " + std::to_string(kvCur().isamerr_fil));
    dat_ = ifil.tfilno;
    name_ += ".dat";
    isammodel::SetSpec spec;
    spec.reclen = kRecLen;
    spec.indexes = cfg_.indexes;
    spec.pos_width = cfg_.pos_width;
    // the one fact taken from the file layer: the bytes in use (the header
    // and the stored definition), behind which the first record goes
    spec.used_bytes = hget64(kvgetfcb(dat_), hdroff::kNumrec) + 1;
    spec.resources = true;   // the stored definition
    model_ = std::make_unique<isammodel::IsamModel>(spec);
    log("create " + name_ + " data file " + std::to_string(dat_));
    return true;
}

bool Driver::same_answer(const char* op, int16_t code, const isammodel::Answer& want,
                         const std::vector<uint8_t>& buffer, bool read)
{
    const EngineInstanceState& s = kvCur();
    std::ostringstream got;
    got << op << ": code " << code << " file " << s.isamerr_fil;
    if (code != static_cast<int16_t>(want.code)) {
        std::ostringstream w;
        w << got.str() << ", the model says code " << want.code << " on "
          << (want.file < 0 ? "the data file" : cfg_.indexes[static_cast<size_t>(want.file)].name);
        return fail(w.str());
    }
    if (code != 0) {
        const int16_t file = want.file < 0 ? dat_ : index_file(want.file);
        if (s.isamerr_fil != file)
            return fail(got.str() + ", the model says file " + std::to_string(file));
        return true;
    }
    if (read && buffer != want.image)
        return fail(got.str() + ": image " + isammodel::hex(buffer) + ", the model's " + isammodel::hex(want.image));
    const uint32_t low = kvGetCurrentPos(dat_);
    const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
    if (pos != want.pos)
        return fail(got.str() + ": current position " + std::to_string(pos) + ", the model's " +
                    std::to_string(want.pos));
    return true;
}

bool Driver::current_keys()
{
    for (int i = 0; i < model_->index_count(); ++i) {
        uint8_t buffer[64] = {};
        uint32_t length = 0;
        const void* got = kvGetCurrentKey(index_file(i), buffer, &length);
        uint16_t code = 0;
        const std::optional<isammodel::Bytes> want = model_->current_key(i, &code);
        const std::string name = cfg_.indexes[static_cast<size_t>(i)].name;
        if (!want) {
            if (got != nullptr)
                return fail("current key of " + name + ": " +
                            isammodel::hex(isammodel::Bytes(buffer, buffer + length)) + ", the model has none");
            if (code == isammodel::kNoKey && kvCur().isamerr_cod != isammodel::kNoKey)
                return fail("current key of " + name + ": code " + std::to_string(kvCur().isamerr_cod) +
                            ", the model says 894");
            continue;
        }
        if (got == nullptr)
            return fail("current key of " + name + ": none (code " + std::to_string(kvCur().isamerr_cod) +
                        "), the model's " + isammodel::hex(*want));
        const isammodel::Bytes k(buffer, buffer + length);
        if (k != *want) return fail("current key of " + name + ": " + isammodel::hex(k) + ", the model's " + isammodel::hex(*want));
    }
    return true;
}

bool Driver::walk_index(int i)
{
    const std::map<isammodel::Bytes, uint64_t>& want = model_->keys(i);
    const IndexSpec& x = cfg_.indexes[static_cast<size_t>(i)];
    const size_t keylen = x.key_length() + (x.dup ? static_cast<size_t>(cfg_.pos_width) : 0);
    uint8_t key[64];
    auto it = want.begin();
    size_t n = 0;
    for (uint32_t low = FRSKEY(index_file(i), key); low != 0 || kvPeekHighWord() != 0;
         low = NXTKEY(index_file(i), key), ++it, ++n) {
        const uint64_t pos = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
        const isammodel::Bytes k(key, key + keylen);
        if (it == want.end())
            return fail("walk of " + x.name + ": key " + isammodel::hex(k) + " beyond the model's " +
                        std::to_string(want.size()));
        if (k != it->first || pos != it->second)
            return fail("walk of " + x.name + " at " + std::to_string(n) + ": " + isammodel::hex(k) + " at " +
                        std::to_string(pos) + ", the model's " + isammodel::hex(it->first) + " at " +
                        std::to_string(it->second));
    }
    if (kvCur().uerr_cod != 0) return fail("walk of " + x.name + ": uerr_cod " + std::to_string(kvCur().uerr_cod));
    if (it != want.end())
        return fail("walk of " + x.name + ": " + std::to_string(n) + " keys, the model's " + std::to_string(want.size()));
    const uint32_t entries = kventries(index_file(i));
    kvTakeHighWord();
    if (entries != want.size())
        return fail("kventries of " + x.name + ": " + std::to_string(entries) + ", the model's " +
                    std::to_string(want.size()));
    return true;
}

bool Driver::full_check()
{
    for (int i = 0; i < model_->index_count(); ++i)
        if (!walk_index(i)) return false;
    const uint32_t active = ACTRECS(dat_);
    kvTakeHighWord();
    if (active != model_->records().size())
        return fail("ACTRECS " + std::to_string(active) + ", the model's " + std::to_string(model_->records().size()));
    // a physical scan, run on both (it moves the current record of both)
    std::vector<uint8_t> buffer(kRecLen);
    int16_t rc = kvReadFirst(dat_, buffer.data());
    isammodel::Answer want = model_->read_first(-1);
    for (size_t n = 0;; ++n) {
        if (!same_answer("scan", rc, want, buffer, true)) return false;
        if (rc != 0) break;
        rc = kvReadNext(dat_, buffer.data());
        want = model_->read_next(-1);
        if (n > model_->records().size() + 1) return fail("the scan does not end");
    }
    return current_keys();
}

// The set against the model without moving the current record: every
// index walked, ACTRECS, and each of the model's records read where it
// lies. Between the tries of a sweep, so that each try works on the same
// current record with the key images the failed try left.
bool Driver::stored_check()
{
    for (int i = 0; i < model_->index_count(); ++i)
        if (!walk_index(i)) return false;
    const uint32_t active = ACTRECS(dat_);
    kvTakeHighWord();
    if (active != model_->records().size())
        return fail("ACTRECS " + std::to_string(active) + ", the model's " + std::to_string(model_->records().size()));
    std::vector<uint8_t> buffer(kRecLen);
    for (const auto& [pos, image] : model_->records()) {
        kvSetHighWord(static_cast<uint32_t>(pos >> 32));
        const int16_t rc = READREC(dat_, static_cast<uint32_t>(pos), buffer.data());
        if (rc != 0 || buffer != image)
            return fail("the record at " + std::to_string(pos) + ": code " + std::to_string(rc) + ", image " +
                        isammodel::hex(buffer) + ", the model's " + isammodel::hex(image));
    }
    return current_keys();
}

bool Driver::op_read_key()
{
    const int i = static_cast<int>(rng_() % static_cast<uint32_t>(model_->index_count()));
    const auto mode = static_cast<isammodel::KeyMode>(rng_() % 5);
    // a target from the domain, now and then from a stored record
    isammodel::Bytes source = random_image();
    if (!model_->records().empty() && rng_() % 2 == 0) {
        auto it = model_->records().begin();
        std::advance(it, static_cast<long>(rng_() % model_->records().size()));
        source = it->second;
    } else {
        const uint32_t serial = rng_() % (model_->next_serial() + 2);
        std::memcpy(&source[24], &serial, 4);
    }
    isammodel::Bytes target = model_->raw_target(i, source);
    std::vector<uint8_t> buffer(kRecLen);
    int16_t rc = 0;
    const int16_t keyno = index_file(i);
    switch (mode) {
    case isammodel::KeyMode::Equal: rc = kvReadEqual(keyno, target.data(), buffer.data()); break;
    case isammodel::KeyMode::GreaterOrEqual: rc = kvReadGreaterOrEqual(keyno, target.data(), buffer.data()); break;
    case isammodel::KeyMode::Greater: rc = kvReadGreaterThan(keyno, target.data(), buffer.data()); break;
    case isammodel::KeyMode::LessOrEqual: rc = kvReadLessOrEqual(keyno, target.data(), buffer.data()); break;
    case isammodel::KeyMode::Less: rc = kvReadLessThan(keyno, target.data(), buffer.data()); break;
    }
    const std::string op = std::string("read ") + isammodel::mode_name(mode) + " " + cfg_.indexes[static_cast<size_t>(i)].name +
                           " " + isammodel::hex(model_->raw_target(i, source));
    log(op + " -> " + std::to_string(rc));
    return same_answer(op.c_str(), rc, model_->read_key(i, mode, model_->raw_target(i, source)), buffer, true);
}

bool Driver::op_read_order()
{
    // an index, or now and then the data file (physical order)
    const int i = rng_() % 5 == 0 ? -1 : static_cast<int>(rng_() % static_cast<uint32_t>(model_->index_count()));
    const int16_t filno = i < 0 ? dat_ : index_file(i);
    const uint32_t which = rng_() % 6;   // first, last, then next and prev twice as often
    std::vector<uint8_t> buffer(kRecLen);
    int16_t rc = 0;
    isammodel::Answer want;
    const char* what = "";
    switch (which) {
    case 0: rc = kvReadFirst(filno, buffer.data()); want = model_->read_first(i); what = "first"; break;
    case 1: rc = kvReadLast(filno, buffer.data()); want = model_->read_last(i); what = "last"; break;
    case 2:
    case 3: rc = kvReadNext(filno, buffer.data()); want = model_->read_next(i); what = "next"; break;
    default: rc = kvReadPrev(filno, buffer.data()); want = model_->read_prev(i); what = "prev"; break;
    }
    const std::string op = std::string(what) + " " + (i < 0 ? "physical" : cfg_.indexes[static_cast<size_t>(i)].name);
    log(op + " -> " + std::to_string(rc));
    return same_answer(op.c_str(), rc, want, buffer, true);
}

bool Driver::op_read_at()
{
    // a live record's position or one on the delete stack
    uint64_t pos = 0;
    const auto& stack = model_->free_stack();
    if (!stack.empty() && (model_->records().empty() || rng_() % 3 == 0)) {
        pos = stack[rng_() % stack.size()];
    } else if (!model_->records().empty()) {
        auto it = model_->records().begin();
        std::advance(it, static_cast<long>(rng_() % model_->records().size()));
        pos = it->first;
    } else {
        return true;
    }
    std::vector<uint8_t> buffer(kRecLen);
    kvSetHighWord(static_cast<uint32_t>(pos >> 32));
    const int16_t rc = kvReadAt(dat_, static_cast<uint32_t>(pos), buffer.data());
    const std::string op = "read at " + std::to_string(pos);
    log(op + " -> " + std::to_string(rc));
    return same_answer(op.c_str(), rc, model_->read_at(pos), buffer, true);
}

// Opens (every index or one), switches or closes a context. The driver
// keeps what each context saved (the model's current record state) and
// which one is active, as the engine does; a closed file has none.
bool Driver::op_context()
{
    const uint32_t what = contexts_.empty() ? 0 : rng_() % 4;
    std::string op;
    int16_t rc = 0;
    if (what == 0) {
        const int only = rng_() % 3 == 0 ? static_cast<int>(rng_() % static_cast<uint32_t>(model_->index_count())) : -1;
        const int32_t id = IsamContextOpen(static_cast<uint32_t>(dat_), only < 0 ? int16_t{-1} : index_file(only), 65535);
        op = "context open " + (only < 0 ? std::string("all") : cfg_.indexes[static_cast<size_t>(only)].name);
        log(op + " -> " + std::to_string(id));
        ++last_context_;
        if (id != last_context_)
            return fail(op + ": id " + std::to_string(id) + ", the next is " + std::to_string(last_context_));
        if (active_context_ >= 0) contexts_[active_context_].saved = model_->snapshot();
        contexts_[id] = SavedContext{model_->snapshot(), only};
        active_context_ = id;
    } else {
        // a context of the set, now and then one that is gone
        auto it = contexts_.begin();
        std::advance(it, static_cast<long>(rng_() % contexts_.size()));
        const int32_t id = rng_() % 8 == 0 ? last_context_ + 1 : it->first;
        const bool known = contexts_.count(id) != 0;
        if (what == 3) {
            rc = static_cast<int16_t>(IsamContextClose(static_cast<int16_t>(id)));
            op = "context close " + std::to_string(id);
            log(op + " -> " + std::to_string(rc));
            if (rc != (known ? 0 : 590)) return fail(op + ": code " + std::to_string(rc));
            if (known) contexts_.erase(id);
            if (active_context_ == id) active_context_ = -1;
        } else {
            rc = static_cast<int16_t>(IsamContextSwitch(static_cast<int16_t>(id)));
            op = "context switch " + std::to_string(id);
            log(op + " -> " + std::to_string(rc));
            if (rc != (known ? 0 : 590)) return fail(op + ": code " + std::to_string(rc));
            if (known && id != active_context_) {
                if (active_context_ >= 0) contexts_[active_context_].saved = model_->snapshot();
                const SavedContext& c = contexts_[id];
                model_->restore(c.saved, c.only);
                active_context_ = id;
            }
        }
    }
    isammodel::Answer want;
    want.pos = model_->current_pos();
    std::vector<uint8_t> none;
    if (!same_answer(op.c_str(), 0, want, none, false) || !current_keys()) return false;
    // A context gives back the key images it saved: those of the record as
    // it was then, and for a one-index context the other indexes' images of
    // the record before. An update of that current record would take them
    // as its old keys, so where they no longer are the stored record's, the
    // record is read again on both sides.
    const uint64_t pos = model_->current_pos();
    const auto stored = model_->records().find(pos);
    if (!model_->has_current() || stored == model_->records().end()) return true;
    bool fresh = true;
    for (int i = 0; i < model_->index_count(); ++i) {
        uint16_t code = 0;
        fresh = fresh && model_->current_key(i, &code) == model_->key_of(i, stored->second, pos);
    }
    if (fresh) return true;
    std::vector<uint8_t> buffer(kRecLen);
    kvSetHighWord(static_cast<uint32_t>(pos >> 32));
    const int16_t again = kvReadAt(dat_, static_cast<uint32_t>(pos), buffer.data());
    log("read at " + std::to_string(pos) + " -> " + std::to_string(again));
    return same_answer("read again after the switch", again, model_->read_at(pos), buffer, true);
}

bool Driver::op_reopen()
{
    const int16_t rc = kvCloseIsamFile(dat_);
    if (rc != 0) return fail("close: " + std::to_string(rc));
    return open_by_name();
}

// The files the run leaves verify clean: every record's keys found, every
// key's record read back, the header counts right.
bool Driver::verified()
{
    const int16_t rc = kvCloseIsamFile(dat_);
    if (rc != 0) return fail("close: " + std::to_string(rc));
    const std::string findings = verify_file_findings(name_);
    if (!findings.empty()) return fail(findings);
    return open_by_name();
}

bool Driver::open_by_name()
{
    const int16_t datno = kvOpenFileIfil(-1, name_.c_str(), mode_);
    log("reopen " + name_ + " -> " + std::to_string(datno));
    if (datno < 0) return fail("open by name: " + std::to_string(kvCur().isamerr_cod));
    dat_ = datno;
    marks_ = 0;
    model_->reopen();
    contexts_.clear();   // the close removed them
    active_context_ = -1;
    return current_keys();
}

// Runs an update with failures injected at call 1, 2, ... of one entry until
// it succeeds: every failed try reports the injected code and leaves the set
// as the model has it.
bool Driver::sweep(const char* op, const std::vector<Entry>& entries, const std::function<int16_t()>& engine,
                   const std::function<isammodel::Answer()>& model, const std::function<void(Entry)>& backed_out)
{
    const Entry e = entries[rng_() % entries.size()];
    for (uint32_t k = 1; k < 64; ++k) {
        g_inject = Injection{};
        g_inject.code = kInjected;
        g_inject.fail_at[e] = k;
        const int16_t rc = engine();
        const bool fired = g_inject.failed != 0;
        g_inject = Injection{};
        log(std::string(op) + " with " + kEntryNames[e] + " failing at call " + std::to_string(k) + " -> " +
            std::to_string(rc));
        if (!fired) {
            std::vector<uint8_t> none;
            return same_answer(op, rc, model(), none, false) && current_keys();
        }
        if (rc != kInjected)
            return fail(std::string(op) + " with " + kEntryNames[e] + " failing at call " + std::to_string(k) +
                        ": code " + std::to_string(rc) + ", not the injected " + std::to_string(kInjected));
        backed_out(e);
        if (!current_keys() || !stored_check()) return false;
    }
    return fail(std::string(op) + ": still failing after 63 tries");
}

bool Driver::op_add(bool with_sweep)
{
    isammodel::Bytes image = random_image();
    const std::string op = "add " + isammodel::hex(isammodel::Bytes(image.begin(), image.begin() + 28));
    auto engine = [&]() {
        isammodel::Bytes copy = image;
        const uint32_t before = g_flushes;
        const int16_t rc = kvAddRecord(dat_, copy.data());
        if (rc == 0 && cfg_.flush && g_flushes == before) ADD_FAILURE() << "an add in mode 0x40 flushed nothing";
        // (a shared index file of two members flushes on its own when it grows)
        if (!cfg_.flush) unforced_flushes(g_flushes - before, "an add", rc);
        return rc;
    };
    if (with_sweep && model_->collision(model_->stamped(image), 0) < 0)
        return sweep(op.c_str(), {kNewRec, kWriteRec, kAddKey}, engine, [&]() { return model_->add(image); },
                     [&](Entry e) {
                         if (e != kNewRec) model_->add_backed_out();
                     });
    const int16_t rc = engine();
    log(op + " -> " + std::to_string(rc));
    std::vector<uint8_t> none;
    return same_answer(op.c_str(), rc, model_->add(image), none, false);
}

bool Driver::op_rewrite(bool with_sweep)
{
    // the current record's image with no, one or all key fields changed
    isammodel::Bytes image = random_image();
    if (model_->has_current()) {
        const auto it = model_->records().find(model_->current_pos());
        if (it != model_->records().end()) {
            isammodel::Bytes fresh = image;
            image = it->second;
            for (size_t b = 28; b < kRecLen; ++b) image[b] = fresh[b];
            switch (rng_() % 3) {
            case 0: break;
            case 1: {
                static const size_t fields[][2] = {{4, 4}, {8, 4}, {12, 4}, {16, 2}, {20, 4}, {24, 4}};
                const auto& f = fields[rng_() % 6];
                std::memcpy(&image[f[0]], &fresh[f[0]], f[1]);
                if (f[0] == 24) {
                    const uint32_t serial = rng_() % (model_->next_serial() + 2);
                    std::memcpy(&image[24], &serial, 4);
                }
                break;
            }
            default: {
                std::memcpy(&image[4], &fresh[4], 20);
                const uint32_t serial = rng_() % (model_->next_serial() + 2);
                std::memcpy(&image[24], &serial, 4);
            }
            }
        }
    }
    const std::string op = "rewrite " + isammodel::hex(isammodel::Bytes(image.begin(), image.begin() + 28));
    auto engine = [&]() {
        isammodel::Bytes copy = image;
        const uint32_t before = g_flushes;
        const int16_t rc = kvRewriteRecord(dat_, copy.data());
        if (rc == 0 && cfg_.flush && g_flushes == before) ADD_FAILURE() << "a rewrite in mode 0x40 flushed nothing";
        if (!cfg_.flush) unforced_flushes(g_flushes - before, "a rewrite", rc);
        return rc;
    };
    const bool will_work = model_->has_current() && model_->records().count(model_->current_pos()) != 0 &&
                           model_->collision(image, model_->current_pos()) < 0;
    if (with_sweep && will_work)
        return sweep(op.c_str(), {kAddKey, kDelKey, kWriteRec}, engine, [&]() { return model_->rewrite(image); },
                     [](Entry) {});
    const int16_t rc = engine();
    log(op + " -> " + std::to_string(rc));
    std::vector<uint8_t> none;
    return same_answer(op.c_str(), rc, model_->rewrite(image), none, false);
}

bool Driver::op_delete(bool with_sweep)
{
    const std::string op = "delete at " + std::to_string(model_->current_pos());
    auto engine = [&]() {
        const uint32_t before = g_flushes;
        const int16_t rc = kvDeleteRecord(dat_);
        if (rc == 0 && cfg_.flush && g_flushes == before) ADD_FAILURE() << "a delete in mode 0x40 flushed nothing";
        if (!cfg_.flush) unforced_flushes(g_flushes - before, "a delete", rc);
        return rc;
    };
    const bool will_work = model_->has_current() && model_->records().count(model_->current_pos()) != 0;
    if (with_sweep && will_work)
        return sweep(op.c_str(), {kDelKey, kFreeRec}, engine, [&]() { return model_->del(); }, [](Entry) {});
    const int16_t rc = engine();
    log(op + " -> " + std::to_string(rc));
    std::vector<uint8_t> none;
    return same_answer(op.c_str(), rc, model_->del(), none, false);
}

// A key failure whose back-out fails as well: 105, and no read may return
// another record's image afterwards. The last step of every run.
bool Driver::double_failure()
{
    // an add that reaches its second key (a record whose keys are all
    // present) failing there, the removal of its first key failing too; in
    // a set of one index the first key failing, then the record's release
    const int wanted = std::min(model_->index_count(), 2);
    int keyed = 0;
    isammodel::Bytes image;
    for (int tries = 0; tries < 40 && keyed < wanted; ++tries) {
        image = model_->stamped(random_image());
        keyed = 0;
        if (model_->collision(image, 0) >= 0) continue;
        for (int i = 0; i < model_->index_count(); ++i) keyed += model_->key_of(i, image, 0) ? 1 : 0;
    }
    if (keyed < wanted && !model_->records().empty()) {
        // the domain is used up: a stored record deleted makes room for its
        // own image
        const auto [at, stored] = *model_->records().begin();
        std::vector<uint8_t> buffer(kRecLen);
        kvSetHighWord(static_cast<uint32_t>(at >> 32));
        const int16_t read = kvReadAt(dat_, static_cast<uint32_t>(at), buffer.data());
        log("read at " + std::to_string(at) + " -> " + std::to_string(read));
        if (!same_answer("read at", read, model_->read_at(at), buffer, true)) return false;
        const int16_t del = kvDeleteRecord(dat_);
        log("delete at " + std::to_string(at) + " -> " + std::to_string(del));
        std::vector<uint8_t> none;
        if (!same_answer("delete", del, model_->del(), none, false)) return false;
        image = model_->stamped(stored);
        keyed = 0;
        if (model_->collision(image, 0) < 0)
            for (int i = 0; i < model_->index_count(); ++i) keyed += model_->key_of(i, image, 0) ? 1 : 0;
    }
    if (keyed < wanted) return true;   // no record of the domain has the keys
    const uint64_t pos = model_->next_position();
    g_inject = Injection{};
    g_inject.code = kInjected;
    std::string what;
    if (wanted == 2) {
        g_inject.fail_at[kAddKey] = 2;
        g_inject.fail_at[kDelKey] = 1;
        what = "ADDKEYPOS failing at call 2 and DELKEYPOS at 1";
    } else {
        g_inject.fail_at[kAddKey] = 1;
        g_inject.fail_at[kFreeRec] = 1;
        what = "ADDKEYPOS failing at call 1 and FREEREC at 1";
    }
    isammodel::Bytes copy = image;
    const int16_t rc = kvAddRecord(dat_, copy.data());
    const uint32_t fired = g_inject.failed;
    g_inject = Injection{};
    log("add with " + what + " -> " + std::to_string(rc));
    if (fired != 2) return fail("the add made " + std::to_string(fired) + " of the two failing calls");
    if (rc != 105) return fail("a failure inside the back-out: code " + std::to_string(rc) + ", not 105");
    // every record a read returns is the model's record at its position, or
    // the image just added at the position it took
    std::vector<uint8_t> buffer(kRecLen);
    for (int i = -1; i < model_->index_count(); ++i) {
        const int16_t filno = i < 0 ? dat_ : index_file(i);
        int16_t r = kvReadFirst(filno, buffer.data());
        for (size_t n = 0; n <= model_->records().size() + 2; ++n) {
            if (r == 101) break;
            if (r == 0) {
                const uint32_t low = kvGetCurrentPos(dat_);
                const uint64_t at = (static_cast<uint64_t>(kvTakeHighWord()) << 32) | low;
                const auto it = model_->records().find(at);
                const bool known = (it != model_->records().end() && it->second == buffer) ||
                                   (at == pos && buffer == image);
                if (!known)
                    return fail("after 105 a read at " + std::to_string(at) + " returned " + isammodel::hex(buffer));
            } else if (r != 114 && r != 160) {
                return fail("after 105 a read failed with " + std::to_string(r));
            } else {
                break;   // no current record to step on from
            }
            r = kvReadNext(filno, buffer.data());
        }
    }
    return true;
}

bool Driver::step()
{
    const uint32_t r = rng_() % 100;
    const bool with_sweep = rng_() % 25 == 0;
    if (r < 28) return op_add(with_sweep);
    if (r < 40) return op_rewrite(with_sweep);
    if (r < 50) return op_delete(with_sweep);
    if (r < 66) return op_read_key();
    if (r < 90) return op_read_order();
    if (r < 96) return op_read_at();
    if (r < 97) return op_reopen();
    return op_context();
}

bool Driver::run(uint32_t steps)
{
    if (!create()) return false;
    for (step_no_ = 1; step_no_ <= steps; ++step_no_) {
        if (!step()) return false;
        if (!current_keys()) return false;
        if (step_no_ % 100 == 0 && !full_check()) return false;
    }
    // the set can no longer follow the model after it, so it comes last
    return full_check() && verified() && double_failure();
}

class IsamModelRun : public ::testing::TestWithParam<Config> {};

// Seeds run one after another on a fresh engine; the first difference
// ends the configuration with its op log.
TEST_P(IsamModelRun, EngineFollowsTheModel)
{
    const uint32_t seeds = env_or("KV_MODEL_SEEDS", 8);
    const uint32_t steps = env_or("KV_MODEL_STEPS", 2000);
    const uint32_t first = env_or("KV_MODEL_SEED", 1);
    SeamGuard seam;
    plat().file.flush = counting_flush;
    CountingCalls calls;
    for (uint32_t seed = first; seed < first + seeds; ++seed) {
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
        TempDir dir;
        Driver d(GetParam(), seed * 7919 + static_cast<uint32_t>(std::strlen(GetParam().name)), dir.path());
        const bool ok = d.run(steps);
        kvIsamShutdown();
        drop_all_instances();
        if (!ok) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, IsamModelRun, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& p) { return std::string(p.param.name); });

// ---- the driver's findings, made small ---------------------------------------

// A set of one unique index (U) on a fresh engine; the data file number.
class SmallSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_all_instances();
        ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
        name_ = dir_.file("small");
        seg_ = ISEG{4, 4, isammodel::kModeUnsigned};
        idx_.ikeylen = 4;
        idx_.inumseg = 1;
        idx_.isegarr = &seg_;
        ifil_.pfilnam = name_.data();
        ifil_.dfilno = -1;
        ifil_.dreclen = kRecLen;
        ifil_.dnumidx = 1;
        ifil_.iidxarr = &idx_;
        ifil_.tfilno = -1;
        ASSERT_EQ(kvCreateIfil(&ifil_), 0);
        dat_ = ifil_.tfilno;
    }
    void TearDown() override
    {
        kvIsamShutdown();
        drop_all_instances();
    }
    static isammodel::Bytes with_a(uint32_t a)
    {
        isammodel::Bytes b(kRecLen, 0);
        b[0] = 'R';
        std::memcpy(&b[4], &a, 4);
        return b;
    }
    TempDir dir_;
    std::string name_;
    ISEG seg_{};
    IIDX idx_{};
    IFIL ifil_{};
    int16_t dat_ = -1;
};

// Op log of U_pos4 seed 7925: add a=19, add a=11, next U -> 101. The add
// makes the record current with its key image, but the index keeps no key
// position, and the step finds nothing after it.
TEST_F(SmallSet, NextThroughAnIndexAfterAnAddFindsTheNextKey)
{
    isammodel::Bytes r19 = with_a(19), r11 = with_a(11);
    ASSERT_EQ(kvAddRecord(dat_, r19.data()), 0);
    ASSERT_EQ(kvAddRecord(dat_, r11.data()), 0);
    std::vector<uint8_t> buffer(kRecLen);
    EXPECT_EQ(kvReadNext(static_cast<int16_t>(dat_ + 1), buffer.data()), 0);
    EXPECT_EQ(buffer, with_a(19));
    ASSERT_EQ(kvReadFirst(static_cast<int16_t>(dat_ + 1), buffer.data()), 0);
    EXPECT_EQ(kvAddRecord(dat_, with_a(30).data()), 0);
    EXPECT_EQ(kvReadPrev(static_cast<int16_t>(dat_ + 1), buffer.data()), 0);
    EXPECT_EQ(buffer, with_a(19));
}

// Op log of DC_pos8 seed 7926 step 80: an add whose WRITEREC fails reports
// 105 (a failure inside the back-out) instead of the write's code: the
// back-out removes keys that were never added.
TEST_F(SmallSet, AnAddWhoseWriteFailsReportsTheWriteCode)
{
    CountingCalls calls;
    g_inject.code = kInjected;
    g_inject.fail_at[kWriteRec] = 1;
    isammodel::Bytes r = with_a(5);
    EXPECT_EQ(kvAddRecord(dat_, r.data()), kInjected);
    EXPECT_EQ(kvCur().isamerr_fil, dat_);
    EXPECT_EQ(g_inject.calls[kDelKey], 0u);   // no key was added, none to remove
    kvTakeHighWord();
    EXPECT_EQ(ACTRECS(dat_), 0u);
    uint8_t key[8];
    EXPECT_EQ(FRSKEY(static_cast<int16_t>(dat_ + 1), key), 0u);
}

}  // namespace
