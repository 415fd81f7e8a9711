// The adapters' result classes at the engine-call seam: fake engine calls
// give chosen results, high words and error words (stale ones included),
// and the adapters' answers are checked against what each class means.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/instance.h"
#include "base/offset.h"
#include "isam/isam.h"
#include "support/handle_builders.h"
#include "support/instance_guard.h"
#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/eng.h"
#include "tableapi/eng_calls.h"
#include "tableapi/names.h"

namespace {

// What the fake call answers and leaves behind.
struct Canned {
    uint32_t result = 0;
    uint32_t high = 0;
    uint16_t uerr = 0;
    uint16_t isamerr = 0;
    uint16_t sysio = 0;
    uint16_t isamfil = 0;
    int calls = 0;
    uint32_t seen_low = 0;
    uint32_t seen_high = 0;
};
Canned g;

void leave()
{
    ++g.calls;
    EngineInstanceState& s = kvCur();
    s.high_word = g.high;
    if (g.uerr != 0) s.uerr_cod = g.uerr;
    if (g.isamerr != 0) s.isamerr_cod = g.isamerr;
    if (g.sysio != 0) s.sysiocod = g.sysio;
    if (g.isamfil != 0) s.isamerr_fil = g.isamfil;
}

uint32_t key_call(int16_t, void*) { leave(); return g.result; }
uint32_t eql_call(int16_t, const void*) { leave(); return g.result; }
uint32_t search_call(int16_t, const void*, void*) { leave(); return g.result; }
uint32_t info_call(int16_t, int16_t) { leave(); return g.result; }
uint16_t free_call(int16_t) { leave(); return static_cast<uint16_t>(g.result); }
int16_t reclock_call(int16_t, int32_t, uint32_t low)
{
    g.seen_low = low;
    g.seen_high = kvCur().high_word;
    leave();
    return static_cast<int16_t>(g.result);
}
int16_t open_ifil_call(IFIL* ifil, const char*, const char*, const char*)
{
    leave();
    ifil->tfilno = 9;
    return static_cast<int16_t>(g.result);
}
int16_t add_call(int16_t, void*) { leave(); return static_cast<int16_t>(g.result); }
uint32_t resource_call(int16_t, const void*, void*, uint32_t, uint32_t) { leave(); return g.result; }
uint32_t flags_call(uint32_t, int32_t) { leave(); return g.result; }
int32_t keyfrom_call(int16_t, uint8_t*, uint8_t* key, uint32_t low, int32_t, int32_t)
{
    g.seen_low = low;
    g.seen_high = kvCur().high_word;
    leave();
    std::memset(key, 0x5A, 4);
    return 0;
}
int32_t context_call(uint32_t, int16_t, uint16_t) { leave(); return static_cast<int32_t>(g.result); }
int64_t lockmode_call(int32_t) { leave(); return static_cast<int64_t>(static_cast<int32_t>(g.result)); }

class EngSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Canned{};
        kvdbEngineCallsReset();
    }
    void TearDown() override { kvdbEngineCallsReset(); }
    // Leaves a stale word from an earlier call in the instance.
    void stale(uint16_t uerr, uint16_t isamerr = 0, uint16_t sysio = 0)
    {
        inst_.state().uerr_cod = uerr;
        inst_.state().isamerr_cod = isamerr;
        inst_.state().sysiocod = sysio;
    }
    ScratchInstance inst_{"kvTAPI_SEAM", false};
};

TEST_F(EngSeam, KeyPositionClass)
{
    g_kvdbEngineCalls.FRSKEY = key_call;
    g_kvdbEngineCalls.NXTKEY = key_call;
    g_kvdbEngineCalls.GRTKEY = search_call;
    g_kvdbEngineCalls.EQLKEY = eql_call;
    struct Row {
        const char* what;
        uint32_t low, high;
        uint16_t staleUerr, uerr;
        int32_t result;
        uint64_t position;   // 77: untouched
    };
    const Row rows[] = {
        {"found", 0x100, 0, 0, 0, 0, 0x100},
        {"a position at 4 GiB", 0, 1, 0, 0, 0, 1ULL << 32},
        {"a position at 12 GiB + 5", 5, 3, 0, 0, 0, (3ULL << 32) + 5},
        {"none", 0, 0, 0, 0, 101, 77},
        {"none after a stale error", 0, 0, 36, 0, 101, 77},
        {"a failure", 0, 0, 0, 36, 36, 77},
        {"found after a stale error", 0x20, 0, 36, 0, 0, 0x20},
    };
    uint8_t key[8] = {};
    for (const Row& row : rows) {
        for (int mode : {1, 3}) {
            g.result = row.low;
            g.high = row.high;
            g.uerr = row.uerr;
            stale(row.staleUerr);
            uint64_t position = 77;
            EXPECT_EQ(kvdbEngReadKey(-1, 2, &position, key, 0, mode), row.result) << row.what;
            EXPECT_EQ(position, row.position) << row.what;
            EXPECT_EQ(inst_.state().high_word, 0u) << "the high word is taken: " << row.what;
        }
        g.result = row.low;
        g.high = row.high;
        g.uerr = row.uerr;
        stale(row.staleUerr);
        uint64_t position = 77;
        EXPECT_EQ(kvdbEngFindKey(-1, 2, key, key, 8, &position, 3), row.result) << row.what;
        EXPECT_EQ(position, row.position) << row.what;
    }
    // mode 0: the target is copied into the key out
    uint8_t target[4] = {1, 2, 3, 4}, out[4] = {};
    g = Canned{};
    g.result = 0x40;
    uint64_t position = 0;
    EXPECT_EQ(kvdbEngFindKey(-1, 2, target, out, 4, &position, 0), 0);
    EXPECT_EQ(std::memcmp(out, target, 4), 0);
    // modes outside the table never reach the engine
    g.calls = 0;
    EXPECT_EQ(kvdbEngReadKey(-1, 2, &position, key, 0, 0), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngReadKey(-1, 2, &position, key, 0, 5), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngFindKey(-1, 2, key, key, 8, &position, 5), KVDBRET_BADFINDMODE);
    EXPECT_EQ(kvdbEngFindKey(-1, 2, key, key, 8, &position, -1), KVDBRET_BADFINDMODE);
    EXPECT_EQ(g.calls, 0);
}

TEST_F(EngSeam, ValueClassTestsTheWordNotTheSign)
{
    g_kvdbEngineCalls.kvGetFileInfo = info_call;
    struct Row {
        uint32_t value;
        uint16_t staleUerr, uerr;
        int32_t result;
    };
    const Row rows[] = {{0xFFFFFFFFu, 0, 0, 0},   {0x90000000u, 0, 0, 0},  {0x80000001u, 36, 0, 0},
                        {0, 0, 0, 0},             {0xFFFFFFFFu, 0, 22, 22}, {5, 0, 48, 48}};
    for (const Row& row : rows) {
        g.result = row.value;
        g.uerr = row.uerr;
        stale(row.staleUerr);
        uint32_t out = 7;
        EXPECT_EQ(kvdbEngGetFileInfo(1, 4, &out), row.result) << std::hex << row.value;
        EXPECT_EQ(out, row.result == 0 ? row.value : 7u) << std::hex << row.value;
    }
    g = Canned{};
    g.result = 0x41;
    EXPECT_EQ(kvdbEngHasFileMode40(1), 1);
    g.result = 0x81;
    EXPECT_EQ(kvdbEngHasFileMode40(1), 0);

    g_kvdbEngineCalls.kvFreeFileNumber = free_call;
    g = Canned{};
    g.result = 0x8001;   // a number with the top bit is a number
    stale(46);
    uint16_t first = 0;
    EXPECT_EQ(kvdbEngFreeFileNumbers(2, &first), 0);
    EXPECT_EQ(first, 0x8001);
    g.result = 0xFFFF;
    g.uerr = 46;
    EXPECT_EQ(kvdbEngFreeFileNumbers(2, &first), 46);
    EXPECT_EQ(first, 0x8001);
}

TEST_F(EngSeam, LockStateMap)
{
    g_kvdbEngineCalls.RECLOCK = reclock_call;
    struct Row {
        uint32_t result;
        uint16_t sysio;
        int32_t state;
    };
    const Row rows[] = {{0, 0, 0}, {0, 2, 3}, {0, 3, 4},     {0, 4, 1},     {0, 11, 2},
                        {0, 5, 6}, {0, 0x102, 3}, {0, 0xFF, 6}, {1, 4, 0},   {36, 2, 0}};
    for (const Row& row : rows) {
        g.result = row.result;
        g.sysio = row.sysio;
        EXPECT_EQ(kvdbEngLockState(1, (5ULL << 32) | 9), row.state) << row.sysio;
        EXPECT_EQ(g.seen_low, 9u);
        EXPECT_EQ(g.seen_high, 5u);
    }
    // a stale "not found" left by an earlier call is not a lock state
    g = Canned{};
    stale(0, 0, 2);
    EXPECT_EQ(kvdbEngLockState(1, 0), 0);
    EXPECT_EQ(kvdbEngLockRecord(1, 3, (1ULL << 32) + 2), 0);
    EXPECT_EQ(g.seen_high, 1u);
    EXPECT_EQ(g.seen_low, 2u);
}

TEST_F(EngSeam, OpenIfilAnswers)
{
    g_kvdbEngineCalls.kvOpenIfilExt = open_ifil_call;
    IFIL ifil{};
    struct Row {
        uint32_t result;
        uint16_t sysio;
        int32_t answer;
    };
    const Row rows[] = {{0, 0, 0},          {12, 2, 12},          {12, 65528, -8},
                        {12, 65527, -9},    {12, 64424, -1112},   {12, 65529, 12},
                        {0xFFF8, 0, -8},    {46, 65528, 46}};
    for (const Row& row : rows) {
        g.result = row.result;
        g.sysio = row.sysio;
        uint16_t out = 77;
        EXPECT_EQ(kvdbEngOpenIfil(&ifil, nullptr, nullptr, nullptr, &out), row.answer) << row.result;
        EXPECT_EQ(out, row.answer == 0 ? 9 : 0);
    }
    EXPECT_EQ(kvdbEngOpenIfil(&ifil, nullptr, nullptr, nullptr, nullptr), 33);
}

TEST_F(EngSeam, FailingFilePassThroughAndNoInstance)
{
    g_kvdbEngineCalls.kvAddRecord = add_call;
    g.result = 2;
    g.isamfil = 14;
    uint32_t failing = 0;
    EXPECT_EQ(kvdbEngAddRecord(12, nullptr, &failing), 2);
    EXPECT_EQ(failing, 14u);
    g.result = 0;
    failing = 0;
    EXPECT_EQ(kvdbEngAddRecord(12, nullptr, &failing), 0);
    EXPECT_EQ(failing, 0u);
    g.result = 0xFFF8;   // negative engine codes stay negative
    EXPECT_EQ(kvdbEngAddRecord(12, nullptr, nullptr), -8);
}

TEST_F(EngSeam, ResourcesFlagsContextsKeysAndLockMode)
{
    g_kvdbEngineCalls.kvGetResource = resource_call;
    g.result = 0;
    g.high = 2;   // a resource at 8 GiB
    stale(36);
    uint64_t at = 0;
    EXPECT_EQ(kvdbEngGetResourceAt(1, nullptr, nullptr, 0, 0, &at), 0);
    EXPECT_EQ(at, 2ULL << 32);
    g.high = 2;
    EXPECT_EQ(kvdbEngGetResource(1, nullptr, nullptr, 0, 0), 0);
    g.high = 0;
    g.uerr = 408;
    EXPECT_EQ(kvdbEngGetResourceAt(1, nullptr, nullptr, 0, 0, &at), 408);
    EXPECT_EQ(at, 0u);   // always written
    EXPECT_EQ(kvdbEngGetResource(1, nullptr, nullptr, 0, 0), 408);

    g = Canned{};
    g_kvdbEngineCalls.kvSetOperationFlags = flags_call;
    g.result = 0x2000000;
    stale(116);
    uint32_t word = 0;
    EXPECT_EQ(kvdbEngOperationFlags(0, 3, &word), 0);
    EXPECT_EQ(word, 0x2000000u);
    g.uerr = 116;
    word = 5;
    EXPECT_EQ(kvdbEngOperationFlags(0x1, 2, &word), 116);
    EXPECT_EQ(word, 5u);

    g = Canned{};
    g_kvdbEngineCalls.kvkeyfromrecx = keyfrom_call;
    uint8_t key[4] = {};
    stale(36);
    EXPECT_EQ(kvdbEngBuildKey(3, key, key, 1, 4), 0);
    EXPECT_EQ(g.seen_low, 0xFFFFFFFFu);
    EXPECT_EQ(g.seen_high, 0xFFFFFFFFu);
    EXPECT_EQ(kvdbEngBuildKey(3, key, key, 0, 4), 0);
    EXPECT_EQ(g.seen_low | g.seen_high, 0u);
    g.uerr = 445;
    EXPECT_EQ(kvdbEngBuildKey(3, key, key, 0, 4), 445);

    g = Canned{};
    g_kvdbEngineCalls.IsamContextOpen = context_call;
    g.result = 65535;   // a context id, not a failure
    uint16_t id = 0;
    stale(0, 10);
    EXPECT_EQ(kvdbEngContextOpen(1, &id), 0);
    EXPECT_EQ(id, 65535);
    g.result = static_cast<uint32_t>(-1);
    g.isamerr = 592;
    EXPECT_EQ(kvdbEngContextOpen(1, &id), 592);

    g = Canned{};
    g_kvdbEngineCalls.kvIsamLockMode = lockmode_call;
    g.result = 65534;   // query 128 answers the mode negated
    EXPECT_EQ(kvdbEngSetLockMode(128), -2);

    g = Canned{};
    g_kvdbEngineCalls.kventries = [](int16_t) -> uint32_t {
        leave();
        return g.result;
    };
    uint64_t count = 9;
    stale(36);
    EXPECT_EQ(kvdbEngKeyCount(2, &count), 0);
    EXPECT_EQ(count, 0u);
    g.high = 1;
    EXPECT_EQ(kvdbEngKeyCount(2, &count), 0);
    EXPECT_EQ(count, 1ULL << 32);
    g.high = 0;
    g.uerr = 26;
    EXPECT_EQ(kvdbEngKeyCount(2, &count), 26);
    EXPECT_EQ(kvdbEngKeyCount(2, nullptr), KVDBRET_NULLARG);
    EXPECT_EQ(kvdbEngKeyCount32(2, nullptr), 26);
}

TEST_F(EngSeam, RecordModesAreCheckedBeforeTheEngine)
{
    HandleBuilder b;
    kvdbRecord* r = b.record(b.table(b.session()));
    EXPECT_EQ(kvdbEngReadByIndex(r, 0, nullptr), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngReadByIndex(r, 5, nullptr), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngFindByKey(r, nullptr, 5, nullptr), KVDBRET_BADFINDMODE);
    EXPECT_EQ(kvdbEngFindByKey(r, nullptr, -1, nullptr), KVDBRET_BADFINDMODE);
    // a record of a table that is not open has no index file
    EXPECT_EQ(kvdbEngReadByIndex(r, 1, nullptr), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbEngFindByKey(r, nullptr, 0, nullptr), KVDBRET_NOTACTIVE);
    EXPECT_EQ(kvdbEngNotSupported(), KVDBRET_NOTSUPPORTED);
    EXPECT_EQ(kvdbEngRegisterInstance(nullptr), 0);
    EXPECT_EQ(kvdbEngUnregisterInstance(nullptr), 0);
    EXPECT_EQ(kvdbEngSwitchInstance("kvTAPI_NO_SUCH"), 517);
    EXPECT_STREQ(kvdbEngCurrentInstanceName(), "kvTAPI_SEAM");
}

// With no instance current, the error words read as -1.
TEST(EngNoInstance, ErrorWordsReadAsMinusOne)
{
    kvdbEngineCallsReset();
    EngineInstanceState* saved = kvGetCurrentInstance();
    kvSetCurrentInstance(nullptr);
    g_kvdbEngineCalls.kvGetFileInfo = [](int16_t, int16_t) -> uint32_t { return 0xFFFFFFFFu; };
    g_kvdbEngineCalls.kvAddRecord = [](int16_t, void*) -> int16_t { return 47; };
    uint32_t value = 0;
    int32_t info = kvdbEngGetFileInfo(1, 1, &value);
    uint32_t failing = 0;
    int32_t add = kvdbEngAddRecord(1, nullptr, &failing);
    kvSetCurrentInstance(saved);
    kvdbEngineCallsReset();
    EXPECT_EQ(info, -1);
    EXPECT_EQ(add, 47);
    EXPECT_EQ(failing, 0xFFFFFFFFu);
}

} // namespace

namespace {

uint32_t g_info[64];
uint32_t info_table(int16_t, int16_t mode) { return g_info[mode]; }
std::string g_created;
int16_t create_call(int16_t, const char* name, uint16_t, uint16_t, uint16_t, uint32_t, const char*,
                    const char*, XCREblk* xcre)
{
    g_created = name;
    return xcre != nullptr && xcre->x8mode == 0 && xcre->callopts == 0 ? 0 : 99;
}

TEST_F(EngSeam, FileFactsSegmentsSerialsAndSetModes)
{
    g_kvdbEngineCalls.kvGetFileInfo = info_table;
    std::fill(std::begin(g_info), std::end(g_info), 0u);
    EXPECT_EQ(kvdbEngFileInfo30(1), -1);
    g_info[33] = 0x400000;
    g_info[30] = 0xFFFFFFFFu;
    EXPECT_EQ(kvdbEngFileInfo30(1), 0xFFFFFFFFLL);
    g_info[34] = 0x200 | 0x8000;
    uint32_t a = 9, b = 9, c = 9, d = 9;
    kvdbEngFileInfo34Flags(1, &a, &b, &c, &d);
    EXPECT_EQ(a * 1000 + b * 100 + c * 10 + d, 1001u);
    kvdbEngFileInfo34Flags(1, nullptr, &b, nullptr, nullptr);

    struct Row {
        int32_t mode;
        int32_t var;
    };
    const Row modes[] = {{12, 1}, {13, 1}, {14, 1}, {15, 1}, {257, 1}, {12 | 0x20, 1},
                         {11, 0}, {16, 0}, {0, 0},  {256, 0}, {258, 0}, {12 | 0x400, 1}, {0x10C, 0}};
    for (const Row& row : modes)
        EXPECT_EQ(kvdbSegModeIsVarField(row.mode), row.var) << row.mode;

    g_kvdbEngineCalls.KsegPutDef = [](int32_t, int32_t, const KsegDefinition*) -> int32_t { return -445; };
    g_kvdbEngineCalls.KsegGetDef = [](int32_t, int32_t, KsegDefinition*) -> int32_t { return 3; };
    EXPECT_EQ(kvdbEngKsegDefine(2, 0, nullptr), 445);
    EXPECT_EQ(kvdbEngKsegGet(2, 0, nullptr), 0);

    g_kvdbEngineCalls.kvSetFileInfo = [](uint16_t, uint32_t value, uint16_t mode) -> int16_t {
        g.seen_low = value;
        g.seen_high = kvCur().high_word;
        return static_cast<int16_t>(mode == 1 ? 0 : 116);
    };
    HandleBuilder hb;
    kvdbTable* t = hb.table(hb.session());
    EXPECT_EQ(kvdbEngSetSerial(t, (7ULL << 32) | 11), 0);
    EXPECT_EQ(g.seen_high, 7u);
    EXPECT_EQ(g.seen_low, 11u);
    EXPECT_EQ(kvdbEngSetSerial(nullptr, 1), KVDBRET_NOTABLE);

    g.calls = 0;
    g_kvdbEngineCalls.kvksetFirst = [](int16_t, const void*, void*, int16_t) -> int16_t {
        ++g.calls;
        return 0;
    };
    uint8_t buffer[8];
    EXPECT_EQ(kvdbEngReadInSet(1, 2, nullptr, buffer, 0, nullptr, 0, nullptr), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngReadInSet(1, 2, nullptr, buffer, 0, nullptr, 5, nullptr), KVDBRET_BADMODE);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(kvdbEngReadInSet(1, 2, nullptr, buffer, 0, nullptr, 1, nullptr), 0);
    EXPECT_EQ(g.calls, 1);
    kvdbRecord* r = hb.record(t);
    EXPECT_EQ(kvdbEngReadInRange(r, 0, nullptr), KVDBRET_BADMODE);
    EXPECT_EQ(kvdbEngReadInRange(r, 2, nullptr), KVDBRET_NOTACTIVE);

    g_kvdbEngineCalls.CREATEDATFILX = create_call;
    kvdbSession* s = hb.session();
    s->basePath = hb.text("/data");
    EXPECT_EQ(kvdbEngCreateDataFile(s, 3, "orders.dat", 64, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_created, "/data/orders.dat");
    EXPECT_EQ(kvdbEngCreateDataFile(hb.table(nullptr), 3, "x", 64, 0, 0, 0, nullptr, nullptr),
              KVDBRET_NOSESSION);
}

} // namespace

namespace {

// A stored definition whose size the fake engine names one call at a time:
// each answer is the size it asks for, and the image is written only when
// the caller's length holds it (as the engine does). An answer of 0 leaves
// 438 in the user error.
std::vector<int32_t> g_sizes;
size_t g_asked = 0;
int32_t sized_ifil(int16_t, int32_t length, void* buffer)
{
    int32_t size = g_asked < g_sizes.size() ? g_sizes[g_asked] : 0;
    ++g_asked;
    if (size == 0) {
        kvCur().uerr_cod = 438;
        return 0;
    }
    if (buffer != nullptr && size <= length) {
        auto* ifil = static_cast<IFIL*>(buffer);
        *ifil = IFIL{};
        ifil->pfilnam = reinterpret_cast<char*>(ifil + 1);
        std::memcpy(ifil->pfilnam, "grown", 6);
        ifil->dfilmod = 0x1004;
        ifil->ifilmod = 0x1000;
    }
    return size;
}
int32_t sized_doda(int16_t file, int32_t length, void* buffer, int32_t)
{
    return sized_ifil(file, length, buffer);
}

// Above the work area the definition is read straight into a block of the
// size the engine names, again while it names a larger one; a read that
// fails on the way frees the block and gives the user error.
TEST_F(EngSeam, DefinitionReadsRegrowAndFreeOnFailure)
{
    g_kvdbEngineCalls.kvGetIfil = sized_ifil;
    g_kvdbEngineCalls.kvGetDoda = sized_doda;
    struct Row {
        std::vector<int32_t> sizes;
        int32_t result;
        int32_t length;
    };
    const Row rows[] = {
        {{200}, 0, 200},                       // inside the work area: copied and rebased
        {{9000, 9000}, 0, 9000},               // above it: read again into the block
        {{9000, 12000, 12000}, 0, 12000},      // the engine asks for more: regrown
        {{9000, 12000, 0}, 438, -1},           // the regrown read fails: nothing kept
        {{0}, 438, -1},
    };
    for (const Row& row : rows) {
        g_sizes = row.sizes;
        g_asked = 0;
        IFIL* ifil = nullptr;
        int32_t length = -1;
        ASSERT_EQ(kvdbReadIfil(1, &ifil, &length), row.result) << row.sizes.size();
        EXPECT_EQ(g_asked, row.sizes.size());
        EXPECT_EQ(length, row.length);
        if (row.result != 0) {
            EXPECT_EQ(ifil, nullptr);
            continue;
        }
        EXPECT_EQ(reinterpret_cast<char*>(ifil + 1), ifil->pfilnam);
        EXPECT_STREQ(ifil->pfilnam, "grown");
        EXPECT_EQ(ifil->dfilmod, 0x4);
        EXPECT_EQ(ifil->ifilmod, 0);
        kvdbFree(ifil);
    }
    // the layout reads once more into its block; a failure there gives a
    // null out and the user error
    g_sizes = {9000, 0};
    g_asked = 0;
    int dummy = 0;
    void* out = &dummy;
    EXPECT_EQ(kvdbReadRecordLayout(1, &out, nullptr, 1), 438);
    EXPECT_EQ(out, nullptr);
    g_sizes = {9000, 9000};
    g_asked = 0;
    int32_t length = 0;
    ASSERT_EQ(kvdbReadRecordLayout(1, &out, &length, 1), 0);
    EXPECT_EQ(length, 9000);
    kvdbFree(out);
}

} // namespace
