// The plain-file object on a logged-on session with a base path: engine
// file modes by kind and mode bits, creates and opens through the engine
// (seen at the engine-call seam), close answers, reopen and delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/tempdir.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/fileobject.h"
#include "tableapi/names.h"
#include "tableapi/session.h"

namespace {

struct Seen {
    std::vector<uint16_t> openModes;
    std::vector<std::string> paths;
    uint16_t createMode = 0;
    uint32_t createAccess = 0;
    uint32_t x8mode = 0xFFFF;
    int closes = 0;
    int16_t closeAnswer = -1;   // -1: the engine's own answer
};
Seen g_seen;

int16_t seen_open(int16_t file, const char* name, uint16_t mode)
{
    g_seen.openModes.push_back(mode);
    g_seen.paths.emplace_back(name);
    return OPENFILE(file, name, mode);
}
int16_t seen_create(int16_t file, const char* name, uint16_t reclen, uint16_t ext, uint16_t mode,
                    uint32_t access, const char* group, const char* password, XCREblk* x)
{
    g_seen.createMode = mode;
    g_seen.createAccess = access;
    g_seen.x8mode = x->x8mode;
    g_seen.paths.emplace_back(name);
    return CREATEDATFILX(file, name, reclen, ext, mode, access, group, password, x);
}
int16_t seen_close(int16_t file, uint16_t mode)
{
    ++g_seen.closes;
    return g_seen.closeAnswer >= 0 ? g_seen.closeAnswer : CLOSEFILE(file, mode);
}

class FileObjectTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        g_seen = Seen{};
        session = kvdbSessionNew(1);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(kvdbSessionLogon(session, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(kvdbSessionSetBasePath(session, dir.path().c_str()), 0);
        g_kvdbEngineCalls.OPENFILE = seen_open;
        g_kvdbEngineCalls.CREATEDATFILX = seen_create;
        g_kvdbEngineCalls.CLOSEFILE = seen_close;
    }
    void TearDown() override
    {
        kvdbEngineCallsReset();
        kvdbSessionFree(session);
        SessionTest::TearDown();
    }
    kvdbFileObject* made(const char* name, uint32_t kind = kvdbFileKindHost)
    {
        kvdbFileObject* f = kvdbFileObjectCreate(session);
        EXPECT_NE(f, nullptr);
        f->kind = kind;
        EXPECT_EQ(kvdbFileObjectSetName(f, name), 0);
        return f;
    }
    TempDir dir;
    kvdbSession* session = nullptr;
};

} // namespace

TEST_F(FileObjectTest, EngineModeByKindAndModeBits)
{
    struct Row {
        uint32_t kind, transactionMode, modeBits;
        int32_t engineMode;
    } rows[] = {
        {1, 0, 2, 514}, {1, 1, 2, 530}, {1, 3, 0, 562}, {2, 3, 0, 562}, {2, 2, 2, -1},
        {1, 4, 2, -1},  {0, 2, 0x2, 562}, {0, 0, 0x1, 530}, {0, 3, 0x3, 562}, {0, 3, 0, 514},
        {0, 3, 0x100, 514},
    };
    for (const Row& row : rows) {
        kvdbFileObject f{};
        f.kind = row.kind;
        f.transactionMode = row.transactionMode;
        f.modeBits = row.modeBits;
        EXPECT_EQ(kvdbFileObjectEngineMode(&f), row.engineMode) << row.kind << " " << row.modeBits;
    }
    kvdbFileObject* f = made("dict.fsd", 1);
    f->transactionMode = 2;
    EXPECT_EQ(kvdbFileObjectCreateFile(f), KVDBRET_BADMODE);
    EXPECT_TRUE(g_seen.paths.empty());   // refused before any engine call
    EXPECT_FALSE(file_exists(dir.file("dict.fsd")));
    kvdbFileObjectFree(f);
}

TEST_F(FileObjectTest, CreateOpenCloseDelete)
{
    kvdbFileObject* f = made("host.dat");
    EXPECT_EQ(f->fileNumber, -1);
    EXPECT_EQ(f->transactionMode, 3u);
    EXPECT_EQ(f->modeBits, 2u);
    f->modeBits = 0x101;
    ASSERT_EQ(kvdbFileObjectCreateFile(f), 0);
    EXPECT_EQ(g_seen.createMode, 530);
    EXPECT_EQ(g_seen.createAccess, 6366u);
    EXPECT_EQ(g_seen.x8mode, 64u);
    EXPECT_EQ(g_seen.paths.back(), dir.file("host.dat"));   // under the base path
    EXPECT_TRUE(file_exists(dir.file("host.dat")));
    EXPECT_EQ(kvdbFileObjectIsOpen(f), 1u);
    EXPECT_EQ(kvdbFileObjectClose(f), 0);
    EXPECT_EQ(kvdbFileObjectIsOpen(f), 0u);
    EXPECT_EQ(kvdbFileObjectClose(f), 0);   // closed: nothing
    EXPECT_EQ(g_seen.closes, 1);

    ASSERT_EQ(kvdbFileObjectOpen(f, 0), 0);
    EXPECT_EQ(g_seen.openModes.back(), 513);
    EXPECT_EQ(kvdbFileObjectIsExclusive(f), 0u);
    EXPECT_EQ(kvdbFileObjectReopen(f, 0), 0);   // same mode: no engine call
    EXPECT_EQ(g_seen.openModes.size(), 1u);
    ASSERT_EQ(kvdbFileObjectReopen(f, 1), 0);
    EXPECT_EQ(g_seen.openModes.back(), 512);
    EXPECT_EQ(kvdbFileObjectIsExclusive(f), 1u);
    ASSERT_EQ(kvdbFileObjectReopen(f, 0), 0);

    // delete of a shared open: reopened exclusively first
    size_t opens = g_seen.openModes.size();
    ASSERT_EQ(kvdbFileObjectDelete(f), 0);
    ASSERT_EQ(g_seen.openModes.size(), opens + 1);
    EXPECT_EQ(g_seen.openModes.back(), 512);
    EXPECT_EQ(f->fileNumber, -1);
    EXPECT_FALSE(file_exists(dir.file("host.dat")));
    EXPECT_EQ(kvdbFileObjectFree(f), 0);
}

TEST_F(FileObjectTest, CloseAnswers)
{
    kvdbFileObject* f = made("answers.dat");
    ASSERT_EQ(kvdbFileObjectCreateFile(f), 0);
    int16_t number = f->fileNumber;
    for (int16_t answer : {5, 12}) {
        g_seen.closeAnswer = answer;
        EXPECT_EQ(kvdbFileObjectClose(f), answer);
        EXPECT_EQ(kvdbFileObjectIsOpen(f), 1u);   // stays open on another code
    }
    for (int16_t answer : {127, 128}) {
        g_seen.closeAnswer = answer;
        f->fileNumber = number;
        EXPECT_EQ(kvdbFileObjectClose(f), 0) << answer;
        EXPECT_EQ(kvdbFileObjectIsOpen(f), 0u);
    }
    g_seen.closeAnswer = -1;
    f->fileNumber = number;
    EXPECT_EQ(kvdbFileObjectClose(f), 0);   // the real close
    EXPECT_EQ(kvdbFileObjectClose(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFileObjectOpen(nullptr, 0), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFileObjectCreateFile(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFileObjectDelete(nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFileObjectSetName(nullptr, "x"), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbFileObjectSetName(f, nullptr), KVDBRET_NULLVALUE);
    EXPECT_EQ(kvdbFileObjectIsOpen(nullptr), 0u);
    EXPECT_EQ(kvdbFileObjectFree(nullptr), 0);
    kvdbFileObjectFree(f);
}

TEST_F(FileObjectTest, PathsUnderTheBasePath)
{
    kvdbFileObject* f = made("unused");
    EXPECT_EQ(kvdbFileObjectSetPath(f, "sub", "dict", ".fsd"), 0);
    EXPECT_STREQ(kvdbFileObjectGetName(f), "sub/dict.fsd");
    EXPECT_EQ(kvdbFileObjectSetPath(f, nullptr, "dict", ".fsd"), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbFileObjectSetPath(f, "", "top", ".dat"), 0);
    EXPECT_STREQ(kvdbFileObjectGetName(f), "top.dat");
    kvdbFileObjectFree(f);
    char path[kvdbFullPathSize];
    ASSERT_EQ(kvdbFullPath(session, "x.dat", path), 0);
    EXPECT_EQ(std::string(path), dir.file("x.dat"));
    // the named adapters work there too
    uint16_t number = 0;
    ASSERT_EQ(kvdbEngFreeFileNumbers(1, &number), 0);
    ASSERT_EQ(kvdbEngCreateDataFile(session, static_cast<int16_t>(number), "x.dat", 0, 0, 514,
                                    6366, nullptr, nullptr), 0);
    EXPECT_TRUE(file_exists(dir.file("x.dat")));
    ASSERT_EQ(kvdbEngCloseFile(static_cast<int16_t>(number)), 0);
    ASSERT_EQ(kvdbEngOpenFile(session, static_cast<int16_t>(number), "x.dat", 513), 0);
    EXPECT_EQ(g_seen.paths.back(), dir.file("x.dat"));
    EXPECT_EQ(kvdbEngCloseFile(static_cast<int16_t>(number)), 0);
}
