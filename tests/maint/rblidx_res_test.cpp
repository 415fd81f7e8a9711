// An index file's resources carried across its re-creation: saved into a
// temporary data file before the old file goes, added to the new file
// after, but for the file's own type 0 numbers 6 to 8; type 0 number 2
// replaced where the new file already has one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/winfile.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "files/close.h"
#include "files/create.h"
#include "files/fileinfo.h"
#include "files/resources.h"
#include "isam/ifilset_fixture.h"
#include "maint/rebuild.h"
#include "platform/seam.h"
#include "support/master_password.h"

namespace {

using namespace setfix;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kIdx = 30;

Bytes resource(uint32_t type, uint32_t number, const std::string& name, const std::string& data)
{
    Bytes r(8);
    std::memcpy(r.data(), &type, 4);
    std::memcpy(r.data() + 4, &number, 4);
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(0);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

class RebuildRes : public IsamSetTest {
protected:
    void create_index(const std::string& name, int16_t members = 0)
    {
        ASSERT_EQ(CREATEIDXFILX(kIdx, name.c_str(), 8, 0, 0, members, 4096, 0, 0, nullptr, nullptr, nullptr), 0)
            << inst().uerr_cod;
    }
    void put(uint32_t type, uint32_t number, const std::string& name, const std::string& data)
    {
        Bytes r = resource(type, number, name, data);
        ASSERT_EQ(kvAddResource(kIdx, r.data(), static_cast<uint32_t>(r.size())), 0) << inst().uerr_cod;
    }
    // The resource's data, or "<none>".
    std::string data_of(uint32_t type, uint32_t number)
    {
        Bytes key = resource(type, number, "", "");
        std::vector<uint8_t> buf(512, 0);
        const uint32_t at = kvGetResource(kIdx, key.data(), buf.data(), static_cast<uint32_t>(buf.size()), kResExact);
        const uint32_t high = kvTakeHighWord();
        if (at == 0 && high == 0) return "<none>";
        const char* name = reinterpret_cast<const char*>(buf.data() + 8);
        const size_t off = 8 + std::strlen(name) + 1;
        // the test's data texts end at the zero-filled rest of the buffer
        return std::string(reinterpret_cast<const char*>(buf.data() + off));
    }
};

TEST_F(RebuildRes, ResourcesSurviveReCreationButTypeZeroSixToEight)
{
    const std::string name = path("keep.idx");
    create_index(name);
    put(0x9000, 1, "MINE", "hello");
    put(0x9000, 2, "MORE", "world");
    put(0, 6, "SIX", "own");
    put(0, 2, "TWO", "old");
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);

    char tmpname[256] = {};
    int16_t tmpno = -1;
    uint32_t xmode = 0xFFFF;
    int32_t flag = -1;
    EncryptSave save{};
    ASSERT_EQ(rblsaveres(-1, kIdx, name.c_str(), nullptr, tmpname, &tmpno, 0, &xmode, &save, &flag), 0)
        << inst().uerr_cod;
    ASSERT_GE(tmpno, 0);
    EXPECT_EQ(xmode & ~0x600u, 0u);
    EXPECT_EQ(flag, 1);
    kvEncryptRestore(&save);
    EXPECT_EQ(kvgetfcb(kIdx), nullptr);   // the old file is closed again

    ASSERT_EQ(kvRemoveFile(name.c_str()), 0);
    create_index(name);
    put(0, 2, "TWO", "new");
    ASSERT_EQ(rblrestres(kIdx, tmpno), 0) << inst().uerr_cod;
    EXPECT_EQ(data_of(0x9000, 1), "hello");
    EXPECT_EQ(data_of(0x9000, 2), "world");
    EXPECT_EQ(data_of(0, 6), "<none>");
    EXPECT_EQ(data_of(0, 2), "old");
    ASSERT_EQ(kvDeleteOpenFile(tmpno), 0);
    EXPECT_EQ(files_on_disk(), (std::set<std::string>{"keep.idx"}));
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
}

// A device that fails from the k-th read or write on: every later read
// and write fails too.
int g_broken_from = 0;
bool g_broken = false;
bool broken_now()
{
    if (g_broken_from > 0 && --g_broken_from == 0) g_broken = true;
    return g_broken;
}
uint32_t broken_write(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (broken_now()) {
        if (done != nullptr) *done = 0;
        return 5;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t broken_read(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    if (broken_now()) {
        if (done != nullptr) *done = 0;
        return 5;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}

// A save that fails leaves no temporary copy behind, even when the copy's
// own close fails on its way out (its records still in the cache meet the
// broken device again).
TEST_F(RebuildRes, FailedSaveOnABrokenDeviceLeavesNoCopy)
{
    const std::string name = path("full.idx");
    create_index(name);
    for (uint32_t n = 1; n <= 6; ++n) put(0x9000, n, "R" + std::to_string(n), std::string(300, static_cast<char>('a' + n)));
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    const std::set<std::string> files = files_on_disk();
    int failures = 0;
    for (int k = 1; k < 60; ++k) {
        SCOPED_TRACE("broken from call " + std::to_string(k));
        char tmpname[256] = {};
        int16_t tmpno = -1;
        uint32_t xmode = 0;
        int32_t flag = 0;
        int16_t rc = 0;
        {
            SeamGuard guard;
            plat().file.write_at = broken_write;
            plat().file.read_at = broken_read;
            g_broken_from = k;
            g_broken = false;
            rc = rblsaveres(-1, kIdx, name.c_str(), nullptr, tmpname, &tmpno, 0, &xmode, nullptr, &flag);
        }
        if (!g_broken) {
            ASSERT_EQ(rc, 0);
            ASSERT_GE(tmpno, 0);
            ASSERT_EQ(kvDeleteOpenFile(tmpno), 0);
            break;
        }
        if (rc == 0) {
            if (tmpno >= 0) kvDeleteOpenFile(kvgetfcb(tmpno));
            continue;
        }
        ++failures;
        EXPECT_EQ(tmpno, -1);
        EXPECT_EQ(kvgetfcb(kIdx), nullptr);
        EXPECT_EQ(files_on_disk(), files) << "the temporary copy " << tmpname << " is gone";
        for (const auto& n : files_on_disk())
            if (files.count(n) == 0) std::remove(path(n).c_str());
    }
    EXPECT_GT(failures, 0);
}

TEST_F(RebuildRes, SaveCases)
{
    const std::string name = path("cases.idx");
    char tmpname[256] = {};
    int16_t tmpno = 5;
    uint32_t xmode = 0;
    int32_t flag = -1;
    // no old file and no save: nothing to carry, no mode bits either, and
    // the re-creation goes on
    xmode = ~0u;
    EXPECT_EQ(rblsaveres(-1, kIdx, name.c_str(), nullptr, tmpname, &tmpno, 0, &xmode, nullptr, &flag), 0);
    EXPECT_EQ(xmode, 0u);
    EXPECT_EQ(tmpno, -1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(inst().uerr_cod, 0);
    // another member count: 608, closed, nothing left
    create_index(name);
    put(0x9000, 1, "MINE", "x");
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    const std::set<std::string> files = files_on_disk();
    EXPECT_EQ(rblsaveres(-1, kIdx, name.c_str(), nullptr, tmpname, &tmpno, 1, &xmode, nullptr, &flag), 608);
    EXPECT_EQ(tmpno, -1);
    EXPECT_EQ(kvgetfcb(kIdx), nullptr);
    EXPECT_EQ(files_on_disk(), files);
    // a superfile member's name is left alone
    EXPECT_EQ(rblsaveres(-1, kIdx, "host!member", nullptr, tmpname, &tmpno, 0, &xmode, nullptr, &flag), 0);
    EXPECT_EQ(tmpno, -1);
}

// A lost index file is re-created with the data file's encryption: the
// save hands the new file the data file's key, and an index created under
// it is encrypted; the instance's own new-file setting comes back after.
TEST_F(RebuildRes, MissingOldIndexTakesTheDataFilesEncryption)
{
    const MasterKeyScope keys;
    ASSERT_TRUE(start_encryption("correct horse"));
    constexpr int16_t kData = 20;
    ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0);
    ASSERT_EQ(CREATEDATFILX(kData, path("enc.dat").c_str(), 32, 0, 0, 0, nullptr, nullptr, nullptr), 0)
        << inst().uerr_cod;
    ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0);
    ASSERT_NE(kvgetfcb(kData)->enc_keylen, 0u);
    ASSERT_EQ(inst().new_file_key_length, 0u);

    const std::string name = path("lost.idx");
    char tmpname[256] = {};
    int16_t tmpno = 5;
    uint32_t xmode = 0;
    int32_t flag = 0;
    EncryptSave save{};
    ASSERT_EQ(rblsaveres(kData, kIdx, name.c_str(), nullptr, tmpname, &tmpno, 0, &xmode, &save, &flag), 0)
        << inst().uerr_cod;
    EXPECT_EQ(tmpno, -1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(inst().new_file_key_length, kvgetfcb(kData)->enc_keylen);
    create_index(name);
    EXPECT_NE(kvgetfcb(kIdx)->enc_keylen, 0u) << "the new index is encrypted as its data file is";
    ASSERT_EQ(CLOSEFILE(kIdx, 0), 0);
    kvEncryptRestore(&save);
    EXPECT_EQ(inst().new_file_key_length, 0u);
    ASSERT_EQ(CLOSEFILE(kData, 0), 0);
}

}  // namespace
