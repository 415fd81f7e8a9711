#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/registry.h"
#include "platform/seam.h"
#include "support/instance_guard.h"

namespace {

// A model of the named-instance ring: the instances in ring order (each
// with the name as the registry stores it and the block it got), and the
// index of the current one (-1: none).
struct RingModel {
    struct Entry {
        std::string stored;
        EngineInstanceState* block;
    };
    std::vector<Entry> ring;
    int current = -1;

    // The name as stored: a bounded copy of 32 bytes, at most 31 characters.
    static std::string stored_form(const std::string& name) { return name.substr(0, 31); }

    // A name matches only the instance whose stored name it equals byte for
    // byte; a name of 32 or more characters matches nothing.
    int first_match_from_current(const std::string& name) const
    {
        const int n = static_cast<int>(ring.size());
        for (int step = 0; step < n; ++step) {
            const int i = (current + step) % n;
            if (ring[i].stored == name)
                return i;
        }
        return -1;
    }
};

// Names at and past the 31-character limit, empty, differing only in case,
// and differing only at or after character 31.
std::vector<std::string> name_pool()
{
    const std::string p31(31, 'n');
    return {
        "",
        "a",
        "A",
        "kvREG_DEF_ID",
        "kvreg_def_id",
        p31,
        p31 + "x",                 // 32: stored like p31, matches nothing
        p31 + "y",
        p31 + std::string(9, 'z'), // 40
        std::string(30, 'n') + "m",  // differs from p31 at its last character
        std::string(30, 'n'),
        "name with spaces",
        "\x7f\x80\xff",
    };
}

struct Fuzzer {
    RingModel model;
    std::mt19937 rng;
    std::vector<std::string> names = name_pool();
    bool fail_next_alloc = false;

    explicit Fuzzer(uint32_t seed) : rng(seed) {}

    const std::string& pick() { return names[rng() % names.size()]; }

    void check(const std::string& what) const
    {
        SCOPED_TRACE(what);
        EngineInstanceState* cur = kvGetCurrentInstance();
        if (model.current < 0) {
            ASSERT_EQ(cur, nullptr);
            ASSERT_EQ(kvCurrentInstanceName(), nullptr);
            return;
        }
        ASSERT_EQ(cur, model.ring[model.current].block);
        ASSERT_EQ(std::string(kvCurrentInstanceName()), model.ring[model.current].stored);
        // The ring from the current instance holds every instance of the
        // model exactly once, in order, and closes back on the current one.
        const int n = static_cast<int>(model.ring.size());
        std::set<const EngineInstanceState*> seen;
        const EngineInstanceState* inst = cur;
        for (int step = 0; step < n; ++step) {
            const RingModel::Entry& e = model.ring[(model.current + step) % n];
            ASSERT_EQ(inst, e.block) << "step " << step;
            ASSERT_EQ(std::string(inst->name), e.stored);
            ASSERT_TRUE(seen.insert(inst).second);
            inst = inst->next;
            ASSERT_NE(inst, nullptr);
        }
        ASSERT_EQ(inst, cur);
    }

    void do_register(const std::string& name)
    {
        const int16_t rc = kvRegisterInstance(name.c_str());
        if (model.current >= 0 && model.first_match_from_current(name) >= 0) {
            ASSERT_EQ(rc, INSTANCE_EXISTS_ERR);
            return;
        }
        ASSERT_EQ(rc, 0);
        RingModel::Entry e{RingModel::stored_form(name), kvGetCurrentInstance()};
        ASSERT_NE(e.block, nullptr);
        for (const RingModel::Entry& other : model.ring)
            ASSERT_NE(other.block, e.block);
        if (model.current < 0) {
            model.ring.push_back(e);
            model.current = 0;
        } else {
            model.ring.insert(model.ring.begin() + model.current + 1, e);
            model.current += 1;
        }
    }

    void do_register_no_memory(const std::string& name)
    {
        int16_t rc;
        {
            SeamGuard guard;
            plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
            rc = kvRegisterInstance(name.c_str());
        }
        if (model.current >= 0 && model.first_match_from_current(name) >= 0)
            ASSERT_EQ(rc, INSTANCE_EXISTS_ERR);
        else
            ASSERT_EQ(rc, NO_MEMORY_ERR);
    }

    void do_switch(const std::string& name)
    {
        const int16_t rc = kvSwitchInstance(name.c_str());
        if (model.current < 0) {
            ASSERT_EQ(rc, INSTANCE_NONE_ERR);
            return;
        }
        const int i = model.first_match_from_current(name);
        if (i < 0) {
            ASSERT_EQ(rc, INSTANCE_UNKNOWN_ERR);
            return;
        }
        ASSERT_EQ(rc, 0);
        model.current = i;
    }

    void do_find(const std::string& name)
    {
        EngineInstanceState* found = kvFindInstance(name.c_str());
        const int i = model.current < 0 ? -1 : model.first_match_from_current(name);
        ASSERT_EQ(found, i < 0 ? nullptr : model.ring[i].block);
    }

    void do_unregister(const std::string& name)
    {
        const int16_t rc = kvUnregisterInstance(name.c_str());
        if (model.current < 0) {
            ASSERT_EQ(rc, INSTANCE_NONE_ERR);
            return;
        }
        // The walk examines the successors of the current instance, the
        // current one last.
        const int n = static_cast<int>(model.ring.size());
        int match = -1;
        for (int step = 1; step <= n && match < 0; ++step) {
            const int i = (model.current + step) % n;
            if (model.ring[i].stored == name)
                match = i;
        }
        if (match < 0) {
            ASSERT_EQ(rc, INSTANCE_UNKNOWN_ERR);
            return;
        }
        ASSERT_EQ(rc, 0);
        if (n == 1) {
            model.ring.clear();
            model.current = -1;
            return;
        }
        EngineInstanceState* keep = match == model.current
                                        ? model.ring[(model.current + n - 1) % n].block
                                        : model.ring[model.current].block;
        model.ring.erase(model.ring.begin() + match);
        for (size_t i = 0; i < model.ring.size(); ++i)
            if (model.ring[i].block == keep)
                model.current = static_cast<int>(i);
    }

    void do_next()
    {
        const char* name = kvNextInstance();
        if (model.current < 0) {
            ASSERT_EQ(name, nullptr);
            return;
        }
        model.current = (model.current + 1) % static_cast<int>(model.ring.size());
        ASSERT_NE(name, nullptr);
        ASSERT_EQ(std::string(name), model.ring[model.current].stored);
    }
};

} // namespace

// Random registrations, switches, look-ups, removals and ring walks over
// awkward names, checked against the model after every step: the current
// pointer, the order of the ring and every instance reached exactly once.
// Blocks that leak or are freed twice show under the sanitizer build.
TEST(RegistryModel, RandomOperationsKeepTheRingAndCurrentPointerAsModelled)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        drop_all_instances();
        Fuzzer f(seed);
        for (int op = 0; op < 400; ++op) {
            const std::string name = f.pick();
            const unsigned kind = f.rng() % 100;
            std::string what = "seed " + std::to_string(seed) + " op " + std::to_string(op) + " ";
            if (kind < 30) {
                what += "register '" + name + "'";
                f.do_register(name);
            } else if (kind < 33) {
                what += "register (no memory) '" + name + "'";
                f.do_register_no_memory(name);
            } else if (kind < 50) {
                what += "switch '" + name + "'";
                f.do_switch(name);
            } else if (kind < 60) {
                what += "find '" + name + "'";
                f.do_find(name);
            } else if (kind < 85) {
                what += "unregister '" + name + "'";
                f.do_unregister(name);
            } else {
                what += "next";
                f.do_next();
            }
            f.check(what);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << what;
                drop_all_instances();
                return;
            }
        }
        drop_all_instances();
    }
}

// With no instance the readers give 0 and the walks give nothing; a null
// name is an unknown name wherever a name is looked up.
TEST(RegistryModel, NoInstanceAndNullNames)
{
    drop_all_instances();
    EXPECT_EQ(kvGetUserError(), 0u);
    EXPECT_EQ(kvGetIsamError(), 0u);
    EXPECT_EQ(kvGetSystemError(), 0u);
    EXPECT_EQ(kvGetIsamErrorFile(), 0u);
    EXPECT_EQ(kvNextInstance(), nullptr);
    EXPECT_EQ(kvFindInstance("kvREG_DEF_ID"), nullptr);
    EXPECT_EQ(kvSwitchInstance(nullptr), INSTANCE_NONE_ERR);
    EXPECT_EQ(kvUnregisterInstance(nullptr), INSTANCE_NONE_ERR);
    ASSERT_EQ(kvRegisterInstance("base"), 0);
    EXPECT_EQ(kvSwitchInstance(nullptr), INSTANCE_UNKNOWN_ERR);
    EXPECT_EQ(kvFindInstance(nullptr), nullptr);
    EXPECT_EQ(kvUnregisterInstance(nullptr), INSTANCE_UNKNOWN_ERR);
    EXPECT_STREQ(kvCurrentInstanceName(), "base");
    drop_all_instances();
}
