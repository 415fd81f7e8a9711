// Each record call with every read and every write at the platform seam
// failed in turn (k = 1, 2, ... until a run meets no failure): the call
// reports the failure, and after a clean close the file on disk, read by an
// independent walk of its format, is sound: a variable-length file's units
// tile it, every free unit is listed in the space index (the index read by
// the tree checker, not by the engine's walkers) and nothing active is left
// that no record holds; a fixed-length file's slots are each a live record
// or on the delete stack, and its count is the live records'. Every record
// written before the call reads back, on disk and through the engine after
// the file is opened again.
//
// Two failures may go unreported, as the record layer allows: the filler
// written past the new logical end, and the header of a remainder that then
// stays in its record. A file whose index the key layer could not keep is
// left marked for rebuild with the reason logged; its units and records are
// still checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "files/open.h"
#include "files/records.h"
#include "support/tree_checker.h"
#include "varrec_fixture.h"

namespace {

// The k-th transfer at the seam fails, reads and writes counted together.
namespace sweep {
int countdown = 0;
bool hit = false;
Transfer failed{};
uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (--countdown == 0) {
        hit = true;
        failed = {false, pos, len};
        *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (--countdown == 0) {
        hit = true;
        failed = {true, pos, len};
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
}  // namespace sweep

enum class Call {
    NewRecFromStack,    // NEWREC pops the delete stack
    NewRecAtEnd,        // NEWREC extends the file (empty stack)
    FreeRec,            // FREEREC onto a stack of three
    NewVarRecReuse,     // NEWVARREC takes a listed free unit
    NewVarRecAtEnd,     // NEWVARREC extends the file past its physical end
    WriteVarRecSplit,   // WRITEVARREC splits, the remainder merges with a free unit
    FreeVarRecMerge,    // FREEVARREC absorbs the free unit after it
    FreeVarRecAlone,    // FREEVARREC between two active units
    FreeVarRecAfterFree,  // FREEVARREC joins the free unit before it (record-position index)
};
struct SweepCase {
    const char* name;
    Call call;
    bool fixed() const { return call == Call::NewRecFromStack || call == Call::NewRecAtEnd || call == Call::FreeRec; }
};
const SweepCase kCases[] = {
    {"NewRecFromStack", Call::NewRecFromStack}, {"NewRecAtEnd", Call::NewRecAtEnd},
    {"FreeRec", Call::FreeRec},                 {"NewVarRecReuse", Call::NewVarRecReuse},
    {"NewVarRecAtEnd", Call::NewVarRecAtEnd},   {"WriteVarRecSplit", Call::WriteVarRecSplit},
    {"FreeVarRecMerge", Call::FreeVarRecMerge}, {"FreeVarRecAlone", Call::FreeVarRecAlone},
    {"FreeVarRecAfterFree", Call::FreeVarRecAfterFree},
};
struct SweepForm {
    const char* name;
    uint32_t x8mode;     // as create takes it
    uint16_t open_mode;  // 0x40: the header is written at each change
};
const SweepForm kForms[] = {
    {"standard", 0x10000, 0}, {"huge", 0x40, 0}, {"standard_sync", 0x10000, 0x40}, {"huge_sync", 0x40, 0x40}};

constexpr uint16_t kFixedLen = 32;
constexpr uint16_t kVarFixed = 8;

std::vector<uint8_t> image(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % 255);   // never a 0xFF first byte
    return v;
}

class RecordSweepTest : public VarRecordTest,
                        public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {
protected:
    const SweepCase& sc() const { return kCases[std::get<0>(GetParam())]; }
    const SweepForm& form() const { return kForms[std::get<1>(GetParam())]; }
    std::string file() const { return path(sc().fixed() ? "c.dat" : "v.dat"); }
    bool indexed() const { return sc().call == Call::FreeVarRecAfterFree; }

    // The data file as number 1 and, when the case has one, its
    // record-position index as number 2, linked as the ISAM open links them.
    void reopen(uint16_t mode)
    {
        ASSERT_EQ(OPENFILE(1, file().c_str(), mode), 0) << inst().uerr_cod;
        created_.insert(1);
        if (!indexed()) return;
        ASSERT_EQ(OPENFILE(2, path("p.idx").c_str(), 0), 0) << inst().uerr_cod;
        created_.insert(2);
        inst().fcb_table[1]->spacelink = inst().fcb_table[2];
        inst().fcb_table[2]->spacelink = inst().fcb_table[1];
    }
    void close()
    {
        if (indexed()) {
            inst().fcb_table[1]->spacelink = nullptr;
            inst().fcb_table[2]->spacelink = nullptr;
            ASSERT_EQ(CLOSEFILE(2, 0), 0) << inst().uerr_cod;
            created_.erase(2);
        }
        ASSERT_EQ(CLOSEFILE(1, 0), 0) << inst().uerr_cod;
        created_.erase(1);
    }

    // The file before the call: records added, some of them freed; the
    // subject is the record the call works on.
    void build()
    {
        live_.clear();
        std::vector<uint64_t> order;
        if (sc().fixed()) {
            FCB* f = created_data(form().x8mode, kFixedLen);
            ASSERT_NE(f, nullptr);
            huge_ = hdr_is_huge(f);
            first_ = hget64(f, hdroff::kNumrec) + 1;   // past what create put there
            for (uint32_t i = 0; i < 10; ++i) {
                const uint64_t pos = with_cell(NEWREC(1));
                ASSERT_NE(pos, 0u);
                set_cell(pos);
                ASSERT_EQ(WRITEREC(1, static_cast<uint32_t>(pos), image(kFixedLen, i).data()), 0);
                live_[pos] = image(kFixedLen, i);
                order.push_back(pos);
            }
            if (sc().call != Call::NewRecAtEnd) {
                for (const size_t i : {3, 7, 1}) {
                    set_cell(order[i]);
                    ASSERT_EQ(FREEREC(1, static_cast<uint32_t>(order[i])), 0);
                    live_.erase(order[i]);
                }
            }
            subject_ = order[5];
        } else {
            FCB* f = created_var(form().x8mode, kVarFixed);
            ASSERT_NE(f, nullptr);
            FCB* x = indexed() ? position_index(f) : nullptr;
            ASSERT_EQ(x == nullptr, !indexed());
            for (uint32_t i = 0; i < 12; ++i) {
                const std::vector<uint8_t> rec = image(100 + (i * 37) % 160, i);
                const uint64_t pos = add(rec);
                ASSERT_NE(pos, 0u);
                if (x) {
                    ASSERT_EQ(index_position(x, pos, true), 0);
                }
                live_[pos] = rec;
                order.push_back(pos);
            }
            for (const size_t i : {2, 5, 6, 9}) {
                if (x) {
                    ASSERT_EQ(index_position(x, order[i], false), 0);
                }
                ASSERT_EQ(free_at(order[i]), 0);
                live_.erase(order[i]);
            }
            subject_ = sc().call == Call::WriteVarRecSplit      ? order[4]
                       : sc().call == Call::FreeVarRecMerge     ? order[1]
                       : sc().call == Call::FreeVarRecAfterFree ? order[3]
                                                                : order[10];
        }
        if (HasFailure()) return;
        close();
        if (!sc().fixed()) {
            subject_unit_ = reccodec::decode_unit(read_file_bytes(file()).data() + subject_, false, huge_).space;
        }
    }

    // Runs the call with the k-th transfer failing. Returns false when no
    // failure was met.
    bool run(int k)
    {
        reopen(form().open_mode);
        if (HasFailure()) return true;
        FCB* f = inst().fcb_table[1];
        const std::vector<uint8_t> fresh = image(sc().fixed() ? kFixedLen : 40, 1000 + k);
        const std::vector<uint8_t> small = image(12, 2000 + k);
        const uint32_t var_length = sc().call == Call::NewVarRecAtEnd ? 5000 : 40;
        log_before_ = log_entries().size();
        rebuild_ = false;
        if (indexed()) {
            // the record leaves its index before its space is released
            EXPECT_EQ(index_position(inst().fcb_table[2], subject_, false), 0);
        }
        sweep::countdown = k;
        sweep::hit = false;
        plat().file.read_at = sweep::read_at;
        plat().file.write_at = sweep::write_at;
        inst().uerr_cod = 0;
        uint64_t pos = 0;
        int16_t rc = 0;
        switch (sc().call) {
        case Call::NewRecFromStack:
        case Call::NewRecAtEnd:
            pos = with_cell(NEWREC(1));
            break;
        case Call::FreeRec:
            set_cell(subject_);
            rc = FREEREC(1, static_cast<uint32_t>(subject_));
            break;
        case Call::NewVarRecReuse:
        case Call::NewVarRecAtEnd:
            pos = new_unit(var_length);
            break;
        case Call::WriteVarRecSplit:
            rc = write_at(subject_, small);
            break;
        case Call::FreeVarRecMerge:
        case Call::FreeVarRecAlone:
        case Call::FreeVarRecAfterFree:
            rc = free_at(subject_);
            break;
        }
        const uint16_t code = inst().uerr_cod;
        plat().file.read_at = plat_defaults().file.read_at;
        plat().file.write_at = plat_defaults().file.write_at;
        const bool hit = sweep::hit;
        const Transfer t = sweep::failed;
        SCOPED_TRACE(std::string("failed ") + (t.write ? "write" : "read") + " at " + std::to_string(t.pos) +
                     " of " + std::to_string(t.len));
        const bool allocates = sc().call == Call::NewRecFromStack || sc().call == Call::NewRecAtEnd ||
                               sc().call == Call::NewVarRecReuse || sc().call == Call::NewVarRecAtEnd;
        either_ = false;
        split_kept_ = false;
        absorbed_ = false;
        if (allocates) {
            // the filler past the new logical end may fail unseen: the
            // space the call needs is there
            const bool filler = hit && t.write && t.pos > hget64(f, hdroff::kNumrec);
            if (hit && !filler) {
                EXPECT_EQ(pos, 0u);
                EXPECT_NE(code, 0);
            } else {
                EXPECT_NE(pos, 0u) << code;
                EXPECT_EQ(code, 0);
            }
            if (pos != 0) {
                // the new record is written after the call
                set_cell(pos);
                if (sc().fixed()) {
                    EXPECT_EQ(WRITEREC(1, static_cast<uint32_t>(pos), fresh.data()), 0);
                } else {
                    EXPECT_EQ(write_at(pos, fresh), 0);
                }
                EXPECT_EQ(live_.count(pos), 0u) << "handed out twice: " << pos;
                live_[pos] = fresh;
            }
        } else if (sc().call == Call::WriteVarRecSplit) {
            if (hit) {
                // a remainder header that cannot be written stays in the
                // record: no split, and nothing to report
                if (rc == 0) split_kept_ = true;
                EXPECT_TRUE(rc != 0 || code == 0) << rc << " " << code;
                if (rc != 0) {
                    EXPECT_EQ(code, rc);
                }
            } else {
                EXPECT_EQ(rc, 0);
            }
            if (rc == 0) {
                live_[subject_] = small;
            } else {
                either_ = true;   // the rewrite may have reached the record or not
                live_.erase(subject_);
            }
        } else {
            if (hit) {
                EXPECT_NE(rc, 0);
                EXPECT_EQ(code, rc);
            } else {
                EXPECT_EQ(rc, 0);
            }
            if (rc == 0) live_.erase(subject_);
            absorbed_ = indexed() && rc == 0;
        }
        close();
        return hit;
    }

    // The fixed-length file on disk: the stack walked from the header, every
    // slot live or on the stack, the active count.
    void check_fixed()
    {
        const std::vector<uint8_t> d = read_file_bytes(file());
        const hdrcodec::Header h = hdrcodec::decode(d);
        const uint64_t end = (huge_ ? h.numrec : static_cast<uint32_t>(h.numrec)) + 1;
        ASSERT_LE(end, d.size());
        ASSERT_EQ((end - first_) % kFixedLen, 0u) << end;
        std::set<uint64_t> stacked;
        for (uint64_t at = huge_ ? h.delstk : static_cast<uint32_t>(h.delstk); at != 0;) {
            ASSERT_TRUE(at >= first_ && at < end && (at - first_) % kFixedLen == 0) << "stack entry " << at;
            ASSERT_TRUE(stacked.insert(at).second) << "on the stack twice: " << at;
            const reccodec::StackEntry e = reccodec::decode_stack_entry(d.data() + at, huge_);
            ASSERT_TRUE(e.marked) << "unmarked stack entry " << at;
            at = e.link;
        }
        for (uint64_t at = first_; at < end; at += kFixedLen) {
            const auto it = live_.find(at);
            if (it == live_.end()) {
                EXPECT_TRUE(stacked.count(at)) << "slot neither live nor deleted: " << at;
                continue;
            }
            EXPECT_FALSE(stacked.count(at)) << "live record on the stack: " << at;
            EXPECT_TRUE(std::equal(it->second.begin(), it->second.end(), d.begin() + static_cast<long>(at))) << at;
        }
        EXPECT_EQ(h.entries, live_.size());
    }

    // The variable-length file on disk: the units from the first node on,
    // the space index by the tree checker.
    void check_var()
    {
        std::vector<uint8_t> d = read_file_bytes(file());
        const hdrcodec::Header h = hdrcodec::decode(d);
        const uint64_t end = h.numrec + 1;
        // a unit's bytes past what was ever written are not on disk
        if (d.size() < end) d.resize(end, 0);
        rebuild_ = h.upd_flag == 'R';
        if (rebuild_) {
            // an index that could not be kept is left to a rebuild, which
            // needs the units and says why
            bool logged = false;
            const std::vector<StatusLogEntry> log = log_entries();
            for (size_t i = log_before_; i < log.size(); ++i) {
                logged = logged || (log[i].message.find(file()) != std::string::npos && log[i].code != 0);
            }
            EXPECT_TRUE(logged) << "marked for rebuild without a reason logged";
        }
        std::vector<std::pair<uint32_t, uint64_t>> free_units;
        std::set<uint64_t> active;
        uint64_t at = node_;
        while (at < end) {
            ASSERT_LE(at + 10, end) << "a unit header past the end at " << at;
            const reccodec::UnitHeader u = reccodec::decode_unit(d.data() + at, false, huge_);
            const bool known = u.mark == reccodec::kActive || u.mark == reccodec::kFree ||
                               u.mark == reccodec::kNode || u.mark == reccodec::kResource;
            ASSERT_TRUE(known) << "unknown mark " << std::hex << u.mark << std::dec << " at " << at;
            ASSERT_GE(u.space, 10u) << at;
            ASSERT_LE(u.record + 10, u.space) << at;
            if (u.mark == reccodec::kFree) free_units.emplace_back(u.space, at);
            EXPECT_FALSE(absorbed_ && at == subject_) << "the released unit did not join the free unit before it";
            if (u.mark == reccodec::kActive) {
                active.insert(at);
                const auto it = live_.find(at);
                if (it == live_.end()) {
                    EXPECT_TRUE(either_ && at == subject_) << "an active unit no record holds at " << at;
                } else {
                    EXPECT_EQ(u.record, it->second.size()) << at;
                    const auto body = d.begin() + static_cast<long>(at + 10);
                    EXPECT_TRUE(std::equal(it->second.begin(), it->second.end(), body)) << at;
                }
                if (at == subject_ && split_kept_) {
                    EXPECT_EQ(u.space, subject_unit_);
                }
            }
            at += u.space;
        }
        EXPECT_EQ(at, end) << "the units do not end at the logical end";
        for (const auto& [pos, rec] : live_) EXPECT_TRUE(active.count(pos)) << "record lost at " << pos;
        if (either_) {
            EXPECT_TRUE(active.count(subject_)) << "the rewritten record is gone";
        }

        if (rebuild_) return;
        const std::string img(d.begin(), d.end());
        const treecheck::Result r = treecheck::check_index(img);
        ASSERT_TRUE(r.ok()) << r.faults.front();
        std::vector<std::pair<uint32_t, uint64_t>> listed_units;
        for (const treecheck::KeyRec& k : r.keys) {
            const reccodec::SpaceKey s = reccodec::decode_space_key(k.key.data(), huge_);
            EXPECT_EQ(s.pos, k.pos);
            EXPECT_EQ(s.member, 0u);
            listed_units.emplace_back(s.space, s.pos);
        }
        std::sort(free_units.begin(), free_units.end());
        std::sort(listed_units.begin(), listed_units.end());
        EXPECT_EQ(listed_units, free_units) << "listed units differ from the free units";
        EXPECT_EQ(h.entries, free_units.size());
    }

    // Opened again, the engine reads every record.
    void check_reads()
    {
        reopen(rebuild_ ? kOpenUnclean : 0);
        if (HasFailure()) return;
        for (const auto& [pos, rec] : live_) {
            std::vector<uint8_t> out(rec.size());
            set_cell(pos);
            const int16_t rc = sc().fixed() ? READREC(1, static_cast<uint32_t>(pos), out.data())
                                            : READVARREC(1, static_cast<uint32_t>(pos), out.data(),
                                                         static_cast<uint32_t>(out.size()));
            EXPECT_EQ(rc, 0) << pos;
            EXPECT_EQ(out, rec) << pos;
        }
        close();
    }

    std::map<uint64_t, std::vector<uint8_t>> live_;
    uint64_t subject_ = 0;
    uint32_t subject_unit_ = 0;
    uint64_t first_ = 0;
    bool either_ = false;       // the subject's content is not known
    bool rebuild_ = false;      // the file was left marked for rebuild
    bool absorbed_ = false;     // the subject was released into the free unit before it
    size_t log_before_ = 0;     // status-log entries before the call
    bool split_kept_ = false;   // the subject kept its whole unit
};

TEST_P(RecordSweepTest, EveryFailedTransferIsReportedAndLeavesTheFileSound)
{
    int k = 1;
    bool any = false;
    for (; k < 3000; ++k) {
        SCOPED_TRACE("k=" + std::to_string(k));
        build();
        if (HasFailure()) return;
        const bool hit = run(k);
        if (HasFailure()) return;
        if (sc().fixed()) {
            check_fixed();
        } else {
            check_var();
        }
        check_reads();
        if (HasFailure() || !hit) break;
        any = true;
    }
    EXPECT_TRUE(any || HasFailure()) << "the call made no transfer";
}

INSTANTIATE_TEST_SUITE_P(Calls, RecordSweepTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)),
                                            ::testing::Range<size_t>(0, std::size(kForms))),
                         [](const auto& info) {
                             return std::string(kCases[std::get<0>(info.param)].name) + "_" +
                                    kForms[std::get<1>(info.param)].name;
                         });

}  // namespace
