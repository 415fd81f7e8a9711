// The navigation adapters at the engine-call seam: fake calls give chosen
// low words, high words and error words (stale ones included), and each
// adapter's answer is checked against its class.
#include <gtest/gtest.h>

#include <cstring>

#include "base/instance.h"
#include "support/instance_guard.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"

namespace {

struct Canned {
    uint32_t low = 0;
    uint32_t high = 0;
    uint16_t uerr = 0;
    uint16_t isamerr = 0;
    int16_t code = 0;
    bool keyFound = true;
    int calls = 0;
    int varCalls = 0;
};
Canned g;

void leave()
{
    ++g.calls;
    EngineInstanceState& s = kvCur();
    s.high_word = g.high;
    if (g.uerr != 0)
        s.uerr_cod = g.uerr;
    if (g.isamerr != 0)
        s.isamerr_cod = g.isamerr;
}

uint32_t ordkey(int16_t, const void*, int32_t, void*) { leave(); return g.low; }
uint32_t rngent(int16_t, const void*, const void*) { leave(); return g.low; }
uint32_t estimate(int16_t, int32_t, void*, void*, void*, uint32_t*) { leave(); return g.low; }
void* current_key(int16_t, void* buffer, uint32_t*)
{
    leave();
    if (!g.keyFound)
        return nullptr;
    std::memset(buffer, 0xAB, 4);
    return buffer;
}
int16_t select_set(uint16_t) { leave(); return g.code; }
int16_t change_set(int16_t, void*, uint16_t) { leave(); return g.code; }
int16_t change_set_var(int16_t, void*, uint16_t, uint32_t* length)
{
    leave();
    ++g.varCalls;
    *length = 12;
    return g.code;
}

class RecordNavEng : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Canned{};
        kvdbEngineCallsReset();
        g_kvdbEngineCalls.ORDKEY = ordkey;
        g_kvdbEngineCalls.RNGENT = rngent;
        g_kvdbEngineCalls.kvEstimateKeyCount = estimate;
        g_kvdbEngineCalls.kvGetCurrentKey = current_key;
        g_kvdbEngineCalls.kvksetSelect = select_set;
        g_kvdbEngineCalls.kvksetChange = change_set;
        g_kvdbEngineCalls.kvksetChangeVar = change_set_var;
    }
    void TearDown() override { kvdbEngineCallsReset(); }
    ScratchInstance inst_{"kvTAPI_NAVSEAM"};
};

// Ordinal, range and estimate calls answer a 64-bit value through the
// high-word cell; a zero value is a failure with the user error, else
// "none" (101) for the first two and a count of 0 for the estimate.
TEST_F(RecordNavEng, PositionsCountsAndEstimates)
{
    struct Row {
        const char* what;
        uint32_t low, high;
        uint16_t staleUerr, uerr;
        int32_t ordinal, estimate;   // results
        uint64_t value;              // 77: untouched
    };
    const Row rows[] = {
        {"a low word", 5, 0, 0, 0, 0, 0, 5},
        {"with its high word", 5, 2, 0, 0, 0, 0, (2ull << 32) | 5},
        {"only the high word", 0, 1, 0, 0, 0, 0, 1ull << 32},
        {"a stale error is not this call's", 9, 0, 26, 0, 0, 0, 9},
        {"none", 0, 0, 0, 0, 101, 0, 0},
        {"the call's error", 0, 0, 0, 35, 35, 35, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g.low = row.low;
        g.high = row.high;
        g.uerr = row.uerr;
        uint64_t ord = 77, range = 77, est = 77;
        kvCur().uerr_cod = row.staleUerr;
        EXPECT_EQ(kvdbEngOrdinalKey(3, "k", 1, nullptr, &ord), row.ordinal);
        kvCur().uerr_cod = row.staleUerr;
        EXPECT_EQ(kvdbEngRangeEntries(3, nullptr, nullptr, &range), row.ordinal);
        kvCur().uerr_cod = row.staleUerr;
        EXPECT_EQ(kvdbEngEstimateKeys(3, nullptr, nullptr, &est), row.estimate);
        const uint64_t found = row.ordinal == 0 ? row.value : 77;
        EXPECT_EQ(ord, found);
        EXPECT_EQ(range, found);
        EXPECT_EQ(est, row.estimate == 0 ? row.value : 77);
        EXPECT_EQ(kvCur().high_word, 0u);   // the cell is taken
    }
    const int before = g.calls;
    EXPECT_EQ(kvdbEngEstimateKeys(3, nullptr, nullptr, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(g.calls, before);
}

TEST_F(RecordNavEng, CurrentKeyAndKeySets)
{
    uint8_t key[4] = {};
    kvCur().isamerr_cod = 893;   // stale
    EXPECT_EQ(kvdbEngCurrentKey(3, key, nullptr), 0);
    EXPECT_EQ(key[0], 0xAB);
    g.keyFound = false;
    g.isamerr = 894;
    EXPECT_EQ(kvdbEngCurrentKey(3, key, nullptr), 894);

    g.code = -8;
    EXPECT_EQ(kvdbEngSelectSet(4), -8);   // sign-extended
    g.code = 0;
    EXPECT_EQ(kvdbEngSelectSet(4), 0);
    uint32_t length = 40;
    EXPECT_EQ(kvdbEngChangeSet(3, key, 2, &length), 0);
    EXPECT_EQ(g.varCalls, 1);
    EXPECT_EQ(length, 12u);
    g.code = 118;
    EXPECT_EQ(kvdbEngChangeSet(3, key, 2, nullptr), 118);
    EXPECT_EQ(g.varCalls, 1);
}

} // namespace
