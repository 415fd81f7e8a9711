// A rebuild and a compaction of every kind of healthy set the engine makes
// (fixed and variable length, compressed, 4- and 8-byte positions, standard
// and extended headers, an index member, sector factors 2 to 16) succeed,
// leave the set openable and hand back every record unchanged; verification
// afterwards finds nothing. A tool that fails on a set it did not damage
// must never leave it worse than it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "support/ifil_build.h"
#include "support/verify_clean.h"

namespace {

using setfix::inst;
using Bytes = std::vector<uint8_t>;
using Records = std::map<uint32_t, Bytes>;   // id -> image

struct Kind {
    const char* name;
    bool variable;
    bool compressed;
    bool huge;       // 8-byte positions
    bool extended;   // else a standard header
    bool member;     // the duplicates index a member of the unique index's file
};

constexpr Kind kKinds[] = {
    {"fixed", false, false, false, true, false},
    {"fixed_standard", false, false, false, false, false},
    {"fixed_huge_member", false, false, true, true, true},
    {"variable", true, false, false, true, false},
    {"variable_standard_member", true, false, false, false, true},
    {"variable_huge", true, false, true, true, false},
    {"compressed", true, true, false, true, true},
    {"compressed_huge", true, true, true, true, false},
};

constexpr uint16_t kRecLen = 24;

class HealthySet : public setfix::IsamSetTest {
protected:
    void start(uint16_t sector_factor)
    {
        kvIsamShutdown();
        ASSERT_EQ(kvIsamStart(8, 40, sector_factor, 8, 33), 0);
    }

    ifilbuild::Set shape(const Kind& k) const
    {
        ifilbuild::Set s;
        s.data = path("h");
        s.reclen = kRecLen;
        s.dmode = k.variable ? 0x4 : 0;
        s.pos_width = k.huge ? 8 : 4;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("h_u")));
        if (k.member) {
            s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1));
        } else {
            s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1, path("h_g")));
        }
        return s;
    }

    // Record id: u32 id, u32 group, then letters; a variable-length one
    // runs on for a length of its own, with zero runs to compress.
    static Bytes image(const Kind& k, uint32_t id)
    {
        Bytes r(kRecLen + (k.variable ? (id * 29) % 120 : 0), 0);
        const uint32_t group = id % 7;
        std::memcpy(r.data(), &id, 4);
        std::memcpy(r.data() + 4, &group, 4);
        for (size_t i = 8; i < r.size(); ++i) r[i] = (i / 10) % 2 != 0 ? 0 : static_cast<uint8_t>('a' + (id + i) % 26);
        return r;
    }

    // Makes the set: n records, every fifth deleted again; the model of
    // what it holds.
    void make(const Kind& k, uint32_t n)
    {
        built_ = std::make_unique<ifilbuild::Built>(shape(k));
        XCREblk x[3] = {};
        for (XCREblk& b : x) b.x8mode = (k.huge ? 0x40u : 0u) | (k.extended ? 0u : 0x10000u);
        if (k.compressed) x[0].callopts |= kXcOptCompressed;
        IFIL& f = built_->ifil;
        ASSERT_EQ(kvCreateIfilXcre(&f, nullptr, nullptr, 0, nullptr, nullptr, x), 0) << inst().isamerr_cod;
        const int16_t d = f.tfilno;
        model_.clear();
        for (uint32_t id = 1; id <= n; ++id) {
            Bytes r = image(k, id);
            const int16_t rc = k.variable ? kvAddVarRecord(d, r.data(), static_cast<uint32_t>(r.size()))
                                          : kvAddRecord(d, r.data());
            ASSERT_EQ(rc, 0) << "add " << id << ": " << inst().isamerr_cod;
            model_[id] = r;
        }
        // delete every fifth by the physical walk: free space or a delete stack
        Bytes buf(512);
        uint32_t i = 0;
        for (int16_t rc = read(k, d, buf, true); rc == 0; rc = read(k, d, buf, false), ++i) {
            if (i % 5 != 0) continue;
            uint32_t id = 0;
            std::memcpy(&id, buf.data(), 4);
            ASSERT_EQ(k.variable ? kvDeleteVarRecord(d) : kvDeleteRecord(d), 0) << inst().isamerr_cod;
            model_.erase(id);
        }
        ASSERT_EQ(kvCloseIfil(&f), 0);
    }

    static int16_t read(const Kind& k, int16_t filno, Bytes& buf, bool first)
    {
        if (!k.variable) {
            buf.resize(kRecLen);
            return first ? kvReadFirst(filno, buf.data()) : kvReadNext(filno, buf.data());
        }
        buf.resize(512);
        uint32_t length = static_cast<uint32_t>(buf.size());
        const int16_t rc = first ? kvReadFirstVar(filno, buf.data(), &length) : kvReadNextVar(filno, buf.data(), &length);
        if (rc == 0) buf.resize(length);
        return rc;
    }

    // The set's records read back by the unique index (the open's answer
    // in *open_rc).
    Records read_back(const Kind& k, int16_t* open_rc)
    {
        Records out;
        IFIL& f = built_->ifil;
        f.tfilno = -1;
        *open_rc = kvOpenIfil(&f);
        if (*open_rc != 0) return out;
        const auto keyno = static_cast<int16_t>(f.tfilno + 1);
        Bytes buf(512);
        for (int16_t rc = read(k, keyno, buf, true); rc == 0; rc = read(k, keyno, buf, false)) {
            uint32_t id = 0;
            std::memcpy(&id, buf.data(), 4);
            out[id] = buf;
        }
        EXPECT_EQ(kvCloseIfil(&f), 0);
        return out;
    }

    // "" when the records read back are the model's, else the first
    // record missing, changed or extra.
    std::string difference(const Records& now) const
    {
        for (const auto& [id, image] : model_) {
            const auto it = now.find(id);
            if (it == now.end()) return "record " + std::to_string(id) + " missing";
            if (it->second != image) return "record " + std::to_string(id) + " changed";
        }
        for (const auto& [id, image] : now)
            if (model_.count(id) == 0) return "record " + std::to_string(id) + " extra";
        return "";
    }

    std::unique_ptr<ifilbuild::Built> built_;
    Records model_;
};

TEST_F(HealthySet, RebuildAndCompactionKeepEveryKindWhole)
{
    for (uint16_t sf : {2, 4, 8, 16}) {
        for (const Kind& k : kKinds) {
            SCOPED_TRACE(std::string(k.name) + " sector factor " + std::to_string(sf));
            start(sf);
            for (const auto& n : files_on_disk()) std::remove(path(n).c_str());
            make(k, 40);
            if (HasFatalFailure()) return;
            for (const char* tool : {"rebuild", "compaction", "rebuild"}) {
                SCOPED_TRACE(tool);
                IFIL& f = built_->ifil;
                int16_t rc = 0;
                if (tool[0] == 'r') {
                    f.tfilno = 0;
                    rc = kvRebuildIfil(&f, nullptr, nullptr, 0, nullptr, nullptr);
                } else {
                    f.tfilno = -1;
                    rc = kvCompactIfilDefaults(&f);
                }
                EXPECT_EQ(rc, 0) << inst().isamerr_cod << " sysiocod " << inst().sysiocod;
                EXPECT_TRUE(open_numbers().empty());
                int16_t open_rc = 0;
                const Records now = read_back(k, &open_rc);
                ASSERT_EQ(open_rc, 0);
                EXPECT_EQ(difference(now), "");
                EXPECT_EQ(verify_file_findings(path("h.dat"), 0x1F), "");
            }
        }
    }
}

}  // namespace

// A variable-length set made under a larger sector factor than the
// rebuilding instance's: the rebuild takes the instance's node size, the
// space between the new and the old first node position becomes one free
// unit past the header area, and the set takes new records into it.
TEST_F(HealthySet, RebuildUnderASmallerNodeSizeKeepsTheHeaderArea)
{
    for (uint16_t made : {4, 8, 16}) {
        for (const Kind& k : kKinds) {
            if (!k.variable) continue;
            SCOPED_TRACE(std::string(k.name) + " made with sector factor " + std::to_string(made));
            start(made);
            for (const auto& n : files_on_disk()) std::remove(path(n).c_str());
            make(k, 30);
            if (HasFatalFailure()) return;
            start(2);
            IFIL& f = built_->ifil;
            f.tfilno = 0;
            EXPECT_EQ(kvRebuildIfil(&f, nullptr, nullptr, 0, nullptr, nullptr), 0) << inst().isamerr_cod;
            EXPECT_EQ(verify_file_findings(path("h.dat"), 0x1F), "");
            f.tfilno = -1;
            ASSERT_EQ(kvOpenIfil(&f), 0) << inst().isamerr_cod;
            for (uint32_t id = 100; id < 110; ++id) {
                Bytes r = image(k, id);
                ASSERT_EQ(kvAddVarRecord(f.tfilno, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().isamerr_cod;
                model_[id] = r;
            }
            ASSERT_EQ(kvCloseIfil(&f), 0);
            int16_t open_rc = 0;
            const Records now = read_back(k, &open_rc);
            ASSERT_EQ(open_rc, 0);
            EXPECT_EQ(difference(now), "");
            EXPECT_EQ(verify_file_findings(path("h.dat"), 0x1F), "");
        }
    }
}
