// The session's life cycle: allocation by type, logon and logout, attach
// and detach, free, and the error word, against the engine's real
// instances and ISAM level.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/instance.h"
#include "base/registry.h"
#include "isam/ifilset.h"
#include "session_fixture.h"
#include "support/handle_builders.h"
#include "support/tempdir.h"
#include "tableapi/codes.h"
#include "tableapi/dictionary.h"
#include "tableapi/eng.h"
#include "tableapi/fileobject.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"

namespace {

bool started(const char* name)
{
    EngineInstanceState* inst = kvFindInstance(name);
    return inst != nullptr && inst->engine_started != 0;
}

std::string pointer_text(const void* p)
{
    char text[33];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

int32_t g_callback_answer = 0;
int g_callback_calls = 0;
int32_t logon_callback(void*)
{
    ++g_callback_calls;
    return g_callback_answer;
}

// A started instance "X" with one plain file open on it, through a type-4
// session working on X.
struct NamedInstance {
    TempDir dir;
    kvdbSession* session = nullptr;
    kvdbFileObject* file = nullptr;
    explicit NamedInstance(const char* name)
    {
        EXPECT_EQ(kvRegisterInstance(name), 0);
        session = kvdbSessionNew(4);
        EXPECT_EQ(kvdbSessionLogon(session, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(kvdbSessionSetBasePath(session, dir.path().c_str()), 0);
        file = kvdbFileObjectCreate(session);
        EXPECT_EQ(kvdbFileObjectSetName(file, "host.dat"), 0);
        EXPECT_EQ(kvdbFileObjectCreateFile(file), 0);
    }
    // The file still answers through the engine on its instance.
    bool file_readable()
    {
        uint32_t value = 0;
        return kvSwitchInstance(kvdbEngCurrentInstanceName()) == 0 &&
               kvdbFileObjectIsOpen(file) == 1 && kvdbEngGetFileInfo(file->fileNumber, 0, &value) == 0;
    }
};

} // namespace

TEST_F(SessionTest, AllocationByType)
{
    struct Row {
        uint32_t type;
        bool made;
        uint32_t storedType;
        uint32_t noDictionary;
        uint32_t shared;
        bool ownInstance;
    } rows[] = {
        {0, true, 0, 0, 0, true},  {1, true, 1, 1, 0, true},   {2, false, 0, 0, 0, false},
        {3, true, 3, 0, 0, false}, {4, true, 1, 1, 1, false},  {5, false, 0, 0, 0, false},
        {99, false, 0, 0, 0, false},
    };
    for (const Row& row : rows) {
        int32_t error = -1;
        kvdbSession* s = kvdbSessionAlloc(row.type, &error);
        ASSERT_EQ(s != nullptr, row.made) << row.type;
        if (!row.made) {
            EXPECT_EQ(error, KVDBRET_BADARG) << row.type;
            continue;
        }
        EXPECT_EQ(error, 0);
        EXPECT_EQ(kvdbSessionGetType(s), row.storedType) << row.type;
        EXPECT_EQ(kvdbSessionGetNoDictionary(s), row.noDictionary) << row.type;
        EXPECT_EQ(s->sharedInstance, row.shared) << row.type;
        EXPECT_EQ(s->ownInstanceName != nullptr, row.ownInstance) << row.type;
        if (row.ownInstance) {
            EXPECT_EQ(pointer_text(s), s->ownInstanceName);
            EXPECT_EQ(std::string(s->instanceName), s->ownInstanceName);
            EXPECT_NE(kvFindInstance(s->ownInstanceName), nullptr);
        }
        EXPECT_STREQ(kvdbSessionGetServerName(s), "ZAZOZORO");
        EXPECT_STREQ(kvdbSessionGetUserName(s), "");
        EXPECT_STREQ(kvdbSessionGetPassword(s), "");
        uint32_t numbers[] = {10, 32, 32, 10, 513};
        for (uint32_t n = 1; n <= 5; ++n)
            EXPECT_EQ(kvdbSessionGetStartNumber(s, n), numbers[n - 1]);
        EXPECT_EQ(kvdbSessionGetStartNumber(s, 6), 0u);
        EXPECT_EQ(s->defaultDateFormat, 1);
        EXPECT_EQ(s->defaultTimeFormat, 2);
        EXPECT_EQ(kvdbSessionGetModeWord(s), -1);
        EXPECT_EQ(s->dictFileMode, 3u);
        EXPECT_EQ(s->superfile, 1u);
        EXPECT_STREQ(kvdbSessionGetFloatFormat(s), "%g");
        EXPECT_NE(s->dictionary, nullptr);
        EXPECT_EQ(kvdbGetError(s), 0);
        std::string own = s->ownInstanceName != nullptr ? s->ownInstanceName : "";
        kvdbSessionFree(s);
        if (!own.empty()) {
            EXPECT_EQ(kvFindInstance(own.c_str()), nullptr);
        }
    }
    EXPECT_EQ(kvdbSessionNew(2), nullptr);
}

TEST_F(SessionTest, TwoOwnSessionsKeepApart)
{
    kvdbSession* a = kvdbSessionNew(0);
    kvdbSession* b = kvdbSessionNew(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a->instanceName, b->instanceName);
    std::string bName = b->instanceName;
    ASSERT_EQ(kvdbSessionLogon(a, nullptr, nullptr, nullptr), kMissingDictionary);
    kvdbSessionFree(a);
    EXPECT_NE(kvFindInstance(bName.c_str()), nullptr);
    ASSERT_EQ(kvdbSessionSetNoDictionary(b, 1), 0);
    EXPECT_EQ(kvdbSessionLogon(b, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(started(bName.c_str()));
    EXPECT_EQ(kvdbSessionLogout(b), 0);
    kvdbSessionFree(b);
}

TEST_F(SessionTest, LogonAndLogoutRows)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    std::string name = s->instanceName;
    EXPECT_EQ(kvdbSessionLogout(s), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbGetError(s), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbSessionLogon(s, "srv", "me", "pw"), 0);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 1u);
    EXPECT_TRUE(started(name.c_str()));
    EXPECT_STREQ(kvdbSessionGetServerName(s), "srv");
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbSessionDetach(s), KVDBRET_NOTATTACHED);
    EXPECT_EQ(kvdbSessionLogout(s), 0);
    EXPECT_FALSE(started(name.c_str()));
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_EQ(kvdbSessionGetServerName(s), nullptr);   // reset puts no default back
    EXPECT_EQ(kvdbSessionGetUserName(s), nullptr);
    EXPECT_NE(s->dictionary, nullptr);
    // a later logon without texts runs with none
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbSessionGetServerName(s), nullptr);
    kvdbSessionFree(s);
    EXPECT_EQ(kvFindInstance(name.c_str()), nullptr);
}

TEST_F(SessionTest, BadHandles)
{
    HandleBuilder b;
    void* foreign = b.raw(1234);
    EXPECT_EQ(kvdbGetError(nullptr), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbGetError(foreign), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSetError(nullptr, 5), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbSetError(foreign, 5), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionLogon(foreign, nullptr, nullptr, nullptr), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionLogout(nullptr), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionAttach(foreign, nullptr, 3, 0), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionDetach(foreign), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSessionCreateDictionary(nullptr, nullptr, nullptr, nullptr), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbSessionSetStartNumber(nullptr, 1, 1), KVDBRET_NULLHANDLE);
    EXPECT_EQ(kvdbSessionIsAttached(foreign), 0u);
    EXPECT_EQ(kvdbSessionGetServerName(foreign), nullptr);
    kvdbSessionFree(nullptr);
    kvdbSessionFree(foreign);   // nothing
    EXPECT_EQ(kvdbHandleKindWord(foreign), 1234);
}

TEST_F(SessionTest, StoredValuesAndTheirCodes)
{
    kvdbSession* s = kvdbSessionNew(4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kvdbSessionSetStartNumber(s, 0, 5), KVDBRET_BADARG);
    EXPECT_EQ(kvdbSessionSetStartNumber(s, 6, 5), KVDBRET_BADARG);
    EXPECT_EQ(kvdbSessionSetStartNumber(s, 2, 40), 0);
    EXPECT_EQ(kvdbSessionGetStartNumber(s, 2), 40u);
    char buffer[8];
    EXPECT_EQ(kvdbSessionGetPath(s, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(kvdbSessionSetPath(s, "1234567"), 0);
    EXPECT_EQ(kvdbSessionGetPath(s, buffer, 7), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbSessionGetPath(s, nullptr, 7), KVDBRET_BADARG);
    EXPECT_EQ(kvdbSessionGetPath(s, buffer, 8), 0);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(kvdbSessionSetPath(s, nullptr), 0);
    EXPECT_EQ(s->dictionaryPath, nullptr);
    struct { uint32_t type; int32_t code; uint32_t stored, shared, noDict; } types[] = {
        {0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {4, 0, 1, 1, 1}, {2, KVDBRET_BADTYPE, 1, 1, 1},
        {3, KVDBRET_BADTYPE, 1, 1, 1}, {5, KVDBRET_BADTYPE, 1, 1, 1},
    };
    for (const auto& row : types) {
        EXPECT_EQ(kvdbSessionSetType(s, row.type), row.code) << row.type;
        EXPECT_EQ(kvdbSessionGetType(s), row.stored) << row.type;
        EXPECT_EQ(s->sharedInstance, row.shared) << row.type;
        EXPECT_EQ(kvdbSessionGetNoDictionary(s), row.noDict) << row.type;
    }
    EXPECT_EQ(s->instanceName, nullptr);   // a type change names no instance
    EXPECT_EQ(kvdbSetError(s, -8), 0);
    EXPECT_EQ(kvdbGetError(s), -8);
    kvdbClearError(s);
    EXPECT_EQ(kvdbGetError(s), 0);
    kvdbSessionFree(s);
}

TEST_F(SessionTest, DictionaryLogonFailsAndStopsTheEngine)
{
    kvdbSession* s = kvdbSessionNew(0);
    ASSERT_NE(s, nullptr);
    std::string name = s->instanceName;
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), kMissingDictionary);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_FALSE(started(name.c_str()));
    EXPECT_EQ(kvdbGetError(s), kMissingDictionary);
    EXPECT_EQ(kvdbSessionCreateDictionary(s, "srv", nullptr, nullptr), 0);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_FALSE(started(name.c_str()));
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);   // with its dictionary
    EXPECT_EQ(kvdbSessionLogout(s), 0);
    EXPECT_EQ(kvdbSessionSetNoDictionary(s, 1), 0);
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbSessionCreateDictionary(s, nullptr, nullptr, nullptr), KVDBRET_ACTIVE);
    kvdbSessionFree(s);
}

TEST_F(SessionTest, LogonCallbackAndEngineStartFailure)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    g_kvdbEngineCalls.kvIsamStart = [](uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) -> int16_t {
        return 104;
    };
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 104);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    kvdbEngineCallsReset();
    g_callback_answer = 7;
    g_callback_calls = 0;
    ASSERT_EQ(kvdbCallbackSet(s, 25, logon_callback), 0);
    EXPECT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(g_callback_calls, 1);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 1u);   // the callback's failure keeps the logon
    EXPECT_EQ(kvdbGetError(s), 7);
    kvdbSessionFree(s);
}

TEST_F(SessionTest, FailedAttachToANamedInstanceLeavesItAlone)
{
    NamedInstance x("X");
    kvdbSession* s = kvdbSessionNew(0);
    ASSERT_NE(s, nullptr);
    std::string own = s->instanceName;
    EXPECT_EQ(kvdbSessionAttach(s, const_cast<char*>("X"), 2, 0), kMissingDictionary);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_EQ(own, s->instanceName);   // its own name back
    kvdbSessionFree(s);
    EXPECT_EQ(kvFindInstance(own.c_str()), nullptr);
    ASSERT_NE(kvFindInstance("X"), nullptr);
    ASSERT_EQ(kvSwitchInstance("X"), 0);
    EXPECT_TRUE(started("X"));
    EXPECT_TRUE(x.file_readable());
    EXPECT_EQ(kvdbFileObjectFree(x.file), 0);
    EXPECT_EQ(kvdbSessionLogout(x.session), 0);
    kvdbSessionFree(x.session);
}

TEST_F(SessionTest, AttachedSessionOutlivesItsSource)
{
    NamedInstance x("X");
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    std::string own = s->instanceName;
    ASSERT_EQ(kvdbSessionAttach(s, const_cast<char*>("X"), 2, 1), 0);
    EXPECT_EQ(kvdbSessionIsAttached(s), 2u);
    EXPECT_STREQ(s->instanceName, "X");
    EXPECT_EQ(kvdbIsTransActive(s), 1u);
    EXPECT_EQ(kvdbSessionGetServerName(s), nullptr);
    kvdbFileObjectFree(x.file);
    EXPECT_EQ(kvdbSessionLogout(x.session), 0);
    kvdbSessionFree(x.session);
    ASSERT_EQ(kvUnregisterInstance("X"), 0);
    // its instance is gone: the error word and free still reach the block
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);   // resolves: the switch fails
    EXPECT_EQ(kvdbGetError(s), 517);
    kvdbSessionFree(s);
    EXPECT_EQ(kvFindInstance(own.c_str()), nullptr);
}

TEST_F(SessionTest, AttachedLogoutLeavesTheSourceRunning)
{
    TempDir dir;
    kvdbSession* a = kvdbSessionNew(1);
    kvdbSession* b = kvdbSessionNew(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string aName = a->instanceName;
    ASSERT_EQ(kvdbSessionLogon(a, "srv", "u", "p"), 0);
    ASSERT_EQ(kvdbSessionSetBasePath(a, dir.path().c_str()), 0);
    kvdbFileObject* file = kvdbFileObjectCreate(a);
    ASSERT_EQ(kvdbFileObjectSetName(file, "a.dat"), 0);
    ASSERT_EQ(kvdbFileObjectCreateFile(file), 0);
    EXPECT_EQ(kvdbSessionAttach(b, a, 1, 0), 0);
    EXPECT_EQ(kvdbSessionIsAttached(b), 1u);
    EXPECT_STREQ(kvdbSessionGetServerName(b), "srv");
    EXPECT_EQ(kvdbSessionAttach(b, a, 1, 0), KVDBRET_ACTIVE);
    EXPECT_EQ(kvdbSessionLogout(b), 0);
    EXPECT_EQ(kvdbSessionIsAttached(b), 0u);
    EXPECT_EQ(std::string(b->instanceName), b->ownInstanceName);
    EXPECT_TRUE(started(aName.c_str()));
    uint32_t value = 0;
    ASSERT_EQ(kvSwitchInstance(aName.c_str()), 0);
    EXPECT_EQ(kvdbEngGetFileInfo(file->fileNumber, 0, &value), 0);
    // attach again and detach, then free the attached one while attached
    EXPECT_EQ(kvdbSessionAttach(b, a, 1, 0), 0);
    EXPECT_EQ(kvdbSessionDetach(b), 0);
    EXPECT_EQ(kvdbSessionDetach(b), KVDBRET_NOTATTACHED);
    EXPECT_EQ(kvdbSessionAttach(b, a, 3, 0), 0);   // a's instance is current
    EXPECT_STREQ(b->instanceName, aName.c_str());
    kvdbSessionFree(b);
    EXPECT_TRUE(started(aName.c_str()));
    EXPECT_EQ(kvdbFileObjectFree(file), 0);
    kvdbSessionFree(a);
}

TEST_F(SessionTest, AttachModesAndSources)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    HandleBuilder b;
    struct { uint32_t mode; void* source; int32_t code; } rows[] = {
        {0, nullptr, KVDBRET_BADATTACHMODE}, {4, nullptr, KVDBRET_BADATTACHMODE},
        {1, nullptr, KVDBRET_NOSESSION},     {1, b.raw(3506), KVDBRET_NOSESSION},
        {2, nullptr, KVDBRET_NULLARG},       {2, const_cast<char*>("NOPE"), 517},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kvdbSessionAttach(s, row.source, row.mode, 0), row.code) << row.mode;
        EXPECT_EQ(kvdbGetError(s), row.code);
        EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
        EXPECT_EQ(std::string(s->instanceName), s->ownInstanceName);
    }
    kvdbSessionFree(s);
}

TEST_F(SessionTest, FreeAfterAFailedLogoutStopsTheEngine)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    static std::string own;
    static std::vector<std::string> shutdowns;
    own = s->instanceName;
    shutdowns.clear();
    ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    g_kvdbEngineCalls.kvIsamShutdown = []() -> int16_t {
        shutdowns.emplace_back(kvCurrentInstanceName());
        return 12;
    };
    ASSERT_EQ(kvdbSessionAddDeletedFile(s, 4, "gone.dat", 1), 0);
    EXPECT_EQ(kvdbSessionLogout(s), 12);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    EXPECT_NE(s->dictionary, nullptr);                 // made whatever the stop answered
    EXPECT_EQ(PtrArrayCount(s->deletedFiles), 0);     // entries freed by the reset (LSan)
    g_kvdbEngineCalls.kvIsamShutdown = []() -> int16_t {
        shutdowns.emplace_back(kvCurrentInstanceName());
        return kvIsamShutdown();
    };
    EXPECT_TRUE(started(own.c_str()));
    kvdbSessionFree(s);
    ASSERT_EQ(shutdowns.size(), 2u);
    EXPECT_EQ(shutdowns[1], own);   // stopped on its own instance before it went
}

TEST_F(SessionTest, SharedSessionWhoseInstanceIsGone)
{
    ASSERT_EQ(kvRegisterInstance("ONLY"), 0);
    kvdbSession* s = kvdbSessionNew(4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(kvIsamShutdown(), 0);
    ASSERT_EQ(kvUnregisterInstance("ONLY"), 0);
    ASSERT_EQ(kvCurrentInstanceName(), nullptr);
    // no instance at all: every call answers, none reaches a missing one
    EXPECT_EQ(kvdbSessionGetLockMode(s), 0);
    EXPECT_NE(kvdbSessionLock(s, 1), 0);
    EXPECT_EQ(kvdbSessionGetEngineOptions(s), 0u);
    EXPECT_NE(kvdbTransCheck(s), 0);
    EXPECT_EQ(kvdbSavepointSet(s), 0);
    EXPECT_EQ(kvdbSessionGetServerTime(s), 0.0);
    EXPECT_EQ(kvdbGetError(s), 516);
    EXPECT_EQ(kvdbSessionLock(s, 1), 516);
    EXPECT_EQ(kvdbSessionLogout(s), 0);
    EXPECT_EQ(kvdbSessionIsLoggedOn(s), 0u);
    kvdbSessionFree(s);
}

// A logout callback that works on another session makes that session's
// instance current; the logout still stops its own engine and no other.
kvdbSession* g_other = nullptr;
int32_t logout_touches_other(void*)
{
    kvdbSessionGetLockMode(g_other);
    return 0;
}

TEST_F(SessionTest, LogoutStopsItsOwnEngineAfterACallbackElsewhere)
{
    kvdbSession* a = kvdbSessionNew(1);
    kvdbSession* b = kvdbSessionNew(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string aName = a->instanceName;
    std::string bName = b->instanceName;
    g_other = b;
    ASSERT_EQ(kvdbSessionLogon(a, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(kvdbSessionLogon(b, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(kvdbCallbackSet(a, 26, logout_touches_other), 0);
    EXPECT_EQ(kvdbSessionLogout(a), 0);
    EXPECT_FALSE(started(aName.c_str()));
    EXPECT_TRUE(started(bName.c_str()));
    // the same through free, which logs a logged-on session out first
    ASSERT_EQ(kvdbSessionLogon(a, nullptr, nullptr, nullptr), 0);
    kvdbSessionFree(a);
    EXPECT_TRUE(started(bName.c_str()));
    EXPECT_EQ(kvdbSessionLogout(b), 0);
    EXPECT_FALSE(started(bName.c_str()));
    kvdbSessionFree(b);
}

// The resolver keeps the instance it found by name; a name that changes, or
// an instance that goes (its block perhaps reused by the next one), sends it
// back to the name.
TEST_F(SessionTest, KeptInstanceFollowsNameAndRegistry)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    std::string own = s->instanceName;
    ASSERT_EQ(kvRegisterInstance("X"), 0);
    ASSERT_EQ(kvdbSessionAttach(s, const_cast<char*>("X"), 2, 0), 0);
    ASSERT_EQ(kvSwitchInstance(own.c_str()), 0);
    EXPECT_EQ(kvdbGetSession(s), s);
    EXPECT_STREQ(kvCurrentInstanceName(), "X");
    // detach puts the own name back: its instance is made current
    ASSERT_EQ(kvdbSessionDetach(s), 0);
    EXPECT_EQ(kvdbGetSession(s), s);
    EXPECT_EQ(kvCurrentInstanceName(), own);
    // attached again, X goes and another instance comes
    ASSERT_EQ(kvdbSessionAttach(s, const_cast<char*>("X"), 2, 0), 0);
    EXPECT_EQ(kvdbGetSession(s), s);
    ASSERT_EQ(kvUnregisterInstance("X"), 0);
    ASSERT_EQ(kvRegisterInstance("Y"), 0);
    EXPECT_EQ(kvdbGetSession(s), nullptr);
    EXPECT_EQ(kvdbGetError(s), 517);
    EXPECT_STREQ(kvCurrentInstanceName(), "Y");
    ASSERT_EQ(kvdbSessionLogout(s), 0);
    kvdbSessionFree(s);
    EXPECT_EQ(kvFindInstance(own.c_str()), nullptr);
    EXPECT_NE(kvFindInstance("Y"), nullptr);
}

// Init puts the allocation defaults back into a used block, with both
// instance flags cleared; arrays, type and instance name stay.
TEST_F(SessionTest, InitPutsTheDefaultsBack)
{
    EXPECT_EQ(kvdbSessionInit(nullptr), KVDBRET_NULLARG);
    for (uint32_t type : {1u, 4u}) {
        kvdbSession* s = kvdbSessionNew(type);
        ASSERT_NE(s, nullptr);
        char* name = s->instanceName;
        PtrArray* handles = s->handles;
        ASSERT_EQ(kvdbSessionLogon(s, "srv", "u", "p"), 0);
        ASSERT_EQ(kvdbSessionSetPath(s, "dir"), 0);
        ASSERT_EQ(kvdbSessionSetFloatFormat(s, "%.2f"), 0);
        ASSERT_EQ(kvdbSessionSetStartNumber(s, 2, 99), 0);
        ASSERT_EQ(kvdbSessionSetModeWord(s, 2), 0);
        ASSERT_EQ(kvdbSessionLogout(s), 0);
        kvdbSetError(s, 77);
        EXPECT_EQ(kvdbSessionInit(s), 0);
        EXPECT_STREQ(kvdbSessionGetServerName(s), "ZAZOZORO");
        EXPECT_STREQ(kvdbSessionGetUserName(s), "");
        EXPECT_EQ(s->dictionaryPath, nullptr);
        EXPECT_STREQ(kvdbSessionGetFloatFormat(s), "%g");
        EXPECT_EQ(kvdbSessionGetStartNumber(s, 2), 32u);
        EXPECT_EQ(kvdbSessionGetModeWord(s), -1);
        EXPECT_EQ(kvdbGetError(s), 0);
        EXPECT_EQ(kvdbSessionGetNoDictionary(s), 0u) << type;
        EXPECT_EQ(s->sharedInstance, 0u) << type;
        EXPECT_EQ(kvdbSessionGetType(s), 1u);
        EXPECT_EQ(s->instanceName, name);
        EXPECT_EQ(s->handles, handles);
        EXPECT_NE(s->dictionary, nullptr);
        kvdbSessionFree(s);
    }
}
