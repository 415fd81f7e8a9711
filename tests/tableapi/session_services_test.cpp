// Session services: the SQL callback library (a stand-in the suite
// builds), product name and version texts, server time, the batch-number
// pool against a model set, and user expression functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "session_fixture.h"
#include "support/handle_builders.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/session.h"

namespace {

// The stand-in library, loaded by the test too so that its log outlives
// the session's unload.
struct SqlStub {
    OsModule module = plat().library.load(KV_SQL_STUB_PATH);
    void (*answer)(int32_t) = nullptr;
    const char* (*log)() = nullptr;
    SqlStub()
    {
        answer = reinterpret_cast<void (*)(int32_t)>(plat().library.symbol(module, "kvsqlStubAnswer"));
        log = reinterpret_cast<const char* (*)()>(plat().library.symbol(module, "kvsqlStubLog"));
        reinterpret_cast<void (*)()>(plat().library.symbol(module, "kvsqlStubReset"))();
    }
    ~SqlStub() { plat().library.unload(module); }
    std::string calls() const { return log(); }
};

std::string call(const char* entry, const void* session, uint64_t argument)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s(%p,%llu);", entry, session,
                  static_cast<unsigned long long>(argument));
    return line;
}

uint32_t g_words[256];
int32_t fake_snapshot(uint8_t* buffer)
{
    std::memcpy(buffer, g_words, sizeof g_words);
    return 0;
}

struct SnapshotHook {
    SnapshotHook() { std::memset(g_words, 0, sizeof g_words); g_kvdbConfigSnapshot = fake_snapshot; }
    ~SnapshotHook() { g_kvdbConfigSnapshot = saved; }
    int32_t (*saved)(uint8_t*) = g_kvdbConfigSnapshot;
};

} // namespace

TEST_F(SessionTest, SqlCallbackLibrary)
{
    ASSERT_TRUE(SqlStub().module != nullptr) << KV_SQL_STUB_PATH;
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    {
        SqlStub stub;
        ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_STUB_PATH, 5, 1), KVDBRET_ACTIVE);
        EXPECT_EQ(s->sqlLibrary, nullptr);
        EXPECT_EQ(stub.calls(), "");
        ASSERT_EQ(kvdbSessionLogout(s), 0);
        EXPECT_EQ(kvdbSqlCallbackLoad(s, "/nowhere/libnone.so", 5, 1), KVDBRET_BADCALLBACK);
        EXPECT_EQ(kvdbGetError(s), KVDBRET_BADCALLBACK);
        // a set entry that answers 7: unloaded, 7 returned
        stub.answer(7);
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_STUB_PATH, 5, 1), 7);
        EXPECT_EQ(s->sqlLibrary, nullptr);
        EXPECT_EQ(s->sqlSet, nullptr);
        EXPECT_EQ(stub.calls(), call("set", s, 5));
        // mode 0 calls nothing; end without the flag calls nothing either
        stub.answer(0);
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_STUB_PATH, 6, 0), 0);
        EXPECT_NE(s->sqlLibrary, nullptr);
        EXPECT_NE(s->sqlLoaded, nullptr);
        EXPECT_EQ(s->sqlCallbackSet, 0u);
        EXPECT_EQ(kvdbSqlCallbackEnd(s, 0), 0);
        EXPECT_EQ(s->sqlLibrary, nullptr);
        EXPECT_EQ(stub.calls(), call("set", s, 5));
        // set, then end keeping the library
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_STUB_PATH, 8, 1), 0);
        EXPECT_EQ(s->sqlCallbackSet, 1u);
        EXPECT_EQ(kvdbSqlCallbackEnd(s, 1), 0);
        EXPECT_EQ(s->sqlLibrary, nullptr);
        EXPECT_EQ(kvdbGetError(s), 0);
        EXPECT_EQ(stub.calls(), call("set", s, 5) + call("set", s, 8) + call("end", s, 0));
        // the set entry gets the handle it was loaded through, the end
        // entry the session
        HandleBuilder db;
        kvdbDatabase* d = db.database(s);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(kvdbSqlCallbackLoad(d, KV_SQL_STUB_PATH, 4, 1), 0);
        EXPECT_EQ(kvdbSqlCallbackEnd(d, 0), 0);
        std::string before = call("set", s, 5) + call("set", s, 8) + call("end", s, 0) +
                             call("set", d, 4) + call("end", s, 0);
        EXPECT_EQ(stub.calls(), before);
        // free ends it once with (session, 0)
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_STUB_PATH, 9, 1), 0);
        kvdbSessionFree(s);
        EXPECT_EQ(stub.calls(), before + call("set", s, 9) + call("end", s, 0));
    }
    HandleBuilder b;
    EXPECT_EQ(kvdbSqlCallbackLoad(b.raw(3), KV_SQL_STUB_PATH, 0, 0), KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSqlCallbackEnd(b.raw(3), 0), KVDBRET_NOSESSION);
}

// A library without the three entries loads and ends with nothing called.
TEST_F(SessionTest, SqlLibraryWithoutTheEntries)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    for (uint32_t mode : {0u, 1u}) {
        EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_BARE_PATH, 3, mode), 0) << mode;
        EXPECT_NE(s->sqlLibrary, nullptr);
        EXPECT_EQ(s->sqlLoaded, nullptr);
        EXPECT_EQ(s->sqlSet, nullptr);
        EXPECT_EQ(s->sqlEnd, nullptr);
        EXPECT_EQ(s->sqlCallbackSet, 0u);
        EXPECT_EQ(kvdbSqlCallbackEnd(s, mode), 0);
        EXPECT_EQ(s->sqlLibrary, nullptr);
    }
    EXPECT_EQ(kvdbSqlCallbackLoad(s, KV_SQL_BARE_PATH, 3, 1), 0);
    kvdbSessionFree(s);   // no end entry to call
}

TEST_F(SessionTest, ProductName)
{
    char buffer[16];
    char* where = buffer;
    EXPECT_EQ(kvdbProductName(nullptr, &where, 10), KVDBRET_SMALLBUF);   // no room for the end
    EXPECT_EQ(kvdbProductName(nullptr, &where, 11), 0);
    EXPECT_STREQ(buffer, "VurozEziro");
    EXPECT_EQ(kvdbProductName(nullptr, nullptr, 11), KVDBRET_NULLARG);
    char* none = nullptr;
    EXPECT_EQ(kvdbProductName(nullptr, &none, 11), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbProductVersion(nullptr, &none, 40), KVDBRET_NULLARG);
}

TEST_F(SessionTest, VersionTexts)
{
    SnapshotHook hook;
    char buffer[64];
    char* where = buffer;
    EXPECT_EQ(kvdbProductVersion(nullptr, &where, 39), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbProductVersion(nullptr, &where, 40), 0);
    EXPECT_STREQ(buffer, "V0.00(0000)");
    struct Row {
        uint32_t version, build, stamp;
        const char* text;
    } rows[] = {
        {0xC0000000u + (18u << 20) + 5, 0, 0, "V10.18.5"},                      // the lowest high form
        {0xC0000000u | (3u << 25) | (7u << 20) | 0x123, (200u << 7) | 9, 0, "V13.7.9.291(Build-200)"},
        {0xC0000000u | (3u << 25) | (7u << 20) | 0x123, (200u << 7) | 9, 77,
         "V13.7.9.291(Build-200-77)"},
        {0xC0000000u | (3u << 25) | (7u << 20) | 0x123, (200u << 7) | 9, 0xFFFFFFFFu,
         "V13.7.9.291(Build-200--1)"},                                           // "%d" of the stamp
        {0xC0000000u, 0, 0, "V20.0.0"},                                         // not above: next form
        {0xAB234567u, 0, 0, "Vb.2.34567"},
        {0xA3456789u, 0, 0, "V3.456.789"},
        {0x12341231u, 0, 0, "V12.34(1231)"},
        {0x12341232u, 0, 0, "0x12341232"},
    };
    for (const Row& row : rows) {
        g_words[184] = row.version;
        g_words[187] = row.build;
        g_words[188] = row.stamp;
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(kvdbProductVersion(nullptr, &where, 40), 0) << row.text;
        EXPECT_STREQ(buffer, row.text);
    }
    // a build text past the size given is refused, nothing written past it
    g_words[184] = 0xFFFFFFFFu;
    g_words[187] = 0xFFFFFFFFu;
    g_words[188] = 0x7FFFFFFFu;
    std::vector<char> exact(40);
    char* tight = exact.data();
    EXPECT_EQ(kvdbProductVersion(nullptr, &tight, 40), KVDBRET_SMALLBUF);
    EXPECT_EQ(kvdbProductVersion(nullptr, &where, 64), 0);
    EXPECT_STREQ(buffer, "V41.31.127.1048575(Build-33554431-2147483647)");
    g_words[186] = 0xFFFFFFFFu;
    uint32_t word = 0;
    EXPECT_EQ(kvdbGetConfigWord186(nullptr, &word), 0);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    EXPECT_EQ(kvdbGetSystemConfigWord(184), 0xFFFFFFFFu);
    EXPECT_EQ(kvdbGetSystemConfigWord(256), 0u);
}

TEST_F(SessionTest, VersionOfThisEngine)
{
    char buffer[40];
    char* where = buffer;
    EXPECT_EQ(kvdbGetSystemConfigWord(184), 0u);   // this engine's version word
    EXPECT_EQ(kvdbProductVersion(nullptr, &where, 40), 0);
    EXPECT_STREQ(buffer, "V0.00(0000)");
}

TEST_F(SessionTest, ServerTime)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kvdbSessionGetServerTime(s), 0.0);
    EXPECT_EQ(kvdbGetError(s), KVDBRET_NOTACTIVE);
    ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kvdbSessionGetServerTime(s), 0.0);
    EXPECT_EQ(kvdbGetError(s), 116);
    kvdbSessionFree(s);
}

TEST_F(SessionTest, BatchNumbersInTheOrderTheyCameBack)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 1);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 2);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 3);
    kvdbSessionReturnBatchNumber(s, 2);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 2);
    kvdbSessionReturnBatchNumber(s, 3);
    EXPECT_EQ(s->batchCounter, 2);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 3);
    // numbers not out are ignored: 0, above the counter, twice
    kvdbSessionReturnBatchNumber(s, 0);
    kvdbSessionReturnBatchNumber(s, 9);
    kvdbSessionReturnBatchNumber(s, 1);
    kvdbSessionReturnBatchNumber(s, 1);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 1);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 4);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(b.raw(1)), 0);
    PtrArrayFree(s->freeBatchNumbers);
}

TEST_F(SessionTest, BatchPoolAgainstAModelSet)
{
    HandleBuilder b;
    kvdbSession* s = b.session();
    // every number once, then none
    std::vector<bool> seen(65536);
    for (int n = 0; n < 65535; ++n) {
        uint16_t number = kvdbSessionTakeBatchNumber(s);
        ASSERT_NE(number, 0) << n;
        ASSERT_FALSE(seen[number]) << number;
        seen[number] = true;
    }
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 0);   // the 65,536th
    kvdbSessionReturnBatchNumber(s, static_cast<int16_t>(40000));
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 40000);
    EXPECT_EQ(kvdbSessionTakeBatchNumber(s), 0);
    PtrArrayFree(s->freeBatchNumbers);

    kvdbSession* t = b.session();
    std::mt19937 rng(62);
    std::set<uint16_t> out;
    for (int step = 0; step < 20000; ++step) {
        if (out.empty() || rng() % 3 != 0) {
            uint16_t number = kvdbSessionTakeBatchNumber(t);
            ASSERT_NE(number, 0);
            ASSERT_TRUE(out.insert(number).second) << "handed out twice: " << number;
        } else if (rng() % 4 == 0) {
            // a number that is not out changes nothing
            auto number = static_cast<uint16_t>(rng() % 70000);
            if (out.count(number) == 0)
                kvdbSessionReturnBatchNumber(t, static_cast<int16_t>(number));
        } else {
            auto it = out.begin();
            std::advance(it, rng() % out.size());
            kvdbSessionReturnBatchNumber(t, static_cast<int16_t>(*it));
            out.erase(it);
        }
    }
    PtrArrayFree(t->freeBatchNumbers);
}

TEST_F(SessionTest, UserFunctionsAndEncryption)
{
    kvdbSession* s = kvdbSessionNew(1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kvdbSessionLogon(s, nullptr, nullptr, nullptr), 0);
    auto function = [](void**, void*) {};
    uint32_t args[] = {51};
    EXPECT_EQ(kvdbSessionRegisterFunction(s, "twice", function, 51, args, 1), 0);
    EXPECT_EQ(kvdbSessionRegisterFunction(s, "TWICE", function, 51, args, 1), 13);
    EXPECT_EQ(kvdbGetError(s), 13);
    EXPECT_EQ(kvdbSessionRegisterFunction(s, nullptr, function, 51, args, 1), 4);
    HandleBuilder b;
    EXPECT_EQ(kvdbSessionRegisterFunction(b.raw(4), "x", function, 51, args, 1),
              KVDBRET_NOSESSION);
    EXPECT_EQ(kvdbSetEncryption(nullptr, nullptr, 0), 0);
    EXPECT_EQ(kvdbSessionLogout(s), 0);
    kvdbSessionFree(s);
}
