#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/registry.h"
#include "base/startup.h"
#include "base/status_log.h"
#include "base/teardown.h"
#include "platform/seam.h"
#include "support/instance_guard.h"
#include "support/log_capture.h"

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { drop_all_instances(); }
    void TearDown() override { drop_all_instances(); }
};

std::string current_name()
{
    const char* name = kvCurrentInstanceName();
    return name ? name : "<none>";
}

void* no_calloc(size_t, size_t) { return nullptr; }

} // namespace

TEST_F(Registry, RegisteringFollowsTheNameRules)
{
    ASSERT_EQ(kvRegisterInstance(kDefaultInstanceName), 0);
    struct Step {
        const char* make_current;   // switched to first (null: leave as is)
        const char* name;
        int16_t result;
        const char* current_after;
    } steps[] = {
        {kDefaultInstanceName, "A", 0, "A"},
        {nullptr, "A", INSTANCE_EXISTS_ERR, "A"},
        {kDefaultInstanceName, "B", 0, "B"},
        {nullptr, "A", INSTANCE_EXISTS_ERR, "B"},
        {kDefaultInstanceName, "A", INSTANCE_EXISTS_ERR, kDefaultInstanceName},
    };
    for (const Step& s : steps) {
        if (s.make_current) {
            ASSERT_EQ(kvSwitchInstance(s.make_current), 0);
        }
        EXPECT_EQ(kvRegisterInstance(s.name), s.result) << s.name;
        EXPECT_EQ(current_name(), s.current_after) << s.name;
    }
    // Names are exact and case-sensitive.
    EXPECT_EQ(kvSwitchInstance("a"), INSTANCE_UNKNOWN_ERR);
    EXPECT_EQ(kvFindInstance("B"), kvFindInstance("B"));
    EXPECT_NE(kvFindInstance("B"), nullptr);
    EXPECT_EQ(current_name(), kDefaultInstanceName);   // finding switches nothing
}

TEST_F(Registry, ALongNameIsStoredAsItsFirst31Characters)
{
    const std::string forty(40, 'n');
    ASSERT_EQ(kvRegisterInstance(forty.c_str()), 0);
    EXPECT_EQ(current_name(), forty.substr(0, 31));
    EXPECT_EQ(kvSwitchInstance(forty.c_str()), INSTANCE_UNKNOWN_ERR);
    EXPECT_EQ(kvSwitchInstance(forty.substr(0, 31).c_str()), 0);
}

// Two long names that share their first 31 characters are stored alike (the
// registry refuses only an exact match). A refused registration must leave
// the very instance current that was, not the first of that stored name.
TEST_F(Registry, RefusedRegistrationKeepsTheCurrentInstanceAmongLikeNamedOnes)
{
    const std::string stem(31, 's');
    ASSERT_EQ(kvRegisterInstance("taken"), 0);
    ASSERT_EQ(kvRegisterInstance((stem + "-first").c_str()), 0);
    EngineInstanceState* first = kvGetCurrentInstance();
    ASSERT_EQ(kvRegisterInstance((stem + "-second").c_str()), 0);
    EngineInstanceState* second = kvGetCurrentInstance();
    ASSERT_NE(first, second);
    EXPECT_STREQ(first->name, second->name);

    EXPECT_EQ(kvRegisterInstance("taken"), INSTANCE_EXISTS_ERR);
    EXPECT_EQ(kvGetCurrentInstance(), second);
}

TEST_F(Registry, UnregisteringKeepsTheRingAndTheCurrentPointerSound)
{
    ASSERT_EQ(kvRegisterInstance("one"), 0);
    ASSERT_EQ(kvRegisterInstance("two"), 0);
    ASSERT_EQ(kvRegisterInstance("three"), 0);   // ring: one -> two -> three -> one
    ASSERT_EQ(kvSwitchInstance("two"), 0);

    // The current instance goes: its predecessor becomes current.
    EXPECT_EQ(kvUnregisterInstance("two"), 0);
    EXPECT_EQ(current_name(), "one");
    EXPECT_EQ(kvSwitchInstance("two"), INSTANCE_UNKNOWN_ERR);

    // Another instance goes: the current one stays.
    EXPECT_EQ(kvUnregisterInstance("three"), 0);
    EXPECT_EQ(current_name(), "one");
    EXPECT_EQ(kvUnregisterInstance("nobody"), INSTANCE_UNKNOWN_ERR);
    EXPECT_STREQ(kvNextInstance(), "one");   // a lone instance is its own next

    EXPECT_EQ(kvUnregisterInstance("one"), 0);
    EXPECT_EQ(kvCurrentInstanceName(), nullptr);
    EXPECT_EQ(kvSwitchInstance("one"), INSTANCE_NONE_ERR);
    EXPECT_EQ(kvUnregisterInstance("one"), INSTANCE_NONE_ERR);
    EXPECT_EQ(kvNextInstance(), nullptr);
    EXPECT_EQ(kvGetUserError(), 0u);
}

TEST_F(Registry, AnAllocatedInstanceBlockIsARingOfOne)
{
    EngineInstanceState* block = kvAllocInstanceBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kvGetCurrentInstance(), block);
    EXPECT_EQ(block->next, block);

    // An instance registered while the block is current links in after it,
    // and the ring closes both ways round.
    ASSERT_EQ(kvRegisterInstance("two"), 0);
    EXPECT_EQ(current_name(), "two");
    EXPECT_STREQ(kvNextInstance(), "");
    EXPECT_EQ(kvGetCurrentInstance(), block);
    EXPECT_STREQ(kvNextInstance(), "two");
    EXPECT_EQ(kvSwitchInstance("nobody"), INSTANCE_UNKNOWN_ERR);

    EXPECT_EQ(kvUnregisterInstance("two"), 0);
    EXPECT_EQ(kvGetCurrentInstance(), block);
    EXPECT_EQ(block->next, block);
    kvFreeInstanceBlock(block);
    EXPECT_EQ(kvGetCurrentInstance(), nullptr);
}

// Releasing an allocated block that instances were registered after takes
// it out of the ring first: the ring closes over it and, when it was the
// current instance, its predecessor is current (as when unregistering), so
// nothing is left pointing at the freed block.
TEST_F(Registry, AReleasedInstanceBlockLeavesTheRing)
{
    for (bool block_current : {true, false}) {
        SCOPED_TRACE(block_current ? "block current" : "block not current");
        drop_all_instances();
        EngineInstanceState* block = kvAllocInstanceBlock();
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(kvRegisterInstance("one"), 0);
        EngineInstanceState* one = kvGetCurrentInstance();
        ASSERT_EQ(kvRegisterInstance("two"), 0);
        EngineInstanceState* two = kvGetCurrentInstance();
        ASSERT_EQ(block->next, one);
        ASSERT_EQ(two->next, block);
        if (block_current) {
            ASSERT_STREQ(kvNextInstance(), "");
        }

        kvFreeInstanceBlock(block);
        EXPECT_EQ(kvGetCurrentInstance(), two);
        EXPECT_EQ(one->next, two);
        EXPECT_EQ(two->next, one);
        EXPECT_EQ(kvSwitchInstance("nobody"), INSTANCE_UNKNOWN_ERR);
        EXPECT_EQ(kvUnregisterInstance("one"), 0);
        EXPECT_EQ(kvUnregisterInstance("two"), 0);
        EXPECT_EQ(kvGetCurrentInstance(), nullptr);
    }
}

TEST_F(Registry, NextInstanceWalksTheWholeRing)
{
    for (const char* n : {"p", "q", "r", "s"})
        ASSERT_EQ(kvRegisterInstance(n), 0);
    std::string seen = current_name();
    for (int i = 0; i < 4; ++i)
        seen += kvNextInstance();
    // Each registration links in right after the current instance.
    EXPECT_EQ(seen, "spqrs");
}

TEST_F(Registry, ErrorWordReadersReadTheCurrentInstance)
{
    ASSERT_EQ(kvRegisterInstance("x"), 0);
    EngineInstanceState& x = kvCur();
    x.uerr_cod = 0xFFFE;
    x.isamerr_cod = 101;
    x.sysiocod = 0x8001;
    x.isamerr_fil = 7;
    EXPECT_EQ(kvGetUserError(), 0xFFFEu);   // zero-extended, not sign-extended
    EXPECT_EQ(kvGetIsamError(), 101u);
    EXPECT_EQ(kvGetSystemError(), 0x8001u);
    EXPECT_EQ(kvGetIsamErrorFile(), 7u);
    ASSERT_EQ(kvRegisterInstance("y"), 0);
    EXPECT_EQ(kvGetUserError(), 0u);
    EXPECT_EQ(kvSetUserError(12), 12);
    EXPECT_EQ(kvSetSystemError(0x12345), 0x12345);
    EXPECT_EQ(kvGetSystemError(), 0x2345u);
    EXPECT_EQ(kvGetUserError(), 12u);
    EXPECT_EQ(x.uerr_cod, 0xFFFE);
}

TEST_F(Registry, NoMemoryForABlockLeavesTheRingUnchanged)
{
    ASSERT_EQ(kvRegisterInstance("keep"), 0);
    {
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvRegisterInstance("new"), NO_MEMORY_ERR);
    }
    EXPECT_EQ(current_name(), "keep");
    EXPECT_EQ(kvFindInstance("new"), nullptr);
    EXPECT_STREQ(kvNextInstance(), "keep");
}

// ---- kvInitEngineEx ---------------------------------------------------------

class InitEngine : public Registry {
protected:
    LogCapture log;
};

TEST_F(InitEngine, WithNoInstanceCreatesTheDefaultOneAndSetsItsDefaults)
{
    const uint16_t rc = kvInitEngine(3, 2, 16);
    ASSERT_NE(kvGetCurrentInstance(), nullptr);
    EngineInstanceState& inst = kvCur();
    EXPECT_STREQ(inst.name, kDefaultInstanceName);
    EXPECT_EQ(inst.next, &inst);
    EXPECT_EQ(inst.user_profile, kDefaultUserProfile);
    EXPECT_EQ(inst.uerr_cod, rc);
    EXPECT_EQ(inst.header_defaults[0], 2);
    EXPECT_EQ(inst.header_defaults[1], 8);
    EXPECT_EQ(inst.header_defaults[2], 8);
    EXPECT_EQ(inst.key_set_index, 0xFFFF);
    EXPECT_EQ(inst.rebuild_word, -1);
    EXPECT_EQ(inst.open_handle_limit, 32767u);
    EXPECT_EQ(inst.lock_list_buckets, 16u);
    EXPECT_EQ(inst.isam_context_hash_size, 6u);
    EXPECT_FALSE(log.log_exists()) << "a factor of 16 is not cut";
    if (rc != 0) {
        // A failed start frees the ISAM-context hash table; the block stays.
        EXPECT_EQ(inst.isam_context_hash, nullptr);
        EXPECT_STREQ(kvCurrentInstanceName(), kDefaultInstanceName);
        return;
    }
    EXPECT_NE(inst.isam_context_hash, nullptr);
    EXPECT_EQ(inst.page_size, 2048);
    EXPECT_EQ(inst.index_buffers, 3u);
    EXPECT_EQ(inst.data_buffers, 3u);
    EXPECT_EQ(inst.file_table_size, 2);
}

TEST_F(InitEngine, UsesTheCurrentInstanceAndKeepsAHashSizeAlreadySet)
{
    ASSERT_EQ(kvRegisterInstance("mine"), 0);
    kvCur().isam_context_hash_size = 11;
    kvInitEngineEx(4, 2, 16, 5, 0);
    EXPECT_STREQ(kvCurrentInstanceName(), "mine");
    EXPECT_EQ(kvFindInstance(kDefaultInstanceName), nullptr);
    EXPECT_EQ(kvCur().isam_context_hash_size, 11u);
    EXPECT_EQ(kvCur().user_profile, 0);
}

TEST_F(InitEngine, SectorFactorAbove512IsCutAndLoggedOnce)
{
    struct Case {
        uint16_t factor;
        bool logged;
        uint32_t buffers_if_started;
    } cases[] = {{512, false, 3}, {600, true, 3}, {1024, true, 6}};
    for (const Case& c : cases) {
        drop_all_instances();
        kvCloseStatusLog();
        std::remove(log.log_path().c_str());
        const uint16_t rc = kvInitEngine(3, 2, c.factor);
        const auto entries = log.entries();
        if (!c.logged) {
            EXPECT_TRUE(entries.empty()) << c.factor;
        } else {
            ASSERT_EQ(entries.size(), 1u) << c.factor;
            // Code 0: the line ends with the message itself.
            EXPECT_EQ(entries[0].line, " - User# 00001\tMaximum PAGE_SIZE: 65536");
        }
        if (rc == 0) {
            EXPECT_EQ(kvCur().page_size, (c.factor > 512 ? 512 : c.factor) * 128);
            EXPECT_EQ(kvCur().index_buffers, c.buffers_if_started);
            EXPECT_EQ(kvCur().data_buffers, c.buffers_if_started);
        }
    }
}

TEST_F(InitEngine, NoMemoryGives82)
{
    {
        // No block for the default instance: 82 and nothing registered.
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvInitEngine(3, 2, 16), NO_MEMORY_ERR);
        EXPECT_EQ(kvGetCurrentInstance(), nullptr);
    }
    {
        // No ISAM-context hash table: 82 in uerr_cod, the instance stays.
        ASSERT_EQ(kvRegisterInstance("hashless"), 0);
        SeamGuard guard;
        plat().base.mem_calloc = no_calloc;
        EXPECT_EQ(kvInitEngine(3, 2, 16), NO_MEMORY_ERR);
        EXPECT_EQ(kvCur().uerr_cod, NO_MEMORY_ERR);
        EXPECT_EQ(kvCur().isam_context_hash, nullptr);
        EXPECT_STREQ(kvCurrentInstanceName(), "hashless");
    }
}

TEST_F(InitEngine, DefaultFileKeyFailureReturnsTheErrorWord)
{
    ASSERT_EQ(kvRegisterInstance("keyed"), 0);
    const uint16_t rc = kvInitEngineEx(3, 2, 16, 3, 0x800 | 33);
    if (rc != 0) {
        // The key comes before everything else: the profile is not stored.
        EXPECT_EQ(rc, kvCur().uerr_cod);
        EXPECT_EQ(kvCur().user_profile, 0);
        EXPECT_EQ(kvCur().isam_context_hash, nullptr);
    }
}

TEST_F(InitEngine, ASecondStartKeepsTheLiveHashTableAndARestartReusesIt)
{
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EngineInstanceState& inst = kvCur();
    void** table = inst.isam_context_hash;
    ASSERT_NE(table, nullptr);
    table[0] = &inst;   // a live entry the refused start must not lose

    // Start-up refuses a started instance; its table stays as it was.
    EXPECT_EQ(kvInitEngine(3, 2, 16), ENGINE_STARTED_ERR);
    EXPECT_EQ(inst.isam_context_hash, table);
    EXPECT_EQ(table[0], &inst);
    table[0] = nullptr;

    // After a stop the instance keeps its table and a restart takes it up
    // again rather than making (and leaking) another.
    kvStopEngineParts();
    ASSERT_EQ(kvInitEngine(3, 2, 16), 0);
    EXPECT_EQ(inst.isam_context_hash, table);
}

namespace {

// Hands out as many heap blocks as the budget holds, then fails.
int g_calloc_budget = 0;
void* budget_calloc(size_t n, size_t size)
{
    return g_calloc_budget-- > 0 ? plat_defaults().base.mem_calloc(n, size) : nullptr;
}

} // namespace

TEST_F(InitEngine, AFailedStartFreesOnlyATableItMade)
{
    // A start that fails for want of memory leaves a table the instance
    // already held in place.
    ASSERT_EQ(kvRegisterInstance("held"), 0);
    void** held = static_cast<void**>(kvHeapCalloc(6, sizeof(void*)));
    kvCur().isam_context_hash = held;
    {
        SeamGuard guard;
        g_calloc_budget = 0;
        plat().base.mem_calloc = budget_calloc;
        EXPECT_NE(kvInitEngine(3, 2, 16), 0);
    }
    EXPECT_EQ(kvCur().isam_context_hash, held);

    // The same failure after this call made the table frees it again.
    ASSERT_EQ(kvRegisterInstance("fresh"), 0);
    {
        SeamGuard guard;
        g_calloc_budget = 1;   // the hash table, then nothing
        plat().base.mem_calloc = budget_calloc;
        EXPECT_NE(kvInitEngine(3, 2, 16), 0);
    }
    EXPECT_EQ(kvCur().isam_context_hash, nullptr);
}

namespace {

// Counts every heap request and refuses the one numbered g_refuse_at.
int g_heap_requests = 0;
int g_refuse_at = -1;
bool refuse_now() { return g_heap_requests++ == g_refuse_at; }
void* counted_alloc(size_t size)
{
    return refuse_now() ? nullptr : plat_defaults().base.mem_alloc(size);
}
void* counted_calloc(size_t n, size_t size)
{
    return refuse_now() ? nullptr : plat_defaults().base.mem_calloc(n, size);
}
void* counted_realloc(void* block, size_t size)
{
    return refuse_now() ? nullptr : plat_defaults().base.mem_realloc(block, size);
}

} // namespace

// Every heap request of a first start refused in turn: the default instance
// is refused with 82 and no error word, any later refusal fails the start
// with its code in uerr_cod (or is one start-up can do without), leaves the
// default instance current and stopped, and a start after it succeeds. What a failed start leaves
// allocated shows as a leak under the sanitizer build.
TEST_F(InitEngine, EachRefusedAllocationOfAFirstStartFailsItCleanly)
{
    bool succeeded = false;
    for (int at = 0; at < 400 && !succeeded; ++at) {
        drop_all_instances();
        uint16_t rc;
        {
            SeamGuard guard;
            g_heap_requests = 0;
            g_refuse_at = at;
            plat().base.mem_alloc = counted_alloc;
            plat().base.mem_calloc = counted_calloc;
            plat().base.mem_realloc = counted_realloc;
            rc = kvInitEngine(3, 2, 16);
            succeeded = g_heap_requests <= at;   // no request was refused
        }
        if (succeeded) {
            EXPECT_EQ(rc, 0) << "refusal at " << at;
            break;
        }
        if (at == 0) {
            EXPECT_EQ(rc, NO_MEMORY_ERR);
            EXPECT_EQ(kvGetCurrentInstance(), nullptr);
            continue;
        }
        ASSERT_NE(kvGetCurrentInstance(), nullptr) << at;
        EngineInstanceState& inst = kvCur();
        if (rc == 0) {
            // A request start-up may do without (the encode work buffer
            // grows again when first used).
            EXPECT_EQ(inst.engine_started, 1u) << at;
            continue;
        }
        EXPECT_STREQ(inst.name, kDefaultInstanceName) << at;
        EXPECT_EQ(inst.next, &inst) << at;
        EXPECT_EQ(inst.uerr_cod, rc) << at;
        EXPECT_EQ(inst.engine_started, 0u) << at;
        EXPECT_EQ(inst.isam_context_hash, nullptr) << at;
        EXPECT_EQ(kvInitEngine(3, 2, 16), 0) << "restart after a refusal at " << at;
        EXPECT_EQ(kvCurrentInstanceName(), std::string(kDefaultInstanceName));
    }
    EXPECT_TRUE(succeeded);
}
