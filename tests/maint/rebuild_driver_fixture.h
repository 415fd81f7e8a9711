// ISAM file sets made by the engine's own create and add calls, a model of
// what they hold (position -> record image), records slipped past the
// indexes through the file layer (a unique key given twice), and what a
// rebuild left read back independently: record bytes at their positions,
// index trees by the tree walker, the reject file by its codec.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/open.h"
#include "files/records.h"
#include "isam/ifilset.h"
#include "isam/ifilset_fixture.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "maint/rebuild.h"
#include "support/ifil_build.h"
#include "support/log_capture.h"
#include "support/reject_codec.h"
#include "support/tree_walk.h"

namespace rbdrv {

using Image = std::vector<uint8_t>;
using setfix::inst;

constexpr uint16_t kRecLen = 16;

// Record i: u32 id at 0 (unique index 0), u32 group at 4 (duplicates index
// 1, file "_d"), u32 code at 8 (unique member of "_d"), 4 text bytes.
inline Image record(uint32_t id, uint32_t group, uint32_t code)
{
    Image r(kRecLen, 'x');
    std::memcpy(r.data(), &id, 4);
    std::memcpy(r.data() + 4, &group, 4);
    std::memcpy(r.data() + 8, &code, 4);
    return r;
}

inline std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
}

class RebuildDriverTest : public setfix::IsamSetTest {
protected:
    // The set: data "rb", unique index over the id in "rb_u", duplicates
    // over the group and a unique member over the code in "rb_d".
    ifilbuild::Set shape() const
    {
        ifilbuild::Set s;
        s.data = path("rb");
        s.reclen = kRecLen;
        s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, path("rb_u")));
        s.indexes.push_back(ifilbuild::index({{4, 4, 1}}, 1, path("rb_d")));
        s.indexes.push_back(ifilbuild::index({{8, 4, 1}}, 0));
        return s;
    }

    // Creates the set of `s` with n records and closes it.
    void make(const ifilbuild::Set& s, uint32_t n)
    {
        set_ = s;
        built_ = std::make_unique<ifilbuild::Built>(s);
        IFIL& f = built_->ifil;
        ASSERT_EQ(kvCreateIfil(&f), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
        for (uint32_t i = 0; i < n; ++i) {
            Image r = record(i + 1, i % 3, 1000 + i);
            ASSERT_EQ(kvAddRecord(f.tfilno, r.data()), 0) << inst().isamerr_cod;
            model_[kvcurrecpos(f.tfilno)] = r;
        }
        ASSERT_EQ(kvCloseIfil(&f), 0);
        f.tfilno = -1;
    }
    void make(uint32_t n = 12) { make(shape(), n); }
    // Removes every file of the working directory but the status log and
    // forgets the model: a table row starts afresh.
    void clear_directory()
    {
        for (const auto& n : files_on_disk()) std::filesystem::remove_all(path(n));
        model_.clear();
    }

    // Adds a record through the file layer only (no index sees it): its
    // position.
    uint64_t slip(const Image& r)
    {
        const std::string name = slip_name_.empty() ? set_.data + ".dat" : slip_name_;
        EXPECT_EQ(OPENFILE(30, name.c_str(), 0), 0) << inst().uerr_cod;
        inst().high_word = 0;
        const uint32_t low = NEWREC(30);
        const uint64_t pos = static_cast<uint64_t>(inst().high_word) << 32 | low;
        EXPECT_NE(pos, 0u);
        inst().high_word = static_cast<uint32_t>(pos >> 32);
        EXPECT_EQ(WRITEREC(30, low, r.data()), 0);
        EXPECT_EQ(CLOSEFILE(30, 0), 0);
        model_[pos] = r;
        return pos;
    }

    IFIL& ifil() { return built_->ifil; }
    int16_t rebuild(int16_t options = 0)
    {
        ifil().tfilno = options;
        return kvRebuildIfil(&ifil(), nullptr, nullptr, 0, nullptr, nullptr);
    }

    std::string dat() const { return set_.data + ".dat"; }
    std::string idx(const std::string& stem) const { return path(stem); }

    // The record bytes at pos in the data file.
    Image at(const std::string& bytes, uint64_t pos) const
    {
        if (pos + kRecLen > bytes.size()) return {};
        return Image(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + kRecLen));
    }
    // The record positions a unique index's tree holds, checked sound.
    std::set<uint64_t> unique_positions(const std::string& file) const
    {
        const treewalk::Result w = treewalk::walk(slurp(file));
        EXPECT_TRUE(w.ok()) << file << ": " << (w.faults.empty() ? "" : w.faults[0]) << " among " << listing();
        std::set<uint64_t> out;
        for (const auto& k : w.keys) out.insert(k.pos);
        return out;
    }
    std::string listing() const
    {
        std::string out;
        for (const auto& n : files_on_disk()) out += n + " ";
        return out;
    }
    // The positions of a duplicates index (the last four key bytes, high
    // byte first).
    std::set<uint64_t> duplicate_positions(const std::string& file, size_t keylen) const
    {
        const treewalk::Result w = treewalk::walk(slurp(file));
        EXPECT_TRUE(w.ok()) << file;
        std::set<uint64_t> out;
        for (const auto& k : w.keys) {
            if (k.key.size() < keylen) continue;
            uint64_t p = 0;
            for (size_t b = keylen - 4; b < keylen; ++b) p = p << 8 | k.key[b];
            out.insert(p);
        }
        return out;
    }
    // The positions of the model, less some.
    std::set<uint64_t> model_positions(const std::set<uint64_t>& less = {}) const
    {
        std::set<uint64_t> out;
        for (const auto& [pos, image] : model_)
            if (less.count(pos) == 0) out.insert(pos);
        return out;
    }

    // Log messages in order.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& e : log_.entries()) out.push_back(e.message);
        return out;
    }
    bool logged(const std::string& message) const
    {
        for (const auto& e : log_.entries())
            if (e.message == message) return true;
        return false;
    }
    // The reject file the log names after the rejects line, or "".
    std::string reject_file() const
    {
        const auto e = log_.entries();
        for (size_t i = 0; i + 2 < e.size(); ++i)
            if (e[i].message.find("duplicate key(s) and/or bad serial number(s) rejected...") != std::string::npos)
                return e[i + 2].message;
        return "";
    }

    ifilbuild::Set set_;
    std::string slip_name_;   // the data file's name for slip() when not set_.data's
    std::unique_ptr<ifilbuild::Built> built_;
    std::map<uint64_t, Image> model_;
};

}  // namespace rbdrv
