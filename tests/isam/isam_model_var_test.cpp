// The random driver for variable-length, compressed, versioned and
// flexible-record files: records of up to 2000 bytes (a fixed part with
// both key fields, then a delimited text and a length-prefixed field), a
// std::map from the unique id to the image beside the engine, every step
// run on both. Rewrites shrink, grow at the end, before free space and
// before live records; partial rewrites reach over and past the key
// fields; failures are injected at call 1, 2, ... of every seam entry and
// each must leave the set as the model has it. Positions are the engine's
// own (where space is found), so the model compares by key.
// KV_MODEL_STEPS asks for more steps (default 600 per configuration),
// KV_MODEL_CHECK_EACH for the whole comparison after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "crypto/cmprec.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "support/engine_call_fault.h"
#include "support/instance_guard.h"
#include "support/key_encoder.h"
#include "support/tempdir.h"
#include "support/verify_clean.h"
#include "support/zero_run_cmprec.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kFixed = 16;
constexpr uint16_t kFlexibleLength = 96;
constexpr uint16_t kInjected = 37;
constexpr uint32_t kIds = 40;
const char* const kTags[] = {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"};

struct VarConfig {
    const char* name;
    bool versions;
    bool compressed;
    bool flexible;
};
const VarConfig kVarConfigs[] = {
    {"variable", false, false, false},
    {"compressed", false, true, false},
    {"versions", true, false, false},
    {"versions_compressed", true, true, false},
    {"flexible", false, false, true},
    {"flexible_compressed", false, true, true},
};

uint32_t id_of(const Bytes& r)
{
    uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = id << 8 | (r[4 + static_cast<size_t>(i)] & 0x7F);
    return id;
}

class VarDriver {
public:
    VarDriver(const VarConfig& cfg, uint32_t seed, const std::string& dir) : cfg_(cfg), rng_(seed), dir_(dir) {}

    bool run(uint32_t steps)
    {
        if (!create()) return false;
        for (step_ = 1; step_ <= steps; ++step_) {
            if (!step()) return false;
            if ((step_ % 50 == 0 || std::getenv("KV_MODEL_CHECK_EACH")) && !check("periodic")) return false;
        }
        return check("end") && verified();
    }

private:
    // The files verify clean; old units left behind by a failed free hold
    // images whose keys now lead elsewhere: then only the indexes are
    // checked against their records.
    bool verified()
    {
        if (kvCloseIsamFile(dat_) != 0) return fail("close");
        dat_ = -1;
        const std::string findings = verify_file_findings(name_ + ".dat", ghosts_ == 0 ? 0x1E : 0x18);
        return findings.empty() || fail(findings);
    }

    bool fail(const std::string& what)
    {
        ADD_FAILURE() << cfg_.name << " step " << step_ << ": " << what << "\nlast ops:\n" << ops_;
        return false;
    }
    void note(const std::string& op)
    {
        ops_ += "  #" + std::to_string(step_) + " " + op + "\n";
        if (ops_.size() > 4000) ops_.erase(0, ops_.size() - 4000);
    }

    bool create()
    {
        if (cfg_.compressed && kvSETCOMPRESS(zerorun::kZeroRunType, 1, zerorun::kZeroRunLibrary, nullptr, 0) != 0)
            return fail("compression default");
        name_ = dir_ + "/mv";
        index_name_ = name_ + "_d";
        segs_[0] = ISEG{4, 4, 1};
        segs_[1] = ISEG{8, 4, 0};
        idx_[0].ikeylen = 4;
        idx_[0].inumseg = 1;
        idx_[0].isegarr = &segs_[0];
        idx_[1].ikeylen = 8;
        idx_[1].ikeydup = 1;
        idx_[1].inumseg = 1;
        idx_[1].isegarr = &segs_[1];
        idx_[1].aidxnam = index_name_.data();
        IFIL ifil{};
        ifil.pfilnam = name_.data();
        ifil.dfilno = -1;
        ifil.dreclen = cfg_.flexible ? kFlexibleLength : kFixed;
        ifil.dfilmod = 0x4;
        ifil.dnumidx = 2;
        ifil.iidxarr = idx_;
        ifil.tfilno = -1;
        XCREblk x[3] = {};
        if (cfg_.versions) x[0].callopts |= kXcOptLayouts;
        if (cfg_.compressed) x[0].callopts |= kXcOptCompressed;
        if (cfg_.flexible) x[0].callopts |= kXcOptVarOption;
        if (kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, x) != 0)
            return fail("create: " + std::to_string(kvCur().isamerr_cod));
        dat_ = ifil.tfilno;
        return true;
    }
    int16_t u() const { return static_cast<int16_t>(dat_ + 1); }
    int16_t d() const { return static_cast<int16_t>(dat_ + 2); }

    // A record from the layout: the fixed part (id, tag), a text ended by a
    // zero byte, a u16-prefixed field; zero runs now and then, so that some
    // records pack and some do not. A flexible file's are all one length.
    Bytes image(uint32_t id)
    {
        const uint32_t length = cfg_.flexible ? kFlexibleLength
                                              : (rng_() % 4 == 0 ? kFixed + rng_() % 1985 : kFixed + rng_() % 120);
        Bytes b(length, 0);
        b[0] = 'V';
        for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i)) | 0x80;
        std::memcpy(&b[8], kTags[rng_() % 6], 4);
        std::memcpy(&b[12], "fixd", 4);
        size_t at = kFixed;
        const size_t text = std::min<size_t>(length - at, rng_() % 40);
        for (size_t i = 0; i < text; ++i) b[at + i] = static_cast<uint8_t>('a' + rng_() % 26);
        at += text;
        if (at < length) b[at++] = 0;   // the text's delimiter
        if (at + 2 <= length) {
            const auto n = static_cast<uint16_t>(length - at - 2);
            std::memcpy(&b[at], &n, 2);
            at += 2;
            const bool zeros = rng_() % 2 == 0;
            for (size_t i = at; i < length; ++i) b[i] = zeros && rng_() % 3 == 0 ? 0 : static_cast<uint8_t>(rng_());
        }
        return b;
    }

    // Positions the set on the record with this id (none: false).
    bool position(uint32_t id)
    {
        Bytes target = keyenc::le(id | 0x80808080u, 4);
        Bytes buf(2048);
        uint32_t length = static_cast<uint32_t>(buf.size());
        return kvReadEqualVar(u(), target.data(), buf.data(), &length) == 0;
    }

    // The set equals the model: U in key order gives every record with its
    // image, D holds one entry per record, the physical walk finds them all.
    bool check(const char* when)
    {
        std::map<uint32_t, Bytes> got;
        Bytes buf(2048);
        uint32_t length = static_cast<uint32_t>(buf.size());
        for (int16_t rc = kvReadFirstVar(u(), buf.data(), &length); rc != 101;
             rc = kvReadNextVar(u(), buf.data(), &length)) {
            if (rc != 0) return fail(std::string(when) + ": a read through U gave " + std::to_string(rc));
            const Bytes r(buf.begin(), buf.begin() + length);
            got[id_of(r)] = r;
            length = static_cast<uint32_t>(buf.size());
        }
        if (got != model_) {
            std::string diff;
            for (const auto& [id, r] : model_)
                if (got.count(id) == 0 || got[id] != r) diff += " " + std::to_string(id);
            for (const auto& [id, r] : got)
                if (model_.count(id) == 0) diff += " +" + std::to_string(id);
            return fail(std::string(when) + ": the records differ at ids" + diff);
        }
        size_t physical = 0;
        length = static_cast<uint32_t>(buf.size());
        for (int16_t rc = kvReadFirstVar(dat_, buf.data(), &length); rc == 0;
             rc = kvReadNextVar(dat_, buf.data(), &length)) {
            ++physical;
            length = static_cast<uint32_t>(buf.size());
        }
        Bytes key(8);
        size_t dups = 0;
        for (uint32_t pos = FRSKEY(d(), key.data()); pos != 0; pos = NXTKEY(d(), key.data())) ++dups;
        if (physical != model_.size() + ghosts_ || dups != model_.size())
            return fail(std::string(when) + ": " + std::to_string(physical) + " records in physical order, " +
                        std::to_string(dups) + " duplicates entries, the model holds " +
                        std::to_string(model_.size()));
        if (!space_check(when)) return false;
        // back to the current record
        if (current_ != 0 && model_.count(current_) != 0 && !position(current_)) return fail("repositioning");
        return true;
    }

    // The units tile the file from the first unit to the logical end, every
    // free unit is listed in the space index once under its length, every
    // entry names a free unit of that length, and the active units are the
    // model's records (with the ghosts): no record overlaps another or
    // holds free space inside it.
    bool space_check(const char* when)
    {
        FCB* f = kvCur().fcb_table[dat_];
        const uint64_t end = uint64_t{hget32(f, hdroff::kNumrec)} + 1;
        uint64_t at = std::max<uint64_t>(f->nodesize, 512);
        std::map<uint64_t, uint32_t> free_units;
        size_t active = 0;
        while (at < end) {
            VarRecHeader h{};
            if (kvvhdrread(f, 0, static_cast<uint32_t>(at), &h) != 0 || h.space_length < 10 ||
                (h.mark != VR_ACTIVE_MARK && h.mark != VR_FREE_MARK && h.mark != VR_NODE_MARK &&
                 h.mark != VR_RESOURCE_MARK))
                return fail(std::string(when) + ": no unit at " + std::to_string(at));
            if (h.mark == VR_FREE_MARK) free_units[at] = h.space_length;
            if (h.mark == VR_ACTIVE_MARK) {
                if (h.record_length + 10 > h.space_length)
                    return fail(std::string(when) + ": the record at " + std::to_string(at) + " overruns its unit");
                ++active;
            }
            at += h.space_length;
        }
        if (at != end)
            return fail(std::string(when) + ": the units end at " + std::to_string(at) + ", the file at " +
                        std::to_string(end));
        if (active != model_.size() + ghosts_)
            return fail(std::string(when) + ": " + std::to_string(active) + " active units, the model holds " +
                        std::to_string(model_.size()));
        std::map<uint64_t, uint32_t> listed;
        uint8_t key[16];
        kvCur().uerr_cod = 0;
        for (uint32_t pos = FRSKEY(dat_, key); pos != 0; pos = NXTKEY(dat_, key)) {
            const uint32_t space = uint32_t{key[4]} << 24 | uint32_t{key[5]} << 16 | uint32_t{key[6]} << 8 | key[7];
            if (!listed.emplace(pos, space).second)
                return fail(std::string(when) + ": the unit at " + std::to_string(pos) + " is listed twice");
        }
        if (kvCur().uerr_cod != 0)
            return fail(std::string(when) + ": the space index walk gave " + std::to_string(kvCur().uerr_cod));
        if (listed != free_units) {
            std::string diff;
            for (const auto& [pos, space] : free_units)
                if (listed.count(pos) == 0 || listed[pos] != space) diff += " free " + std::to_string(pos);
            for (const auto& [pos, space] : listed)
                if (free_units.count(pos) == 0 || free_units[pos] != space) diff += " listed " + std::to_string(pos);
            return fail(std::string(when) + ": the space index and the free units differ:" + diff);
        }
        return true;
    }

    // The operation, with failures injected first when asked: every failing
    // try gives the injected code and leaves the set as the model has it.
    bool attempt(const std::string& op, bool sweep, const std::vector<EngineCall>& entries,
                 const std::function<int16_t()>& engine, uint16_t want)
    {
        note(op);
        if (sweep && want == 0) {
            const EngineCall e = entries[rng_() % entries.size()];
            for (uint32_t k = 1; k < 40; ++k) {
                int16_t rc = 0;
                uint32_t failed = 0;
                {
                    EngineCallFault fault(e, k, kInjected);
                    rc = engine();
                    failed = fault.failures();
                }
                if (failed == 0) return rc == want || fail(op + ": code " + std::to_string(rc));
                // a moved record whose old unit cannot be freed stands (the
                // old unit keeps its image, seen by physical reads only)
                if (rc == 0 && e == EngineCall::FreeVarRec) {
                    ++ghosts_;
                    return true;
                }
                // a join whose space-index removal fails reports 146
                const uint16_t injected = e == EngineCall::DelSpcKey ? 146 : kInjected;
                if (rc != injected)
                    return fail(op + " with " + engine_call_name(e) + " failing at call " + std::to_string(k) +
                                ": code " + std::to_string(rc));
                if (!check("after an injected failure")) return false;
                if (current_ != 0 && !position(current_)) return fail("repositioning after a failure");
            }
            return fail(op + ": still failing");
        }
        const int16_t rc = engine();
        return rc == want || fail(op + ": code " + std::to_string(rc) + ", the model says " + std::to_string(want));
    }

    bool step()
    {
        const uint32_t r = rng_() % 100;
        const bool sweep = rng_() % 12 == 0;
        const std::vector<EngineCall> add_calls = {EngineCall::NewVarRec, EngineCall::WriteVarRec,
                                                   EngineCall::AddKeyPos};
        const std::vector<EngineCall> rewrite_calls = {EngineCall::WriteVarRec, EngineCall::AddKeyPos,
                                                       EngineCall::DelKeyPos,   EngineCall::NewSpace,
                                                       EngineCall::FreeVarRec,  EngineCall::DelSpcKey};
        if (r < 30) {
            const uint32_t id = 1 + rng_() % kIds;
            Bytes img = image(id);
            const uint16_t want = model_.count(id) ? 2 : 0;
            const bool ok = attempt("add id " + std::to_string(id) + " length " + std::to_string(img.size()), sweep,
                                    add_calls, [&] {
                                        Bytes copy = img;
                                        return kvAddVarRecord(dat_, copy.data(), static_cast<uint32_t>(copy.size()));
                                    },
                                    want);
            if (ok && want == 0) {
                model_[id] = img;
                current_ = id;
            }
            return ok;
        }
        if (r < 40 && !model_.empty()) {
            // a rewrite of some record, now and then to another id
            auto it = std::next(model_.begin(), static_cast<long>(rng_() % model_.size()));
            const uint32_t id = it->first;
            if (!position(id)) return fail("positioning on " + std::to_string(id));
            current_ = id;
            const uint32_t new_id = rng_() % 5 == 0 ? 1 + rng_() % kIds : id;
            Bytes img = image(new_id);
            const uint16_t want = new_id != id && model_.count(new_id) ? 2 : 0;
            const bool ok = attempt("rewrite id " + std::to_string(id) + " as " + std::to_string(new_id) +
                                        " length " + std::to_string(img.size()),
                                    sweep, rewrite_calls, [&] {
                                        Bytes copy = img;
                                        return kvRewriteVarRecord(dat_, copy.data(),
                                                                  static_cast<uint32_t>(copy.size()));
                                    },
                                    want);
            if (ok && want == 0) {
                model_.erase(id);
                model_[new_id] = img;
                current_ = new_id;
            }
            return ok;
        }
        if (r < 50 && !model_.empty()) {
            auto it = std::next(model_.begin(), static_cast<long>(rng_() % model_.size()));
            const uint32_t id = it->first;
            if (!position(id)) return fail("positioning on " + std::to_string(id));
            current_ = id;
            Bytes img = it->second;
            // over the key fields (the id kept unless free) or past them; at
            // times past the record's end
            const uint32_t count = 1 + rng_() % static_cast<uint32_t>(img.size() + 2);
            Bytes lead = image(id);
            lead.resize(std::max<size_t>(count, 1));
            std::memcpy(lead.data() + 4, img.data() + 4, std::min<size_t>(4, count > 4 ? count - 4 : 0));
            // leading bytes that end inside a key field cannot give its key
            // (445; a file rewritten whole has the whole image); beyond the
            // record 140
            const bool cuts_key = !cfg_.versions && !cfg_.compressed && ((count > 4 && count < 8) || (count > 8 && count < 12));
            const uint16_t want = count > img.size() ? 140 : cuts_key ? 445 : 0;
            const bool ok = attempt("partial id " + std::to_string(id) + " count " + std::to_string(count), sweep,
                                    rewrite_calls,
                                    [&] {
                                        Bytes copy = lead;
                                        return kvRewritePartial(dat_, copy.data(), count);
                                    },
                                    want);
            if (ok && want == 0) std::memcpy(it->second.data(), lead.data(), count);
            return ok;
        }
        if (r < 62 && !model_.empty()) {
            auto it = std::next(model_.begin(), static_cast<long>(rng_() % model_.size()));
            const uint32_t id = it->first;
            if (!position(id)) return fail("positioning on " + std::to_string(id));
            current_ = id;
            const bool ok = attempt("delete id " + std::to_string(id), sweep,
                                    {EngineCall::DelKeyPos, EngineCall::FreeVarRec},
                                    [&] { return kvDeleteVarRecord(dat_); }, 0);
            if (ok) {
                model_.erase(id);
                current_ = 0;
            }
            return ok;
        }
        // a read by id: its image, or 101
        const uint32_t id = 1 + rng_() % kIds;
        Bytes target = keyenc::le(id | 0x80808080u, 4);
        Bytes buf(2048);
        uint32_t length = static_cast<uint32_t>(buf.size());
        const int16_t rc = kvReadEqualVar(u(), target.data(), buf.data(), &length);
        note("read id " + std::to_string(id) + " -> " + std::to_string(rc));
        const auto it = model_.find(id);
        if (it == model_.end()) return rc == 101 || fail("a read of a missing id gave " + std::to_string(rc));
        if (rc != 0 || Bytes(buf.begin(), buf.begin() + length) != it->second)
            return fail("a read of id " + std::to_string(id) + " gave " + std::to_string(rc));
        current_ = id;
        return true;
    }

    const VarConfig& cfg_;
    std::mt19937 rng_;
    std::string dir_;
    std::string name_;
    std::string index_name_;
    ISEG segs_[2]{};
    IIDX idx_[2]{};
    int16_t dat_ = -1;
    uint32_t step_ = 0;
    uint32_t current_ = 0;
    std::map<uint32_t, Bytes> model_;
    size_t ghosts_ = 0;   // old units of moved records left unfreed by an injected failure
    std::string ops_;
};

class VarModelRun : public ::testing::TestWithParam<VarConfig> {};

TEST_P(VarModelRun, EngineFollowsTheModel)
{
    const char* env = std::getenv("KV_MODEL_STEPS");
    const uint32_t steps = env != nullptr && std::atoi(env) > 0 ? static_cast<uint32_t>(std::atoi(env)) : 600;
    drop_all_instances();
    zerorun::ZeroRunModule module;
    ASSERT_EQ(kvIsamStart(16, 12, 16, 16, 0), 0);
    {
        TempDir dir;
        VarDriver driver(GetParam(), 4211 + static_cast<uint32_t>(std::strlen(GetParam().name)), dir.path());
        driver.run(steps);
        kvIsamShutdown();
    }
    drop_all_instances();
}

INSTANTIATE_TEST_SUITE_P(VarSets, VarModelRun, ::testing::ValuesIn(kVarConfigs),
                         [](const ::testing::TestParamInfo<VarConfig>& p) { return std::string(p.param.name); });

}  // namespace
