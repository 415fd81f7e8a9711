// The resource object against a std::map from (type, number) to (name,
// bytes) over about 50 keys of an open table's data file: random adds (a
// number 0xFFFFFFFF numbered by the engine), updates, deletes, and after
// every step the first/next walk, a find by key and a find by name agree
// with the map. KV_TABLEAPI_SEEDS raises the number of seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tableapi/tableres.h"
#include "tableopen_fixture.h"

namespace {

using tableopen::TableOpenTest;

struct Stored {
    std::string name;   // "" for a null name
    std::vector<uint8_t> bytes;
    bool operator==(const Stored&) const = default;
};
using Key = std::pair<uint32_t, uint32_t>;
using Model = std::map<Key, Stored>;

// The caller's own types: above every type the table layer keeps.
constexpr uint32_t kFirstType = 0x10001;
constexpr uint32_t kTypes = 3;

class ResourceModel : public TableOpenTest {
protected:
    kvdbTable* t_ = nullptr;
    void open_orders()
    {
        make("orders");
        t_ = fresh();
        ASSERT_EQ(open(t_, "orders"), 0) << kvdbGetError(t_);
    }
};

// Every resource of the caller's types by the first/next walk.
Model walk(kvdbResource* r)
{
    Model seen;
    for (int32_t code = kvdbResourceFirst(r, 0); code == 0; code = kvdbResourceNext(r, 0)) {
        if (kvdbResourceGetType(r) < kFirstType)
            continue;
        const uint8_t* data = kvdbResourceGetData(r);
        const char* name = kvdbResourceGetName(r);
        seen[{kvdbResourceGetType(r), kvdbResourceGetNumber(r)}] =
            Stored{name != nullptr ? name : "", std::vector<uint8_t>(data, data + kvdbResourceGetDataLength(r))};
    }
    EXPECT_EQ(kvdbGetError(r->table), 408);   // the walk ends at the last
    return seen;
}

std::vector<uint8_t> bytes_of(std::mt19937& rng)
{
    // mostly small, now and then above the layer's first 4096-byte buffer
    const size_t n = rng() % 8 == 0 ? 4000 + rng() % 3000 : 1 + rng() % 200;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

void run_seed(kvdbTable* t, uint32_t seed)
{
    std::mt19937 rng(seed);
    Model model;
    kvdbResource* r = kvdbResourceAlloc(t, 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    int names = 0;
    for (int step = 0; step < 160; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const uint32_t type = kFirstType + rng() % kTypes;
        const uint32_t op = rng() % 10;
        const bool assign = op == 0;
        uint32_t number = assign ? KVDB_RESOURCE_NEXT_NUMBER : rng() % 17;
        const Key key{type, number};
        const std::string name = rng() % 4 == 0 ? "" : "n" + std::to_string(names++);
        std::vector<uint8_t> bytes = bytes_of(rng);
        ASSERT_EQ(kvdbResourceSetType(r, type), 0);
        ASSERT_EQ(kvdbResourceSetNumber(r, number), 0);
        ASSERT_EQ(kvdbResourceSetName(r, name.empty() ? nullptr : name.c_str()), 0);
        if (op < 5) {
            // add: a key present is refused and the map stays as it was
            std::optional<uint32_t> expected;
            if (assign) {
                auto below = model.lower_bound({type + 1, 0});
                expected = below != model.begin() && std::prev(below)->first.first == type
                               ? std::prev(below)->first.second + 1
                               : 0;
            }
            const bool present = !assign && model.count(key) != 0;
            const int32_t code = kvdbResourceAdd(r, bytes.data(), int32_t(bytes.size()));
            if (present) {
                EXPECT_NE(code, 0);
            } else {
                ASSERT_EQ(code, 0);
                if (expected) {
                    EXPECT_EQ(kvdbResourceGetNumber(r), *expected);
                }
                model[{type, kvdbResourceGetNumber(r)}] = Stored{name, bytes};
            }
        } else if (op < 7) {
            const auto it = model.find(key);
            const int32_t code = kvdbResourceUpdate(r, bytes.data(), int32_t(bytes.size()));
            if (it == model.end()) {
                EXPECT_EQ(code, 408);
            } else {
                ASSERT_EQ(code, 0);
                it->second = Stored{name, bytes};
            }
        } else {
            const int32_t code = kvdbResourceDelete(r);
            EXPECT_EQ(code, model.erase(key) != 0 ? 0 : 408);
            if (code == 0) {
                EXPECT_EQ(kvdbResourceGetDataLength(r), 0u);
                EXPECT_EQ(kvdbResourceGetData(r), nullptr);
            }
        }
        ASSERT_EQ(walk(r), model);
        // a key and a name drawn from the map (or a missing key)
        if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, long(rng() % model.size()));
            ASSERT_EQ(kvdbResourceFind(r, it->first.first, it->first.second, 0), 0);
            EXPECT_EQ(std::vector<uint8_t>(kvdbResourceGetData(r),
                                           kvdbResourceGetData(r) + kvdbResourceGetDataLength(r)),
                      it->second.bytes);
            if (!it->second.name.empty()) {
                ASSERT_EQ(kvdbResourceSetType(r, 0), 0);
                ASSERT_EQ(kvdbResourceFindByName(r, it->second.name.c_str(), 0), 0);
                EXPECT_EQ(kvdbResourceGetType(r), it->first.first);
                EXPECT_EQ(kvdbResourceGetNumber(r), it->first.second);
            }
        }
        EXPECT_EQ(kvdbResourceFind(r, type, 99, 0), 408);
    }
    EXPECT_EQ(kvdbResourceFree(r), 0);
}

TEST_F(ResourceModel, ObjectCallsAgreeWithAMapAfterEveryStep)
{
    open_orders();
    const uint32_t seeds = std::getenv("KV_TABLEAPI_SEEDS") != nullptr ? 20 : 2;
    for (uint32_t seed = 1; seed <= seeds && !HasFatalFailure(); ++seed) {
        run_seed(t_, seed);
        // the next seed starts on an empty set of the caller's types
        kvdbResource* r = kvdbResourceAlloc(t_, 0, 0, nullptr);
        for (auto& [key, stored] : walk(r)) {
            kvdbResourceSetType(r, key.first);
            kvdbResourceSetNumber(r, key.second);
            kvdbResourceSetName(r, stored.name.empty() ? nullptr : stored.name.c_str());
            ASSERT_EQ(kvdbResourceDelete(r), 0);
        }
        kvdbResourceFree(r);
    }
}

} // namespace
