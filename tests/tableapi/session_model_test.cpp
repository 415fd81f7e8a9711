// The session life cycle against a model: seeded random allocations,
// logons, logouts, attaches, detaches, type changes and frees over up to
// eight sessions, with allocation, engine-start and logon-callback
// failures injected. After every step each session's state equals the
// model's, every own instance of a live session is registered exactly
// where the model says, no instance is gone that the model keeps, and each
// instance's ISAM level runs exactly when the model says. KV_SESSION_MODEL_SEEDS
// sets how many seeds run (default 12).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "base/instance.h"
#include "base/registry.h"
#include "isam/ifilset.h"
#include "platform/seam.h"
#include "session_fixture.h"
#include "support/countdown_fault.h"
#include "tableapi/codes.h"
#include "tableapi/session.h"

namespace {

constexpr int32_t kNotStarted = 47;
constexpr const char* kNamed = "NAMED";
constexpr int kSlots = 8;
constexpr int16_t kStartFailure = 104;
constexpr int32_t kCallbackFailure = 7;

bool g_fail_start = false;
int16_t failing_start(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e)
{
    if (g_fail_start) {
        g_fail_start = false;
        return kStartFailure;
    }
    return kvIsamStart(a, b, c, d, e);
}

bool g_fail_callback = false;
int32_t logon_callback(void*)
{
    bool fail = g_fail_callback;
    g_fail_callback = false;
    return fail ? kCallbackFailure : 0;
}

struct Slot {
    kvdbSession* s = nullptr;
    uint32_t type = 0;          // stored type
    uint32_t shared = 0;
    uint32_t noDict = 0;
    std::string own;            // "" for none
    std::string uses;           // the instance worked on; "" the current one
    uint32_t loggedOn = 0;
    uint32_t attach = 0;
};

struct Model {
    Slot slots[kSlots];
    std::set<std::string> registered;   // instance names
    std::set<std::string> started;
    std::mt19937 rng;
    std::string log;

    explicit Model(uint32_t seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    // The instance an operation on the slot acts on, as the resolver makes it current.
    std::string acts_on(const Slot& slot)
    {
        if (!slot.uses.empty())
            return slot.uses;
        const char* current = kvCurrentInstanceName();
        return current != nullptr ? current : "";
    }

    void check(const char* step)
    {
        for (int i = 0; i < kSlots; ++i) {
            const Slot& m = slots[i];
            if (m.s == nullptr)
                continue;
            SCOPED_TRACE(log);
            ASSERT_EQ(m.s->kind, KVDB_KIND_SESSION) << step << " slot " << i;
            EXPECT_EQ(m.s->loggedOn, m.loggedOn) << step << " slot " << i;
            EXPECT_EQ(m.s->attachMode, m.attach) << step << " slot " << i;
            EXPECT_EQ(m.s->sessionType, m.type) << step << " slot " << i;
            EXPECT_EQ(m.s->sharedInstance, m.shared) << step << " slot " << i;
            EXPECT_EQ(m.s->noDictionary, m.noDict) << step << " slot " << i;
            EXPECT_EQ(m.s->instanceName != nullptr ? m.s->instanceName : "", m.uses)
                << step << " slot " << i;
            EXPECT_EQ(m.s->ownInstanceName != nullptr ? m.s->ownInstanceName : "", m.own)
                << step << " slot " << i;
            EXPECT_NE(m.s->dictionary, nullptr);
        }
        std::set<std::string> actual;
        if (const char* first = kvCurrentInstanceName()) {
            // walk the ring once, coming back to the instance current before
            std::string start = first;
            std::string name = start;
            do {
                actual.insert(name);
                name = kvNextInstance();
            } while (name != start);
        }
        EXPECT_EQ(actual, registered) << step << "\n" << log;
        for (const std::string& name : registered) {
            EngineInstanceState* inst = kvFindInstance(name.c_str());
            ASSERT_NE(inst, nullptr);
            EXPECT_EQ(inst->engine_started != 0, started.count(name) == 1)
                << step << " instance " << name << "\n" << log;
        }
    }

    void alloc(int i)
    {
        uint32_t type = static_cast<uint32_t>(pick(6));
        bool inject = pick(5) == 0;
        int32_t error = -1;
        kvdbSession* s;
        {
            SeamGuard guard;
            if (inject) {
                countdown_fault::install_calloc();
                countdown_fault::arm(1 + pick(8));
            }
            s = kvdbSessionAlloc(type, &error);
            if (inject && !countdown_fault::fired)
                inject = false;
        }
        log += "alloc " + std::to_string(i) + " type " + std::to_string(type) +
               (inject ? " short" : "") + " -> " + std::to_string(error) + "\n";
        if (type == 2 || type == 5) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(error, KVDBRET_BADARG);
            return;
        }
        if (inject) {
            // any allocation may be the one that fails: nothing is left behind
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(error == KVDBRET_NOMEMORY || error == 82) << error;
            return;
        }
        ASSERT_NE(s, nullptr) << log;
        ASSERT_EQ(error, 0);
        Slot& m = slots[i];
        m = Slot{};
        m.s = s;
        m.type = type == 4 ? 1 : type;
        m.shared = type == 4 ? 1 : 0;
        m.noDict = m.type == 1 ? 1 : 0;
        if (type == 0 || type == 1) {
            char name[33];
            std::snprintf(name, sizeof name, "%p", static_cast<void*>(s));
            m.own = name;   // the model's own name, not the session's
            m.uses = m.own;
            registered.insert(m.own);
        }
        kvdbCallbackSet(s, 25, logon_callback);
    }

    void logon(int i)
    {
        Slot& m = slots[i];
        std::string on = acts_on(m);
        bool failStart = pick(6) == 0;
        bool failCallback = pick(6) == 0;
        g_fail_start = failStart;
        g_fail_callback = failCallback;
        int32_t code = kvdbSessionLogon(m.s, nullptr, nullptr, nullptr);
        g_fail_start = g_fail_callback = false;
        log += "logon " + std::to_string(i) + " on " + on + " -> " + std::to_string(code) + "\n";
        if (!m.uses.empty() && registered.count(m.uses) == 0) {
            EXPECT_EQ(code, KVDBRET_NOSESSION);   // the instance it attached to is gone
            EXPECT_EQ(m.s->lastError, 517u);
            return;
        }
        if (m.loggedOn != 0) {
            EXPECT_EQ(code, KVDBRET_ACTIVE);
            return;
        }
        if (failStart) {
            EXPECT_EQ(code, kStartFailure);
            return;
        }
        if (started.count(on) == 1) {
            EXPECT_EQ(code, 125);
            return;
        }
        if (m.noDict == 0) {
            EXPECT_EQ(code, kMissingDictionary);   // the start was undone
            return;
        }
        started.insert(on);
        m.loggedOn = 1;
        EXPECT_EQ(code, failCallback ? kCallbackFailure : 0);
    }

    void logout(int i)
    {
        Slot& m = slots[i];
        std::string on = acts_on(m);
        int32_t code = kvdbSessionLogout(m.s);
        log += "logout " + std::to_string(i) + " -> " + std::to_string(code) + "\n";
        if (m.loggedOn == 0) {
            EXPECT_EQ(code, KVDBRET_NOTACTIVE);
            return;
        }
        EXPECT_EQ(code, 0);
        if (m.attach == 0)
            started.erase(on);
        m.loggedOn = 0;
        m.attach = 0;
        m.uses = m.own;
    }

    void attach(int i)
    {
        Slot& m = slots[i];
        uint32_t mode = static_cast<uint32_t>(pick(5));
        void* source = nullptr;
        std::string target;   // the instance the source names; "?" unknown
        int from = -1;
        switch (mode) {
        case 1:
            from = pick(kSlots);
            source = slots[from].s;
            if (source != nullptr)
                target = acts_on(slots[from]);
            break;
        case 2:
            switch (pick(3)) {
            case 0: target = kNamed; break;
            case 1: target = "UNKNOWN"; break;
            default:
                from = pick(kSlots);
                target = slots[from].s != nullptr && !slots[from].own.empty() ? slots[from].own
                                                                              : "UNKNOWN";
            }
            break;
        case 3: {
            const char* current = kvCurrentInstanceName();
            target = current != nullptr ? current : "";
            break;
        }
        default: break;
        }
        std::string named = target;   // kept alive for mode 2
        if (mode == 2)
            source = const_cast<char*>(named.c_str());
        int32_t code = kvdbSessionAttach(m.s, source, mode, 0);
        log += "attach " + std::to_string(i) + " mode " + std::to_string(mode) + " to " + target +
               " -> " + std::to_string(code) + "\n";
        if (m.loggedOn != 0) {
            EXPECT_EQ(code, KVDBRET_ACTIVE);
            return;
        }
        if (mode == 0 || mode == 4) {
            EXPECT_EQ(code, KVDBRET_BADATTACHMODE);
            return;
        }
        if (mode == 1 && source == nullptr) {
            EXPECT_EQ(code, KVDBRET_NOSESSION);
            return;
        }
        bool borrows = m.type != 3 && m.shared == 0;
        if (borrows && registered.count(target) == 0) {   // unknown, or gone
            EXPECT_EQ(code, 517);
            return;
        }
        if (m.noDict == 0) {
            // the dictionary's open in the attached instance: missing, or
            // that instance was never started
            EXPECT_TRUE(code == kMissingDictionary || code == kNotStarted) << code;
            m.uses = m.own;
            return;
        }
        EXPECT_EQ(code, 0);
        m.loggedOn = 1;
        m.attach = mode;
        if (borrows)
            m.uses = target;
    }

    void detach(int i)
    {
        Slot& m = slots[i];
        int32_t code = kvdbSessionDetach(m.s);
        log += "detach " + std::to_string(i) + " -> " + std::to_string(code) + "\n";
        if (m.attach == 0) {
            EXPECT_EQ(code, KVDBRET_NOTATTACHED);
            return;
        }
        EXPECT_EQ(code, 0);
        m.loggedOn = 0;
        m.attach = 0;
        m.uses = m.own;
    }

    void set_type(int i)
    {
        Slot& m = slots[i];
        uint32_t type = static_cast<uint32_t>(pick(6));
        int32_t code = kvdbSessionSetType(m.s, type);
        log += "type " + std::to_string(i) + " " + std::to_string(type) + " -> " +
               std::to_string(code) + "\n";
        if (m.uses != "" && registered.count(m.uses) == 0) {
            EXPECT_EQ(code, KVDBRET_NOSESSION);   // its instance is gone
            return;
        }
        if (type != 0 && type != 1 && type != 4) {
            EXPECT_EQ(code, KVDBRET_BADTYPE);
            return;
        }
        EXPECT_EQ(code, 0);
        m.type = type == 4 ? 1 : type;
        m.shared = type == 4 ? 1 : 0;
        m.noDict = m.type == 1 ? 1 : 0;
    }

    void free_slot(int i)
    {
        Slot& m = slots[i];
        std::string on = acts_on(m);
        log += "free " + std::to_string(i) + "\n";
        kvdbSessionFree(m.s);
        if (m.loggedOn != 0 && m.attach == 0)
            started.erase(on);
        if (!m.own.empty()) {
            started.erase(m.own);
            registered.erase(m.own);
        }
        m = Slot{};
    }

    void step()
    {
        int i = pick(kSlots);
        if (slots[i].s == nullptr) {
            alloc(i);
            return;
        }
        switch (pick(12)) {
        case 0: case 1: case 2: logon(i); break;
        case 3: case 4: logout(i); break;
        case 5: case 6: case 7: attach(i); break;
        case 8: detach(i); break;
        case 9: set_type(i); break;
        default: free_slot(i); break;
        }
    }

    void free_all()
    {
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].s != nullptr)
                free_slot(i);
    }
};

int seeds()
{
    const char* text = std::getenv("KV_SESSION_MODEL_SEEDS");
    int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 12;
}

} // namespace

TEST_F(SessionTest, LifecycleAgainstAModel)
{
    for (int seed = 1; seed <= seeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(kvRegisterInstance(kNamed), 0);
        g_kvdbEngineCalls.kvIsamStart = failing_start;
        Model model(static_cast<uint32_t>(seed));
        model.registered.insert(kNamed);
        for (int n = 0; n < 300 && !::testing::Test::HasFatalFailure(); ++n) {
            model.step();
            model.check("step");
            if (::testing::Test::HasFailure())
                break;
        }
        model.free_all();
        model.check("end");
        // a type-3 or type-4 logout stops whatever instance is current then,
        // so "NAMED" may still run: stop it as its owner would
        for (const std::string& name : model.registered)
            if (kvSwitchInstance(name.c_str()) == 0)
                kvIsamShutdown();
        kvdbEngineCallsReset();
        drop_all_instances();
        if (::testing::Test::HasFailure())
            break;
    }
}
