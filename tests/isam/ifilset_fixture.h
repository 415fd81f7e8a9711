// An ISAM level started in a fresh working directory, and what the file-set
// tests look at: which files are on disk, which file numbers are open, the
// key maps of a set.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "isam/ifilset.h"
#include "support/ifil_build.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace setfix {

inline EngineInstanceState& inst() { return kvCur(); }

class IsamSetTest : public ::testing::Test {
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
    std::string path(const std::string& name) const { return log_.dir().file(name); }
    // The names in the working directory but the status log.
    std::set<std::string> files_on_disk() const
    {
        std::set<std::string> out;
        if (DIR* d = opendir(log_.dir().path().c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != ".." && n != "KVSTATUS.QZS") out.insert(n);
            }
            closedir(d);
        }
        return out;
    }
    // File numbers whose FCB is open.
    std::vector<int> open_numbers() const
    {
        std::vector<int> out;
        const EngineInstanceState& s = kvCur();
        for (int n = 0; s.fcb_table != nullptr && n < s.file_table_size; ++n) {
            const FCB* f = s.fcb_table[n];
            if (f != nullptr && (f->status == kFcbOpen || f->status == kFcbVirtClosed)) out.push_back(n);
        }
        return out;
    }
    // File numbers the ISAM level knows (kv_dtmap not 0) or maps (kv_rvmap).
    std::vector<int> mapped_numbers() const
    {
        std::vector<int> out;
        const EngineInstanceState& s = kvCur();
        for (int n = 0; s.key_maps != nullptr && n < s.key_map_slots; ++n)
            if (s.key_maps[n].kv_dtmap != 0 || s.key_maps[n].kv_rvmap != -1) out.push_back(n);
        return out;
    }
    std::vector<uint16_t> index_list(int datno, int slots = 8) const
    {
        const uint16_t* l = kvCur().index_lists[datno];
        return std::vector<uint16_t>(l, l + slots);
    }

    LogCapture log_;
};

// A set of three indexes over a 16-byte record: a unique u32 at 0; a
// duplicates i32 at 4 with the position; and an 8-byte upper-cased text at
// 8, which with a second member sharing its file (bytes 12..15) makes the
// third file hold two indexes.
inline ifilbuild::Set basic_set(const std::string& data)
{
    ifilbuild::Set s;
    s.data = data;
    s.reclen = 16;
    s.indexes.push_back(ifilbuild::index({{0, 4, 1}}, 0, data + "_u"));
    s.indexes.back().name = "byid";
    s.indexes.push_back(ifilbuild::index({{4, 4, 8}}, 1, data + "_d"));
    s.indexes.push_back(ifilbuild::index({{8, 8, 2}}, 0, data + "_t"));
    s.indexes.push_back(ifilbuild::index({{12, 4, 0}}));
    return s;
}

}  // namespace setfix
