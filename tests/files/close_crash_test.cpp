// A close cut short by the death of its process, at every write it makes.
// A forked child opens a file made by create, fills it (records or keys,
// left in dirty cache pages and node buffers) and closes it with the
// platform's write entry replaced by one that ends the child just before
// its k-th write. The parent then opens the file again: the open either
// refuses it as not closed cleanly (14) or succeeds, and then every record
// or key written before the close reads back as written. The run with no
// kill (k one past the close's writes) must give the complete file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/records.h"
#include "files/varrec.h"
#include "open_fixture.h"
#include "support/in_child.h"

namespace {

using namespace openfix;

constexpr int kKilled = 250;     // the child ended itself at the chosen write
constexpr int kSetupFailed = 251;
constexpr int kCloseFailed = 252;

int g_writes = 0;    // writes since the close began
int g_kill_at = 0;   // the write that does not happen; 0 counts only

uint32_t killing_write(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (++g_writes == g_kill_at) _exit(kKilled);
    return plat_defaults().file.write_at(h, b, len, pos, done);
}

// What one record or key holds: its number in the fill, spread over bytes.
std::vector<uint8_t> image(int i, size_t length)
{
    std::vector<uint8_t> out(length);
    for (size_t j = 0; j < out.size(); ++j) out[j] = static_cast<uint8_t>('a' + (i * 7 + j) % 26);
    return out;
}

std::vector<uint8_t> key_of(int i, size_t length)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08d", i * 37 % 1000);   // out of order, distinct
    std::vector<uint8_t> key(text, text + 8);
    key.resize(length, static_cast<uint8_t>('a' + i % 26));
    return key;
}

constexpr int kRecords = 40;
constexpr int kKeys = 400;
constexpr uint16_t kRecLen = 64;
// Variable lengths from kRecLen up, all of them still in the cache's four
// pages at the close.
size_t var_length(int i) { return kRecLen + static_cast<size_t>(i % 8) * 8; }

// One kind of file: made and closed by the parent; opened, filled and
// closed (the close under test) by the child, which leaves the positions
// of what it wrote in a side file; checked by the parent after the close.
struct Shape {
    const char* name;
    std::function<void()> make;
    // child: opens and fills; the positions of what it wrote; false on a failure
    std::function<bool(std::vector<uint32_t>*)> fill;
    int16_t close_no;
    // parent: 14, 0 after every check, or another open result
    std::function<int16_t(const std::vector<uint32_t>&)> reopen_and_check;
};

class CloseCrashTest : public OpenTest {
protected:
    void SetUp() override { start(FilesGeometry{16, 3, 4, 2048, 0}); }

    std::string positions_path() { return path("positions.txt"); }

    // The child: fill, note the positions, then the close with the k-th
    // write cut off. Exit status: the close's write count (no kill),
    // kKilled, or a failure code.
    int run_child(const Shape& s, int kill_at)
    {
        return in_child([&]() {
            std::vector<uint32_t> positions;
            if (!s.fill(&positions)) return kSetupFailed;
            {
                std::ofstream out(positions_path(), std::ios::trunc);
                for (uint32_t p : positions) out << p << '\n';
            }
            g_writes = 0;
            g_kill_at = kill_at;
            plat().file.write_at = killing_write;
            if (CLOSEFILE(s.close_no, 0) != 0) return kCloseFailed;
            return g_writes < kKilled ? g_writes : kKilled - 1;
        });
    }

    std::vector<uint32_t> positions()
    {
        std::vector<uint32_t> out;
        std::ifstream in(positions_path());
        for (uint32_t p; in >> p;) out.push_back(p);
        return out;
    }

    // Every write of the close cut off in turn, on a fresh file each time.
    void crash_at_every_write(const Shape& s)
    {
        SCOPED_TRACE(s.name);
        s.make();
        const std::vector<uint8_t> made = read_file_bytes(made_path_);
        const int writes = run_child(s, 0);
        ASSERT_GT(writes, 0);
        ASSERT_LT(writes, kKilled - 1);
        int refused = 0;
        for (int k = 1; k <= writes + 1; ++k) {
            SCOPED_TRACE(k);
            write_file(made_path_, std::string(made.begin(), made.end()));
            const int status = run_child(s, k);
            ASSERT_EQ(status, k <= writes ? kKilled : writes);
            const int16_t rc = s.reopen_and_check(positions());
            if (k <= writes) {
                EXPECT_TRUE(rc == 14 || rc == 0) << rc;
                if (rc == 14) ++refused;
            } else {
                EXPECT_EQ(rc, 0);   // the close that ran through
            }
        }
        EXPECT_GT(refused, 0);
    }

    // A closed data file made by create (mode 0x4: variable-length).
    void make_data(const std::string& name, uint16_t mode)
    {
        made_path_ = path(name);
        std::remove(made_path_.c_str());
        inst().sector_factor = 16;   // pages of 2048 bytes
        XCREblk x{};
        ASSERT_EQ(CREATEDATFILX(kNo, made_path_.c_str(), kRecLen, 4096, mode, 0, nullptr, nullptr, &x), 0)
            << inst().uerr_cod;
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }

    Shape fixed_data()
    {
        Shape s;
        s.name = "fixed-length data";
        s.make = [this] { make_data("f.dat", 0); };
        s.fill = [this](std::vector<uint32_t>* out) {
            if (OPENFILE(kNo, made_path_.c_str(), 0) != 0) return false;
            for (int i = 0; i < kRecords; ++i) {
                const uint32_t pos = NEWREC(kNo);
                if (pos == 0 || WRITEREC(kNo, pos, image(i, kRecLen).data()) != 0) return false;
                out->push_back(pos);
            }
            return true;
        };
        s.close_no = kNo;
        s.reopen_and_check = [this](const std::vector<uint32_t>& pos) -> int16_t {
            const int16_t rc = OPENFILE(kNo, made_path_.c_str(), 0);
            if (rc != 0) return rc;
            EXPECT_EQ(ACTRECS(kNo), static_cast<uint32_t>(kRecords));
            EXPECT_EQ(pos.size(), static_cast<size_t>(kRecords));
            for (size_t i = 0; i < pos.size(); ++i) {
                std::vector<uint8_t> back(kRecLen);
                EXPECT_EQ(READREC(kNo, pos[i], back.data()), 0) << i;
                EXPECT_EQ(back, image(static_cast<int>(i), kRecLen)) << i;
            }
            EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
            return 0;
        };
        return s;
    }

    // Records of lengths from 64 up; every fifth one freed again, so that
    // the space index has entries (dirty nodes) beside the dirty pages.
    Shape variable_data()
    {
        Shape s;
        s.name = "variable-length data";
        s.make = [this] { make_data("v.dat", 0x4); };
        s.fill = [this](std::vector<uint32_t>* out) {
            if (OPENFILE(kNo, made_path_.c_str(), 0) != 0) return false;
            inst().high_word = 0;
            for (int i = 0; i < kRecords; ++i) {
                const std::vector<uint8_t> rec = image(i, var_length(i));
                const uint32_t pos = NEWVARREC(kNo, static_cast<uint32_t>(rec.size()));
                if (pos == 0 || WRITEVARREC(kNo, pos, rec.data(), static_cast<uint32_t>(rec.size())) != 0)
                    return false;
                out->push_back(pos);
            }
            for (int i = 0; i < kRecords; i += 5) {
                if (FREEVARREC(kNo, (*out)[static_cast<size_t>(i)]) != 0) return false;
                (*out)[static_cast<size_t>(i)] = 0;
            }
            return true;
        };
        s.close_no = kNo;
        s.reopen_and_check = [this](const std::vector<uint32_t>& pos) -> int16_t {
            const int16_t rc = OPENFILE(kNo, made_path_.c_str(), 0);
            if (rc != 0) return rc;
            EXPECT_EQ(pos.size(), static_cast<size_t>(kRecords));
            for (size_t i = 0; i < pos.size(); ++i) {
                if (pos[i] == 0) continue;
                const std::vector<uint8_t> want = image(static_cast<int>(i), var_length(static_cast<int>(i)));
                std::vector<uint8_t> back(want.size() + 16);
                inst().high_word = 0;
                EXPECT_EQ(VARRECLEN(kNo, pos[i]), want.size()) << i;
                EXPECT_EQ(READVARREC(kNo, pos[i], back.data(), static_cast<uint32_t>(back.size())), 0) << i;
                back.resize(want.size());
                EXPECT_EQ(back, want) << i;
            }
            // the freed space is found again for a record that fits it
            inst().high_word = 0;
            EXPECT_NE(NEWVARREC(kNo, kRecLen), 0u);
            EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
            return 0;
        };
        return s;
    }

    // An index with one further member, keys in both, enough for splits
    // through a pool of three node buffers.
    Shape index_with_member()
    {
        Shape s;
        s.name = "index with a member";
        s.make = [this] {
            made_path_ = path("k.idx");
            std::remove(made_path_.c_str());
            created_index("k.idx", 1);
        };
        s.fill = [this](std::vector<uint32_t>* out) {
            if (OPENFILE(kNo, made_path_.c_str(), 0) != 0) return false;
            inst().high_word = 0;
            for (int i = 0; i < kKeys; ++i) {
                const uint32_t pos = 4096u + static_cast<uint32_t>(i) * 64u;
                if (ADDKEYPOS(kNo, key_of(i, 8).data(), pos, 0) != 0) return false;
                if (ADDKEYPOS(kNo + 1, key_of(i, 9).data(), pos + 1, 0) != 0) return false;
                out->push_back(pos);
            }
            return true;
        };
        s.close_no = kNo;
        s.reopen_and_check = [this](const std::vector<uint32_t>& pos) -> int16_t {
            const int16_t rc = OPENFILE(kNo, made_path_.c_str(), 0);
            if (rc != 0) return rc;
            EXPECT_EQ(pos.size(), static_cast<size_t>(kKeys));
            inst().high_word = 0;
            for (size_t i = 0; i < pos.size(); ++i) {
                EXPECT_EQ(EQLKEY(kNo, key_of(static_cast<int>(i), 8).data()), pos[i]) << i;
                EXPECT_EQ(EQLKEY(kNo + 1, key_of(static_cast<int>(i), 9).data()), pos[i] + 1) << i;
            }
            EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
            return 0;
        };
        return s;
    }

    // A superfile host (number 4, its directory 5) with a data member (6)
    // and an index member (7): the records wait in the host's cache pages.
    // The close under test is the host's (members first) or the data
    // member's alone; in the latter the host stays open in the child, its
    // end unmoved (the records reuse freed ones), and only the member's
    // header tells.
    static constexpr int16_t kHost = 4;
    static constexpr int16_t kData = 6;
    static constexpr int16_t kIndex = 7;
    std::string member(const char* name) { return made_path_ + "!" + name; }

    Shape superfile(bool close_host)
    {
        Shape s;
        s.name = close_host ? "superfile host" : "superfile data member";
        s.make = [this, close_host] {
            made_path_ = path("h.dat");
            std::remove(made_path_.c_str());
            inst().sector_factor = 16;
            ASSERT_EQ(CREATEDATFIL(kHost, made_path_.c_str(), 0, 0, 0x200), 0) << inst().uerr_cod;
            ASSERT_EQ(CREATEDATFIL(kData, member("D").c_str(), kRecLen, 0, 0), 0) << inst().uerr_cod;
            ASSERT_EQ(CREATEIDXFILX(kIndex, member("X").c_str(), 8, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                                    kvXcreDefaults()), 0) << inst().uerr_cod;
            if (!close_host) {
                // the member's records made and freed: the fill takes them
                // from its delete stack, and the host's end stays put
                std::vector<uint32_t> made;
                for (int i = 0; i < kRecords; ++i) {
                    inst().high_word = 0;
                    made.push_back(NEWREC(kData));
                    ASSERT_NE(made.back(), 0u);
                }
                for (uint32_t pos : made) ASSERT_EQ(FREEREC(kData, pos), 0);
            }
            ASSERT_EQ(CLOSEFILE(kHost, 0), 0);
        };
        s.fill = [this, close_host](std::vector<uint32_t>* out) {
            if (OPENFILE(kHost, made_path_.c_str(), 0) != 0 || OPENFILE(kData, member("D").c_str(), 0) != 0 ||
                OPENFILE(kIndex, member("X").c_str(), 0) != 0)
                return false;
            for (int i = 0; i < kRecords; ++i) {
                inst().high_word = 0;
                const uint32_t pos = NEWREC(kData);
                if (pos == 0 || WRITEREC(kData, pos, image(i, kRecLen).data()) != 0) return false;
                if (close_host && ADDKEYPOS(kIndex, key_of(i, 8).data(), pos, 0) != 0) return false;
                out->push_back(pos);
            }
            return true;
        };
        s.close_no = close_host ? kHost : kData;
        s.reopen_and_check = [this, close_host](const std::vector<uint32_t>& pos) -> int16_t {
            int16_t rc = OPENFILE(kHost, made_path_.c_str(), 0);
            if (rc != 0) return rc;
            rc = OPENFILE(kData, member("D").c_str(), 0);
            if (rc == 0 && close_host) rc = OPENFILE(kIndex, member("X").c_str(), 0);
            if (rc == 0) {
                EXPECT_EQ(ACTRECS(kData), static_cast<uint32_t>(kRecords));
                EXPECT_EQ(pos.size(), static_cast<size_t>(kRecords));
                for (size_t i = 0; i < pos.size(); ++i) {
                    std::vector<uint8_t> back(kRecLen);
                    inst().high_word = 0;
                    EXPECT_EQ(READREC(kData, pos[i], back.data()), 0) << i;
                    EXPECT_EQ(back, image(static_cast<int>(i), kRecLen)) << i;
                    if (close_host) {
                        EXPECT_EQ(EQLKEY(kIndex, key_of(static_cast<int>(i), 8).data()), pos[i]) << i;
                    }
                }
            }
            const int16_t closed = CLOSEFILE(kHost, 0);
            if (rc == 0) {
                EXPECT_EQ(closed, 0);
            }
            return rc;
        };
        return s;
    }

    std::string made_path_;
};

TEST_F(CloseCrashTest, FixedLengthDataFile) { crash_at_every_write(fixed_data()); }

TEST_F(CloseCrashTest, VariableLengthDataFile) { crash_at_every_write(variable_data()); }

TEST_F(CloseCrashTest, IndexWithDirtyNodes) { crash_at_every_write(index_with_member()); }

TEST_F(CloseCrashTest, SuperfileHostWithItsMembers) { crash_at_every_write(superfile(true)); }

TEST_F(CloseCrashTest, SuperfileDataMember) { crash_at_every_write(superfile(false)); }

}  // namespace
