// Logon and attach with a session dictionary: the shared open, the
// exclusive one kept when only it succeeds, a missing dictionary, and the
// dictionary's create cycle.
#include <gtest/gtest.h>

#include <string>

#include "base/registry.h"
#include "support/tempdir.h"
#include "files/open.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng_calls.h"
#include "tableapi/session.h"
#include "session_fixture.h"

namespace {

bool started(const char* name)
{
    EngineInstanceState* inst = kvFindInstance(name);
    return inst != nullptr && inst->engine_started != 0;
}

// A session of the type working in its own directory with a dictionary
// made there; type 3 works on a named instance registered for it.
struct DictionarySession {
    TempDir dir;
    ScopedCwd cwd{dir.path()};
    kvdbSession* session = nullptr;
    explicit DictionarySession(uint32_t type)
    {
        if (type == kvdbSessionShared) {
            EXPECT_EQ(kvRegisterInstance("T3"), 0);
        }
        session = kvdbSessionNew(type);
        EXPECT_NE(session, nullptr);
        EXPECT_EQ(kvdbSessionCreateDictionary(session, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(kvdbSessionIsLoggedOn(session), 0u);
    }
    ~DictionarySession()
    {
        kvdbSessionFree(session);
    }
};

TEST_F(SessionTest, TypesWithADictionaryLogOnShared)
{
    for (uint32_t type : {kvdbSessionOwnDictionary, kvdbSessionShared}) {
        SCOPED_TRACE(type);
        DictionarySession ds(type);
        EXPECT_TRUE(file_exists(ds.dir.file("kvdbdict.fsd")));
        ASSERT_EQ(kvdbSessionLogon(ds.session, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ds.session->dictionary->isOpen, 1u);
        EXPECT_EQ(kvdbSessionGetDictOpenMode(ds.session), 0u);
        EXPECT_EQ(ds.session->superfile, 1u);
        EXPECT_EQ(kvdbSessionCreateDictionary(ds.session, nullptr, nullptr, nullptr),
                  KVDBRET_ACTIVE);
        ASSERT_EQ(kvdbSessionLogout(ds.session), 0);
        EXPECT_EQ(kvdbSessionCreateDictionary(ds.session, nullptr, nullptr, nullptr), 19);
        EXPECT_EQ(kvdbSessionIsLoggedOn(ds.session), 0u);
    }
}

// Opens of the host file in shared mode (513) are refused.
int32_t g_sharedRefusals = 0;
int16_t refuse_shared(int16_t file, const char* name, uint16_t mode)
{
    if (mode == 513) {
        ++g_sharedRefusals;
        return 12;
    }
    return ::OPENFILE(file, name, mode);
}

TEST_F(SessionTest, OnlyTheExclusiveOpenSucceedsAndIsKept)
{
    DictionarySession ds(kvdbSessionOwnDictionary);
    g_sharedRefusals = 0;
    g_kvdbEngineCalls.OPENFILE = refuse_shared;
    ASSERT_EQ(kvdbSessionLogon(ds.session, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_sharedRefusals, 1);
    EXPECT_EQ(kvdbSessionGetDictOpenMode(ds.session), 1u);
    ASSERT_EQ(kvdbSessionLogout(ds.session), 0);
    ASSERT_EQ(kvdbSessionLogon(ds.session, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_sharedRefusals, 1);   // the kept mode opens exclusively at once
    EXPECT_EQ(kvdbSessionLogout(ds.session), 0);
}

TEST_F(SessionTest, AMissingDictionaryFailsTheLogonWithItsCode)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    kvdbSession* s = kvdbSessionNew(0);
    const std::string name = s->instanceName;
    const int32_t code = kvdbSessionLogon(s, nullptr, nullptr, nullptr);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 454);
    EXPECT_EQ(kvdbGetError(s), code);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_FALSE(started(name.c_str()));
    // a dictionary path leads elsewhere: the same
    EXPECT_EQ(kvdbSessionSetPath(s, "nosuch"), 0);
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), code);
    EXPECT_FALSE(started(name.c_str()));
    kvdbSessionFree(s);
}

TEST_F(SessionTest, AttachOpensTheSessionDictionary)
{
    DictionarySession ds(kvdbSessionOwnDictionary);
    ASSERT_EQ(kvdbSessionLogon(ds.session, "srv", nullptr, nullptr), 0);
    kvdbSession* b = kvdbSessionNew(0);
    ASSERT_EQ(kvdbSessionAttach(b, ds.session, 1, 0), 0);
    EXPECT_EQ(kvdbSessionIsLoggedOn(b), 1u);
    EXPECT_EQ(b->dictionary->isOpen, 1u);
    EXPECT_STREQ(kvdbSessionGetServerName(b), "srv");
    EXPECT_EQ(kvdbSessionLogout(b), 0);
    EXPECT_EQ(b->dictionary->isOpen, 0u);
    EXPECT_EQ(ds.session->dictionary->isOpen, 1u);   // the source keeps its own
    EXPECT_TRUE(started(ds.session->instanceName));
    kvdbSessionFree(b);
    EXPECT_EQ(kvdbSessionLogout(ds.session), 0);
}

} // namespace
