// The master-key change stopped at every step: run in a forked child that
// ends itself just before the k-th write, sync or rename (of the log, of
// every file, of the key files), or failed at that step in process. After
// the engine's start-up replay every file opens and reads back its records
// under exactly one of the two passwords, the same for all files, and the
// verification file agrees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cmprecov.h"
#include "crypto/file_keys_fixture.h"
#include "crypto/pwverify.h"
#include "files/close.h"
#include "files/create.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/records.h"
#include "support/in_child.h"

namespace {

constexpr int kRecLen = 32;
constexpr int kRecords = 6;

// Every step that makes the change durable, counted; at step `stop_at` the
// child ends itself (crash) or the call fails (fail).
int g_steps = 0;
int g_stop_at = 0;
bool g_crash = false;

bool stop_here()
{
    if (++g_steps != g_stop_at) return false;
    if (g_crash) _exit(99);
    return true;
}

uint32_t step_write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (stop_here()) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t step_flush(OsHandle h)
{
    return stop_here() ? 5 : plat_defaults().file.flush(h);
}
long step_keyfile_write(int fd, const void* data, size_t length)
{
    return stop_here() ? -ENOSPC : plat_defaults().protect.keyfile_write(fd, data, length);
}
int step_keyfile_sync(int fd)
{
    return stop_here() ? -EIO : plat_defaults().protect.keyfile_sync(fd);
}
int step_keyfile_replace(const char* from, const char* to)
{
    return stop_here() ? -EIO : plat_defaults().protect.keyfile_replace(from, to);
}

void install_steps(int stop_at, bool crash)
{
    g_steps = 0;
    g_stop_at = stop_at;
    g_crash = crash;
    plat().file.write_at = step_write_at;
    plat().file.flush = step_flush;
    plat().protect.keyfile_write = step_keyfile_write;
    plat().protect.keyfile_sync = step_keyfile_sync;
    plat().protect.keyfile_replace = step_keyfile_replace;
}

std::string record_text(int file, int i)
{
    std::string r = "file " + std::to_string(file) + " record " + std::to_string(i);
    r.resize(kRecLen, '.');
    return r;
}

class KeyChangeCrash : public FileKeysTest {
protected:
    void SetUp() override
    {
        FileKeysTest::SetUp();
        kvSetAdvancedEncryption(true);
    }
    void TearDown() override
    {
        plat() = plat_defaults();
        kvSetAdvancedEncryption(false);
        FileKeysTest::TearDown();
    }
    static void use(const char* pw)
    {
        uint8_t key[kMasterKeyBytes];
        kvPasswordToKey(pw, static_cast<int>(std::strlen(pw)), key, kMasterKeyBytes);
        kvSetMasterKey(key, kMasterKeyBytes);
    }

    // Three data files under three ciphers and an encrypted index, all
    // under "old-pw", and its verification file.
    void make_files()
    {
        use("old-pw");
        char error[200];
        ASSERT_EQ(kvWritePasswordVerifyFile("old-pw", 6, "kvsrvr.pvf", error, 32, sizeof error), 0);
        const char* codes[] = {"62", "9", "5"};
        for (int f = 0; f < 3; ++f) {
            const std::string name = path("f" + std::to_string(f) + ".dat");
            std::remove(name.c_str());
            ASSERT_EQ(kvSetEncryptionMode(codes[f], nullptr, 1), 0);
            ASSERT_EQ(CREATEDATFIL(1, name.c_str(), kRecLen, 4096, 0), 0) << inst().uerr_cod;
            positions_[f].clear();
            for (int i = 0; i < kRecords; ++i) {
                const uint32_t pos = NEWREC(1);
                inst().high_word = 0;
                ASSERT_EQ(WRITEREC(1, pos, record_text(f, i).data()), 0);
                positions_[f].push_back(pos);
            }
            ASSERT_EQ(CLOSEFILE(1, 0), 0);
        }
        std::remove(path("k.idx").c_str());
        ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0);
        XCREblk xi{};
        ASSERT_EQ(CREATEIDXFILX(1, path("k.idx").c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0);
        for (int i = 0; i < kRecords; ++i) {
            uint8_t k[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i)};
            ASSERT_EQ(ADDKEYPOS(1, k, 100u + i, 0), 0);
        }
        ASSERT_EQ(CLOSEFILE(1, 0), 0);
        kvSetEncryptionMode(nullptr, nullptr, 0);
    }

    // Whether every file opens and reads back under pw.
    bool all_open_under(const char* pw)
    {
        use(pw);
        for (int f = 0; f < 3; ++f) {
            if (OPENFILE(1, path("f" + std::to_string(f) + ".dat").c_str(), 0) != 0) return false;
            for (int i = 0; i < kRecords; ++i) {
                char rec[kRecLen];
                EXPECT_EQ(READREC(1, positions_[f][size_t(i)], rec), 0);
                EXPECT_EQ(std::string(rec, kRecLen), record_text(f, i));
            }
            EXPECT_EQ(CLOSEFILE(1, 0), 0);
        }
        if (OPENFILE(1, path("k.idx").c_str(), 0) != 0) return false;
        for (int i = 0; i < kRecords; ++i) {
            uint8_t k[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i)};
            inst().high_word = 0;
            EXPECT_EQ(EQLKEY(1, k), 100u + i);
        }
        EXPECT_EQ(CLOSEFILE(1, 0), 0);
        return true;
    }
    bool none_opens_under(const char* pw)
    {
        use(pw);
        for (const char* name : {"f0.dat", "f1.dat", "f2.dat", "k.idx"}) {
            if (OPENFILE(1, path(name).c_str(), 0) == 0) {
                CLOSEFILE(1, 0);
                return false;
            }
        }
        return true;
    }
    static bool verifies(const char* pw)
    {
        char error[200];
        return kvVerifyMasterPassword(pw, static_cast<int>(std::strlen(pw)), "kvsrvr.pvf", error, sizeof error) == 0;
    }

    int change()
    {
        std::vector<uint8_t> r(8, 0);
        const uint32_t options = 1, count = 4;
        std::memcpy(r.data(), &options, 4);
        std::memcpy(r.data() + 4, &count, 4);
        for (const std::string& t : {std::string("old-pw"), std::string("new-pw"), path("f0.dat"), path("f1.dat"),
                                     path("f2.dat"), path("k.idx")}) {
            r.insert(r.end(), t.begin(), t.end());
            r.push_back(0);
        }
        return kvChangeMasterPassword(r.data());
    }

    // The password every file and the verification file agree on: "old",
    // "new", or a description of the disagreement.
    std::string agreed()
    {
        const bool old_files = all_open_under("old-pw");
        const bool new_files = !old_files && all_open_under("new-pw");
        const bool other_refused = none_opens_under(old_files ? "new-pw" : "old-pw");
        if (old_files && other_refused && verifies("old-pw") && !verifies("new-pw")) return "old";
        if (new_files && other_refused && verifies("new-pw") && !verifies("old-pw")) return "new";
        return std::string("mixed: old files ") + (old_files ? "yes" : "no") + ", new files " +
               (new_files ? "yes" : "no") + ", pvf old " + (verifies("old-pw") ? "yes" : "no");
    }

    std::vector<uint32_t> positions_[3];
};

TEST_F(KeyChangeCrash, EveryStopLeavesOnePasswordForAll)
{
    // the steps of a whole change, counted in a child
    make_files();
    ASSERT_FALSE(HasFailure());
    const std::string count_file = path("steps.txt");
    ASSERT_EQ(in_child([&] {
                  install_steps(-1, false);
                  const int rc = change();
                  write_file(count_file, std::to_string(g_steps));
                  return rc;
              }),
              0);
    const int steps = std::stoi(read_file(count_file));
    ASSERT_GT(steps, 10);
    EXPECT_EQ(agreed(), "new");

    for (int k = 1; k <= steps + 1; ++k) {
        SCOPED_TRACE("crash before step " + std::to_string(k) + " of " + std::to_string(steps));
        make_files();
        ASSERT_FALSE(HasFailure());
        const int status = in_child([&] {
            install_steps(k, true);
            return change() == 0 ? 0 : 1;
        });
        EXPECT_EQ(status, k <= steps ? 99 : 0);
        // the next start of the engine replays what the log holds
        char message[300] = {};
        ASSERT_EQ(kvcmprecovRecover(message, sizeof message), 0) << message;
        EXPECT_EQ(agreed(), k <= steps ? "old" : "new");
        EXPECT_FALSE(file_exists(path(kCmpRecovLogName)));
        if (HasFailure()) break;
    }

    for (int k = 1; k <= steps; ++k) {
        SCOPED_TRACE("failure at step " + std::to_string(k) + " of " + std::to_string(steps));
        make_files();
        ASSERT_FALSE(HasFailure());
        install_steps(k, false);
        EXPECT_NE(change(), 0);
        plat() = plat_defaults();
        EXPECT_EQ(inst().file_numbers_in_use, 0);
        EXPECT_EQ(agreed(), "old");
        EXPECT_FALSE(file_exists(path(kCmpRecovLogName)));
        if (HasFailure()) break;
    }
}

}  // namespace
